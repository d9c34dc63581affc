/* The readers of the tone files against generated fixtures. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "log_match.h"
#include "quilex/engine/tone_xml.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/xml_config.h"
#include "quilex/status.h"
#include "xml_fixture.h"

using fixture::Form;
using fixture::XmlDoc;

namespace {

// Expected source name in the log checks. The lookup-table reader RunGetLutROIParams is the
// exception: its messages are matched under "reAE.cpp" instead.
const char* const kFile = "quilex2_xml_config.cpp";
// Indexed by scene number, in the order of the per-scene arrays, so Food is 11 and Pet, the last,
// is 13. The removal cases below use the same indices as literals. If QX_TONE2_SCENE_NUM grows
// without a new name here, the added entry is a null pointer and building a std::string from it in
// ExpectSameInner is undefined.
const char* const kScenes[QX_TONE2_SCENE_NUM] = {
    "Landscape", "Portrait", "VividNight", "VividPortrait", "VividOthers", "ProNight", "ProPortrait",
    "ProOthers", "SuperNight", "Pelmoris", "VividFood", "Food", "Tavrin", "Pet",
};

// Gives a heap record with all bytes zero, padding included, which the byte comparison in
// ExpectSameRecord depends on. The zero start also lets the tests tell a field the reader skipped
// from one it filled. T must be a plain record, since memset would destroy a member that owns
// memory.
template <typename T>
std::unique_ptr<T> Zeroed()
{
    auto p = std::make_unique<T>();
    // Overwrites whatever default member values T may declare, so zero is the starting point for
    // each record type.
    std::memset(p.get(), 0, sizeof(T));
    return p;
}

/* Compares two records and names the first differing byte. */
template <typename T>
void ExpectSameRecord(const T& got, const T& want, const std::string& what)
{
    // Compared as raw bytes: padding counts, and floats must match bit for bit, so 0.0f and -0.0f
    // differ. Both records therefore have to start from zeroed memory.
    const auto* a = reinterpret_cast<const unsigned char*>(&got);
    const auto* b = reinterpret_cast<const unsigned char*>(&want);
    for (size_t i = 0; i < sizeof(T); i++) {
        if (a[i] != b[i]) {
            // Non-fatal, so the caller goes on to the next record. The return after it limits the
            // output to one failure per record instead of one per differing byte.
            ADD_FAILURE() << what << " differs at byte " << i << " of " << sizeof(T);
            return;
        }
    }
}

// Compares member by member and scene by scene, so a failure names the member and the scene. A
// member added to StTone2InnerCfgParams stays unchecked until it gets a line here.
void ExpectSameInner(const StTone2InnerCfgParams& got, const StTone2InnerCfgParams& want)
{
    ExpectSameRecord(got.commonCfg, want.commonCfg, "commonCfg");
    for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
        const std::string sc = std::string(" of ") + kScenes[s];
        ExpectSameRecord(got.overExposureProtect[s], want.overExposureProtect[s], "overExposureProtect" + sc);
        ExpectSameRecord(got.slightDrc[s], want.slightDrc[s], "slightDrc" + sc);
        ExpectSameRecord(got.autoComp[s], want.autoComp[s], "autoComp" + sc);
        ExpectSameRecord(got.exif[s], want.exif[s], "exif" + sc);
        ExpectSameRecord(got.liteByPassTone[s], want.liteByPassTone[s], "liteByPassTone" + sc);
        EXPECT_EQ(got.underExposureBypassHdrAelv[s], want.underExposureBypassHdrAelv[s]) << sc;
        ExpectSameRecord(got.ccmBlendDesatMatrix[s], want.ccmBlendDesatMatrix[s], "ccmBlendDesatMatrix" + sc);
        ExpectSameRecord(got.eyeRelight[s], want.eyeRelight[s], "eyeRelight" + sc);
        ExpectSameRecord(got.vignetting[s], want.vignetting[s], "vignetting" + sc);
        EXPECT_EQ(got.toneDim[s], want.toneDim[s]) << "toneDim" << sc;
        EXPECT_EQ(got.useYuvNet2[s], want.useYuvNet2[s]) << "useYuvNet2" << sc;
        EXPECT_EQ(got.useYProtSunset[s], want.useYProtSunset[s]) << "useYProtSunset" << sc;
        EXPECT_EQ(got.macroBypassHdr[s], want.macroBypassHdr[s]) << "macroBypassHdr" << sc;
        EXPECT_EQ(got.use3dLut[s], want.use3dLut[s]) << "use3dLut" << sc;
        EXPECT_EQ(got.useNewPipe[s], want.useNewPipe[s]) << "useNewPipe" << sc;
        EXPECT_EQ(got.net1UseBfCcm[s], want.net1UseBfCcm[s]) << "net1UseBfCcm" << sc;
        ExpectSameRecord(got.rgb2yToneParam[s], want.rgb2yToneParam[s], "rgb2yToneParam" + sc);
        ExpectSameRecord(got.skinFusion[s], want.skinFusion[s], "skinFusion" + sc);
    }
}

// Main-file counterpart of ExpectSameInner. Records that a reader leaves alone are compared too
// and match as long as both sides were zeroed beforehand.
void ExpectSameMain(const StTone2CfgParams& got, const StTone2CfgParams& want)
{
    EXPECT_EQ(got.useSoftGamma, want.useSoftGamma);
    for (int i = 0; i < QX_TONE2_SOFT_GAMMA_NUM; i++) {
        EXPECT_EQ(got.softGamma[i], want.softGamma[i]) << "softGamma " << i;
    }
    for (int l = 0; l < QX_TONE2_LUMIN_SLOT_NUM; l++) {
        ExpectSameRecord(got.luminCfg[l], want.luminCfg[l], "luminCfg " + std::to_string(l));
    }
    // The first index is the net and the second the colour scene; the failure text gives them in
    // that order, as in "colorCfg 1/2".
    for (int n = 0; n < QX_TONE2_COLOR_NET_NUM; n++) {
        for (int c = 0; c < QX_TONE2_COLOR_SCENE_NUM; c++) {
            ExpectSameRecord(got.colorCfg[n][c], want.colorCfg[n][c],
                             "colorCfg " + std::to_string(n) + "/" + std::to_string(c));
        }
    }
}

