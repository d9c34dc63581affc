/* The debug dumps of a shot with every debug switch on: each file under its
 * name and with its size. The binary runs on a sysroot of its own (made
 * before the library maps its first device path) so that no other test sees
 * the files. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/bounded/securec.h"
#include "quilex/ops/gamma.h"
#include "quilex/quilex_api.h"
#include "quilex/runtime/memory.h"
#include "support/opencl_fixture.h"

namespace {

// The width and height of the shot in pixels. Some expected names in the table below spell them
// out as 128 and 96, so a change here has to be made there too.
constexpr int kW = 128;
constexpr int kH = 96;

/* A temporary root lending the build sysroot's libraries, configuration and
 * models, with its own dump folders and property file. */
struct DumpRoot {
    std::string root;
    // mkdtemp replaces the X characters in place, so the template is a writable array and not a
    // string literal. The caller's QUILEX_SYSROOT is read before it is overwritten further down,
    // since the two links must point into the old sysroot; if it is unset they point at /vendor
    // and /chip_prod.
    DumpRoot()
    {
        const char* parent = std::getenv("QUILEX_SYSROOT");
        const std::string base = parent != nullptr ? parent : "";
        char tmpl[] = "/tmp/quilex_shot_dump_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        root = dir != nullptr ? dir : "/tmp/quilex_shot_dump_fallback";
        // Parents come before children because mkdir makes one level at a time.
        for (const char* p : {"/data", "/data/vendor", "/data/vendor/camera", "/data/vendor/camera/img",
                              "/data/vendor/camera/img/output"}) {
            mkdir((root + p).c_str(), 0755);
        }
        (void)symlink((base + "/vendor").c_str(), (root + "/vendor").c_str());
        (void)symlink((base + "/chip_prod").c_str(), (root + "/chip_prod").c_str());
        // The stream is closed when the constructor returns, so the properties are complete on
        // disk before the first test starts.
        std::ofstream props(root + "/props.conf");
        props << "vendor.Morva.quilex.dumpimg=1\n"
              << "vendor.Morva.quilex.dumpimgDebug=1\n"
              << "vendor.Morva.quilex.fusionSkin.dumpimg=1\n"
              << "persist.vendor.debug.morva.print.vemtoTif=1\n";
        setenv("QUILEX_SYSROOT", root.c_str(), 1);
        setenv("QUILEX_PROPERTY_FILE", (root + "/props.conf").c_str(), 1);
    }
    ~DumpRoot()
    {
        // The error code overload reports a failed removal instead of throwing, which must not
        // happen in a destructor. The links go first, so only the root's own files are left to
        // remove.
        std::error_code ec;
        (void)unlink((root + "/vendor").c_str());
        (void)unlink((root + "/chip_prod").c_str());
        std::filesystem::remove_all(root, ec);
    }
};

// Being a global, it sets the environment during static initialisation, before SetUp can reach
// QX_Init, and removes the folder after the last test has ended.
DumpRoot g_dumpRoot;

// Takes a path as the device sees it and looks it up under the temporary root. A missing file
// gives 0, so a dump that was not written fails the size comparison instead of raising an
// exception.
uintmax_t SizeOf(const std::string& devicePath)
{
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(g_dumpRoot.root + devicePath, ec);
    return ec ? 0 : size;
}

// Size of a binary PPM: the text header plus three bytes per pixel. For 128 by 96 the header takes
// 14 bytes and the pixels 36864, 36878 in all. The width is cast first so that the product is not
// computed in int.
uintmax_t Ppm(int w, int h)
{
    return std::string("P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n").size() +
           static_cast<uintmax_t>(w) * h * 3;
}

