/* A face shot through QX_Tone2Process as a camera service makes it: a face
 * with eye boxes and mouth, its label map, the quarter-size skin mask with
 * the holes a segmentation leaves and the face rectangles, on the neutral
 * route-1 scene with skin fusion and eye relighting switched on in a test
 * copy of the sample configuration. Against the same shot without the face
 * the pixels change only where the two stages' arithmetic can reach, and they
 * change there.
 *
 * Set QUILEX_SHOT_PNG_DIR to a directory to get the pictures of every case
 * (input, shot without the face, face shot) as PNG files. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "faces.h"
#include "pipeline/shot_fixture.h"
#include "quilex/device_path.h"

namespace {

using shottest::Photo;

/* The scene the test configuration changes: scene 3, the neutral scene of
 * route 1, whose network-1 record fills the mouth and the eyes of the skin
 * mask with the face's mean (fillSkinMask 1 1 100). */
constexpr int kScene = 3;
constexpr const char* kSceneName = "VividPortrait";

/* Eye relighting: one row for every light level. Detail strength 0.5 + 0.5;
 * brightening gain 2 in dark surroundings (dark level up to 0), falling to
 * 1.5 at 64 and to 1 from 128 to 255; darkening gain 1; detail factor 1 for
 * every detail; eye boxes for faces of at least 1% of the picture. */
constexpr const char* kEyeRelight =
    "\n        <enable>1</enable>"
    "\n        <param0>0 0.5 0.5 0 64 128 255 2.0 1.5 1.0 0 255 1.0 1.0 -100000 100000 1.0 1.0 0.01</param0>"
    "\n      ";
/* Skin fusion without the lite bypass, one table row for every skin
 * saturation: target 200, ratio limit 0.5. The neutral scene's skin is less
 * saturated than 200 and the network-1 RGB (read without gamma) more
 * saturated than the result (read through a 1/2.2 gamma), so the ratio is
 * the limit. */
constexpr const char* kSkinFusion =
    "\n        <enable>1</enable>"
    "\n        <liteBypass>0 0</liteBypass>"
    "\n        <fusionDecay>-1 0</fusionDecay>"
    "\n        <param0>255 200 0.5 0.0</param0>"
    "\n      ";
constexpr float kRatioLimit = 0.5f;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/* Replaces the content of element `tag` inside the element `section` of an
 * XML text; false when either is missing. */
bool ReplaceInSection(std::string& xml, const std::string& section, const std::string& tag, const std::string& inner)
{
    const size_t s0 = xml.find("<" + section + ">");
    const size_t s1 = xml.find("</" + section + ">", s0);
    if (s0 == std::string::npos || s1 == std::string::npos) {
        return false;
    }
    const std::string open = "<" + tag + ">";
    const size_t t0 = xml.find(open, s0);
    const size_t t1 = xml.find("</" + tag + ">", t0);
    if (t0 == std::string::npos || t1 == std::string::npos || t1 > s1) {
        return false;
    }
    xml.replace(t0 + open.size(), t1 - t0 - open.size(), inner);
    return true;
}

/* The sample configuration with eye relighting and skin fusion on in the
 * test scene, in a directory of the sysroot's /tmp (a device path). */
class FaceConfig {
public:
    FaceConfig()
    {
        const std::string tmp = QRX::DevicePath("/tmp");
        (void)::mkdir(tmp.c_str(), 0755);
        std::string tmpl = tmp + "/face_shot_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const char* made = ::mkdtemp(buf.data());
        if (made == nullptr) {
            return;
        }
        host_ = made;
        device_ = "/tmp/" + host_.substr(host_.rfind('/') + 1) + "/";
        const std::string sample = QRX::DevicePath(shottest::kSampleConfigDir);
        for (const char* name : {"morva_tone2.xml", "morva_tone2_inner_bayer.xml", "morva_tone2_inner_quadra.xml"}) {
            std::string xml = ReadText(sample + name);
            if (std::string(name) == "morva_tone2_inner_bayer.xml") {
                ok_ = ReplaceInSection(xml, kSceneName, "eyeRelight", kEyeRelight) &&
                      ReplaceInSection(xml, kSceneName, "fusionNet1RgbSkin", kSkinFusion);
            }
            std::ofstream(host_ + "/" + name) << xml;
            files_.push_back(host_ + "/" + name);
        }
    }
    ~FaceConfig()
    {
        for (const std::string& f : files_) {
            (void)::unlink(f.c_str());
        }
        if (!host_.empty()) {
            (void)::rmdir(host_.c_str());
        }
    }
    bool Ok() const { return ok_; }
    const std::string& Device() const { return device_; }

private:
    bool ok_ = false;
    std::string host_;
    std::string device_;
    std::vector<std::string> files_;
};

