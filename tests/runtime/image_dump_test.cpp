/*
 * Checks the functions that dump raw image buffers as binary PPM files, by comparing the whole
 * file with the expected bytes. The fixture gives each test its own file, named after the process
 * and the test; the writers get the device path, while the test reads and deletes the file through
 * the path that DevicePath returns. SetUp installs the camera host's allocator, so that a test can
 * make an allocation fail and TearDown can compare the number of live buffers with the one at the
 * start. Failure cases are judged by captured messages and by whether a file exists.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "hilog/log_capture.h"
#include "log_capture_util.h"
#include "quilex/device_path.h"
#include "quilex/runtime/image_dump.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"

namespace {

class DumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QRX::Logger::SetLevel(30);
        CameraHostClearFaults();
        SetMemAllocator(CameraHostAllocator());
        /* Not under img/, where a shot test of another binary checks that a
         * shot with its switches off writes nothing. */
        dev_ = "/data/vendor/camera/dump_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ppm";
        host_ = QRX::DevicePath(dev_);
        unlink(host_.c_str());
        // Taken at the end of SetUp, so that only buffers the test itself leaves alive show up as
        // a difference.
        CameraHostGetStats(&before_);
    }
    void TearDown() override
    {
        CameraHostStats after;
        CameraHostGetStats(&after);
        EXPECT_EQ(after.liveBuffers, before_.liveBuffers);  // temporaries are freed
        unlink(host_.c_str());
        CameraHostClearFaults();
    }
    std::string File() const
    {
        std::ifstream in(host_, std::ios::binary);
        if (!in) {
            return "<none>";
        }
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Builds the expected file: for 2 x 1 the header takes 11 bytes and six colour bytes follow.
    // Values must lie in 0 ... 255, since the cast keeps just the low byte, and their number is
    // not checked against w * h * 3.
    static std::string Ppm(int w, int h, const std::vector<int>& bytes)
    {
        std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int b : bytes) {
            s.push_back(static_cast<char>(b));
        }
        return s;
    }
    std::string dev_;
    std::string host_;
    CameraHostStats before_;
};

TEST_F(DumpTest, Uint16RgbShiftsCapsAndSkipsThePadding)
{
    // 2 x 2, stride 3 pixels (the third pixel of each row is padding).
    std::vector<uint16_t> d = {16383, 64,    0,     1, 2, 3,  9, 9, 9,
                               65535, 16320, 16319, 128, 192, 255, 9, 9, 9};
    // 14-bit data is shifted right by 14 - 8 = 6 and then capped: 16319 >> 6 = 254, 16320 >> 6 =
    // 255, and 65535 >> 6 = 1023 becomes 255.
    SaveUint16RgbPpm(dev_.c_str(), d.data(), 2, 2, 3, 14);
    EXPECT_EQ(File(), Ppm(2, 2, {255, 1, 0, 0, 0, 0, 255, 255, 254, 2, 3, 3}));
    SaveUint16RgbPpm(dev_.c_str(), d.data(), 1, 1, 1, 8);
    EXPECT_EQ(File(), Ppm(1, 1, {255, 64, 0}));
}

TEST_F(DumpTest, BgrInterlaceReversesTheChannels)
{
    std::vector<uint16_t> d = {64, 128, 192, 1024, 2048, 4096};
    SaveUint16RgbInterlacePpm(dev_.c_str(), d.data(), 2, 1, 2, 14, true, true);
    EXPECT_EQ(File(), Ppm(2, 1, {3, 2, 1, 64, 32, 16}));
    SaveUint16RgbInterlacePpm(dev_.c_str(), d.data(), 2, 1, 2, 14, true, false);
    EXPECT_EQ(File(), Ppm(2, 1, {1, 2, 3, 16, 32, 64}));
    hilog_test::Capture cap;
    SaveUint16RgbInterlacePpm(dev_.c_str(), nullptr, 2, 1, 2, 14, true, true);
    // Both the text and the function field carry the name SaveUint16BgrPpm, although the call is
    // spelled SaveUint16RgbInterlacePpm; look for the former in a log.
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"data is nullptr in SaveUint16BgrPpm."}));
    EXPECT_EQ(qx_test::Parse(cap.Texts()[0]).function, "SaveUint16BgrPpm");
}

TEST_F(DumpTest, DisabledInterlaceWritesNothing)
{
    std::vector<uint16_t> d = {1, 2, 3};
    hilog_test::Capture cap;
    // 31 adds bit 1 to the usual mask, so a message that 30 would hold back can be captured. The
    // mask is shared by the whole process and is set back right after the call.
    QRX::Logger::SetLevel(31);
    SaveUint16RgbInterlacePpm(dev_.c_str(), d.data(), 1, 1, 1, 14, false, true);
    QRX::Logger::SetLevel(30);
    EXPECT_EQ(File(), "<none>");
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"SaveUint16BgrPpm is not Enable."}));
    EXPECT_EQ(cap.Records()[0].level, 3);
}