// Each test gets its own fixture object and with it its own scratch directory. The two Read
// helpers take a document through a real file, so the XML loader is exercised together with the
// readers.
class ToneXml : public ::testing::Test {
protected:
    // The level is set through a static call and so outlives the fixture object. TearDown sets 30
    // again, otherwise the tests that run afterwards would inherit 31.
    void SetUp() override { QRX::Logger::SetLevel(31); }
    void TearDown() override { QRX::Logger::SetLevel(30); }

    // Writes the document, loads it back and returns the reader's status. The caller's record is
    // not cleared here, which SecondReadOverAFilledSlotRestartsTheCounts relies on. The node
    // argument changes only the path the reader looks under, not the document.
    int ReadInner(const XmlDoc& doc, StTone2InnerCfgParams& inner, const std::string& node = "Tone")
    {
        doc.Write(dir_.host + "inner.xml");
        XmlConfig config;
        // EXPECT rather than ASSERT, because the fatal form needs a function returning void. After
        // a failed load the reader still runs and its status is still returned.
        EXPECT_TRUE(config.LoadConfig((dir_.device + "inner.xml").c_str()));
        return GetTone2DetailConfig(&config, inner, node);
    }

    // Same steps as ReadInner for the main file. The separate file name keeps the two kinds apart
    // in the scratch directory, while repeated calls within one test overwrite the previous
    // document.
    int ReadMain(const XmlDoc& doc, StTone2CfgParams& cfg)
    {
        doc.Write(dir_.host + "main.xml");
        XmlConfig config;
        EXPECT_TRUE(config.LoadConfig((dir_.device + "main.xml").c_str()));
        return GetTone2Config(&config, &cfg);
    }

    // One directory under two names: documents are written through the host path and loaded
    // through the device path.
    fixture::ScratchDir dir_{"xml"};
};

/* ------------------------------------------------------------------------
 * Inner files
 * ---------------------------------------------------------------------- */

TEST_F(ToneXml, InnerMinimalFormHoldsTheBuiltInValues)
{
    auto got = Zeroed<StTone2InnerCfgParams>();
    auto want = Zeroed<StTone2InnerCfgParams>();
    // The expectation comes from the fixture builder for the same form as the document. Passing a
    // different Form to the two calls would compare unrelated values.
    fixture::ExpectedInner(Form::kMinimal, *want);
    // Opened before the read, since the checks below look for messages logged while the reader
    // runs.
    hilog_test::Capture cap;
    ASSERT_EQ(ReadInner(fixture::InnerDoc(Form::kMinimal), *got), QX_SUCCESS);
    ExpectSameInner(*got, *want);
    /* the built-in lists announce themselves */
    EXPECT_EQ(logmatch::CountMessage(cap, "set default eyeEnhance param ! \n"), 1);
    // These five lists belong to each scene, so each message must appear once per scene, 14 times
    // in all. The eye list above sits in the common block and is announced once.
    for (const char* m : {"set default pixValueThresh ! \n", "set default rgThresh ! \n", "set default lvThresh ! \n",
                          "set default awbCurveLower ! \n", "set default awbCurveUpper ! \n"}) {
        EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetExifCfgParams", m)) << m;
        EXPECT_EQ(logmatch::CountMessage(cap, m), QX_TONE2_SCENE_NUM) << m;
    }
    // Checks presence but not the number of repeats, unlike the loop above.
    for (const char* m : {"set default limitExpoParam ! \n", "set default lvList ! \n", "set default alphaYVList ! \n",
                          "set default lvTargetList ! \n", "set default gainLimitList ! \n"}) {
        EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetAutoCompParams", m)) << m;
    }
    for (const char* m : {"set default contrastLut! \n", "set default cmpLvLut! \n", "set default cmpLut! \n",
                          "set default areaLut! \n", "set default ratioAreaLut! \n"}) {
        EXPECT_TRUE(logmatch::Logged(cap, "reAE.cpp", "RunGetLutROIParams", m)) << m;
    }
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetOverExpoProtectConfig",
                                 "GetVectorFloat RunGetOverExpoProtectConfig fail, use default paramters ! \n"));
    // Logged paths begin with /Config/ and the node name, whereas the paths given to XmlDoc start
    // at the node, as in "Tone/Pet/...". Each of these checks picks one scene as a sample.
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetSlightDrcCfgParams",
                                 "read /Config/Tone/Pet/slightDrcParams/param0 failed, use default value"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetCcmBlendMatrixConfig",
                                 "read /Config/Tone/Food/ccm_blend_desatMatrix failed, use default value"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetRgb2yuvToneConfig",
                                 "read /Config/Tone/Food/rgb2yuv_param failed, use default value"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetEyeRelightCfgParams",
                                 "read /Config/Tone/Tavrin/eyeRelight/param0 failed, use default value"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetSkinFusionCfgParams",
                                 "read /Config/Tone/Tavrin/fusionNet1RgbSkin/param0 failed, use default value."));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetSkinFusionCfgParams", "set default liteBypass params."));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetSkinFusionCfgParams", "set default fusionDecay params!"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetVignettingCfgParams",
                                 "read /Config/Tone/Landscape/vignetting/param failed, use default value"));
}