class ShotDumpTest : public quilex::test::AllocatorTest {
protected:
    // An ASSERT that fails here ends SetUp and skips the test body, but TearDown still runs, so
    // the members start out null, zeroed or empty.
    void SetUp() override
    {
        AllocatorTest::SetUp();
        quilex::test::KeepOpenCLDriverLoaded();
        QxInitPara para{};
        const char* cfg = "/chip_prod/etc/camera/quilex/";
        ASSERT_EQ(strncpy_s(para.xmlPath, sizeof(para.xmlPath), cfg, std::strlen(cfg)), 0);
        const char* dir = quilex::test::OpenCLProgramDeviceDir();
        ASSERT_EQ(strncpy_s(para.clProgramDir, sizeof(para.clProgramDir), dir, std::strlen(dir)), 0);
        para.memAllocator = const_cast<zva_algo_mem_allocator_t*>(CameraHostAllocator());
        ASSERT_EQ(QX_Init(&handle_, &para), QX_SUCCESS) << "no OpenCL device, configuration or task runtime";
    }
    // Releases in the reverse order of creation: buffers, gamma, engine, then the base fixture.
    // gamma_ may still be all zeros here if the test stopped before filling it.
    void TearDown() override
    {
        for (void* p : buffers_) {
            CameraHostAllocator()->mem_free(p, "shot_dump_test", nullptr);
        }
        GammaDefUninit(&gamma_);
        EXPECT_EQ(QX_Uninit(&handle_), 0);
        AllocatorTest::TearDown();
    }
    // Records the buffer so that TearDown can return it to the host allocator. The check is an
    // EXPECT because ASSERT cannot be used in a function that returns a value. The size is
    // narrowed to 32 bits, so a request must stay below 4 GiB.
    void* HostAlloc(size_t bytes)
    {
        zva_mem_attr_t attr{0, 1};
        void* p = CameraHostAllocator()->mem_alloc(static_cast<uint32_t>(bytes), "shot_dump_test", &attr);
        EXPECT_NE(p, nullptr);
        buffers_.push_back(p);
        return p;
    }
    ToneEngineContext* handle_ = nullptr;
    GammaDef gamma_{};
    std::vector<void*> buffers_;
};

