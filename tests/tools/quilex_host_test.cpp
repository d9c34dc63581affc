/* The host program's shot mode end to end: it is run as a user runs it, and
 * the pictures it writes are checked pixel by pixel. */
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    uint8_t At(int x, int y, int c) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c]; }
};

Image ReadRgb8(const std::string& path)
{
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        ADD_FAILURE() << "cannot read " << path;
        return image;
    }
    png.format = PNG_FORMAT_RGB;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << "cannot decode " << path;
        png_image_free(&png);
        return Image{};
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    return image;
}

/* Writes the top-left width x height pixels of `image`, as 8-bit RGB, 8-bit
 * RGBA (alpha 128) or 16-bit RGB (each value times 257). */
enum class Variant { kRgb8, kRgba8, kRgb16 };
void WriteVariant(const Image& image, int width, int height, Variant variant, const std::string& path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                bytes.push_back(image.At(x, y, c));
                words.push_back(static_cast<uint16_t>(image.At(x, y, c) * 257));
            }
            if (variant == Variant::kRgba8) {
                bytes.push_back(128);
            }
        }
    }
    int ok = 0;
    if (variant == Variant::kRgb16) {
        png.format = PNG_FORMAT_LINEAR_RGB;
        ok = png_image_write_to_file(&png, path.c_str(), 0, words.data(), 0, nullptr);
    } else {
        png.format = variant == Variant::kRgba8 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
        ok = png_image_write_to_file(&png, path.c_str(), 0, bytes.data(), 0, nullptr);
    }
    ASSERT_NE(ok, 0) << "cannot write " << path;
}

struct HostRun {
    int status = -1;
    std::string out;
};