TEST_F(ToneXml, InnerFullFormFillsEveryField)
{
    auto got = Zeroed<StTone2InnerCfgParams>();
    auto want = Zeroed<StTone2InnerCfgParams>();
    fixture::ExpectedInner(Form::kFull, *want);
    hilog_test::Capture cap;
    ASSERT_EQ(ReadInner(fixture::InnerDoc(Form::kFull), *got), QX_SUCCESS);
    ExpectSameInner(*got, *want);
    // Covers the "set default" wording alone. Messages that say "use default value" are not
    // excluded by this check.
    EXPECT_FALSE(cap.HasPart("set default"));
    /* spot checks of the trickier mappings, written out by hand */
    EXPECT_EQ(got->slightDrc[3].count, 4);                    /* param0..3; param5 after the gap is not read */
    // Gains are limited to the range 0 to 128, so 300 ends at the upper bound and -5, on the next
    // line, at the lower one.
    EXPECT_EQ(got->slightDrc[2].gain[1].maxGain, 128.0f);     /* 300 clamped */
    EXPECT_EQ(got->slightDrc[2].gain[2].maxGain, 0.0f);       /* -5 clamped */
    EXPECT_EQ(got->slightDrc[3].gain[1].maxGain, 3.875f);     /* inherited from param0 */
    EXPECT_EQ(got->slightDrc[2].enhance[1].radiu, 21);        /* value 2 (21.75) truncated */
    EXPECT_EQ(got->slightDrc[2].enhance[1].epsValue, 2.625f); /* value 1 */
    EXPECT_EQ(got->slightDrc[3].lightLev[1], 100);
    EXPECT_EQ(got->slightDrc[3].clip[1].clipParam[1], 4.375f); /* inherited from param0 of scene 3 */
    // The file gives the two limits in the opposite order to the array: "5005 25" would be stored
    // as {25, 5005}.
    EXPECT_EQ(got->autoComp[5].limitExpo[0], 25);              /* second number */
    EXPECT_EQ(got->autoComp[5].limitExpo[1], 5005);            /* first number */
    // A row has 15 entries, so 30 numbers fill indices 0 to 29. Index 30 is the first one the list
    // does not reach and keeps its built-in value.
    EXPECT_EQ(got->autoComp[0].lutROI.cmpLut[29], -97);        /* 30 numbers: rows 0 and 1 */
    EXPECT_EQ(got->autoComp[0].lutROI.cmpLut[30], -3240);      /* row 2 built in */
    EXPECT_EQ(got->overExposureProtect[1].isOpen, 1);          /* 1.5 truncated */
    EXPECT_EQ(got->rgb2yToneParam[4].gp, 1.0f);
    EXPECT_EQ(got->rgb2yToneParam[4].bp, 0.0f);
    EXPECT_EQ(got->eyeRelight[2].eyeRelightNum, 3);
    // The expected value is 2.0 + 0 + 2.5 = 4.5, which a float holds exactly, so EXPECT_EQ is
    // enough. Value 10 of a param list is stored at index 9.
    EXPECT_EQ(got->eyeRelight[2].eyeRelightParam[1][9], 2.0f + 0 + 10 * 0.25f); /* value 10 from param0 */
    EXPECT_EQ(got->vignetting[1].param[9], 1014);
    EXPECT_EQ(got->vignetting[1].param[10], 1023); /* short list completed */
}

// One removal case: the element to take out, and the edit that turns the full form's expected
// record into the one the reader should give without it.
struct Removal {
    const char* path;
    // Applied to a record already filled by ExpectedInner, so it needs to touch only the fields
    // the removed element feeds. std::function is used because some entries capture the defaults
    // record.
    std::function<void(StTone2InnerCfgParams&)> expect;
    // Set or null together with message. The test compares this pointer with a std::string
    // whenever message is set, so a null here with a message there would be undefined.
    const char* function; /* a message that the removal brings, or null */
    const char* message;
};

