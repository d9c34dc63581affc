/* Loading of the three tone files: the sample set and the failure table. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "log_match.h"
#include "quilex/device_path.h"
#include "quilex/engine/tone_xml.h"
#include "quilex/runtime/logger.h"
#include "quilex/status.h"
#include "xml_fixture.h"

using fixture::Form;

namespace {

// Runs the XML loader on the sample directory and on generated scratch directories, and checks the
// filled configuration, the return code and the logged line. The loader reads the main file, then
// the bayer file into activeInner, copies that to quadraInner and reads the quadra file over the
// copy. A quadra file that cannot be opened is therefore tolerated, while one that opens but lacks
// a required element fails the load. Most tests start from ZeroCfg, so untouched fields can be
// recognised by their zero bytes.
const char* const kLoad = "quilex_load_xml.cpp";

std::unique_ptr<StTone2CfgParams> ZeroCfg()
{
    auto c = std::make_unique<StTone2CfgParams>();
    // The zero fill covers padding as well, which the memcmp comparisons of whole records further
    // down depend on.
    std::memset(c.get(), 0, sizeof(*c));
    return c;
}

class ToneLoad : public ::testing::Test {
protected:
    // The level is set through a static call and so outlasts the test; TearDown puts back 30 for
    // whatever runs next.
    void SetUp() override { QRX::Logger::SetLevel(31); }
    void TearDown() override { QRX::Logger::SetLevel(30); }
};

TEST_F(ToneLoad, SampleConfiguration)
{
    auto cfg = ZeroCfg();
    ASSERT_EQ(QuilexGetXmlConfig("/chip_prod/etc/camera/quilex/", cfg.get()), QX_SUCCESS);

    /* main file */
    EXPECT_EQ(cfg->useSoftGamma, 1);
    EXPECT_EQ(cfg->softGamma[0], 0);
    // The curve has 257 points, 0 to 256; both ends and two inner points are enough to notice a
    // shifted or shortened list.
    EXPECT_EQ(cfg->softGamma[64], 661);
    EXPECT_EQ(cfg->softGamma[128], 871);
    EXPECT_EQ(cfg->softGamma[256], 1023);
    const StTone2LuminInnerCfgParams& land = cfg->luminCfg[QX_LUMIN_LANDMARK];
    EXPECT_EQ(land.gamma, 0.5f);
    EXPECT_EQ(land.inputRgbHeight, 512);
    EXPECT_EQ(land.inputRgbWidth, 512);
    EXPECT_EQ(land.inputRgbChannel, 6);
    EXPECT_EQ(land.inputMaskChannel, 2);
    EXPECT_EQ(land.outputGridHeight, 16);
    EXPECT_EQ(land.outputGridWidth, 16);
    EXPECT_EQ(land.outputGridChannel, 12);
    EXPECT_EQ(land.outputGridDepth, 8);
    EXPECT_EQ(land.normGuide, 64);
    EXPECT_EQ(land.thDR, 10000);
    EXPECT_STREQ(land.modelDir, "/chip_prod/etc/camera/cnnmodel/MORVA_V2/");
    EXPECT_STREQ(land.modelName, "morva_net1");
    EXPECT_STREQ(land.zeroModelName, "morva_zero_net");
    EXPECT_STREQ(land.modelVersion, "M2_2026_1101");
    EXPECT_EQ(land.lockReAE.enAble, 1);
    EXPECT_EQ(land.lockReAE.thTime, 3.0f);
    EXPECT_EQ(land.lockReAE.thIso, 0.1f);
    EXPECT_EQ(land.lockReAE.thApertureValue, 20.0f);
    EXPECT_EQ(land.lockReAE.thAeLv, 0.2f);
    EXPECT_EQ(land.fillMouthLipMask, 0);
    EXPECT_EQ(land.dialationParam, 100);
    EXPECT_EQ(cfg->luminCfg[QX_LUMIN_PORTRAIT].fillMouthLipMask, 1);
    const StTone2LuminInnerCfgParams& night = cfg->luminCfg[QX_LUMIN_SUPER_NIGHT];
    // The night record differs from the landscape one in model name, gamma and clipping, so a
    // loader that filled all slots from one element would fail here.
    EXPECT_STREQ(night.modelName, "morva_net1_exposure");
    EXPECT_EQ(night.gamma, 0.45f);
    EXPECT_EQ(night.enAbleClipDR, 1);
    EXPECT_EQ(night.thDR, 8000);
    for (int n = 0; n < QX_TONE2_COLOR_NET_NUM; n++) {
        for (int c = 0; c < QX_TONE2_COLOR_SCENE_NUM; c++) {
            const StTone2ColorInnerCfgParams& r = cfg->colorCfg[n][c];
            // From QX_COLOR_NET_FORE on, the networks have just two colour scenes in the file. The
            // remaining slots must keep the zero bytes from ZeroCfg, which the set-up can tell
            // from a usable record by its zero sizes.
            if (n >= QX_COLOR_NET_FORE && c >= 2) {
                StTone2ColorInnerCfgParams zero = {};
                EXPECT_EQ(std::memcmp(&r, &zero, sizeof(zero)), 0) << n << "/" << c;
                continue;
            }
            EXPECT_EQ(r.inputRgbHeight, 256);
            EXPECT_EQ(r.inputRgbWidth, 256);
            EXPECT_EQ(r.inputRgbChannel, 5);
            EXPECT_EQ(r.outputGridHeight, 16);
            EXPECT_EQ(r.outputGridWidth, 16);
            EXPECT_EQ(r.outputGridChannel, 8);
            EXPECT_EQ(r.outputGridDepth, 8);
            // Elements 0, 1 and 15 are 1, 0 and 1, as in a 4 by 4 identity matrix; the last index
            // also shows that the list was read to its end.
            EXPECT_EQ(r.whitenA[0], 1.0f);
            EXPECT_EQ(r.whitenA[1], 0.0f);
            EXPECT_EQ(r.whitenA[15], 1.0f);
            EXPECT_EQ(r.ccm[1], 0.587f);
            EXPECT_EQ(r.shift[17], 0.0625f);
            EXPECT_EQ(r.slopes[16], 1.0f);
            EXPECT_EQ(r.mix[2], 0.333334f);
            EXPECT_STREQ(r.modelName, "morva_net2");
            EXPECT_STREQ(r.zeroModelName, "morva_zero_net");
        }
    }

    /* bayer file */
    const StTone2InnerCfgParams& b = cfg->activeInner;
    EXPECT_EQ(b.commonCfg.thRatioFace, -10.0f);
    EXPECT_EQ(b.commonCfg.enimalEyeEnhance[0], 1.2f);
    EXPECT_EQ(b.commonCfg.animalbypassNet2LV, 30);
    /* scenes 3 to 5 are the neutral scenes of routes 1, 2 and the network-1
     * finish of route 2 */
    const int routes[QX_TONE2_SCENE_NUM][2] = {{2, 0}, {2, 1}, {1, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 1},
                                               {1, 0}, {1, 0}, {2, 0}, {2, 0}, {1, 0}, {2, 0}, {2, 0}};
    for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
        EXPECT_EQ(b.toneDim[s], routes[s][0]) << s;
        EXPECT_EQ(b.useYuvNet2[s], routes[s][1]) << s;
        // The comparison yields 1 for the two named scenes and 0 for the other twelve, so a switch
        // set on a wrong scene fails too.
        EXPECT_EQ(b.exif[s].isCheckExif, s == QX_SCENE_VIVID_OTHERS || s == QX_SCENE_PET) << s;
        EXPECT_EQ(b.vignetting[s].enable, s == QX_SCENE_LANDSCAPE) << s;
        EXPECT_EQ(b.useNewPipe[s], 1);
    }
    EXPECT_EQ(b.exif[QX_SCENE_PET].useP3Ccm, 1);
    EXPECT_EQ(b.exif[QX_SCENE_PORTRAIT].isCheckMaskValid, 1);
    EXPECT_EQ(b.exif[QX_SCENE_PET].awbCurveLower[2], -0.8393462f);
    EXPECT_EQ(b.vignetting[0].blendRatio, 0.8f);
    EXPECT_EQ(b.vignetting[0].param[0], 1023);
    // The table has 256 values. Index 8 * 31 = 248 and the last index 255 hold different numbers,
    // which would expose a list that is cut short or read out of step.
    EXPECT_EQ(b.vignetting[0].param[8 * 31], 1432);
    EXPECT_EQ(b.vignetting[0].param[255], 1253);
    EXPECT_EQ(b.vignetting[5].param[100], 1023);
    const StSlightDrcCfgParams& drc = b.slightDrc[QX_SCENE_VIVID_NIGHT];
    EXPECT_EQ(drc.count, 4);
    EXPECT_EQ(drc.lightLev[3], 3200);
    EXPECT_EQ(drc.enhance[3].radiu, 8);
    EXPECT_EQ(drc.enhance[3].epsValue, 0.08f);
    // The entry is put together from several parameter lists of the file, so values of different
    // lists are checked for the same light level.
    EXPECT_EQ(drc.globalCurve[3].k0, 1.2f);  /* from param2 */
    EXPECT_EQ(drc.gain[3].maxGain, 128.0f);
    EXPECT_EQ(b.slightDrc[QX_SCENE_LANDSCAPE].count, 3);
    const StEyeRelightCfgParams& eye = b.eyeRelight[QX_SCENE_PORTRAIT];
    EXPECT_EQ(eye.eyeRelightEnable, 1);
    EXPECT_EQ(eye.eyeRelightNum, 3);
    EXPECT_EQ(eye.lightLev[2], 1600);
    EXPECT_EQ(eye.eyeRelightParam[2][0], 1.4f);
    EXPECT_EQ(eye.eyeRelightParam[2][3], 0.6f);   /* from param1 */
    EXPECT_EQ(eye.eyeRelightParam[2][17], 0.01f); /* from param0 */
    const StSkinFusionCfgParams& skin = b.skinFusion[QX_SCENE_PORTRAIT];
    EXPECT_EQ(skin.skinFusionEnable, 1);
    EXPECT_EQ(skin.liteBypass[1], 60);
    EXPECT_EQ(skin.skinFusionNum, 3);
    EXPECT_EQ(skin.skinSatThres[2], 120);
    EXPECT_EQ(skin.skinRatioLimit[1], 0.5f);
    EXPECT_EQ(b.liteByPassTone[QX_SCENE_FOOD].liteByPassTone[0], 1);
    EXPECT_EQ(b.liteByPassTone[QX_SCENE_FOOD].liteByPassTone[1], 80);
    EXPECT_EQ(b.rgb2yToneParam[0].gp, 0.587f);
    EXPECT_EQ(b.autoComp[0].paramUse, 1);
    EXPECT_EQ(b.autoComp[QX_SCENE_SUPER_NIGHT].paramUse, 0);
    EXPECT_EQ(b.autoComp[0].limitExpo[0], 16);
    EXPECT_EQ(b.autoComp[0].limitExpo[1], 3200);
    EXPECT_EQ(b.autoComp[0].alphaYV[14], 0.5f);
    // The table holds negative entries, so it has to be read and stored as signed numbers.
    EXPECT_EQ(b.autoComp[0].lutROI.cmpLut[45], -3240);
    EXPECT_EQ(b.autoComp[0].lutROI.cmpLut[52], 200);
    EXPECT_EQ(b.overExposureProtect[0].isOpen, 1);
    EXPECT_EQ(b.overExposureProtect[0].smoothThres, 0.05f);

    /* quadra file */
    const StTone2InnerCfgParams& q = cfg->quadraInner;
    EXPECT_EQ(q.commonCfg.thRatioFace, -8.0f);
    // The bayer file gives landscape the value 2. The 1 here shows that the quadra file was read
    // over the copy and that activeInner kept its own value.
    EXPECT_EQ(q.toneDim[QX_SCENE_LANDSCAPE], 1);
    EXPECT_EQ(q.toneDim[QX_SCENE_PORTRAIT], 2);
    EXPECT_EQ(q.vignetting[0].enable, 0);
    // The bayer copy had 1253 at this place, so 1023 proves that the table was rewritten although
    // enable is 0.
    EXPECT_EQ(q.vignetting[0].param[255], 1023);
    EXPECT_EQ(q.eyeRelight[QX_SCENE_PORTRAIT].eyeRelightNum, 2);
    EXPECT_EQ(q.slightDrc[QX_SCENE_VIVID_NIGHT].count, 2);
}