/* Destination pixels of a 1-D resize of n to m whose two source
 * neighbours meet the marked source pixels, with the neighbours x0(i) and
 * min(x0(i) + 1, n - 1). */
template <typename FirstNeighbour>
std::vector<bool> ResizeReach(const std::vector<bool>& src, int m, FirstNeighbour x0)
{
    const int n = static_cast<int>(src.size());
    std::vector<bool> dst(m, false);
    for (int i = 0; i < m; ++i) {
        const int a = std::clamp(x0(i, n, m), 0, n - 1);
        dst[i] = src[a] || src[std::min(a + 1, n - 1)];
    }
    return dst;
}

/* The CPU resize of the mask preparation: sample position
 * max((i + 0.5) n / m - 0.5, 0), first neighbour its integer part, at most
 * n - 2. */
int CpuFirstNeighbour(int i, int n, int m)
{
    const double s = std::max((i + 0.5) * n / m - 0.5, 0.0);
    return std::min(static_cast<int>(s), std::max(n - 2, 0));
}

/* The GPU resize of skin fusion ("clResizeImageU8"): sample position
 * ((2 i + 1) n - m) / (2 m), taken as 0 below 0, its integer part moving up
 * by one when the fraction rounds to 1 in Q8. */
int GpuFirstNeighbour(int i, int n, int m)
{
    const long num = std::max<long>(static_cast<long>(2 * i + 1) * n - m, 0);
    const long den = 2L * m;
    const long q = num / den;
    return static_cast<int>(((num - q * den) * 256 + den / 2) / den == 256 ? q + 1 : q);
}

/* Marked pixels grown by r on each side. */
std::vector<bool> Grow(const std::vector<bool>& v, int r)
{
    std::vector<bool> out(v.size(), false);
    for (size_t i = 0; i < v.size(); ++i) {
        if (!v[i]) {
            continue;
        }
        const size_t lo = i >= static_cast<size_t>(r) ? i - r : 0;
        for (size_t j = lo; j <= i + r && j < v.size(); ++j) {
            out[j] = true;
        }
    }
    return out;
}

/* The pixels of a W-wide axis that skin fusion can change for a face that
 * covers [lo, hi) of it: the skin mask (a quarter of the size) is non-zero
 * only in the face's cells lo / 4 ... (hi + 3) / 4 - 1 (the host's skin and
 * the library's fill of the face); it is resized to the network-1 input
 * size n, blurred by a 5 x 5 kernel (2 cells each side) and resized to the
 * image size. */
std::vector<bool> FusionReach(int lo, int hi, int W, int n)
{
    std::vector<bool> quarter(W / 4, false);
    for (int q = lo / 4; q < (hi + 3) / 4 && q < W / 4; ++q) {
        quarter[q] = true;
    }
    return ResizeReach(Grow(ResizeReach(quarter, n, CpuFirstNeighbour), 2), W, GpuFirstNeighbour);
}

/* Where each stage of the face shot can change a pixel. */
struct Reach {
    std::vector<bool> fusion; /* skin fusion */
    std::vector<bool> eyes;   /* eye relighting: eye pixels grown by 5 */
    std::vector<bool> eyePixels[2];
};

/* The reach of a shot's faces, from the record the library was given: the
 * faces' boxes and label maps (labels 4 and 5 are the eyes). Eye relighting
 * adds to each pixel its detail times the eye mask blurred by an 11 x 11
 * kernel, so it changes only pixels within 5 of an eye pixel. */