TEST_F(ToneXml, InnerElementRemovedFallsBackToItsBuiltInValue)
{
    // Source for the longer built-in lists, which some entries copy instead of spelling out. Those
    // lambdas capture it by reference, so it has to outlive the case table. Its common block stays
    // zero, because only the per-scene defaults are filled in.
    StTone2InnerCfgParams defaults;
    std::memset(&defaults, 0, sizeof(defaults));
    for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
        fixture::DefaultScene(defaults, s);
    }
    const Removal cases[] = {
        {"Tone/common/enimalEyeEnhance",
         [](StTone2InnerCfgParams& w) {
             // The common block is not part of the defaults record, so its three values are
             // written out here.
             w.commonCfg.enimalEyeEnhance[0] = 1.0f;
             w.commonCfg.enimalEyeEnhance[1] = 1.0f;
             w.commonCfg.enimalEyeEnhance[2] = 0.0f;
         },
         "GetTone2CommonCfgParams", "set default eyeEnhance param ! \n"},
        {"Tone/common/thRatioFace", [](StTone2InnerCfgParams& w) { w.commonCfg.thRatioFace = -10.0f; }, nullptr,
         nullptr},
        {"Tone/Portrait/use_P3_ccm", [](StTone2InnerCfgParams& w) { w.exif[1].useP3Ccm = 0; }, nullptr, nullptr},
        {"Tone/Food/highPixRatioThresh", [](StTone2InnerCfgParams& w) { w.exif[11].maskLowPixValueRatio = 0.0f; },
         nullptr, nullptr},
        {"Tone/Food/pixValueThresh",
         [](StTone2InnerCfgParams& w) {
             w.exif[11].maskPixValueLowTh = 128.0f;
             w.exif[11].maskPixValueHighTh = 250.0f;
         },
         "RunGetExifCfgParams", "set default pixValueThresh ! \n"},
        {"Tone/Pet/awbCurveUpper",
         [&](StTone2InnerCfgParams& w) { std::memcpy(w.exif[13].awbCurveUpper, defaults.exif[13].awbCurveUpper, 16); },
         "RunGetExifCfgParams", "set default awbCurveUpper ! \n"},
        {"Tone/VividNight/slightDrcParams/param1",
         [](StTone2InnerCfgParams& w) {
             // The reader stops at the first gap in param0, param1 and so on. Without param1 the
             // later entries are dropped although they are still in the document, and entry 0
             // alone survives.
             StSlightDrcCfgParams keep = w.slightDrc[2];
             // Clears the whole record first, since entries beyond the count must be zero after a
             // read into a zeroed slot.
             std::memset(&w.slightDrc[2], 0, sizeof(keep));
             w.slightDrc[2].count = 1;
             // The record holds one array per property rather than one struct per entry, so entry
             // 0 is copied back array by array. A new per-entry array needs its own line here, or
             // its non-zero values will show up as a difference.
             w.slightDrc[2].lightLev[0] = keep.lightLev[0];
             w.slightDrc[2].enhance[0] = keep.enhance[0];
             w.slightDrc[2].globalCurve[0] = keep.globalCurve[0];
             w.slightDrc[2].gain[0] = keep.gain[0];
             w.slightDrc[2].clip[0] = keep.clip[0];
             w.slightDrc[2].ccmBlend[0] = keep.ccmBlend[0];
             w.slightDrc[2].noLongFrameMaxGain[0] = keep.noLongFrameMaxGain[0];
             w.slightDrc[2].motionReduceExpoMaxGain[0] = keep.motionReduceExpoMaxGain[0];
             w.slightDrc[2].stGainLimitRatio[0] = keep.stGainLimitRatio[0];
             w.slightDrc[2].stGainLimitEndValue[0] = keep.stGainLimitEndValue[0];
         },
         "RunGetSlightDrcCfgParams", "read /Config/Tone/VividNight/slightDrcParams/param1 failed, use default value"},
        {"Tone/Pet/use_auto_compensation/param_limit_expo",
         [](StTone2InnerCfgParams& w) {
             // Array order, not file order: index 0 takes the second number of the element and
             // index 1 the first.
             w.autoComp[13].limitExpo[0] = 16;
             w.autoComp[13].limitExpo[1] = 3200;
         },
         "RunGetAutoCompParams", "set default limitExpoParam ! \n"},
        {"Tone/Pet/use_auto_compensation/param_use", [](StTone2InnerCfgParams& w) { w.autoComp[13].paramUse = 0; },
         nullptr, nullptr},
        {"Tone/Tavrin/use_auto_compensation/use_roi", [](StTone2InnerCfgParams& w) { w.autoComp[12].useRoi = 1; },
         nullptr, nullptr},
        {"Tone/Tavrin/use_auto_compensation/alpha_YV",
         [&](StTone2InnerCfgParams& w) { std::memcpy(w.autoComp[12].alphaYV, defaults.autoComp[12].alphaYV, 60); },
         "RunGetAutoCompParams", "set default alphaYVList ! \n"},
        {"Tone/Landscape/use_auto_compensation/faceAE_lut/cmp_lut",
         [&](StTone2InnerCfgParams& w) {
             // The full form supplies rows 0 and 1 of this table, so those are what the removal
             // sends back to the built-in numbers. The size is in bytes, as in the other memcpy
             // calls of this table.
             std::memcpy(w.autoComp[0].lutROI.cmpLut, defaults.autoComp[0].lutROI.cmpLut, 360);
         },
         "RunGetLutROIParams", "set default cmpLut! \n"},
        {"Tone/ProNight/overExposureProtect",
         [](StTone2InnerCfgParams& w) { w.overExposureProtect[5] = StOverExposureProtectParam{0, 0.0f, 0.9995f}; },
         "RunGetOverExpoProtectConfig", "GetVectorFloat RunGetOverExpoProtectConfig fail, use default paramters ! \n"},
        {"Tone/ProNight/under_exposure_bypassHdr_aelv",
         [](StTone2InnerCfgParams& w) { w.underExposureBypassHdrAelv[5] = -20; }, nullptr, nullptr},
        {"Tone/Portrait/rgb2yuv_param",
         [](StTone2InnerCfgParams& w) { w.rgb2yToneParam[1] = Rgb2yToneParam{0.3f, 0.6f, 0.1f, 0.0f}; },
         "RunGetRgb2yuvToneConfig", "read /Config/Tone/Portrait/rgb2yuv_param failed, use default value"},
        {"Tone/Tavrin/eyeRelight/param0",
         [](StTone2InnerCfgParams& w) {
             // The enable flag does not come from param0 and survives its removal. Everything else
             // in the record is zero, because a gap at param0 means no entries at all.
             int enable = w.eyeRelight[12].eyeRelightEnable;
             std::memset(&w.eyeRelight[12], 0, sizeof(StEyeRelightCfgParams));
             w.eyeRelight[12].eyeRelightEnable = enable;
         },
         "RunGetEyeRelightCfgParams", "read /Config/Tone/Tavrin/eyeRelight/param0 failed, use default value"},
        {"Tone/SuperNight/fusionNet1RgbSkin/liteBypass",
         [](StTone2InnerCfgParams& w) {
             // Only the liteBypass pair changes; the other values of the scene's skin fusion
             // record must still match the full form.
             w.skinFusion[8].liteBypass[0] = 0;
             w.skinFusion[8].liteBypass[1] = 220;
         },
         "RunGetSkinFusionCfgParams", "set default liteBypass params."},
        {"Tone/Landscape/vignetting/param",
         [](StTone2InnerCfgParams& w) {
             // With the list gone the whole table takes 1023, the same value that completes a
             // short list. The blend ratio has its own element and keeps the value from the file.
             for (int& v : w.vignetting[0].param) {
                 v = 1023;
             }
         },
         "RunGetVignettingCfgParams", "read /Config/Tone/Landscape/vignetting/param failed, use default value"},
        {"Tone/Landscape/vignetting/blend_ratio", [](StTone2InnerCfgParams& w) { w.vignetting[0].blendRatio = 1.0f; },
         nullptr, nullptr},
        {"Tone/Pet/tone_dim", [](StTone2InnerCfgParams& w) { w.toneDim[13] = 0; }, nullptr, nullptr},
        {"Tone/Food/use_new_pipe", [](StTone2InnerCfgParams& w) { w.useNewPipe[11] = 0; }, nullptr, nullptr},
    };
    for (const Removal& r : cases) {
        SCOPED_TRACE(r.path);
        // Document, records and log capture are built anew for each case, so neither an earlier
        // removal nor an earlier message can affect the result.
        XmlDoc doc = fixture::InnerDoc(Form::kFull);
        // Stops the test if the path does not exist. A misspelt path would otherwise leave the
        // document complete and the case would test nothing.
        ASSERT_TRUE(doc.Remove(r.path));
        auto got = Zeroed<StTone2InnerCfgParams>();
        auto want = Zeroed<StTone2InnerCfgParams>();
        fixture::ExpectedInner(Form::kFull, *want);
        r.expect(*want);
        hilog_test::Capture cap;
        ASSERT_EQ(ReadInner(doc, *got), QX_SUCCESS);
        // Compares the complete record, so the test also shows that removing one element leaves
        // its neighbours and the other scenes alone.
        ExpectSameInner(*got, *want);
        if (r.message != nullptr) {
            // Wrapping the literal in std::string compares the text; two const char pointers would
            // compare addresses.
            EXPECT_TRUE(logmatch::Logged(cap, r.function == std::string("RunGetLutROIParams") ? "reAE.cpp" : kFile,
                                         r.function, r.message));
        }
    }
}