/* Runs the host program with `args`; its standard output is returned. */
HostRun RunHost(const std::string& args)
{
    const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 ") + QUILEX_HOST_PROGRAM + " " + args;
    HostRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return r;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        r.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string Sample(const char* name)
{
    const char* source = std::getenv("QUILEX_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/samples/images/" + name;
}

/* A fresh folder for one test. */
std::string WorkDir()
{
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(QUILEX_TEST_OUTPUT_DIR) / (std::string(t->test_suite_name()) + "." + t->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

/* The stage lines of shot `n` of a run ("  ran  <name> ..."). */
std::vector<std::string> StagesRan(const std::string& out, int n)
{
    std::vector<std::string> ran;
    const std::string head = "stages of shot " + std::to_string(n) + ":\n";
    size_t at = out.find(head);
    if (at == std::string::npos) {
        return ran;
    }
    at += head.size();
    while (at < out.size() && out.compare(at, 2, "  ") == 0) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        if (line.compare(0, 7, "  ran  ") == 0) {
            std::string name = line.substr(7, 25);
            name.erase(name.find_last_not_of(' ') + 1);
            ran.push_back(name);
        }
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return ran;
}

struct Rect {
    int left, top, right, bottom;
    Rect Grown(int m) const { return {left - m, top - m, right + m, bottom + m}; }
    bool Holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

/* Pixels where a and b differ, inside and outside the union of `rects`. */
struct DiffCount {
    int64_t inside = 0;
    int64_t outside = 0;
};
DiffCount CountDiffs(const Image& a, const Image& b, const std::vector<Rect>& rects)
{
    DiffCount d;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            bool differs = false;
            for (int c = 0; c < 3; ++c) {
                differs = differs || a.At(x, y, c) != b.At(x, y, c);
            }
            if (!differs) {
                continue;
            }
            const bool in = std::any_of(rects.begin(), rects.end(), [&](const Rect& r) { return r.Holds(x, y); });
            (in ? d.inside : d.outside) += 1;
        }
    }
    return d;
}

/* The sample configuration with an AE-lock window of an hour instead of its
 * 3 s, laid into the device data folder `data` (the device's
 * /data/vendor/camera/); returns its device path for --config. The lock
 * compares the wall-clock time between the exposure searches of two shots
 * with the window, and a loaded machine (or an emulator) can take longer
 * than 3 s from one shot's search to the next. */
std::string WideLockConfig(const std::string& data)
{
    const char* root = std::getenv("QUILEX_SYSROOT");
    const fs::path from = fs::path(root != nullptr ? root : "") / "chip_prod/etc/camera/quilex";
    const fs::path to = fs::path(data) / "config";
    fs::create_directories(to);
    int widened = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(from)) {
        std::ifstream in(e.path());
        std::ostringstream text;
        text << in.rdbuf();
        std::string xml = text.str();
        const std::string sample = "<lockReAE>1 3000 ";
        for (size_t at = xml.find(sample); at != std::string::npos; at = xml.find(sample, at)) {
            xml.replace(at, sample.size(), "<lockReAE>1 3600000 ");
            ++widened;
        }
        std::ofstream(to / e.path().filename()) << xml;
    }
    EXPECT_GT(widened, 0) << "no AE-lock window of 3 s in " << from;
    return "/data/vendor/camera/config/";
}

/* The face of samples/images/astronaut.faces. */
const Rect kFace = {178, 72, 276, 186};
const Rect kEyes[2] = {{193, 94, 215, 109}, {235, 95, 259, 110}};
const char* const kFaceArgs = "--face 178,72,276,186 --mouth 203,137,246,155";
const char* const kEyeArgs = " --eye 193,94,215,109 --eye 235,95,259,110";

/* A face shot as a camera service makes it: faces, masks and eye boxes, a
 * noise map, the host's soft-colour and HDR-display modules, a gain above the
 * scene's clip level and a second shot right after the first, which takes
 * the AE lock of the first (with a lock window that no load outlasts). Every
 * stage runs; against the same shot without the face only the face changes,
 * and against the face without its eyes only the eyes. */
TEST(QuilexHostShot, FaceShotRunsEveryStageAndChangesOnlyAroundTheFace)
{
    const std::string dir = WorkDir();
    const std::string common = "--shot --scene 1 --modules --burst 2 --gain 12 --iso 800 ";
    const std::string config = WideLockConfig(dir + "/face");
    const HostRun face = RunHost(common + "--kernels --config " + config + " --data " + dir + "/face " +
                                 Sample("astronaut.png") + " " + dir + "/face.png");
    ASSERT_EQ(face.status, 0) << face.out;
    EXPECT_NE(face.out.find("QX_Init (config " + config + ","), std::string::npos) << face.out;
    const std::vector<std::string> expected = {"colour clip",      "soft-colour CCM hand-off", "skin-mask fill",
                                               "AE lock",          "over-exposure protection", "HDR-display hand-off",
                                               "soft-colour DRC hand-off", "noise gain", "skin fusion",
                                               "eye relighting"};
    EXPECT_EQ(StagesRan(face.out, 2), expected) << face.out;
    EXPECT_NE(face.out.find("faces (" + Sample("astronaut.faces") + "): 1"), std::string::npos) << face.out;
    /* The GPU stages by the kernels the OpenCL profiler saw launched. */
    const std::string kernels = face.out.substr(face.out.rfind("  kernels:"));
    for (const char* k : {"clClipInputByColorFloat16 ", "OverExposureProtect ", "ApplyNoiseGain ", "skinFusionGPU "}) {
        EXPECT_NE(kernels.find(std::string(" ") + k), std::string::npos) << k << " in " << kernels;
    }

    const HostRun noFace = RunHost(common + "--no-faces --data " + dir + "/noface " + Sample("astronaut.png") + " " +
                                   dir + "/noface.png");
    ASSERT_EQ(noFace.status, 0) << noFace.out;
    const HostRun noEyes = RunHost(common + kFaceArgs + " --data " + dir + "/noeyes " + Sample("astronaut.png") + " " +
                               dir + "/noeyes.png");
    ASSERT_EQ(noEyes.status, 0) << noEyes.out;
    const HostRun eyes = RunHost(common + kFaceArgs + kEyeArgs + " --data " + dir + "/eyes " + Sample("astronaut.png") +
                             " " + dir + "/eyes.png");
    ASSERT_EQ(eyes.status, 0) << eyes.out;

    const Image withFace = ReadRgb8(dir + "/face.png");
    const Image without = ReadRgb8(dir + "/noface.png");
    ASSERT_EQ(withFace.width, 512);
    ASSERT_EQ(without.width, 512);
    /* The skin mask is blurred and resized before the blend: a few pixels
     * beyond the face box. */
    const DiffCount faceDiff = CountDiffs(withFace, without, {kFace.Grown(8)});
    EXPECT_EQ(faceDiff.outside, 0);
    EXPECT_GT(faceDiff.inside, kFace.Grown(0).right - kFace.left) << "the face did not change";

    /* The command-line face is the face of the file. */
    const DiffCount sameFace = CountDiffs(ReadRgb8(dir + "/eyes.png"), withFace, {});
    EXPECT_EQ(sameFace.outside, 0);

    /* Eye boxes are the eye pixels widened by 10, crops by 8 more. Without
     * eyes the skin mask has no eye holes, which changes the skin statistics;
     * the fusion ratio is at its limit in both shots, so the blend is the
     * same outside the eyes. */
    for (const HostRun* r : {&eyes, &noEyes}) {
        EXPECT_NE(r->out.find("skin fusion               skin saturation"), std::string::npos) << r->out;
        EXPECT_NE(r->out.find(", ratio 0.400\n"), std::string::npos) << r->out;
    }
    const DiffCount eyeDiff = CountDiffs(ReadRgb8(dir + "/eyes.png"), ReadRgb8(dir + "/noeyes.png"),
                                         {kEyes[0].Grown(18), kEyes[1].Grown(18)});
    EXPECT_EQ(eyeDiff.outside, 0);
    for (const Rect& eye : kEyes) {
        const DiffCount one = CountDiffs(ReadRgb8(dir + "/eyes.png"), ReadRgb8(dir + "/noeyes.png"), {eye});
        EXPECT_GT(one.inside, 20) << "an eye did not change";
    }
}

/* 16-bit and RGBA files of the same picture give the same shot as the 8-bit
 * RGB file; the side-by-side preview holds the input and the output. */
TEST(QuilexHostShot, SixteenBitAndRgbaInputsGiveTheSameShot)
{
    const std::string dir = WorkDir();
    const Image cat = ReadRgb8(Sample("chelsea.png"));
    ASSERT_EQ(cat.width, 451);
    WriteVariant(cat, 448, 300, Variant::kRgb8, dir + "/rgb8.png");
    WriteVariant(cat, 448, 300, Variant::kRgba8, dir + "/rgba8.png");
    WriteVariant(cat, 448, 300, Variant::kRgb16, dir + "/rgb16.png");
    Image first;
    for (const char* name : {"rgb8", "rgba8", "rgb16"}) {
        const std::string in = dir + "/" + name + ".png";
        const std::string out = dir + "/" + name + "_out.png";
        const HostRun r = RunHost("--shot --scene 2 --data " + dir + "/device " + in + " " + out);
        ASSERT_EQ(r.status, 0) << r.out;
        const Image result = ReadRgb8(out);
        ASSERT_EQ(result.width, 448);
        ASSERT_EQ(result.height, 300);
        if (first.rgb.empty()) {
            first = result;
            /* input | 8 white columns | output */
            const Image side = ReadRgb8(dir + "/rgb8_out.side.png");
            ASSERT_EQ(side.width, 2 * 448 + 8);
            ASSERT_EQ(side.height, 300);
            for (int y = 0; y < 300; y += 7) {
                for (int x = 0; x < 448; x += 5) {
                    for (int c = 0; c < 3; ++c) {
                        ASSERT_EQ(side.At(x, y, c), cat.At(x, y, c)) << x << "," << y;
                        ASSERT_EQ(side.At(448 + 8 + x, y, c), result.At(x, y, c)) << x << "," << y;
                    }
                }
                ASSERT_EQ(side.At(450, y, 1), 255);
            }
        } else {
            EXPECT_EQ(result.rgb, first.rgb) << name;
        }
    }
}

/* A 368 x 370 photograph is cut to 368 x 368 and runs on every route; the
 * cut drops the last rows only. */
TEST(QuilexHostShot, OddSizesAreCutToWhatThePipelineNeeds)
{
    const std::string dir = WorkDir();
    const Image face = ReadRgb8(Sample("astronaut.png"));
    ASSERT_EQ(face.width, 512);
    WriteVariant(face, 368, 370, Variant::kRgb8, dir + "/odd.png");
    WriteVariant(face, 368, 368, Variant::kRgb8, dir + "/even.png");
    for (int scene : {0, 1, 2}) {
        const std::string out = dir + "/odd_" + std::to_string(scene) + ".png";
        const HostRun r = RunHost("--shot --no-faces --scene " + std::to_string(scene) + " --data " + dir + "/device " +
                              dir + "/odd.png " + out);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("368 x 370, cut to 368 x 368"), std::string::npos) << r.out;
        const Image o = ReadRgb8(out);
        EXPECT_EQ(o.width, 368);
        EXPECT_EQ(o.height, 368);
        if (scene == 0) {
            const HostRun even = RunHost("--shot --scene 0 --data " + dir + "/device2 " + dir + "/even.png " + dir +
                                     "/even_out.png");
            ASSERT_EQ(even.status, 0) << even.out;
            EXPECT_EQ(o.rgb, ReadRgb8(dir + "/even_out.png").rgb);
        }
    }
}

/* Mean over the pixels of |R - G| + |G - B| (0 to 1 a channel). */
double Saturation(const Image& image, int width, int height)
{
    double sum = 0.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            sum += std::abs(image.At(x, y, 0) - image.At(x, y, 1)) + std::abs(image.At(x, y, 1) - image.At(x, y, 2));
        }
    }
    return sum / 255.0 / (static_cast<double>(width) * height);
}