Reach ReachOf(const StTone2MaskInfo& info, int W, int H, int n, int m)
{
    Reach r;
    const size_t pixels = static_cast<size_t>(W) * H;
    r.fusion.assign(pixels, false);
    r.eyes.assign(pixels, false);
    for (auto& e : r.eyePixels) {
        e.assign(pixels, false);
    }
    for (uint32_t f = 0; f < info.faceNum; ++f) {
        const StTone2FaceInfo& face = info.faceInfo[f];
        const std::vector<bool> xs = FusionReach(face.left, face.right, W, n);
        const std::vector<bool> ys = FusionReach(face.top, face.bottom, H, m);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                if (xs[x] && ys[y]) {
                    r.fusion[static_cast<size_t>(y) * W + x] = true;
                }
            }
        }
        for (int row = 0; row < face.labelRows; ++row) {
            for (int col = 0; col < face.labelCols; ++col) {
                const uint8_t label = face.labelMap[static_cast<size_t>(row) * face.labelCols + col];
                if (label != 4 && label != 5) {
                    continue;
                }
                const int x = face.left + col, y = face.top + row;
                r.eyePixels[label - 4][static_cast<size_t>(y) * W + x] = true;
                for (int yy = std::max(y - 5, 0); yy <= std::min(y + 5, H - 1); ++yy) {
                    for (int xx = std::max(x - 5, 0); xx <= std::min(x + 5, W - 1); ++xx) {
                        r.eyes[static_cast<size_t>(yy) * W + xx] = true;
                    }
                }
            }
        }
    }
    return r;
}

/* A plain 1/2.2 power curve as the host's ISP gamma (1024 10-bit values). */
std::vector<int32_t> PowerGamma()
{
    std::vector<int32_t> t(1024);
    for (int i = 0; i < 1024; ++i) {
        t[i] = static_cast<int32_t>(std::lround(1023.0 * std::pow(i / 1023.0, 1.0 / 2.2)));
    }
    return t;
}