TEST_F(ShotDumpTest, EverySwitchOnWritesEveryDumpOfBothStages)
{
    StTone2Param p{};
    std::memset(&p, 0, sizeof(p));
    // Indices 0, 4 and 8 are the diagonal of a 3 by 3 matrix, so both matrices become the
    // identity.
    for (int i = 0; i < 3; i++) {
        p.cam2std[4 * i] = 1.0f;
        p.ccm[4 * i] = 1.0f;
    }
    p.awbGain[0] = 2.0f;
    p.awbGain[1] = 1.0f;
    p.awbGain[2] = 12.0f;
    p.gain = 1.0f;
    p.aeLv = 100;
    p.iso = 400;
    p.lightLevDivisor = 100;
    p.liteLevel = 100;
    p.toneFlag = QX_SCENE_LANDSCAPE;
    StTone2MaskInfo mask{};
    p.maskInfo = &mask;
    ASSERT_EQ(QX_Tone2GetCommonCfg(&handle_, &p), QX_SUCCESS);
    ASSERT_EQ(QX_Tone2ParamInit(&handle_, &p), QX_SUCCESS);
    // The expected list below is written for this combination of modes; stopping here shows a
    // changed configuration directly instead of as a row of wrong sizes.
    ASSERT_EQ(p.toneMode, 2);
    ASSERT_EQ(p.useYuvNet2, 0);
    p.fullWidth = kW;
    p.fullHeight = kH;
    p.fullStride = kW;
    auto* image = static_cast<half*>(HostAlloc(sizeof(half) * kW * kH * 3));
    for (int i = 0; i < kW * kH * 3; i++) {
        // A horizontal ramp, the same in each row: the remainder is the sample's place in a row of
        // 384, so values run from 0.2 to just under 0.7.
        image[i] = static_cast<half>(0.2f + 0.5f * static_cast<float>(i % (3 * kW)) / (3 * kW));
    }
    p.netResultF16 = image;
    p.netResultF16IBuf = CameraHostAllocator()->get_ibuf(image);
    p.outputRgb = static_cast<uint16_t*>(HostAlloc(sizeof(uint16_t) * kW * kH * 3));
    std::vector<int32_t> table(1024);
    for (int i = 0; i < 1024; i++) {
        table[i] = i;
    }
    ASSERT_EQ(GammaDefInitFromRunInfo(table.data(), 1024, 10, 10, &gamma_), QX_SUCCESS);
    p.gammaDef = gamma_;
    StTone2StatInfo stat{};
    p.statInfo = &stat;
    // This text becomes part of the image names, as in Img_T0_128_96_128. The parameters hold only
    // a pointer to it, so it has to live until processing is done.
    char timeString[] = "T0";
    p.timeString = timeString;
    ASSERT_EQ(strcpy_s(p.modelSuffix, sizeof(p.modelSuffix), "nnx"), 0);
    ASSERT_EQ(QX_Tone2Process(&handle_, &p), QX_SUCCESS);

    // The network sizes come from the parameters filled by the engine, so the expected names and
    // sizes follow the configuration in use.
    const int w = p.luminCfg.inputRgbWidth;
    const int h = p.luminCfg.inputRgbHeight;
    const int C = p.luminCfg.inputMaskChannel + 6;
    const int gw = p.luminCfg.outputGridWidth;
    const int gh = p.luminCfg.outputGridHeight;
    const int gcd = p.luminCfg.outputGridChannel * p.luminCfg.outputGridDepth;
    const int nw = p.colorCfg.inputRgbWidth;
    const int nh = p.colorCfg.inputRgbHeight;
    const int nc = p.colorCfg.inputRgbChannel;
    // Two bytes per sample: 73728 for a full RGB image and 24576 for a single plane.
    const uintmax_t rgb = static_cast<uintmax_t>(kW) * kH * 3 * 2;
    const uintmax_t plane = static_cast<uintmax_t>(kW) * kH * 2;
    const std::string out = "/data/vendor/camera/img/output/";
    const std::string img = "/data/vendor/camera/img/";
    const std::string full = std::to_string(kW) + "x" + std::to_string(kH);
    const struct {
        std::string path;
        uintmax_t size;
    } expected[] = {
        {out + "net1InputRGB_prepareRes.dat", rgb},
        {out + "net1InputRGBRealbit_prepareRes.dat", rgb},
        {out + "net1netInFp_" + std::to_string(w) + "x" + std::to_string(h) + ".dat",
         static_cast<uintmax_t>(w) * h * C * 2},
        {out + "net1net1OutputGrid_" + std::to_string(gw) + "x" + std::to_string(gh) + ".dat",
         static_cast<uintmax_t>(gw) * gh * gcd * 2},
        {out + "net1toneGuide_" + full + ".dat", plane},
        {out + "net1netInputSrc_" + full + ".dat", rgb},
        {out + "net1ResRgb_" + full + ".dat", rgb},
        {out + "netInputRealBit_" + full + ".dat", rgb},
        {out + "net1ResGray_" + full + ".dat", plane},
        {out + "net1InputMask_" + std::to_string(nw) + "x" + std::to_string(nh) + ".dat",
         static_cast<uintmax_t>(nw) * nh * 2},
        {out + "net2InputRgb_" + full + ".dat", rgb},
        {out + "net2InputRgbLowRes_" + std::to_string(nw) + "x" + std::to_string(nh) + ".dat",
         static_cast<uintmax_t>(nw) * nh * nc * 2},
        {out + "Img_T0_" + std::to_string(w) + "_" + std::to_string(h) + "_" + std::to_string(w) + "_inputLowRes.ppm",
         Ppm(w, h)},
        {out + "Img_T0_" + std::to_string(w) + "_" + std::to_string(h) + "_" + std::to_string(w) +
             "_inputLowResRealbit.ppm",
         Ppm(w, h)},
        {img + "IMG_T0_" + std::to_string(w) + "_" + std::to_string(h) + "_" + std::to_string(w) +
             "_netInput_skin_c.ppm",
         Ppm(w, h)},
        {img + "IMG_T0_" + std::to_string(w) + "_" + std::to_string(h) + "_" + std::to_string(w) +
             "_netInput_skin_b.ppm",
         Ppm(w, h)},
        {img + "Img_T0_128_96_128_Quilex2Net1resRgb.ppm", Ppm(kW, kH)},
        {img + "Img_T0_128_96_128_net1ResGray.ppm", Ppm(kW, kH)},
        {img + "Img_T0_128_96_128_Quilex2Net2resRgb.ppm", Ppm(kW, kH)},
        {img + "Img_T0128x96_128_Quilex2ResultRgb.ppm", Ppm(kW, kH)},
    };
    // EXPECT lets the loop go on, so one run lists every missing or wrongly sized dump by its
    // path.
    for (const auto& e : expected) {
        EXPECT_EQ(SizeOf(e.path), e.size) << e.path;
    }
}

}  // namespace