/* Route 2 as its network-2 input stage makes it: the input stage carries
 * every colour as the square root of its ratio to the luma (gamma 2), and the
 * sample network 2 returns the BT.601 chroma of that input, so the output is
 * the luma Y of the input plus the chroma of c' = sqrt(c / Y) Y:
 * out_c = Y + c' - Y(c'). */
Image GammaTwoChroma(const Image& in, int width, int height)
{
    Image out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<size_t>(width) * height * 3);
    const auto luma = [](const double c[3]) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double c[3] = {in.At(x, y, 0) / 255.0, in.At(x, y, 1) / 255.0, in.At(x, y, 2) / 255.0};
            const double Y = luma(c);
            double g[3] = {0.0, 0.0, 0.0};
            for (int k = 0; k < 3 && Y > 0.0; ++k) {
                g[k] = std::sqrt(c[k] * Y);
            }
            const double gy = luma(g);
            for (int k = 0; k < 3; ++k) {
                const double v = std::clamp(Y + g[k] - gy, 0.0, 1.0);
                out.rgb[(static_cast<size_t>(y) * width + x) * 3 + k] = static_cast<uint8_t>(std::lround(v * 255.0));
            }
        }
    }
    return out;
}

/* The neutral scenes of the sample configuration (3: route 1, 5: the
 * network-1 finish of route 2) give every photograph back: per channel a
 * mean absolute difference of at most 1/255 on the 8-bit output, and the
 * saturation within 1 %. Scene 4 (route 2) cannot be neutral (its network-2
 * input takes every colour ratio to its square root, which no network-2
 * grid undoes); it is held to the same bound against that stage alone. */