/* A scratch configuration directory: main, bayer and quadra files from the
 * fixture generator. */
struct ConfigDir {
    // dir is built first and supplies two names for one place: host, where the test writes, and
    // device, which goes to the loader. The bayer file is the full form and the quadra file the
    // minimal one, so it is visible which of them a field came from.
    explicit ConfigDir(const std::string& name, bool withQuadra = true) : dir(name)
    {
        fixture::MainDoc(Form::kMinimal).Write(dir.host + QX_TONE2_MAIN_XML);
        fixture::InnerDoc(Form::kFull).Write(dir.host + QX_TONE2_INNER_BAYER_XML);
        if (withQuadra) {
            fixture::InnerDoc(Form::kMinimal).Write(dir.host + QX_TONE2_INNER_QUADRA_XML);
        }
    }
    fixture::ScratchDir dir;
};

TEST_F(ToneLoad, QuadraFileReadsOverTheBayerCopy)
{
    ConfigDir d("quadra");
    auto cfg = ZeroCfg();
    ASSERT_EQ(QuilexGetXmlConfig(d.dir.device.c_str(), cfg.get()), QX_SUCCESS);
    auto full = std::make_unique<StTone2InnerCfgParams>();
    auto minimal = std::make_unique<StTone2InnerCfgParams>();
    fixture::ExpectedInner(Form::kFull, *full);
    fixture::ExpectedInner(Form::kMinimal, *minimal);
    // This comparison also shows that reading the quadra file leaves activeInner alone.
    EXPECT_EQ(std::memcmp(&cfg->activeInner, full.get(), sizeof(*full)), 0);
    /* every field rewritten with the quadra file's value or its built-in one, but
     * table entries beyond each count keep the bayer values */
    for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
        // The count falls to 0 while the old entries stay in memory behind it. Whoever reads these
        // tables has to go by the count, since an entry past it may belong to the bayer file.
        EXPECT_EQ(cfg->quadraInner.slightDrc[s].count, 0);
        EXPECT_EQ(cfg->quadraInner.slightDrc[s].lightLev[1], full->slightDrc[s].lightLev[1]);
        EXPECT_EQ(cfg->quadraInner.eyeRelight[s].eyeRelightNum, 0);
        EXPECT_EQ(std::memcmp(&cfg->quadraInner.exif[s], &minimal->exif[s], sizeof(StExifCfgParams)), 0);
        EXPECT_EQ(std::memcmp(&cfg->quadraInner.vignetting[s], &minimal->vignetting[s], sizeof(StVignettingCfgParams)),
                  0);
    }
}