TEST_F(ToneXml, ShortListsKeepTheirBuiltInTail)
{
    // Starts from the minimal form, so that whatever a short list leaves out in Portrait can come
    // only from the built-in values.
    XmlDoc doc = fixture::InnerDoc(Form::kMinimal);
    const std::string b = "Tone/Portrait/";
    // The first number is truncated to the integer flag, so 1.9 gives 1. The third number is left
    // out and the threshold stays at 0.9995.
    doc.Set(b + "overExposureProtect", "1.9 0.2");
    // A single number is the first in the file and lands in limitExpo[1]; limitExpo[0] keeps its
    // built-in 16.
    doc.Set(b + "use_auto_compensation/param_limit_expo", "5000");
    doc.Set(b + "use_auto_compensation/param_lvl", "1 2 3");
    // Exactly one row of 15: index 14 takes the last number, and index 15 starts the built-in
    // second row.
    doc.Set(b + "use_auto_compensation/faceAE_lut/cmp_lut", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
    // The first three weights are limited to 0 to 1, so 1.7 becomes 1 and -0.2 becomes 0, while
    // 0.5 and 0.4 pass unchanged.
    doc.Set(b + "rgb2yuv_param", "0.5 1.7 -0.2 0.4");
    // The positions are light level, eps, radius and enhance ratio. The radius is an integer, so
    // 3.9 is stored as 3.
    doc.Set(b + "slightDrcParams/param0", "10 0.5 3.9 0.25");
    // Gives light level 20 and eps 0.75 only. What a later param leaves out is taken from param0,
    // hence radius 3 and ratio 0.25 for entry 1; what param0 itself leaves out is 0.
    doc.Set(b + "slightDrcParams/param1", "20 0.75");
    doc.Set(b + "lvThresh", "-10");
    doc.Set(b + "ccm_blend_desatMatrix", "1 2");
    auto got = Zeroed<StTone2InnerCfgParams>();
    ASSERT_EQ(ReadInner(doc, *got), QX_SUCCESS);
    // Has to be the index of the scene named in the path prefix above, as the edits go by name and
    // the checks by index.
    const int s = QX_SCENE_PORTRAIT;
    EXPECT_EQ(got->overExposureProtect[s].isOpen, 1);
    EXPECT_EQ(got->overExposureProtect[s].smoothThres, 0.2f);
    EXPECT_EQ(got->overExposureProtect[s].threshold, 0.9995f);
    EXPECT_EQ(got->autoComp[s].limitExpo[0], 16);
    EXPECT_EQ(got->autoComp[s].limitExpo[1], 5000);
    EXPECT_EQ(got->autoComp[s].lvList[2], 3);
    EXPECT_EQ(got->autoComp[s].lvList[3], 109);
    EXPECT_EQ(got->autoComp[s].lutROI.cmpLut[14], 15);
    EXPECT_EQ(got->autoComp[s].lutROI.cmpLut[15], -3240);
    EXPECT_EQ(got->autoComp[s].lutROI.cmpLut[17], -1080);
    EXPECT_EQ(got->rgb2yToneParam[s].rp, 0.5f);
    EXPECT_EQ(got->rgb2yToneParam[s].gp, 1.0f);
    EXPECT_EQ(got->rgb2yToneParam[s].bp, 0.0f);
    EXPECT_EQ(got->rgb2yToneParam[s].vp, 0.4f);
    const StSlightDrcCfgParams& r = got->slightDrc[s];
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.enhance[0].radiu, 3);
    EXPECT_EQ(r.enhance[0].epsValue, 0.5f);
    EXPECT_EQ(r.enhance[0].enhanceRatio, 0.25f);
    EXPECT_EQ(r.gain[0].maxGain, 0.0f); /* param0 positions 4 to 18 are 0 */
    EXPECT_EQ(r.lightLev[1], 20);
    EXPECT_EQ(r.enhance[1].epsValue, 0.75f);
    EXPECT_EQ(r.enhance[1].radiu, 3); /* from param0 */
    EXPECT_EQ(r.enhance[1].enhanceRatio, 0.25f);
    EXPECT_EQ(got->exif[s].lvThresh[0], -10.0f);
    EXPECT_EQ(got->exif[s].lvThresh[1], 250.0f);
    EXPECT_EQ(got->ccmBlendDesatMatrix[s].ccmBlendDesatMatrix[1], 2.0f);
    EXPECT_EQ(got->ccmBlendDesatMatrix[s].ccmBlendDesatMatrix[2], 0.1f);
}