TEST(QuilexHostShot, NeutralScenesGiveThePhotographBack)
{
    const std::string dir = WorkDir();
    for (const char* photo : {"chelsea", "astronaut"}) {
        const std::string file = Sample((std::string(photo) + ".png").c_str());
        const Image in = ReadRgb8(file);
        ASSERT_GT(in.width, 0);
        const int W = in.width - in.width % 4;
        const int H = in.height - in.height % 4;
        for (int scene : {3, 4, 5}) {
            const std::string out = dir + "/" + photo + "_" + std::to_string(scene) + ".png";
            const HostRun r = RunHost("--shot --no-faces --scene " + std::to_string(scene) + " --data " + dir +
                                      "/device " + file + " " + out);
            ASSERT_EQ(r.status, 0) << r.out;
            const Image o = ReadRgb8(out);
            ASSERT_EQ(o.width, W);
            ASSERT_EQ(o.height, H);
            const Image expected = scene == 4 ? GammaTwoChroma(in, W, H) : in;
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (int y = 0; y < H; ++y) {
                    for (int x = 0; x < W; ++x) {
                        sum += std::abs(o.At(x, y, c) - expected.At(x, y, c));
                    }
                }
                EXPECT_LE(sum / (static_cast<double>(W) * H), 1.0)
                    << photo << ", scene " << scene << ", channel " << c;
            }
            const double satIn = Saturation(expected, W, H);
            EXPECT_NEAR(Saturation(o, W, H), satIn, 0.01 * satIn) << photo << ", scene " << scene;
        }
    }
}