double Luma(const uint16_t* p)
{
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

/* Standard deviation of the luma over the marked pixels. */
double LumaSpread(const std::vector<uint16_t>& img, const std::vector<bool>& where)
{
    double s = 0, s2 = 0;
    size_t n = 0;
    for (size_t p = 0; p < where.size(); ++p) {
        if (where[p]) {
            const double y = Luma(&img[3 * p]);
            s += y;
            s2 += y * y;
            ++n;
        }
    }
    const double mean = s / std::max<size_t>(n, 1);
    return std::sqrt(std::max(s2 / std::max<size_t>(n, 1) - mean * mean, 0.0));
}

void MaybeWritePng(const std::string& name, int W, int H, const std::vector<uint16_t>& img14)
{
    const char* dir = std::getenv("QUILEX_SHOT_PNG_DIR");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    std::vector<uint8_t> rgb(img14.size());
    for (size_t i = 0; i < img14.size(); ++i) {
        rgb[i] = static_cast<uint8_t>(img14[i] >> 6);
    }
    EXPECT_TRUE(shottest::WritePng(std::string(dir) + "/" + name + ".png", W, H, rgb)) << name;
}

/* What changed from the shot without the face (o) to the face shot (f). */
struct FaceDiff {
    size_t outsideReach = 0;      /* changed where neither stage reaches */
    size_t changedEye[2] = {0, 0}; /* changed eye pixels of each eye */
    size_t fusionPixels = 0;      /* pixels only skin fusion reaches */
    size_t changedInFusion = 0;   /* ... of them changed */
    size_t changedBelowWhite = 0; /* ... changed with every channel of o below 16368 */
    size_t offBlend = 0;          /* ... not moved toward the network-1 value by one weight in [0, ratio] */
    size_t atLimit = 0;           /* ... moved by the full ratio */
};

/* Skin fusion moves every channel of the result o toward the network-1
 * value t by one weight, the blurred mask times the ratio: f = o + w (t - o)
 * with w in [0, ratio], rounded. t is the input up to the half rounding of
 * the network-1 slicing (a few 14-bit steps). */
FaceDiff Compare(const std::vector<uint16_t>& plain, const std::vector<uint16_t>& face,
                 const std::vector<float>& input, const Reach& reach, float ratio)
{
    constexpr double kSlack = 6.0;
    FaceDiff d;
    const size_t pixels = plain.size() / 3;
    for (size_t p = 0; p < pixels; ++p) {
        const uint16_t* o = &plain[3 * p];
        const uint16_t* f = &face[3 * p];
        const bool changed = o[0] != f[0] || o[1] != f[1] || o[2] != f[2];
        const bool eyes = reach.eyes[p];
        const bool fusion = reach.fusion[p];
        d.outsideReach += changed && !eyes && !fusion ? 1 : 0;
        for (int e = 0; e < 2; ++e) {
            d.changedEye[e] += changed && reach.eyePixels[e][p] ? 1 : 0;
        }
        if (!fusion || eyes) {
            continue;
        }
        ++d.fusionPixels;
        d.changedInFusion += changed ? 1 : 0;
        d.changedBelowWhite += changed && std::max({o[0], o[1], o[2]}) < 16368 ? 1 : 0;
        double t[3];
        int k = 0;
        for (int c = 0; c < 3; ++c) {
            t[c] = input[3 * p + c] * 16383.0;
            if (std::fabs(t[c] - o[c]) > std::fabs(t[k] - o[k])) {
                k = c;
            }
        }
        /* The weight from the channel that moves most; where the result
         * lies close to t, only the bound |f - o| <= ratio |t - o|. */
        const double span = t[k] - o[k];
        const double w = std::fabs(span) >= 200.0 ? (f[k] - o[k]) / span : 0.0;
        bool fits = w > -0.01 && w < ratio + 0.01;
        for (int c = 0; c < 3; ++c) {
            const double moved = f[c] - o[c];
            fits = fits && (std::fabs(span) >= 200.0 ? std::fabs(moved - w * (t[c] - o[c])) <= kSlack
                                                      : std::fabs(moved) <= ratio * std::fabs(t[c] - o[c]) + kSlack);
        }
        d.offBlend += fits ? 0 : 1;
        d.atLimit += w > ratio - 0.01 ? 1 : 0;
    }
    return d;
}

struct FaceCase {
    const char* name;
    int x0, y0, w, h, stride;
    bool powerGamma; /* else the identity */
};

class FaceShotTest : public shottest::ShotTest {
protected:
    static void SetUpTestSuite() { config_ = new FaceConfig(); }
    static void TearDownTestSuite()
    {
        delete config_;
        config_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(config_->Ok()) << "the sample configuration has no " << kSceneName << " scene to change";
        shottest::ShotTest::SetUp();
    }
    std::string ConfigDir() const override { return config_->Device(); }
    void AddHostFields(StTone2Param& p) override
    {
        if (masks_ == nullptr) {
            return;
        }
        p.maskInfo = masks_->Info();
        p.ensureFace = masks_->Info()->faceNum > 0 ? 1 : 0;
        p.faceDetected = p.ensureFace;
        p.roiParams = masks_->Rois();
    }

    /* The shot of the case with the faces of astronaut.faces (or none). */
    std::vector<uint16_t> Shoot(const FaceCase& c, const Photo& photo, bool withFaces)
    {
        std::vector<Face> faces;
        if (withFaces) {
            EXPECT_TRUE(ReadFaceFile(std::string(QUILEX_SAMPLE_IMAGES) + "/astronaut.faces", faces));
            for (Face& f : faces) {
                for (Box* b : {&f.box, &f.mouth}) {
                    *b = Box{b->left - c.x0, b->top - c.y0, b->right - c.x0, b->bottom - c.y0};
                }
                for (Box& e : f.eyes) {
                    e = Box{e.left - c.x0, e.top - c.y0, e.right - c.x0, e.bottom - c.y0};
                }
            }
            ClipFaces(faces, c.w, c.h);
            EXPECT_EQ(faces.size(), 1u);
        }
        masks_ = std::make_unique<ShotMasks>(faces, c.w, c.h);
        PrepareShot(kScene, photo, c.x0, c.y0, c.w, c.h, c.stride);
        EXPECT_EQ(p_.toneMode, 1);
        EXPECT_EQ(p_.skinFusionEnable, 1);
        EXPECT_NE(p_.eyeRelightEnable, 0);
        EXPECT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
        EXPECT_EQ(p_.eyeMask, nullptr) << "the eye mask is freed with the shot";
        return Output();
    }

    static FaceConfig* config_;
    std::unique_ptr<ShotMasks> masks_;
};

FaceConfig* FaceShotTest::config_ = nullptr;

/* Skin fusion and eye relighting of a face change pixels only in and around
 * the face and the eyes, and change them there; with the identity ISP gamma
 * skin fusion blends the network-1 RGB into a result equal to it, so only
 * the eyes change. Output rows also wider than the image. */
TEST_F(FaceShotTest, PixelsChangeOnlyInAndAroundTheFaceAndTheEyes)
{
    const Photo photo = shottest::ReadPhoto("astronaut.png");
    ASSERT_EQ(photo.width, 512);
    ASSERT_EQ(photo.height, 512);
    const FaceCase cases[] = {
        {"astronaut_512x512", 0, 0, 512, 512, 512, false},
        {"astronaut_320x240_rows_352", 100, 20, 320, 240, 352, false},
        {"astronaut_512x512_gamma", 0, 0, 512, 512, 512, true},
        {"astronaut_320x240_rows_352_gamma", 100, 20, 320, 240, 352, true},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetIspGamma(c.powerGamma ? PowerGamma() : shottest::IdentityGamma());
        const std::vector<uint16_t> plain = Shoot(c, photo, false);
        EXPECT_EQ(p_.eyeBoxNum, 0);
        const std::vector<uint16_t> face = Shoot(c, photo, true);
        EXPECT_EQ(p_.eyeBoxNum, 2);
        EXPECT_FLOAT_EQ(p_.fSkinFusionRatio, kRatioLimit)
            << "skin saturation " << int(p_.nAvgSkinSat) << ", network-1 " << int(p_.nNet1AvgSat);
        const float ratio = p_.fSkinFusionRatio;
        const Reach reach = ReachOf(*masks_->Info(), c.w, c.h, p_.luminCfg.inputRgbWidth, p_.luminCfg.inputRgbHeight);
        std::vector<uint16_t> input14(input_.size());
        for (size_t i = 0; i < input_.size(); ++i) {
            input14[i] = static_cast<uint16_t>(std::lround(input_[i] * 16383.0f));
        }
        MaybeWritePng(std::string(c.name) + "_input", c.w, c.h, input14);
        MaybeWritePng(std::string(c.name) + "_noface", c.w, c.h, plain);
        MaybeWritePng(std::string(c.name) + "_face", c.w, c.h, face);

        const FaceDiff d = Compare(plain, face, input_, reach, ratio);
        EXPECT_EQ(d.outsideReach, 0u) << "pixels changed away from the face and the eyes";
        for (int e = 0; e < 2; ++e) {
            EXPECT_GT(d.changedEye[e], 50u) << "eye " << e << " did not change";
        }
        EXPECT_GT(LumaSpread(face, reach.eyes), 1.05 * LumaSpread(plain, reach.eyes))
            << "eye relighting strengthens the contrast in the eyes";
        EXPECT_EQ(d.offBlend, 0u) << "fused pixels that are no blend of the result and the network-1 RGB";
        if (!c.powerGamma) {
            /* The identity 10-bit ISP gamma gives the result back but tops
             * out at 1023 << 4 = 16368: only near-white skin (the teeth)
             * differs from the network-1 RGB, and only there can the blend
             * change a pixel. */
            EXPECT_EQ(d.changedBelowWhite, 0u) << "skin fusion changed a result equal to the network-1 RGB";
            continue;
        }
        EXPECT_GT(d.changedInFusion, d.fusionPixels / 2) << "skin fusion changed too little of the face";
        EXPECT_GT(d.atLimit, d.fusionPixels / 4) << "too few pixels blended at the full ratio (mask 255)";
    }
}

}  // namespace