TEST_F(ToneLoad, MissingQuadraFileLeavesTheBayerCopy)
{
    ConfigDir d("noquadra", false);
    auto cfg = ZeroCfg();
    hilog_test::Capture cap;
    ASSERT_EQ(QuilexGetXmlConfig(d.dir.device.c_str(), cfg.get()), QX_SUCCESS);
    // Equality here means that the copy is made before the quadra file is opened. Without it the
    // quadra modes would run on zeroes.
    EXPECT_EQ(std::memcmp(&cfg->quadraInner, &cfg->activeInner, sizeof(StTone2InnerCfgParams)), 0);
    EXPECT_TRUE(logmatch::Logged(cap, kLoad, "GetTone2InnerConfig", "LoadConfig morva_tone2_inner_quadra.xml failed!"));
    EXPECT_TRUE(logmatch::Logged(cap, kLoad, "GetTone2InnerConfig", "GetTone2InnerConfig() IN!"));
}

TEST_F(ToneLoad, LongDirectoryLeavesOutTheQuadraFile)
{
    /* 228 characters: the bayer path has 255, the quadra path 256 */
    std::string device = "/data/vendor/camera/engine_tests_long_" + std::to_string(getpid()) + "/";
    // A pass adds at most 60 letters and a slash, which keeps every directory name short enough
    // for the file system. The size is at most 227 on entry, so the subtraction cannot wrap. From
    // 180, for instance, 227 - 180 = 47 letters and the slash give 228.
    while (device.size() < 228) {
        device += std::string(std::min<size_t>(60, 227 - device.size()), 'd') + "/";
    }
    // The bayer name has 27 characters and the quadra name 28, so the full paths are 255 and 256
    // long, one on each side of the limit.
    ASSERT_EQ(device.size(), 228u);
    const std::string host = QRX::DevicePath(device);
    std::filesystem::create_directories(host);
    fixture::MainDoc(Form::kMinimal).Write(host + QX_TONE2_MAIN_XML);
    fixture::InnerDoc(Form::kFull).Write(host + QX_TONE2_INNER_BAYER_XML);
    // The quadra file does exist, so its absence from the result can come only from the path
    // length.
    fixture::InnerDoc(Form::kMinimal).Write(host + QX_TONE2_INNER_QUADRA_XML);
    auto cfg = ZeroCfg();
    EXPECT_EQ(QuilexGetXmlConfig(device.c_str(), cfg.get()), QX_SUCCESS);
    EXPECT_EQ(std::memcmp(&cfg->quadraInner, &cfg->activeInner, sizeof(StTone2InnerCfgParams)), 0);
    EXPECT_EQ(cfg->activeInner.commonCfg.animalbypassNet2LV, 25);
    // No ScratchDir looks after this tree; removing its topmost directory takes the whole chain of
    // long names with it.
    std::filesystem::remove_all(QRX::DevicePath("/data/vendor/camera/engine_tests_long_" + std::to_string(getpid())));
}