TEST_F(ToneXml, LiteBypassIsRequiredInEveryScene)
{
    XmlDoc doc = fixture::InnerDoc(Form::kFull);
    // Pet is the last scene, so the 13 scenes before it are read successfully and the partial
    // result can be checked.
    ASSERT_TRUE(doc.Remove("Tone/Pet/lite_bypass_tone"));
    auto got = Zeroed<StTone2InnerCfgParams>();
    auto want = Zeroed<StTone2InnerCfgParams>();
    fixture::ExpectedInner(Form::kFull, *want);
    hilog_test::Capture cap;
    EXPECT_EQ(ReadInner(doc, *got), QX_ERR_XML);
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetLiteByPassCfgParams",
                                 "GetVectorFloat GetLiteByPassCfgParams fail ! \n"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "GetTone2DetailConfig", "Init GetLiteByPassCfgParams Failed\n"));
    /* the common block, the checks and the first 13 pairs are filled; nothing after */
    ExpectSameRecord(got->commonCfg, want->commonCfg, "commonCfg");
    // The reader goes block by block, not scene by scene: exif is complete for all 14 scenes, Pet
    // included, before the lite bypass pairs begin. The blocks that follow are not reached, even
    // for scene 0.
    for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
        ExpectSameRecord(got->exif[s], want->exif[s], "exif");
        if (s < 13) {
            ExpectSameRecord(got->liteByPassTone[s], want->liteByPassTone[s], "lite");
        }
        EXPECT_EQ(got->slightDrc[s].count, 0);
        EXPECT_EQ(got->toneDim[s], 0);
    }
    // The pair whose element is gone keeps the zeros the slot started with.
    EXPECT_EQ(got->liteByPassTone[13].liteByPassTone[0], 0);
    EXPECT_EQ(got->liteByPassTone[13].liteByPassTone[1], 0);
}

TEST_F(ToneXml, SecondReadOverAFilledSlotRestartsTheCounts)
{
    auto slot = Zeroed<StTone2InnerCfgParams>();
    ASSERT_EQ(ReadInner(fixture::InnerDoc(Form::kFull), *slot), QX_SUCCESS);
    // Baseline for the second read. Counts that were added to instead of restarted would end above
    // 3 and 4, not at the lower numbers checked below.
    ASSERT_EQ(slot->eyeRelight[2].eyeRelightNum, 3);
    ASSERT_EQ(slot->slightDrc[3].count, 4);
    XmlDoc second = fixture::InnerDoc(Form::kFull);
    ASSERT_TRUE(second.Remove("Tone/VividNight/eyeRelight/param2"));
    // Leaves param2 and param3 in the document, yet the count falls to 1, because reading stops at
    // the gap.
    ASSERT_TRUE(second.Remove("Tone/VividPortrait/slightDrcParams/param1"));
    second.Set("Tone/Landscape/vignetting/param", "1000 1001 1002");
    hilog_test::Capture cap;
    ASSERT_EQ(ReadInner(second, *slot), QX_SUCCESS);
    EXPECT_EQ(slot->eyeRelight[2].eyeRelightNum, 2);
    EXPECT_EQ(slot->slightDrc[3].count, 1);
    /* entries beyond the count keep the earlier read (they are never used) */
    EXPECT_EQ(slot->slightDrc[3].lightLev[1], 100);
    /* a short vignetting list is completed with the neutral gain, not with the earlier table */
    EXPECT_EQ(slot->vignetting[0].param[2], 1002);
    // The first read had filled this table, so 1023 here shows that the tail is written again and
    // not left over.
    EXPECT_EQ(slot->vignetting[0].param[3], 1023);
    EXPECT_EQ(slot->vignetting[0].param[255], 1023);
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetVignettingCfgParams",
                                 "/Config/Tone/Landscape/vignetting/param holds 3 values, entries 3 to 255 set to 1023"));
}

TEST_F(ToneXml, PathThatDoesNotFitFailsTheTopic)
{
    auto got = Zeroed<StTone2InnerCfgParams>();
    hilog_test::Capture cap;
    // With "/Config/" in front, the path is already 198 characters long before the scene and key
    // names, and it no longer fits the reader's buffer. The node is absent from the document too,
    // but the status is the formatting error, not the XML one.
    const std::string node(190, 'N');
    EXPECT_EQ(ReadInner(fixture::InnerDoc(Form::kMinimal), *got, node), QX_ERR_SECUREC);
    // The failure is logged once at each level on its way up: the scene reader, the block reader,
    // then the entry point.
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunGetExifCfgParams", "sprintf_s error!"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "GetExifCfgParams", "Init GetExifConfig Failed\n"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "GetTone2DetailConfig", "Init GetExifCfgParams Failed\n"));
    /* the common block is read by concatenation and does not fail */
    EXPECT_EQ(got->commonCfg.thRatioFace, -10.0f);
}