/* The colour clip as a picture shows it (scene 2, where the network-1 input
 * keeps the photograph's colours and no over-exposure protection takes the
 * luma from that input): at gain 12 and light level 800 the clip level is 8,
 * so a pixel whose brightest channel times the gain passes 8 (a value above
 * 2/3) is pulled toward its luma, fully from 0.89 on: bright coloured pixels
 * come out grey. At gain 6, below the clip level, they keep their colour, and
 * at gain 12 so do the pixels the clip does not reach. */
TEST(QuilexHostShot, ColourClipGreysWhatTheGainPushesPastTheClipLevel)
{
    const std::string dir = WorkDir();
    const Image in = ReadRgb8(Sample("astronaut.png"));
    ASSERT_EQ(in.width, 512);
    Image out[2];
    const char* const gains[2] = {"12", "6"};
    for (int k = 0; k < 2; ++k) {
        const std::string file = dir + "/gain" + gains[k] + ".png";
        const HostRun r = RunHost(std::string("--shot --scene 2 --no-faces --kernels --iso 800 --gain ") + gains[k] +
                                  " --data " + dir + "/device " + Sample("astronaut.png") + " " + file);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("  ran  colour clip") != std::string::npos, k == 0) << r.out;
        out[k] = ReadRgb8(file);
        ASSERT_EQ(out[k].width, 512);
    }
    const auto spread = [](const Image& image, int x, int y) {
        const int r = image.At(x, y, 0), g = image.At(x, y, 1), b = image.At(x, y, 2);
        return std::max({r, g, b}) - std::min({r, g, b});
    };
    int64_t bright = 0, greyed = 0, keptAtSix = 0, dim = 0, keptDim = 0;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            const int top = std::max({in.At(x, y, 0), in.At(x, y, 1), in.At(x, y, 2)});
            if (spread(in, x, y) < 40) {
                continue;
            }
            if (top >= 232) { /* 0.91 and more: fully pulled to the luma */
                ++bright;
                greyed += spread(out[0], x, y) <= 1 ? 1 : 0;
                keptAtSix += spread(out[1], x, y) >= 20 ? 1 : 0;
            } else if (top <= 160) { /* below 0.63: out of the clip's reach */
                ++dim;
                keptDim += spread(out[0], x, y) >= 20 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(bright, 1000);
    EXPECT_EQ(greyed, bright) << "bright coloured pixels left coloured at gain 12";
    EXPECT_EQ(keptAtSix, bright) << "bright coloured pixels greyed below the clip level";
    EXPECT_GT(dim, 1000);
    EXPECT_EQ(keptDim, dim) << "pixels out of the clip's reach lost their colour";
}

/* The library's warning and error lines in the output of a run with --log
 * ("W <domain>/<tag>: ...", likewise E and F). */
std::vector<std::string> LoggedProblems(const std::string& out)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end;
        const std::string line = out.substr(at, end - at);
        const size_t slash = line.find('/');
        if (line.size() > 2 && std::string("WEF").find(line[0]) != std::string::npos && line[1] == ' ' &&
            slash != std::string::npos && slash > 2 &&
            line.find_first_not_of("0123456789ABCDEF", 2) == slash) {
            lines.push_back(line);
        }
        at = end + 1;
    }
    return lines;
}