TEST_F(DumpTest, GreyWriters)
{
    std::vector<uint8_t> g8 = {0, 100, 7, 255, 1, 7};
    SaveUint8Ppm(dev_.c_str(), g8.data(), 2, 2, 3);
    EXPECT_EQ(File(), Ppm(2, 2, {0, 0, 0, 100, 100, 100, 255, 255, 255, 1, 1, 1}));
    SaveUint8PpmGain(dev_.c_str(), g8.data(), 2, 1, 3, 2.6f);
    EXPECT_EQ(File(), Ppm(2, 1, {0, 0, 0, 255, 255, 255}));
    // data() + 2 points at the padding value 7, so the product here is -7.
    SaveUint8PpmGain(dev_.c_str(), g8.data() + 2, 1, 1, 3, -1.0f);  // clamped, not wrapped
    EXPECT_EQ(File(), Ppm(1, 1, {0, 0, 0}));
    SaveUint8PpmGain(dev_.c_str(), g8.data() + 2, 1, 1, 3, 1.5f);
    EXPECT_EQ(File(), Ppm(1, 1, {10, 10, 10}));
    std::vector<uint16_t> g16 = {1023, 4, 5000};
    SaveUint16Ppm(dev_.c_str(), g16.data(), 3, 1, 3, 10);
    EXPECT_EQ(File(), Ppm(3, 1, {255, 255, 255, 1, 1, 1, 255, 255, 255}));
    std::vector<half> h = {half(-0.5f), half(1.0f), half(2.0f), half(0.25f)};
    // The 127 expected for -0.5 is the byte of its magnitude, 0.5 * 255 = 127.5 truncated;
    // SaveF16InterlacePpm, by contrast, turns a negative value into 0.
    SaveFloat16Ppm(dev_.c_str(), h.data(), 4, 1, 4);
    EXPECT_EQ(File(), Ppm(4, 1, {127, 127, 127, 255, 255, 255, 255, 255, 255, 63, 63, 63}));
}

TEST_F(DumpTest, Float32GreyClampsInsteadOfWrapping)
{
    // trunc(v * 128) >> (bits - 8), times the gain, clamped to 0 ... 255.
    std::vector<float> f = {1.0f, 0.5f, -1.0f, 3.0f};
    SaveFloat32Ppm(dev_.c_str(), f.data(), 4, 1, 4, 8, 1);
    EXPECT_EQ(File(), Ppm(4, 1, {128, 128, 128, 64, 64, 64, 0, 0, 0, 255, 255, 255}));
    SaveFloat32Ppm(dev_.c_str(), f.data(), 2, 1, 4, 9, 3);
    EXPECT_EQ(File(), Ppm(2, 1, {192, 192, 192, 96, 96, 96}));
    std::vector<float> odd = {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f};
    // Converting NaN or a float beyond the range of int is undefined in C++, so such values have
    // to be caught before the cast. The largest 32-bit gain also requires that the product does
    // not wrap before the clamp.
    SaveFloat32Ppm(dev_.c_str(), odd.data(), 3, 1, 3, 8, 0xFFFFFFFFu);
    EXPECT_EQ(File(), Ppm(3, 1, {0, 0, 0, 255, 255, 255, 0, 0, 0}));
}

TEST_F(DumpTest, RgbPlanarAndOrderedForms)
{
    // Planes of 1 x 2 pixels, stride 2.
    std::vector<uint16_t> planar = {256, 512, 7, 7, 1024, 2048, 7, 7, 4096, 8192, 7, 7};
    std::vector<uint16_t> planar2 = {256, 7, 512, 7, 1024, 7, 2048, 7, 4096, 7, 8192, 7};
    std::vector<int> expect = {4, 16, 64, 8, 32, 128};
    // A plane takes stride * height = 4 values, so green starts at index 4 and blue at 8; the 7s
    // are padding. After the shift by 6 the first row gathers 256, 1024 and 4096 as 4, 16, 64.
    SaveUint16RgbPpmOrder(dev_.c_str(), planar2.data(), 1, 2, 2, 14);
    EXPECT_EQ(File(), Ppm(1, 2, expect));
    SaveUint16RgbPpm(dev_.c_str(), planar2.data(), planar2.data() + 4, planar2.data() + 8, 1, 2, 2, 14);
    EXPECT_EQ(File(), Ppm(1, 2, expect));
    (void)planar;
    std::vector<uint8_t> p8 = {10, 20, 30, 40, 50, 60};  // 2 x 1 planes, stride 2
    SaveUint8RgbPpmOrder(dev_.c_str(), p8.data(), 2, 1, 2, 9);
    EXPECT_EQ(File(), Ppm(2, 1, {5, 15, 25, 10, 20, 30}));
    std::vector<uint8_t> i8 = {10, 20, 30, 255, 128, 1};
    SaveUint8RgbPpm(dev_.c_str(), i8.data(), 2, 1, 2, 8);
    EXPECT_EQ(File(), Ppm(2, 1, {10, 20, 30, 255, 128, 1}));
}