/* ------------------------------------------------------------------------
 * Main file
 * ---------------------------------------------------------------------- */

TEST_F(ToneXml, MainMinimalForm)
{
    // Main-file counterpart of the minimal inner test: the values must match the builder's record,
    // and the sampled messages show which fallbacks were taken.
    auto got = Zeroed<StTone2CfgParams>();
    auto want = Zeroed<StTone2CfgParams>();
    fixture::ExpectedMain(Form::kMinimal, *want);
    hilog_test::Capture cap;
    ASSERT_EQ(ReadMain(fixture::MainDoc(Form::kMinimal), *got), QX_SUCCESS);
    ExpectSameMain(*got, *want);
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "GetTone2SoftGamma", "Fail to get softGamma params!"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2GetDetailLuminConfigFromXml", "set default numLockReAEParam! \n"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2GetDetailLuminConfigFromXml", "set default fillSkinMask! \n"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "GetTone2Config", "GetTone2Config() IN!"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2GetDetailColorConfigFromXml", "quilex output_grid_depth: 0"));
}

TEST_F(ToneXml, MainFullForm)
{
    auto got = Zeroed<StTone2CfgParams>();
    auto want = Zeroed<StTone2CfgParams>();
    fixture::ExpectedMain(Form::kFull, *want);
    ASSERT_EQ(ReadMain(fixture::MainDoc(Form::kFull), *got), QX_SUCCESS);
    ExpectSameMain(*got, *want);
    // Soft gamma entries are limited to 0 to 1023. The two checks cover both ends of the table and
    // of the range: -5 gives 0 and 2000 gives 1023.
    EXPECT_EQ(got->softGamma[0], 0);      /* -5 */
    EXPECT_EQ(got->softGamma[256], 1023); /* 2000 */
    EXPECT_EQ(got->luminCfg[QX_LUMIN_PELMORIS].lockReAE.thTime, 0.005f);
    EXPECT_STREQ(got->luminCfg[QX_LUMIN_TAVRIN].modelName, "net1_Tavrin");
    EXPECT_EQ(got->colorCfg[QX_COLOR_NET_FORE][2].inputRgbHeight, 0); /* never filled */
}