// One way to break a configuration directory and what the loader must answer. A null pointer
// leaves that file as ConfigDir wrote it, the three remove fields are element paths inside a
// document, and function and message name one expected log line.
struct LoadFailure {
    const char* name;
    const char* removeFile; /* file name, or null */
    const char* bayerRemove;
    const char* quadraRemove;
    const char* mainRemove;
    bool noSlash;
    int result;
    const char* function;
    const char* message;
};

TEST_F(ToneLoad, FailureTable)
{
    // A row checks one log line, so failures that are reported twice, by the parser and again by
    // its caller, take two rows with the same damage.
    const LoadFailure cases[] = {
        {"main missing", QX_TONE2_MAIN_XML, nullptr, nullptr, nullptr, false, QX_ERR_XML, "QuilexGetXmlConfig",
         "mcXmlConfig.LoadConfig for quilex2 failed!"},
        {"main lacks a colour list", nullptr, nullptr, nullptr, "TONECOLOR/TELE/ProNight/whiten_B", false, QX_ERR_XML,
         "GetXmlPart4", "Parse tone2 parameter is failed!\n"},
        {"main lacks a colour list (driver)", nullptr, nullptr, nullptr, "TONECOLOR/TELE/ProNight/whiten_B", false,
         QX_ERR_XML, "QuilexGetXmlConfig", "Parse GetXmlPart4 parameter is failed!\n"},
        {"bayer missing", QX_TONE2_INNER_BAYER_XML, nullptr, nullptr, nullptr, false, QX_ERR_XML,
         "GetTone2InnerConfig", "LoadConfig morva_tone2_inner_bayer.xml failed!"},
        {"bayer missing (summary)", QX_TONE2_INNER_BAYER_XML, nullptr, nullptr, nullptr, false, QX_ERR_XML,
         "GetTone2InnerConfig", "Parse GetTone2InnerConfig failed!\n"},
        {"bayer lacks lite_bypass_tone", nullptr, "Tone/Food/lite_bypass_tone", nullptr, nullptr, false, QX_ERR_XML,
         "GetTone2InnerConfig", "Parse InnerConfig main parameter failed!\n"},
        {"quadra lacks lite_bypass_tone", nullptr, nullptr, "Tone/Pet/lite_bypass_tone", nullptr, false, QX_ERR_XML,
         "GetTone2InnerConfig", "Parse InnerConfig quad failed!\n"},
        {"no final slash", nullptr, nullptr, nullptr, nullptr, true, QX_ERR_XML, "QuilexGetXmlConfig",
         "mcXmlConfig.LoadConfig for quilex2 failed!"},
    };
    for (const LoadFailure& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts with a newly written set of files, so damage from one row does not
        // reach the next.
        ConfigDir d("fail");
        if (c.removeFile != nullptr) {
            std::filesystem::remove(d.dir.host + c.removeFile);
        }
        if (c.bayerRemove != nullptr) {
            auto doc = fixture::InnerDoc(Form::kFull);
            // The removal is asserted, because a path that matched nothing would leave a good file
            // and test nothing.
            ASSERT_TRUE(doc.Remove(c.bayerRemove));
            doc.Write(d.dir.host + QX_TONE2_INNER_BAYER_XML);
        }
        if (c.quadraRemove != nullptr) {
            auto doc = fixture::InnerDoc(Form::kMinimal);
            ASSERT_TRUE(doc.Remove(c.quadraRemove));
            doc.Write(d.dir.host + QX_TONE2_INNER_QUADRA_XML);
        }
        if (c.mainRemove != nullptr) {
            auto doc = fixture::MainDoc(Form::kMinimal);
            ASSERT_TRUE(doc.Remove(c.mainRemove));
            doc.Write(d.dir.host + QX_TONE2_MAIN_XML);
        }
        std::string dir = d.dir.device;
        if (c.noSlash) {
            // Directory and file name are joined as they stand, so without the slash the main file
            // is sought under a run-together name and is not found.
            dir.pop_back();
        }
        auto cfg = ZeroCfg();
        hilog_test::Capture cap;
        EXPECT_EQ(QuilexGetXmlConfig(dir.c_str(), cfg.get()), c.result);
        EXPECT_TRUE(logmatch::Logged(cap, kLoad, c.function, c.message));
    }
}

TEST_F(ToneLoad, TextTooLongForItsFieldFailsTheLoad)
{
    ConfigDir d("long");
    auto doc = fixture::MainDoc(Form::kMinimal);
    // The field holds 64 bytes, so 64 letters leave no room for the terminating zero. The load
    // fails with the copy error and not with the XML one.
    doc.Set("TONECOLOR/MAIN/Portrait/modelName", std::string(64, 'n'));
    doc.Write(d.dir.host + QX_TONE2_MAIN_XML);
    auto cfg = ZeroCfg();
    EXPECT_EQ(QuilexGetXmlConfig(d.dir.device.c_str(), cfg.get()), QX_ERR_SECUREC);
}

TEST_F(ToneLoad, NullArguments)
{
    auto cfg = ZeroCfg();
    EXPECT_EQ(QuilexGetXmlConfig(nullptr, cfg.get()), QX_ERR_PARAM);
    EXPECT_EQ(QuilexGetXmlConfig("/chip_prod/etc/camera/quilex/", nullptr), QX_ERR_PARAM);
}

}  // namespace