/* A normal shot logs no warning or error: every scene of the sample
 * configuration, a photograph without faces, and the face shot of the README
 * (faces, masks, the host modules, a gain above the colour-clip level, two
 * shots). The very first shot of a device has no AE-consistency record to
 * compare with, which its exposure search reports with the warning "not open
 * file"; a first run makes the record. */
TEST(QuilexHostShot, NormalShotsLogNoWarningOrError)
{
    const std::string dir = WorkDir();
    const std::string data = " --data " + dir + "/device ";
    const HostRun first =
        RunHost("--shot --log --scene 0 --no-faces" + data + Sample("chelsea.png") + " " + dir + "/first.png 2>&1");
    ASSERT_EQ(first.status, 0) << first.out;
    const std::vector<std::string> notice = LoggedProblems(first.out);
    ASSERT_EQ(notice.size(), 1u) << first.out;
    EXPECT_NE(notice[0].find("ReadAEConsistencyParams, "), std::string::npos) << notice[0];
    EXPECT_NE(notice[0].find(", not open file"), std::string::npos) << notice[0];

    const char* const shots[] = {"--no-faces ", "--modules --burst 2 --gain 12 --iso 800 "};
    const char* const photos[] = {"chelsea.png", "astronaut.png"};
    for (int scene = 0; scene <= 5; ++scene) {
        for (int k = 0; k < 2; ++k) {
            const HostRun r = RunHost("--shot --log --scene " + std::to_string(scene) + " " + shots[k] + data +
                                      Sample(photos[k]) + " " + dir + "/out.png 2>&1");
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(LoggedProblems(r.out), std::vector<std::string>{}) << "scene " << scene << ", " << shots[k];
        }
    }
}

/* Inputs the program cannot use end with status 1 and a reason: a cut-off
 * PNG file, and a picture smaller than 4 x 4. */
TEST(QuilexHostShot, UnusablePicturesAreRefused)
{
    const std::string dir = WorkDir();
    const std::string whole = Sample("chelsea.png");
    std::FILE* in = std::fopen(whole.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<char> bytes(20000);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
    std::fclose(in);
    std::FILE* cut = std::fopen((dir + "/cut.png").c_str(), "wb");
    ASSERT_NE(cut, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), cut);
    std::fclose(cut);
    WriteVariant(ReadRgb8(whole), 3, 8, Variant::kRgb8, dir + "/narrow.png");
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {{"cut.png", "cannot decode"}, {"narrow.png", "is smaller than 4 x 4"}};
    for (const auto& c : cases) {
        const HostRun r = RunHost("--shot " + dir + "/" + c.file + " " + dir + "/out.png 2>&1");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    }
}

/* --dump writes the library's stage dumps as PNG; the final result's dump is
 * the output (the dump truncates to 8 bits where the output rounds). */
TEST(QuilexHostShot, DumpsAreWrittenAsPng)
{
    const std::string dir = WorkDir();
    const HostRun r =
        RunHost("--shot --scene 0 --dump " + dir + "/dumps " + Sample("chelsea.png") + " " + dir + "/out.png");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string result = dir + "/dumps/Img_quilexhost1448x300_448_Quilex2ResultRgb.png";
    ASSERT_TRUE(fs::exists(result)) << r.out;
    EXPECT_NE(r.out.find("stage dumps in " + dir + "/dumps:"), std::string::npos) << r.out;
    const Image dump = ReadRgb8(result);
    const Image out = ReadRgb8(dir + "/out.png");
    ASSERT_EQ(dump.width, out.width);
    ASSERT_EQ(dump.height, out.height);
    int worst = 0;
    for (size_t i = 0; i < out.rgb.size(); ++i) {
        worst = std::max(worst, std::abs(static_cast<int>(out.rgb[i]) - static_cast<int>(dump.rgb[i])));
    }
    EXPECT_LE(worst, 1);
    /* The raw half dumps became pictures too (the network-1 guide). */
    EXPECT_TRUE(fs::exists(dir + "/dumps/net1toneGuide_448x300.png")) << r.out;
}

}  // namespace