TEST_F(ToneXml, MainColourListsAreRequired)
{
    // Each row removes one required list and expects three messages, one from each level: the
    // list, the scene and the net.
    struct {
        const char* path;
        int lastFilled; /* colour records of the failing net before the failing scene */
        const char* vector;
        // The wording depends on the scene: the Landmark rows expect the LuminNet text, the others
        // the ToneNet text. The uneven spacing is part of the expected text.
        const char* sceneWarning;
        const char* netWarning;
    } cases[] = {
        {"TONECOLOR/MAIN/VividPortrait/mix", 2, "GetVectorFloat mix fail ! \n",
         "ToneGetNetConfigFromXml  ToneNet loading paras  Failed! \n", "Tone2 Get MAIN color NetConfigFromXml Failed\n"},
        {"TONECOLOR/WIDE/Landmark/whiten_A", 0, "GetVectorFloat whitenA fail ! \n",
         "ToneGetNetConfigFromXml  LuminNet loading paras Failed! \n", "Tone2 Get WIDE color NetConfigFromXml Failed\n"},
        {"TONECOLOR/TELE/SuperNight/slopes", 8, "GetVectorFloat slopes fail ! \n",
         "ToneGetNetConfigFromXml  ToneNet loading paras  Failed! \n", "Tone2 Get TELE color NetConfigFromXml Failed\n"},
        {"TONECOLOR/FORE/Portrait/shift", 1, "GetVectorFloat shift fail ! \n",
         "ToneGetNetConfigFromXml  ToneNet loading paras  Failed! \n", "Tone2 Get FORE color NetConfigFromXml Failed\n"},
        {"TONECOLOR/FORETELE/Portrait/ccm", 1, "GetVectorFloat ccm fail ! \n",
         "ToneGetNetConfigFromXml  ToneNet loading paras  Failed! \n",
         "Tone2 Get FORETELE color NetConfigFromXml Failed\n"},
        {"TONECOLOR/MAIN/Landmark/whiten_B", 0, "GetVectorFloat whitenB fail ! \n",
         "ToneGetNetConfigFromXml  LuminNet loading paras Failed! \n", "Tone2 Get MAIN color NetConfigFromXml Failed\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        XmlDoc doc = fixture::MainDoc(Form::kFull);
        ASSERT_TRUE(doc.Remove(c.path));
        auto got = Zeroed<StTone2CfgParams>();
        auto want = Zeroed<StTone2CfgParams>();
        fixture::ExpectedMain(Form::kFull, *want);
        hilog_test::Capture cap;
        EXPECT_EQ(ReadMain(doc, *got), QX_ERR_XML);
        EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2GetDetailColorConfigFromXml", c.vector));
        EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2GetColorNetConfigFromXml", c.sceneWarning));
        EXPECT_TRUE(logmatch::Logged(cap, kFile, "GetTone2Config", c.netWarning));
        std::string p = c.path;
        // "TONECOLOR/" is 10 characters long, so the net name runs from index 10 to the next
        // slash. For "TONECOLOR/FORETELE/Portrait/ccm" that slash is at 18, which leaves 8
        // characters, FORETELE.
        const std::string net = p.substr(10, p.find('/', 10) - 10);
        int n = 0;
        // The position in kTone2ColorNetNames is also the first index of colorCfg. The loop ends
        // only on a match, so a new row must use a net from that table.
        while (std::string(kTone2ColorNetNames[n]) != net) {
            n++;
        }
        // Nets are read in index order and reading ends at the first failure, so the nets before
        // the failing one must be complete.
        for (int m = 0; m < n; m++) {
            for (int s = 0; s < QX_TONE2_COLOR_SCENE_NUM; s++) {
                ExpectSameRecord(got->colorCfg[m][s], want->colorCfg[m][s], "earlier net");
            }
        }
        for (int s = 0; s < c.lastFilled; s++) {
            ExpectSameRecord(got->colorCfg[n][s], want->colorCfg[n][s], "earlier scene");
        }
        // Expects zeros even for the lists of this scene that are present: a failing scene leaves
        // no half-filled record behind.
        StTone2ColorInnerCfgParams zero = {};
        ExpectSameRecord(got->colorCfg[n][c.lastFilled], zero, "failing scene untouched");
    }
}

TEST_F(ToneXml, ModelNamesUpTo63Characters)
{
    // The longest name that fits: 63 characters plus the terminator make 64. The cases below use
    // 64 characters, one too many.
    const std::string name63(63, 'm');
    XmlDoc doc = fixture::MainDoc(Form::kFull);
    doc.Set("TONELUMIN/Pelmoris/modelName", name63);
    doc.Set("TONELUMIN/Pet/modelVersion", "");
    auto got = Zeroed<StTone2CfgParams>();
    ASSERT_EQ(ReadMain(doc, *got), QX_SUCCESS);
    EXPECT_EQ(std::string(got->luminCfg[QX_LUMIN_PELMORIS].modelName), name63);
    EXPECT_STREQ(got->luminCfg[QX_LUMIN_PET].modelVersion, ""); /* present but empty: empty, no default */

    // The three rows cover the three name fields, each in a different slot. The index must be that
    // of the slot named in the same row.
    struct {
        const char* slot;
        const char* key;
        int index;
        const char* warning;
    } cases[] = {
        {"Pelmoris", "modelName", QX_LUMIN_PELMORIS, "ToneGetNetConfigFromXml  LuminNet loading paras Failed! \n"},
        {"ForeTele", "zeroModelName", QX_LUMIN_FORE_TELE, "ToneGetNetConfigFromXml  LuminNet loading paras Failed! \n"},
        {"ProNight", "modelVersion", QX_LUMIN_PRO_NIGHT, "ToneGetNetConfigFromXml  ToneNet loading paras  Failed! \n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.slot);
        XmlDoc bad = fixture::MainDoc(Form::kFull);
        bad.Set(std::string("TONELUMIN/") + c.slot + "/" + c.key, std::string(64, 'x'));
        auto cfg = Zeroed<StTone2CfgParams>();
        hilog_test::Capture cap;
        // A name that is too long gives QX_ERR_SECUREC, which sets it apart from the QX_ERR_XML of
        // a required list that is absent.
        EXPECT_EQ(ReadMain(bad, *cfg), QX_ERR_SECUREC);
        EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2GetDetailLuminConfigFromXml",
                                     "ToneGetNetConfigFromXml memcpy_s error! \n"));
        EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2GetLuminNetConfigFromXml", c.warning));
        EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2GetLuminNetConfigFromXml",
                                     "Tone2GetLandMarkNetConfigFromXml Failed\n"));
        /* the record is stored with the field empty; the next slot is not read */
        const StTone2LuminInnerCfgParams& r = cfg->luminCfg[c.index];
        // The key is turned into a std::string to compare text. A key other than the first two is
        // taken as modelVersion, so a row with a further field would need its own branch.
        const char* field = std::string(c.key) == "modelName"
                                ? r.modelName
                                : (std::string(c.key) == "zeroModelName" ? r.zeroModelName : r.modelVersion);
        EXPECT_STREQ(field, "");
        // The fixture gives each slot its own gamma, for example 0.28125 for index 2.
        // Sixty-fourths are exact in a float, so equality holds, and a match shows that the other
        // fields were stored despite the error.
        EXPECT_EQ(r.gamma, 0.25f + c.index / 64.0f);
        // Colour records are read after the luminance slots, so a failure there leaves the first
        // colour record at zero.
        EXPECT_EQ(cfg->colorCfg[0][0].whitenA[1], 0.0f);
    }
    /* Pelmoris fails before Pet is read */
    XmlDoc bad = fixture::MainDoc(Form::kFull);
    bad.Set("TONELUMIN/Pelmoris/modelName", std::string(64, 'x'));
    auto cfg = Zeroed<StTone2CfgParams>();
    EXPECT_EQ(ReadMain(bad, *cfg), QX_ERR_SECUREC);
    // A slot that had been read would hold at least 0.25, so 0 means that reading stopped before
    // Pet.
    EXPECT_EQ(cfg->luminCfg[QX_LUMIN_PET].gamma, 0.0f);
}

TEST_F(ToneXml, SoftGammaShortListIsContinuedWithItsLastValue)
{
    XmlDoc doc = fixture::MainDoc(Form::kMinimal);
    // Ten values for indices 0 to 9. Unlike the short lists of the inner files, the rest is not
    // taken from built-in numbers: 900 is repeated up to index 256.
    doc.Set("TONELUMIN/SoftGamma", "0 100 200 300 400 500 600 700 800 900");
    auto got = Zeroed<StTone2CfgParams>();
    hilog_test::Capture cap;
    ASSERT_EQ(ReadMain(doc, *got), QX_SUCCESS);
    EXPECT_EQ(got->softGamma[9], 900);
    EXPECT_EQ(got->softGamma[10], 900);
    EXPECT_EQ(got->softGamma[256], 900);
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "GetTone2SoftGamma",
                                 "SoftGamma holds 10 values, entries 10 to 256 take the last one, 900"));
    // A short list counts as present, so the message for an absent list must not appear.
    EXPECT_FALSE(cap.HasPart("Fail to get softGamma params!"));
}

}  // namespace