TEST_F(DumpTest, Float32RgbScalesByTheLargestValueAndAllZeroIsBlack)
{
    std::vector<half> r = {half(0.5f), half(1.0f)};
    std::vector<half> g = {half(2.0f), half(0.0f)};
    std::vector<half> b = {half(-1.0f), half(0.25f)};
    // The largest value of the three planes, 2.0, maps to 255: 0.5 / 2 * 255 = 63.75 gives 63, and
    // the negative -1.0 gives 0.
    SaveFloat32RgbPpm(dev_.c_str(), r.data(), g.data(), b.data(), 2, 1, 2, 1);
    EXPECT_EQ(File(), Ppm(2, 1, {63, 255, 0, 127, 0, 31}));
    SaveFloat32RgbPpm(dev_.c_str(), r.data(), g.data(), b.data(), 2, 1, 2, 4);
    EXPECT_EQ(File(), Ppm(2, 1, {255, 255, 0, 255, 0, 127}));
    std::vector<half> z = {half(0.0f), half(0.0f)};
    // Here the largest value is 0 and cannot serve as divisor: 0 / 0 would be NaN, so black needs
    // a case of its own.
    SaveFloat32RgbPpm(dev_.c_str(), z.data(), z.data(), z.data(), 2, 1, 2, 1);
    EXPECT_EQ(File(), Ppm(2, 1, {0, 0, 0, 0, 0, 0}));
}

TEST_F(DumpTest, F16InterlaceClampsToUnitRange)
{
    std::vector<half> rgb = {half(-0.5f), half(1.0f), half(1.5f), half(0.5f), half(0.0f), half(0.25f)};
    SaveF16InterlacePpm(dev_.c_str(), rgb.data(), 2, 1, 2, 3);
    // 0.5 * 65535 = 32767 >> 8 = 127; 0.25 * 65535 = 16383 >> 8 = 63.
    EXPECT_EQ(File(), Ppm(2, 1, {0, 255, 255, 127, 0, 63}));
    std::vector<half> grey = {half(1.0f), half(-1.0f), half(0.5f)};
    SaveF16InterlacePpm(dev_.c_str(), grey.data(), 3, 1, 3, 1);
    EXPECT_EQ(File(), Ppm(3, 1, {255, 255, 255, 0, 0, 0, 127, 127, 127}));
    hilog_test::Capture cap;
    CameraHostFailNextAllocs(1);
    // Three grey pixels need a temporary buffer of 3 * 2 = 6 bytes. The failure is logged twice,
    // first by the allocator and then by the writer.
    SaveF16InterlacePpm(dev_.c_str(), grey.data(), 3, 1, 3, 1);
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"allocate buffer is failed for driver_mem_malloc. size:6",
                                                               "saveF16ppm failed"}));
}

TEST_F(DumpTest, PrintAfterGammaAppliesTheInverseGamma)
{
    // 1 x 1 planes of 8-bit data: 255 -> 255, 0 -> 0, 64 -> trunc((64/255)^0.4545 * 255).
    std::vector<uint16_t> planes = {255, 0, 64};
    // This writer takes the data first and the path second, the reverse of the others.
    PrintAfterGamma(planes.data(), dev_.c_str(), 1, 1, 1, 3, 8);
    int mid = static_cast<int>(powf(64.0f / 255.0f, 0.45454544f) * 255.0f);
    EXPECT_EQ(File(), Ppm(1, 1, {255, 0, mid}));
}

TEST_F(DumpTest, FeaturePointsAreRedSquareOutlines)
{
    std::vector<uint8_t> grey(9 * 8, 50);
    int xs[] = {4, 0};
    int ys[] = {4, 0};
    // The second point sits in the corner, so its 7 x 7 square is clipped to the part with x and y
    // from 0 to 3.
    SaveUint8FpPpm(dev_.c_str(), grey.data(), 9, 8, 9, 2, xs, ys);
    std::vector<int> bytes;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 9; ++x) {
            // A pixel is on the outline when the larger of its distances in x and y is exactly 3;
            // the centre and the inside keep the grey value.
            auto onOutline = [&](int cx, int cy) {
                int dx = x - cx;
                int dy = y - cy;
                return std::abs(dx) <= 3 && std::abs(dy) <= 3 && (std::abs(dx) == 3 || std::abs(dy) == 3);
            };
            bool red = onOutline(4, 4) || onOutline(0, 0);
            if (red) {
                bytes.insert(bytes.end(), {255, 0, 0});
            } else {
                bytes.insert(bytes.end(), {50, 50, 50});
            }
        }
    }
    EXPECT_EQ(File(), Ppm(9, 8, bytes));
    // This writer reports an unopenable file on standard output and not in the system log.
    testing::internal::CaptureStdout();
    SaveUint8FpPpm("/no/such/dir/x.ppm", grey.data(), 9, 8, 9, 0, xs, ys);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error:can not open file /no/such/dir/x.ppm.\n");
}

