/*
 * Writes a small XML file of plain and awkward values, loads it through XmlConfig, and checks what
 * path lookups, scalar reads and vector reads give back. The fixture loads the file before each
 * test and removes it afterwards. Files are written through QRX::DevicePath while LoadConfig gets
 * the unmapped device path, so the tests pass only if both end at the same file. The load test
 * also puts other documents into a second object.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "hilog/log_capture.h"
#include "quilex/device_path.h"
#include "quilex/runtime/xml_config.h"

namespace {

class XmlConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side from overwriting each other's
        // file.
        devPath_ = "/data/vendor/camera/xml_config_test_" + std::to_string(getpid()) + ".xml";
        Write(devPath_,
              "<?xml version=\"1.0\"?>\n"
              "<Config>\n"
              "  <A>5</A>\n"
              "  <Empty></Empty>\n"
              "  <F> 2.5</F>\n"
              "  <Word>abc</Word>\n"
              "  <Mixed>12abc</Mixed>\n"
              "  <Two>1 2</Two>\n"
              "  <Bad>1 x 3</Bad>\n"
              "  <Spaced>   4   5\t6  \n </Spaced>\n"
              "  <Floats>0.5 -1.25 3</Floats>\n"
              "  <Dup>first</Dup>\n"
              "  <Dup>second</Dup>\n"
              "  <Tone><common><gamma>2.2</gamma></common><scene>7</scene></Tone>\n"
              "  <Ent>a&amp;b</Ent>\n"
              "</Config>\n");
        // A fatal failure here makes the test body be skipped, while TearDown still runs and
        // removes the file.
        ASSERT_TRUE(xml_.LoadConfig(devPath_.c_str()));
    }
    void TearDown() override { unlink(QRX::DevicePath(devPath_).c_str()); }
    static void Write(const std::string& dev, const std::string& text)
    {
        // Opening truncates, so one path can take several documents in turn, and the local stream
        // is flushed and closed on return, before LoadConfig reads the file.
        std::ofstream out(QRX::DevicePath(dev), std::ios::binary);
        out << text;
    }
    std::string devPath_;
    XmlConfig xml_;
};

TEST_F(XmlConfigTest, PathsStartAtTheRootElement)
{
    hilog_test::Capture cap;
    EXPECT_EQ(xml_.GetInteger("/Config/A", -1), 5);
    EXPECT_EQ(xml_.GetInteger("/A", -1), -1);
    EXPECT_EQ(xml_.GetInteger("Config/A", -1), -1);
    EXPECT_EQ(xml_.GetInteger("/Config//A", -1), -1);
    EXPECT_EQ(xml_.GetInteger("/Config/A/", -1), -1);
    EXPECT_EQ(xml_.SearchNode("/"), nullptr);
    EXPECT_EQ(xml_.GetInteger("/config/A", -1), -1);  // case-sensitive
    EXPECT_FLOAT_EQ(xml_.GetFloat("/Config/Tone/common/gamma", 0.f), 2.2f);
    EXPECT_EQ(xml_.GetInteger("/Config/Tone/scene", 0), 7);
    // scene is a sibling of common, not its child, so the lookup must not find it by name alone.
    EXPECT_EQ(xml_.GetInteger("/Config/Tone/common/scene", 0), 0);
    EXPECT_STREQ(xml_.GetString("/Config/Dup", "d"), "first");
    EXPECT_STREQ(xml_.GetString("/Config/Ent", "d"), "a&b");
    ASSERT_NE(xml_.SearchNode("/Config"), nullptr);
    EXPECT_STREQ(xml_.SearchNode("/Config")->Value(), "Config");
    std::string longPath = "/Config/" + std::string(247, 'x');  // 255 characters
    EXPECT_EQ(xml_.SearchNode(longPath.c_str()), nullptr);
    // Failed lookups are quiet: neither the malformed paths nor the 255-character one may log.
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(XmlConfigTest, ScalarReads)
{
    EXPECT_EQ(xml_.GetInteger("/Config/Empty", 9), 9);
    EXPECT_FLOAT_EQ(xml_.GetFloat("/Config/Empty", 1.5f), 1.5f);
    // A present but empty element gives a null string, not the default as the numeric reads do, so
    // callers must check for null.
    EXPECT_EQ(xml_.GetString("/Config/Empty", "d"), nullptr);
    EXPECT_STREQ(xml_.GetString("/Config/Missing", "d"), "d");
    EXPECT_EQ(xml_.GetInteger("/Config/Word", 3), 3);
    // Leading digits are enough: "12abc" gives 12, while "abc" has none and gives the default 3.
    EXPECT_EQ(xml_.GetInteger("/Config/Mixed", 3), 12);
    EXPECT_FLOAT_EQ(xml_.GetFloat("/Config/F", 0.f), 2.5f);
    EXPECT_FLOAT_EQ(xml_.GetFloat("/Config/A", 0.f), 5.f);
}

TEST_F(XmlConfigTest, VectorReads)
{
    int v[3] = {7, 7, 7};
    // The result is a success flag, not a count: two values are stored and it is still 1. The
    // third slot keeps its 7.
    EXPECT_EQ(xml_.GetVectorInt("/Config/Two", v, 3), 1);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 7);
    int w[3] = {7, 7, 7};
    // The word x yields 0 in its slot and ends the read, so the 3 behind it is not stored.
    EXPECT_EQ(xml_.GetVectorBool("/Config/Bad", w, 3), 1);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 7);
    float f[4] = {9, 9, 9, 9};
    EXPECT_EQ(xml_.GetVectorFloat("/Config/Floats", f, 4), 1);
    EXPECT_FLOAT_EQ(f[0], 0.5f);
    EXPECT_FLOAT_EQ(f[1], -1.25f);
    EXPECT_FLOAT_EQ(f[2], 3.f);
    EXPECT_FLOAT_EQ(f[3], 9.f);
    int e[2] = {4, 4};
    EXPECT_EQ(xml_.GetVectorInt("/Config/Empty", e, 2), 0);
    EXPECT_EQ(xml_.GetVectorInt("/Config/Missing", e, 2), 0);
    EXPECT_EQ(e[0], 4);
    int len = 99;
    // A run of spaces, tabs or newlines separates once, and leading or trailing ones add no
    // element.
    EXPECT_EQ(xml_.GetVectorLength("/Config/Spaced", len), 1);
    EXPECT_EQ(len, 3);
    len = 99;
    EXPECT_EQ(xml_.GetVectorLength("/Config/Empty", len), 0);
    EXPECT_EQ(len, 0);
}

TEST_F(XmlConfigTest, LoadRules)
{
    // The path already held: false, and every later query finds nothing.
    EXPECT_FALSE(xml_.LoadConfig(devPath_.c_str()));
    EXPECT_EQ(xml_.GetInteger("/Config/A", -1), -1);

    // One object takes all these loads, so a failed load must not spoil a later one, even of the
    // same path.
    XmlConfig other;
    EXPECT_FALSE(other.LoadConfig("/data/vendor/camera/no_such_file.xml"));
    EXPECT_FALSE(other.LoadConfig(nullptr));
    std::string tooLong = "/" + std::string(255, 'a');
    EXPECT_FALSE(other.LoadConfig(tooLong.c_str()));
    std::string broken = "/data/vendor/camera/xml_broken_" + std::to_string(getpid()) + ".xml";
    Write(broken, "<Config><A>1</Config>");
    EXPECT_FALSE(other.LoadConfig(broken.c_str()));
    Write(broken, "<!-- only a comment -->");
    EXPECT_FALSE(other.LoadConfig(broken.c_str()));
    Write(broken, "<Root><A>3</A></Root>");
    EXPECT_TRUE(other.LoadConfig(broken.c_str()));  // the root may have any name
    EXPECT_EQ(other.GetInteger("/Root/A", 0), 3);
    EXPECT_EQ(other.GetInteger("/Config/A", 0), 0);
    unlink(QRX::DevicePath(broken).c_str());
}

}  // namespace