TEST_F(DumpTest, TablePlot)
{
    std::vector<uint16_t> zeros(512, 0);
    SaveTableUint16Ppm(dev_.c_str(), zeros.data(), 512, 0);
    std::string f = File();
    std::string header = "P6\n512 512\n255\n";
    ASSERT_EQ(f.size(), header.size() + 512 * 512 * 3);
    // Reads the red byte. The cast matters where char is signed, as 255 would compare as -1. f is
    // captured by reference, so px also serves the second plot.
    auto px = [&](int row, int col) { return static_cast<unsigned char>(f[header.size() + (row * 512 + col) * 3]); };
    for (int c = 0; c < 512; c += 37) {
        EXPECT_EQ(px(511, c), 255);
        EXPECT_EQ(px(510, c), 255);
        EXPECT_EQ(px(509, c), 255);
        EXPECT_EQ(px(508, c), 0);
    }
    // A ramp table: entry c at column c, y = entry * 512 / 1024.
    std::vector<uint16_t> ramp(512);
    for (int i = 0; i < 512; ++i) {
        ramp[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 2);
    }
    SaveTableUint16Ppm(dev_.c_str(), ramp.data(), 512, 1024);
    f = File();
    int whites = 0;
    for (int row = 0; row < 512; ++row) {
        whites += px(row, 100) == 255 ? 1 : 0;
    }
    // Entry 100 is 200, and 200 * 512 / 1024 = 100, counted up from the bottom row 511. The mark
    // reaches two rows to each side, rows 409 to 413; in the plot of zeros the bottom edge left
    // room for three.
    EXPECT_EQ(whites, 5);
    EXPECT_EQ(px(511 - 100, 100), 255);
    EXPECT_EQ(px(511 - 102, 100), 255);
    EXPECT_EQ(px(511 - 103, 100), 0);
    hilog_test::Capture cap;
    SaveTableUint16Ppm("/no/such/dir/t.ppm", ramp.data(), 512, 1024);
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"Error:can not open file /no/such/dir/t.ppm. \n"}));
}

TEST_F(DumpTest, MissingDataUnopenableFilesAndFailedAllocations)
{
    hilog_test::Capture cap;
    SaveUint16RgbPpm(dev_.c_str(), nullptr, 2, 2, 2, 14);
    SaveUint16Ppm(dev_.c_str(), nullptr, 2, 2, 2, 14);
    SaveF16InterlacePpm(dev_.c_str(), nullptr, 2, 2, 2, 3);
    EXPECT_EQ(qx_test::Bodies(cap),
              std::vector<std::string>({"data is nullptr in SaveUint16RgbPpm.", "data is nullptr in SaveUint16Ppm.",
                                        "data is nullptr in SaveF16InterlacePpm."}));
    EXPECT_EQ(File(), "<none>");
    SaveUint8Ppm(dev_.c_str(), nullptr, 2, 2, 2);  // silently nothing
    cap.Clear();
    std::vector<uint16_t> d(12, 100);
    SaveUint16RgbPpm("/no/such/dir/x.ppm", d.data(), 2, 2, 2, 14);
    // An unopenable file is silent here, unlike in SaveTableUint16Ppm and SaveUint8FpPpm.
    EXPECT_EQ(cap.Count(), 0u);
    CameraHostFailNextAllocs(1);
    SaveUint16RgbPpm(dev_.c_str(), d.data(), 2, 2, 2, 14);
    // 2 * 2 pixels of 3 bytes make the size 12. Text 0 comes from the allocator, text 1 from the
    // writer.
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"allocate buffer is failed for driver_mem_malloc. size:12",
                                                               "MALLOC failed."}));
    EXPECT_EQ(qx_test::Parse(cap.Texts()[1]).function, "SaveUint16RgbPpm");
    EXPECT_EQ(File(), "");  // opened, nothing written
    cap.Clear();
    // Width 0 makes the buffer size 0 and ends in the writer's failure branch, without a message
    // from the allocator.
    SaveUint16RgbPpm(dev_.c_str(), d.data(), 0, 2, 2, 14);
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"MALLOC failed."}));
}

}  // namespace
