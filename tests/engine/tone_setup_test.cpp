/* The shot set-up: network-record choice, choosers, checks and route. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "log_match.h"
#include "quilex/engine/tone_setup.h"
#include "quilex/runtime/logger.h"
#include "quilex/status.h"

namespace {

// Drives the shot set-up with small synthetic configurations and checks each stage, both alone and
// through Tone2ParamSetup. The set-up picks network records by process mode and scene, copies the
// scene's settings into the shot, interpolates the light-level tables, runs the checks and settles
// the route. NamedCfg gives every network record its own name so that a choice can be read back,
// and GoodShot gives a shot that passes the checks, from which a test changes one thing at a time.
// Expected floats are mostly exact binary values, so plain equality works.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// First part of the captured log lines, matched by logmatch::Logged together with the function
// name.
const char* const kFile = "quilex2_param.cpp";

/* A configuration whose records name themselves: luminCfg[l] is "L<l>",
 * colorCfg[n][c] is "C<n><c>" with sizes of 1. */
std::unique_ptr<StTone2CfgParams> NamedCfg()
{
    auto cfg = std::make_unique<StTone2CfgParams>();
    std::memset(cfg.get(), 0, sizeof(*cfg));
    for (int l = 0; l < QX_TONE2_LUMIN_SLOT_NUM; l++) {
        std::snprintf(cfg->luminCfg[l].modelName, 64, "L%d", l);
        // Steps of 0.25 are exact in float and differ per slot, so the gamma copied to a shot also
        // tells which record was chosen.
        cfg->luminCfg[l].gamma = 0.25f * l;
    }
    for (int n = 0; n < QX_TONE2_COLOR_NET_NUM; n++) {
        for (int c = 0; c < QX_TONE2_COLOR_SCENE_NUM; c++) {
            StTone2ColorInnerCfgParams& r = cfg->colorCfg[n][c];
            std::snprintf(r.modelName, 64, "C%d%d", n, c);
            std::snprintf(r.modelVersion, 64, "V%d%d", n, c);
            // Sizes of 1 mark the record as present. With zero sizes the route would fall back to
            // network 1, as the rows with process mode 12 show.
            r.inputRgbHeight = r.inputRgbWidth = r.inputRgbChannel = 1;
            r.outputGridHeight = r.outputGridWidth = r.outputGridChannel = r.outputGridDepth = 1;
        }
    }
    // Both the bayer and the quadra part get limits that a good shot meets: the first white-point
    // component may lie in 0 to 1, the light value in -20 to 250. Index 3 of a curve is its
    // constant term, so the bounds for the second component are flat at 0.2 and 0.5, with 1/3
    // between them.
    for (StTone2InnerCfgParams* in : {&cfg->activeInner, &cfg->quadraInner}) {
        for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
            in->exif[s].rgThresh[1] = 1.0f;
            in->exif[s].lvThresh[0] = -20.0f;
            in->exif[s].lvThresh[1] = 250.0f;
            in->exif[s].awbCurveLower[3] = 0.2f;
            in->exif[s].awbCurveUpper[3] = 0.5f;
        }
    }
    return cfg;
}

/* A shot with trustworthy camera data: white point (1/3, 1/3). */
std::unique_ptr<StTone2Param> GoodShot()
{
    auto p = std::make_unique<StTone2Param>();
    std::memset(p.get(), 0, sizeof(*p));
    for (int i = 0; i < 3; i++) {
        // Identity matrices pass the gain reciprocals through unchanged. With unit gains these are
        // (1, 1, 1), which divided by their sum 3 give 1/3 each, whichever of the two matrices is
        // used.
        p->cam2std[4 * i] = 1.0f;
        p->ccm[4 * i] = 1.0f;
        p->awbGain[i] = 1.0f;
    }
    // Later code divides the long-exposure end value by gain, so a zero left from the memset would
    // not do here.
    p->gain = 1.0f;
    p->aeLv = 100;
    p->iso = 100;
    // With the divisor 100 the light level equals iso, which lets the table tests set it directly.
    p->lightLevDivisor = 100;
    return p;
}

class ToneSetup : public ::testing::Test {
protected:
    // The level is set before each test, so one that raised it and stopped early does not affect
    // the next.
    void SetUp() override { QRX::Logger::SetLevel(30); }
};

/* ------------------------------------------------------------------------ */

struct NetCase {
    // A combination of inputs followed by the slots that must be copied from luminCfg and
    // colorCfg, and by the portrait mode that must be stored.
    int processMode;
    int toneFlag;
    int foreSoftFlag;
    int lumin;
    int net; /* -1: all-zero colour record */
    int colorScene;
    int portrait;
};

// The first block walks the scenes under process mode 0; 14 and 255 fall back to landscape.
// Negative modes, 2 and 4 use the main colour network, 5 and 6 the tele one, 7 and 8 the wide one,
// 9 and 10 the fore one and 11 the fore-tele one. Modes 12 and 100 get an all-zero colour record.
// In modes 9 and 10 only foreSoftFlag 1 picks the soft record; the value 2 gives the single one.
// The fore modes ignore the scene and report portrait 0.
const NetCase kNetCases[] = {
    {0, 0, 0, QX_LUMIN_LANDMARK, QX_COLOR_NET_MAIN, QX_COLOR_LANDMARK, 0},
    {0, 1, 0, QX_LUMIN_PORTRAIT, QX_COLOR_NET_MAIN, QX_COLOR_PORTRAIT, 1},
    {0, 2, 0, QX_LUMIN_VIVID_NIGHT, QX_COLOR_NET_MAIN, QX_COLOR_VIVID_NIGHT, 0},
    {0, 3, 0, QX_LUMIN_VIVID_PORTRAIT, QX_COLOR_NET_MAIN, QX_COLOR_VIVID_PORTRAIT, 1},
    {0, 4, 0, QX_LUMIN_VIVID_OTHERS, QX_COLOR_NET_MAIN, QX_COLOR_VIVID_OTHERS, 0},
    {0, 5, 0, QX_LUMIN_PRO_NIGHT, QX_COLOR_NET_MAIN, QX_COLOR_PRO_NIGHT, 0},
    {0, 6, 0, QX_LUMIN_PRO_PORTRAIT, QX_COLOR_NET_MAIN, QX_COLOR_PRO_PORTRAIT, 1},
    {0, 7, 0, QX_LUMIN_PRO_OTHERS, QX_COLOR_NET_MAIN, QX_COLOR_PRO_OTHERS, 0},
    {0, 8, 0, QX_LUMIN_SUPER_NIGHT, QX_COLOR_NET_MAIN, QX_COLOR_SUPER_NIGHT, 0},
    {0, 9, 0, QX_LUMIN_PELMORIS, QX_COLOR_NET_MAIN, QX_COLOR_LANDMARK, 0},
    {0, 10, 0, QX_LUMIN_VIVID_FOOD, QX_COLOR_NET_MAIN, QX_COLOR_VIVID_OTHERS, 0},
    {0, 11, 0, QX_LUMIN_FOOD, QX_COLOR_NET_MAIN, QX_COLOR_PRO_OTHERS, 0},
    {0, 12, 0, QX_LUMIN_TAVRIN, QX_COLOR_NET_MAIN, QX_COLOR_LANDMARK, 0},
    {0, 13, 0, QX_LUMIN_PET, QX_COLOR_NET_MAIN, QX_COLOR_LANDMARK, 0},
    {0, 14, 0, QX_LUMIN_LANDMARK, QX_COLOR_NET_MAIN, QX_COLOR_LANDMARK, 0},
    {0, 255, 0, QX_LUMIN_LANDMARK, QX_COLOR_NET_MAIN, QX_COLOR_LANDMARK, 0},
    {-1, 1, 0, QX_LUMIN_PORTRAIT, QX_COLOR_NET_MAIN, QX_COLOR_PORTRAIT, 1},
    {-100, 8, 0, QX_LUMIN_SUPER_NIGHT, QX_COLOR_NET_MAIN, QX_COLOR_SUPER_NIGHT, 0},
    {2, 6, 0, QX_LUMIN_PRO_PORTRAIT, QX_COLOR_NET_MAIN, QX_COLOR_PRO_PORTRAIT, 1},
    {4, 7, 0, QX_LUMIN_PRO_OTHERS, QX_COLOR_NET_MAIN, QX_COLOR_PRO_OTHERS, 0},
    {5, 3, 0, QX_LUMIN_VIVID_PORTRAIT, QX_COLOR_NET_TELE, QX_COLOR_VIVID_PORTRAIT, 1},
    {6, 11, 0, QX_LUMIN_FOOD, QX_COLOR_NET_TELE, QX_COLOR_PRO_OTHERS, 0},
    {7, 10, 0, QX_LUMIN_VIVID_FOOD, QX_COLOR_NET_WIDE, QX_COLOR_VIVID_OTHERS, 0},
    {8, 5, 0, QX_LUMIN_PRO_NIGHT, QX_COLOR_NET_WIDE, QX_COLOR_PRO_NIGHT, 0},
    {9, 1, 1, QX_LUMIN_FORE_SOFT, QX_COLOR_NET_FORE, QX_COLOR_PORTRAIT, 0},
    {9, 0, 0, QX_LUMIN_FORE_SINGLE, QX_COLOR_NET_FORE, QX_COLOR_PORTRAIT, 0},
    {10, 3, 1, QX_LUMIN_FORE_SOFT, QX_COLOR_NET_FORE, QX_COLOR_PORTRAIT, 0},
    {10, 3, 2, QX_LUMIN_FORE_SINGLE, QX_COLOR_NET_FORE, QX_COLOR_PORTRAIT, 0},
    {11, 6, 1, QX_LUMIN_FORE_TELE, QX_COLOR_NET_FORETELE, QX_COLOR_PORTRAIT, 0},
    {12, 1, 0, QX_LUMIN_PORTRAIT, -1, 0, 1},
    {100, 4, 0, QX_LUMIN_VIVID_OTHERS, -1, 0, 0},
};

TEST_F(ToneSetup, NetworkRecordsFollowProcessModeAndScene)
{
    auto cfg = NamedCfg();
    for (const NetCase& c : kNetCases) {
        SCOPED_TRACE("processMode " + std::to_string(c.processMode) + " toneFlag " + std::to_string(c.toneFlag) +
                     " foreSoft " + std::to_string(c.foreSoftFlag));
        auto p = GoodShot();
        p->processMode = c.processMode;
        p->toneFlag = static_cast<uint8_t>(c.toneFlag);
        p->foreSoftFlag = c.foreSoftFlag;
        // Neither 0 nor 1, so a path that forgot to store portraitMode would leave the 7 and fail.
        p->portraitMode = 7;
        ChooseTone2NetParams(cfg.get(), p.get());
        EXPECT_EQ(std::string(p->luminCfg.modelName), "L" + std::to_string(c.lumin));
        EXPECT_EQ(std::memcmp(&p->luminCfg, &cfg->luminCfg[c.lumin], sizeof(p->luminCfg)), 0);
        if (c.net < 0) {
            // A mode without a colour network must clear the record and not keep an older one,
            // since the route is decided from its sizes.
            StTone2ColorInnerCfgParams zero = {};
            EXPECT_EQ(std::memcmp(&p->colorCfg, &zero, sizeof(zero)), 0);
        } else {
            EXPECT_EQ(std::memcmp(&p->colorCfg, &cfg->colorCfg[c.net][c.colorScene], sizeof(p->colorCfg)), 0);
        }
        EXPECT_EQ(p->portraitMode, c.portrait);
    }
}

TEST_F(ToneSetup, RouterLogNamesBothModels)
{
    auto cfg = NamedCfg();
    auto p = GoodShot();
    // Scene 3 takes luminance slot 7 and colour slot 2 of network 0, hence the names L7 and C02 in
    // the line.
    p->toneFlag = 3;
    hilog_test::Capture cap;
    ChooseTone2NetParams(cfg.get(), p.get());
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "ChooseTone2NetParams",
                                 "[Quilex2.0 Router:] toneFlag:3, potraitMode:1, Net1Model:L7, Net2Model:C02"));
    cap.Clear();
    p->processMode = 9;
    ChooseTone2NetParams(cfg.get(), p.get());
    EXPECT_EQ(cap.Count(), 0u); /* the fore modes return before the router line */
}

/* ------------------------------------------------------------------------ */

struct RouteCase {
    // One shot through the whole set-up: the scene's switches, the host's hints and the damage to
    // apply, followed by the route that must result. Fields not listed keep the values of GoodShot
    // and NamedCfg.
    const char* name;
    int scene;
    int toneDim;
    int useYuvNet2;
    int checks;
    int processMode;
    int hostSceneId;
    // This and the three keep fields can each hold off the host scene rule.
    int ensureFace;
    int keepRouteFlag;
    int keepRouteMode;
    int keepRouteType;
    int aeLv;
    uint32_t skinMaskValid;
    int badData; /* 0 none, 1 cam2std zero, 2 cam2std NaN, 3 awbGain NaN, 4 lvThresh NaN */
    /* expected */
    int toneMode;
    int yuv;
    // toneFlag is the scene after the set-up, which the host scene rule sets to 0. toneFlagOut is
    // reported separately and can differ from it.
    int toneFlag;
    int toneFlagOut;
    bool exifInvalid;
};

// A failed check gives toneMode 1, keeps toneFlag and reports toneFlagOut 1 with a face and 0
// without. Host scenes 7, 13, 14 and 15 also force network 1 but set toneFlag to 0 and report the
// original scene. A face, keepRouteFlag 1, keepRouteMode 1 or keepRouteType 3 prevents that, while
// mode 2 and type 2 do not. The light-value and pet rows sit right beside their limits: 251
// against 250, -21 against -20 and 29 against 30.
const RouteCase kRouteCases[] = {
    {"net2 without checks", 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 1, 2, 0, 0, 0, false},
    {"net1 scene", 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 1, 0, 5, 5, false},
    {"soft-colour scene", 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 2, 1, 1, 1, false},
    {"checks pass", 4, 2, 0, 1, 0, 0, 0, 0, 0, 0, 100, 0, 0, 2, 0, 4, 4, false},
    {"cam2std zero", 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 100, 0, 1, 1, 0, 0, 0, true},
    {"cam2std zero, face", 4, 2, 0, 1, 0, 0, 1, 0, 0, 0, 100, 0, 1, 1, 0, 4, 1, true},
    {"cam2std NaN", 4, 2, 0, 1, 0, 0, 0, 0, 0, 0, 100, 0, 2, 1, 0, 4, 0, true},
    {"awbGain NaN", 4, 2, 0, 1, 0, 0, 0, 0, 0, 0, 100, 0, 3, 1, 0, 4, 0, true},
    {"lvThresh NaN", 4, 2, 0, 1, 0, 0, 0, 0, 0, 0, 100, 0, 4, 1, 0, 4, 0, true},
    {"light value too high", 4, 2, 0, 1, 0, 0, 0, 0, 0, 0, 251, 0, 0, 1, 0, 4, 0, true},
    {"light value too low", 4, 2, 0, 1, 0, 0, 0, 0, 0, 0, -21, 0, 0, 1, 0, 4, 0, true},
    {"pet below animal level", 13, 2, 0, 1, 0, 0, 0, 0, 0, 0, 29, 0, 0, 1, 0, 13, 0, true},
    {"pet at animal level", 13, 2, 0, 1, 0, 0, 0, 0, 0, 0, 30, 0, 0, 2, 0, 13, 13, false},
    {"pet rule needs checks", 13, 2, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 2, 0, 13, 13, false},
    {"portrait yuv, mask invalid", 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 100, 0, 0, 1, 0, 3, 0, true},
    {"portrait yuv, mask valid", 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 100, 1, 0, 2, 1, 3, 3, false},
    {"pro portrait yuv, mask invalid", 6, 2, 1, 1, 0, 0, 1, 0, 0, 0, 100, 0, 0, 1, 0, 6, 1, true},
    {"host scene 14", 2, 2, 0, 0, 0, 14, 0, 0, 0, 0, 100, 0, 0, 1, 0, 0, 2, false},
    {"host scene 7", 2, 2, 1, 0, 0, 7, 0, 0, 0, 0, 100, 0, 0, 1, 0, 0, 2, false},
    {"host scene 13", 2, 2, 0, 0, 0, 13, 0, 0, 0, 0, 100, 0, 0, 1, 0, 0, 2, false},
    {"host scene 15", 2, 2, 0, 0, 0, 15, 0, 0, 0, 0, 100, 0, 0, 1, 0, 0, 2, false},
    {"host scene 12", 2, 2, 0, 0, 0, 12, 0, 0, 0, 0, 100, 0, 0, 2, 0, 2, 2, false},
    {"host scene, face", 2, 2, 0, 0, 0, 14, 1, 0, 0, 0, 100, 0, 0, 2, 0, 2, 2, false},
    {"host scene, keep flag", 2, 2, 0, 0, 0, 14, 0, 1, 0, 0, 100, 0, 0, 2, 0, 2, 2, false},
    {"host scene, keep mode 1", 2, 2, 0, 0, 0, 14, 0, 0, 1, 0, 100, 0, 0, 2, 0, 2, 2, false},
    {"host scene, keep mode 2", 2, 2, 0, 0, 0, 14, 0, 0, 2, 0, 100, 0, 0, 1, 0, 0, 2, false},
    {"host scene, keep type 3", 2, 2, 0, 0, 0, 14, 0, 0, 0, 3, 100, 0, 0, 2, 0, 2, 2, false},
    {"host scene, keep type 2", 2, 2, 0, 0, 0, 14, 0, 0, 0, 2, 100, 0, 0, 1, 0, 0, 2, false},
    {"no colour record", 0, 2, 0, 0, 12, 0, 0, 0, 0, 0, 100, 0, 0, 1, 0, 0, 0, false},
    {"no colour record, yuv", 1, 2, 1, 0, 12, 0, 0, 0, 0, 0, 100, 0, 0, 2, 1, 1, 1, false},
};

TEST_F(ToneSetup, RouteTable)
{
    for (const RouteCase& c : kRouteCases) {
        SCOPED_TRACE(c.name);
        auto cfg = NamedCfg();
        StTone2InnerCfgParams& in = cfg->activeInner;
        // Just the row's own scene is filled in, so a lookup under another index would read zeroes
        // and give another route.
        in.toneDim[c.scene] = c.toneDim;
        in.useYuvNet2[c.scene] = c.useYuvNet2;
        in.exif[c.scene].isCheckExif = c.checks;
        auto p = GoodShot();
        StTone2MaskInfo mask = {};
        mask.skinMaskValid = c.skinMaskValid;
        p->maskInfo = &mask;
        p->toneFlag = static_cast<uint8_t>(c.scene);
        p->processMode = c.processMode;
        p->hostSceneId = c.hostSceneId;
        p->ensureFace = c.ensureFace;
        p->keepRouteFlag = c.keepRouteFlag;
        p->keepRouteMode = c.keepRouteMode;
        p->keepRouteType = static_cast<uint8_t>(c.keepRouteType);
        p->aeLv = c.aeLv;
        // No common block is copied in this test, so the animal level is written to the shot
        // directly. The set-up leaves it alone, otherwise the zero in cfg would let the pet row
        // with 29 pass.
        p->commonCfg.animalbypassNet2LV = 30;
        switch (c.badData) {
        case 1:
            std::memset(p->cam2std, 0, sizeof(p->cam2std));
            break;
        case 2:
            p->cam2std[5] = kNaN;
            break;
        case 3:
            p->awbGain[0] = kNaN;
            break;
        case 4:
            // The bad threshold goes into the configuration, because the set-up copies the scene's
            // limits over whatever the shot holds before it checks them.
            in.exif[c.scene].lvThresh[1] = kNaN;
            break;
        default:
            break;
        }
        hilog_test::Capture cap;
        ASSERT_EQ(Tone2ParamSetup(cfg.get(), p.get()), QX_SUCCESS);
        EXPECT_EQ(p->toneMode, c.toneMode);
        EXPECT_EQ(p->useYuvNet2, c.yuv);
        EXPECT_EQ(p->toneFlag, c.toneFlag);
        EXPECT_EQ(p->toneFlagOut, c.toneFlagOut);
        if (c.exifInvalid) {
            // The marker name replaces the whole choice of colour model, so a reader of the record
            // can tell a failed check from an ordinary network-1 route.
            EXPECT_STREQ(p->colorCfg.modelName, "QUILEX2_exif_invalid");
            EXPECT_STREQ(p->colorCfg.modelVersion, " ");
            EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2ParamSetup", "TONE2 exif invalid bypass net2.\n"));
        } else {
            EXPECT_NE(std::string(p->colorCfg.modelName), "QUILEX2_exif_invalid");
        }
        // The fallback concerns network 2 alone. With useYuvNet2 set, the missing sizes do not
        // matter and the route stays at 2, as the last row expects.
        if (c.processMode == 12 && c.useYuvNet2 == 0) {
            EXPECT_TRUE(cap.HasPart("has no network-2 sizes, route falls back to network 1"));
        }
        // The line must carry the final values, after the checks, the host rule and the fallback
        // have had their say.
        EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2ParamSetup",
                                     "[Quilex2.0 Router] toneMode:" + std::to_string(c.toneMode) +
                                         ", useYuvNet2:" + std::to_string(c.yuv)));
    }
}

TEST_F(ToneSetup, HostSceneRuleKeepsTheCopiesOfTheHostsScene)
{
    auto cfg = NamedCfg();
    cfg->activeInner.toneDim[8] = 2;
    cfg->activeInner.underExposureBypassHdrAelv[8] = -7;
    // A second value at scene 0 makes the order visible: if the scene were changed before the
    // copies, the shot would end up with -99.
    cfg->activeInner.underExposureBypassHdrAelv[0] = -99;
    auto p = GoodShot();
    p->toneFlag = 8;
    p->hostSceneId = 13;
    ASSERT_EQ(Tone2ParamSetup(cfg.get(), p.get()), QX_SUCCESS);
    EXPECT_EQ(p->toneFlag, 0);
    EXPECT_EQ(p->toneMode, 1);
    EXPECT_EQ(p->underExposureBypassHdrAelv, -7);
    // Slot 15 belongs to scene 8, so the network was chosen before toneFlag became 0 as well.
    EXPECT_STREQ(p->luminCfg.modelName, "L15"); /* SuperNight */
    EXPECT_EQ(p->toneFlagOut, 8);
}

TEST_F(ToneSetup, SceneIndexOf14OrMoreIsRefused)
{
    auto cfg = NamedCfg();
    // 14 is the first index past the scene tables, and 200 is far beyond them yet still fits the
    // 8-bit field.
    for (int flag : {14, 200}) {
        auto p = GoodShot();
        p->toneFlag = static_cast<uint8_t>(flag);
        p->toneMode = 77;
        auto before = std::make_unique<StTone2Param>(*p);
        hilog_test::Capture cap;
        EXPECT_EQ(Tone2ParamSetup(cfg.get(), p.get()), QX_ERR_PARAM);
        EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2ParamSetup",
                                     "toneFlag " + std::to_string(flag) + " is out of range (0 to 13)"));
        // The index is refused before anything is written; the 77 in toneMode is part of what must
        // survive.
        EXPECT_EQ(std::memcmp(p.get(), before.get(), sizeof(StTone2Param)), 0);
    }
}

TEST_F(ToneSetup, ChecksStopAtTheFirstFailure)
{
    // The lines looked for below include progress messages, so the level is raised for this one
    // call.
    QRX::Logger::SetLevel(31);
    auto cfg = NamedCfg();
    cfg->activeInner.exif[0].isCheckExif = 1;
    cfg->activeInner.toneDim[0] = 2;
    auto p = GoodShot();
    std::memset(p->cam2std, 0, sizeof(p->cam2std));
    hilog_test::Capture cap;
    ASSERT_EQ(Tone2ParamSetup(cfg.get(), p.get()), QX_SUCCESS);
    // If the ASSERT above leaves the test early, this line is skipped, but SetUp sets 30 again
    // before the next test.
    QRX::Logger::SetLevel(30);
    EXPECT_EQ(p->toneMode, 1);
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "CheckTone2Cam2Std", "[Tone2] cam2stdSum: 0.000000"));
    // The missing line shows that the white-point check was not reached once the matrix had
    // failed; the mask check after it is silent for the same reason.
    EXPECT_FALSE(logmatch::Logged(cap, kFile, "IsTone2ExifValid", "run IsExifValid."));
    EXPECT_FALSE(cap.HasPart("[MaskValid:]"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "UpdateTone2InnerCfgXml", "UpdateTone2InnerCfgXml() IN!\n"));
}

TEST_F(ToneSetup, ChoosersRefuseASceneOutOfRange)
{
    auto cfg = NamedCfg();
    auto p = GoodShot();
    p->toneFlag = 14;
    // Five different marks, one for each chooser called below. Each chooser must test the scene
    // itself, because it can be called without Tone2ParamSetup and would otherwise index past its
    // table.
    p->radiu = 5;
    p->eyeRelightEnable = 6;
    p->skinFusionEnable = 7;
    p->useP3Ccm = 8;
    p->overExposureProtectParam.isOpen = 9;
    hilog_test::Capture cap;
    GetTone2ExifParams(p.get(), &cfg->activeInner);
    GetTone2SlightDrcParams(p.get(), &cfg->activeInner);
    GetTone2EyeRelightParams(p.get(), &cfg->activeInner);
    GetTone2SkinFusionParams(p.get(), &cfg->activeInner);
    GetTone2OverExpoProtectParam(*p, &cfg->activeInner);
    EXPECT_EQ(p->radiu, 5);
    EXPECT_EQ(p->eyeRelightEnable, 6);
    EXPECT_EQ(p->skinFusionEnable, 7);
    EXPECT_EQ(p->useP3Ccm, 8);
    EXPECT_EQ(p->overExposureProtectParam.isOpen, 9);
    // The count goes by message text whatever the function name, so five means one refusal from
    // each of the five calls.
    EXPECT_EQ(logmatch::CountMessage(cap, "toneFlag 14 is out of range (0 to 13)"), 5);
}

TEST_F(ToneSetup, QuadraConfigurationServesOnlyTheShotThatAsksForIt)
{
    auto cfg = NamedCfg();
    cfg->activeInner.toneDim[0] = 2;
    cfg->quadraInner.toneDim[0] = 1;
    cfg->activeInner.commonCfg.animalbypassNet2LV = 11;
    cfg->quadraInner.commonCfg.animalbypassNet2LV = 22;
    cfg->activeInner.vignetting[4].blendRatio = 0.25f;
    cfg->quadraInner.vignetting[4].blendRatio = 0.75f;
    // Quadra and ordinary shots alternate, so the ordinary ones at positions 2 and 4 show that a
    // quadra shot leaves nothing behind in the shared configuration. Modes 2 and 3 read the
    // toneDim 1 of the quadra part, 0 and 7 the 2 of the bayer part.
    const int modes[] = {2, 0, 3, 7};
    const int expected[] = {1, 2, 1, 2};
    for (int k = 0; k < 4; k++) {
        auto p = GoodShot();
        ASSERT_EQ(Tone2CopyCommonCfg(cfg.get(), p.get()), QX_SUCCESS);
        // The common block comes from the bayer part for all four shots; the copy happens before
        // the process mode is even set.
        EXPECT_EQ(p->commonCfg.animalbypassNet2LV, 11);
        p->processMode = modes[k];
        ASSERT_EQ(Tone2ParamSetup(cfg.get(), p.get()), QX_SUCCESS);
        EXPECT_EQ(p->toneMode, expected[k]) << "process mode " << modes[k];
        StVignettingParam v = {};
        v.scene = 4;
        ASSERT_EQ(Tone2CopyVignettingCfg(cfg.get(), &v), QX_SUCCESS);
        // The vignetting copy has no process mode to go by and serves the bayer value, also right
        // after a quadra shot.
        EXPECT_EQ(v.blendRatio, 0.25f);
    }
    EXPECT_EQ(cfg->activeInner.toneDim[0], 2);
    EXPECT_EQ(cfg->activeInner.commonCfg.animalbypassNet2LV, 11);
}

TEST_F(ToneSetup, VignettingRecordOfTheScene)
{
    auto cfg = NamedCfg();
    for (int i = 0; i < QX_TONE2_VIGNETTING_PARAM_NUM; i++) {
        cfg->activeInner.vignetting[13].param[i] = 1000 + i;
    }
    cfg->activeInner.vignetting[13].enable = 1;
    cfg->activeInner.vignetting[13].blendRatio = 0.5f;
    StVignettingParam v;
    std::memset(&v, 0x5A, sizeof(v));
    // Set after the fill, since scene is the input that selects the record. It lies behind the
    // copied block and so is still 13 afterwards.
    v.scene = 13;
    ASSERT_EQ(Tone2CopyVignettingCfg(cfg.get(), &v), QX_SUCCESS);
    EXPECT_EQ(v.enable, 1);
    EXPECT_EQ(v.blendRatio, 0.5f);
    EXPECT_EQ(v.param[0], 1000);
    EXPECT_EQ(v.param[255], 1255);
    EXPECT_EQ(v.scene, 13);

    std::memset(&v, 0x5A, sizeof(v));
    v.scene = 14;
    // Taken after the scene is set, so that the refused call can be compared byte for byte.
    StVignettingParam before = v;
    hilog_test::Capture cap;
    EXPECT_EQ(Tone2CopyVignettingCfg(cfg.get(), &v), QX_ERR_PARAM);
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "Tone2CopyVignettingCfg", "vignetting scene 14 is out of range (0 to 13)"));
    EXPECT_EQ(std::memcmp(&v, &before, sizeof(v)), 0);
}

TEST_F(ToneSetup, PerSceneCopies)
{
    auto cfg = NamedCfg();
    StTone2InnerCfgParams& in = cfg->activeInner;
    // An arbitrary scene other than 0, so a copy that forgot the index would deliver the zeroes of
    // scene 0.
    const int s = 9;
    // 0x101 is 257, but the shot ends up with 1, so a value other than 0 or 1 does not arrive
    // whole.
    in.useNewPipe[s] = 0x101;
    in.liteByPassTone[s] = StLiteByPassToneParam{{3, 4}};
    in.underExposureBypassHdrAelv[s] = -5;
    in.macroBypassHdr[s] = 6;
    in.use3dLut[s] = 7;
    in.net1UseBfCcm[s] = 8;
    in.useYProtSunset[s] = 9;
    in.rgb2yToneParam[s] = Rgb2yToneParam{0.25f, 0.5f, 0.125f, 0.0625f};
    in.exif[s].useP3Ccm = 1;
    in.exif[s].maskPixValueHighTh = 222.0f;
    in.exif[s].awbCurveUpper[2] = 3.5f;
    for (int i = 0; i < 9; i++) {
        in.ccmBlendDesatMatrix[s].ccmBlendDesatMatrix[i] = i * 0.5f;
    }
    in.autoComp[s].niter = 33;
    in.autoComp[s].lutROI.cmpLut[89] = -44;
    in.overExposureProtect[s] = StOverExposureProtectParam{1, 0.25f, 0.5f};
    cfg->useSoftGamma = 1;
    for (int i = 0; i < QX_TONE2_SOFT_GAMMA_NUM; i++) {
        // A slope of 5 crosses the limit of 1023 between two neighbours: 204 * 5 = 1020 is kept
        // and 205 * 5 = 1025 is cut. The largest product, 1280, still fits 16 bits, so the
        // limiting is done by the set-up.
        cfg->softGamma[i] = static_cast<uint16_t>(i * 5);
    }
    auto p = GoodShot();
    p->toneFlag = s;
    ASSERT_EQ(Tone2ParamSetup(cfg.get(), p.get()), QX_SUCCESS);
    EXPECT_EQ(p->UseNewPipe, 1);
    EXPECT_EQ(p->liteByPassTone[0], 3);
    EXPECT_EQ(p->liteByPassTone[1], 4);
    EXPECT_EQ(p->underExposureBypassHdrAelv, -5);
    EXPECT_EQ(p->macroBypassHdr, 6);
    EXPECT_EQ(p->use3dLut, 7);
    EXPECT_EQ(p->net1UseBfCcm, 8);
    EXPECT_EQ(p->useYProtSunset, 9);
    EXPECT_EQ(p->rgb2yCof.vp, 0.0625f);
    EXPECT_EQ(p->useP3Ccm, 1);
    EXPECT_EQ(p->maskPixValueHighTh, 222.0f);
    EXPECT_EQ(p->awbCurveUpper[2], 3.5f);
    EXPECT_EQ(p->ccmBlendDesatMatrix[8], 4.0f);
    EXPECT_EQ(p->reAeParams.niter, 33);
    EXPECT_EQ(p->reAeParams.lutROI.cmpLut[89], -44);
    EXPECT_EQ(p->overExposureProtectParam.threshold, 0.5f);
    EXPECT_EQ(p->useSoftGamma, 1);
    EXPECT_EQ(p->softGamma[100], 500);
    EXPECT_EQ(p->softGamma[204], 1020);
    EXPECT_EQ(p->softGamma[205], 1023); /* 1025 limited */
    EXPECT_EQ(p->softGamma[256], 1023);
    // The shot's gamma comes from the luminance record chosen for scene 9, where NamedCfg stored a
    // quarter of the slot number.
    EXPECT_EQ(p->gamma, 0.25f * QX_LUMIN_PELMORIS);
    EXPECT_EQ(p->toneFlagOut, s);
}

/* ------------------------------------------------------------------------ */

/* Entry n of a slight-DRC table with exact values. */
void FillDrcEntry(StSlightDrcCfgParams& r, int n, int lev)
{
    // Almost every value is linear in n with steps that are exact in binary, so interpolated
    // results can be written down exactly. The ratio 1 + 2 * n, for example, gives 1, 3 and 5, and
    // halfway between the first two it is 2.
    r.lightLev[n] = lev;
    r.enhance[n] = StSlightDrcEnhance{10 + n, 0.5f + n, 1.0f + 2 * n};
    r.globalCurve[n] = QxStGlobalCurve{2.0f + 2 * n, 3.0f + 4 * n};
    r.gain[n] = StSlightDrcGain{4.0f + 4 * n, 40.0f + 8 * n, 60.0f + 16 * n};
    r.clip[n] = StSlightDrcClip{n, {16.0f - 4 * n, 1.0f + n}};
    r.ccmBlend[n] = StSlightDrcCcmBlend{n + 1, {0.5f + n, 1.5f + 2 * n}};
    r.noLongFrameMaxGain[n] = 30.0f + 8 * n;
    r.motionReduceExpoMaxGain[n] = 20.0f + 4 * n;
    r.stGainLimitRatio[n] = 0.25f + n;
    r.stGainLimitEndValue[n] = 8.0f + 8 * n;
}

struct DrcExpect {
    // The light level asked for, as iso and divisor, and then every field that the chooser must
    // leave in the shot.
    int iso;
    int divisor;
    int radiu;
    float eps, ratio, k0, k1, minGain, maxGain, cap;
    int clip;
    float clip0, clip1;
    int blend;
    float blend0, blend1, noLong, motion, limitRatio, endValue;
};

TEST_F(ToneSetup, SlightDrcPicksAndInterpolatesByLightLevel)
{
    auto cfg = NamedCfg();
    StSlightDrcCfgParams& r = cfg->activeInner.slightDrc[0];
    // The levels are 100, 200 and 400, so the two intervals differ in width and the fraction has
    // to be taken from the interval at hand.
    r.count = 3;
    FillDrcEntry(r, 0, 100);
    FillDrcEntry(r, 1, 200);
    FillDrcEntry(r, 2, 400);
    /* gain 2: the end value is halved; the sentinels 7 of the record are
     * replaced by the built-in limits where no entry applies */
    const DrcExpect cases[] = {
        /* below the first level: built-in values */
        {50, 100, 20, 0.01f, 0.3f, 1.0f, 1.0f, 0.5f, 128.0f, 128.0f, 0, 16.0f, 1.0f, 0, 0.6f, 1.5f, 128.0f, 128.0f,
         1.0f, 64.0f},
        /* divisor 0: light level 0 */
        {500, 0, 20, 0.01f, 0.3f, 1.0f, 1.0f, 0.5f, 128.0f, 128.0f, 0, 16.0f, 1.0f, 0, 0.6f, 1.5f, 128.0f, 128.0f,
         1.0f, 64.0f},
        /* at the first level: t = 0 */
        {100, 100, 10, 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 40.0f, 60.0f, 0, 16.0f, 1.0f, 1, 0.5f, 1.5f, 30.0f, 20.0f, 0.25f,
         4.0f},
        /* halfway between entries 0 and 1 (the switches, radiu, eps and the end value from entry 0) */
        {150, 100, 10, 0.5f, 2.0f, 3.0f, 5.0f, 6.0f, 44.0f, 68.0f, 0, 14.0f, 1.5f, 1, 1.0f, 2.5f, 34.0f, 22.0f,
         0.75f, 4.0f},
        /* exactly at entry 1's level: entry 1 */
        {200, 100, 11, 1.5f, 3.0f, 4.0f, 7.0f, 8.0f, 48.0f, 76.0f, 1, 12.0f, 2.0f, 2, 1.5f, 3.5f, 38.0f, 24.0f,
         1.25f, 8.0f},
        /* a quarter of the way from entry 1 to entry 2 */
        {250, 100, 11, 1.5f, 3.5f, 4.5f, 8.0f, 9.0f, 50.0f, 80.0f, 1, 11.0f, 2.25f, 2, 1.75f, 4.0f, 40.0f, 25.0f,
         1.5f, 8.0f},
        /* above the last level: entry 2 */
        {1000, 100, 12, 2.5f, 5.0f, 6.0f, 11.0f, 12.0f, 56.0f, 92.0f, 2, 8.0f, 3.0f, 3, 2.5f, 5.5f, 46.0f, 28.0f,
         2.25f, 12.0f},
    };
    for (const DrcExpect& e : cases) {
        SCOPED_TRACE("iso " + std::to_string(e.iso) + " divisor " + std::to_string(e.divisor));
        auto p = GoodShot();
        p->iso = e.iso;
        p->lightLevDivisor = e.divisor;
        p->gain = 2.0f;
        // A 7 occurs nowhere among the expected values of these four fields, so one left unwritten
        // is noticed.
        p->noLongFrameMaxGain = p->motionReduceExpoMaxGain = p->stGainLimitRatio = p->stGainLimitEndValue = 7.0f;
        GetTone2SlightDrcParams(p.get(), &cfg->activeInner);
        EXPECT_EQ(p->radiu, e.radiu);
        EXPECT_EQ(p->epsValue, e.eps);
        EXPECT_EQ(p->enhanceRatio, e.ratio);
        EXPECT_EQ(p->globalCurve.k0, e.k0);
        EXPECT_EQ(p->globalCurve.k1, e.k1);
        EXPECT_EQ(p->minGain, e.minGain);
        EXPECT_EQ(p->maxGain, e.maxGain);
        EXPECT_EQ(p->maxGainCap, e.cap);
        EXPECT_EQ(p->isClipOrNot, e.clip);
        EXPECT_EQ(p->clipParam[0], e.clip0);
        EXPECT_EQ(p->clipParam[1], e.clip1);
        EXPECT_EQ(p->isCcmBlending, e.blend);
        EXPECT_EQ(p->blendParam[0], e.blend0);
        EXPECT_EQ(p->blendParam[1], e.blend1);
        EXPECT_EQ(p->noLongFrameMaxGain, e.noLong);
        EXPECT_EQ(p->motionReduceExpoMaxGain, e.motion);
        EXPECT_EQ(p->stGainLimitRatio, e.limitRatio);
        EXPECT_EQ(p->stGainLimitEndValue, e.endValue);
    }
}

TEST_F(ToneSetup, SlightDrcInterpolationRoundsOnceFromDouble)
{
    /* t = 1/3 in float; (1 - t) * 1 + float(t * 2^24 + 1) in double, then one
     * rounding to float. */
    auto cfg = NamedCfg();
    StSlightDrcCfgParams& r = cfg->activeInner.slightDrc[0];
    r.count = 2;
    // The levels 0 and 3 with light level 1 give the fraction 1/3, which float cannot hold
    // exactly, so the rounding order becomes visible.
    FillDrcEntry(r, 0, 0);
    FillDrcEntry(r, 1, 3);
    r.gain[0].minGain = 1.0f;
    r.gain[1].minGain = 3.0f;
    auto p = GoodShot();
    p->iso = 1;
    p->lightLevDivisor = 100;
    GetTone2SlightDrcParams(p.get(), &cfg->activeInner);
    /* t = 0x3EAAAAAB = 0.3333333432674408; t * 3 = 1.0000000298 -> float 1.0;
     * (1 - t) * 1 = 0.6666666567325592; sum 1.6666666567 -> float 1.66666663 (0x3FD55555). */
    uint32_t bits;
    std::memcpy(&bits, &p->minGain, sizeof(bits));
    // With the product t * 3 left in double, the sum would lie exactly between two floats and
    // round to the even one, 0x3FD55556. Rounding the product to 1.0 first gives 0x3FD55555, so
    // the bit pattern pins the order of the roundings.
    EXPECT_EQ(bits, 0x3FD55555u);
}

TEST_F(ToneSetup, SlightDrcCountZeroAndCaps)
{
    auto cfg = NamedCfg();
    StSlightDrcCfgParams& r = cfg->activeInner.slightDrc[2];
    r.count = 0;
    auto p = GoodShot();
    p->toneFlag = 2;
    // A gain other than 1 shows the division in the end value: 128 / 4 = 32.
    p->gain = 4.0f;
    /* What the host record held before the call does not reach the shot. */
    p->stGainLimitRatio = 0.25f;
    p->stGainLimitEndValue = 8.0f;
    p->noLongFrameMaxGain = 100.0f;
    p->motionReduceExpoMaxGain = 90.0f;
    // The three switches would let the limits lower maxGain. As the built-in limits are 128 like
    // maxGain itself, it stays at 128 although the record came in with 100 and 90.
    p->noLongFrame = 1;
    p->motionReduceExpo = 1;
    p->maxGainCapOn = 1;
    hilog_test::Capture cap;
    GetTone2SlightDrcParams(p.get(), &cfg->activeInner);
    EXPECT_EQ(p->radiu, 20);
    EXPECT_EQ(p->epsValue, 0.01f);
    EXPECT_EQ(p->enhanceRatio, 0.3f);
    EXPECT_EQ(p->noLongFrameMaxGain, 128.0f);
    EXPECT_EQ(p->motionReduceExpoMaxGain, 128.0f);
    EXPECT_EQ(p->stGainLimitRatio, 1.0f);
    EXPECT_EQ(p->stGainLimitEndValue, 32.0f); /* 128 / gain */
    EXPECT_EQ(p->maxGain, 128.0f);
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunTone2GetSlightDrcParams", "[HDR+] deshoot use default params\n"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "RunTone2GetSlightDrcParams", "GetEnhanceParam lightLev: 100\n"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "GetTone2SlightDrcParams", "no long frame quilex max gain: 128.000000 \n"));
    EXPECT_TRUE(
        logmatch::Logged(cap, kFile, "GetTone2SlightDrcParams", "motion reduce expo quilex max gain: 128.000000 \n"));

    /* the cap applies first, then the two limits */
    r.count = 1;
    // The entry starts at level 0, so the shot's light level 100 lies above it and the entry
    // applies unchanged.
    FillDrcEntry(r, 0, 0);
    // The gains are minimum 1, maximum 100 and cap 50. Cap, no-long-frame limit 60 and motion
    // limit 40 each lower the maximum if their switch is on, so the smallest active one wins: 50
    // with cap and no-long-frame, 40 with all three.
    r.gain[0] = StSlightDrcGain{1.0f, 100.0f, 50.0f};
    r.noLongFrameMaxGain[0] = 60.0f;
    r.motionReduceExpoMaxGain[0] = 40.0f;
    struct {
        uint8_t capOn, noLong, motion;
        float maxGain;
    } caps[] = {{0, 0, 0, 100.0f}, {1, 0, 0, 50.0f}, {0, 1, 0, 60.0f}, {0, 0, 1, 40.0f}, {1, 1, 0, 50.0f}, {1, 1, 1, 40.0f}};
    for (auto& c : caps) {
        p->maxGainCapOn = c.capOn;
        p->noLongFrame = c.noLong;
        p->motionReduceExpo = c.motion;
        // The same record is used for all rows; maxGain is taken afresh from the entry on each
        // call, so a low result does not stick.
        GetTone2SlightDrcParams(p.get(), &cfg->activeInner);
        EXPECT_EQ(p->maxGain, c.maxGain) << int(c.capOn) << int(c.noLong) << int(c.motion);
    }
}

TEST_F(ToneSetup, SlightDrcGainLimitsComeFromTheSetUpAlone)
{
    /* No entry applies (count 0, or the light level 100 below the first
     * entry): a zero-filled record, a record full of other values and a
     * record set up once already all end with the same four limits, and the
     * limits lower no maxGain. */
    auto cfg = NamedCfg();
    StSlightDrcCfgParams& r = cfg->activeInner.slightDrc[2];
    // -1 stands for a table with count 0. With 200 there is one entry, but the shot's light level
    // 100 lies below it, and both cases must end in the built-in values.
    for (int firstLevel : {-1, 200}) {
        SCOPED_TRACE(firstLevel < 0 ? "count 0" : "light level below the first entry");
        r.count = firstLevel < 0 ? 0 : 1;
        if (firstLevel >= 0) {
            FillDrcEntry(r, 0, firstLevel);
        }
        auto zero = GoodShot();
        zero->toneFlag = 2;
        zero->gain = 2.0f;
        // Both limits are switched on, so a zero still taken from the incoming record would pull
        // maxGain down to 0.
        zero->noLongFrame = 1;
        zero->motionReduceExpo = 1;
        zero->noLongFrameMaxGain = 0.0f;
        zero->motionReduceExpoMaxGain = 0.0f;
        zero->stGainLimitRatio = 0.0f;
        zero->stGainLimitEndValue = 0.0f;
        auto other = GoodShot();
        // The two shots are identical except for the four limits set next, so a difference in the
        // results could come only from those.
        std::memcpy(other.get(), zero.get(), sizeof(StTone2Param));
        other->noLongFrameMaxGain = 3.0f;
        other->motionReduceExpoMaxGain = 5.0f;
        other->stGainLimitRatio = 7.0f;
        other->stGainLimitEndValue = 9.0f;
        GetTone2SlightDrcParams(zero.get(), &cfg->activeInner);
        GetTone2SlightDrcParams(other.get(), &cfg->activeInner);
        for (const StTone2Param* q : {zero.get(), other.get()}) {
            EXPECT_EQ(q->maxGain, 128.0f);
            EXPECT_EQ(q->noLongFrameMaxGain, 128.0f);
            EXPECT_EQ(q->motionReduceExpoMaxGain, 128.0f);
            EXPECT_EQ(q->stGainLimitRatio, 1.0f);
            EXPECT_EQ(q->stGainLimitEndValue, 64.0f); /* 128 / gain */
        }
        /* The whole set-up again on the same record: nothing is divided twice. */
        ASSERT_EQ(Tone2ParamSetup(cfg.get(), other.get()), QX_SUCCESS);
        // The end value is divided by gain in place. It must start from the configured or built-in
        // value on each run, or the second run would turn 64 into 32.
        const float once = other->stGainLimitEndValue;
        ASSERT_EQ(Tone2ParamSetup(cfg.get(), other.get()), QX_SUCCESS);
        EXPECT_EQ(other->stGainLimitEndValue, once);
        EXPECT_EQ(once, 64.0f);
        EXPECT_EQ(other->maxGain, 128.0f);
    }
}

TEST_F(ToneSetup, EyeRelightRowByLightLevel)
{
    auto cfg = NamedCfg();
    StEyeRelightCfgParams& e = cfg->activeInner.eyeRelight[1];
    e.eyeRelightEnable = 1;
    e.eyeRelightNum = 2;
    e.lightLev[0] = 100;
    e.lightLev[1] = 300;
    // The rows differ by 8 everywhere, so the fraction can be read off the result: at 200 it is
    // 0.5 and adds 4, at 250 it is 0.75 and adds 6.
    for (int k = 0; k < 18; k++) {
        e.eyeRelightParam[0][k] = 2.0f * k;
        e.eyeRelightParam[1][k] = 2.0f * k + 8.0f;
    }
    struct {
        int lightLev;
        float v0, v16, v17;
    } cases[] = {{50, 0.0f, 32.0f, 34.0f},  /* below every level: row 0 */
                 {100, 0.0f, 32.0f, 34.0f}, {200, 4.0f, 36.0f, 34.0f}, /* halfway; value 17 from row 0 */
                 {250, 6.0f, 38.0f, 34.0f}, {300, 8.0f, 40.0f, 42.0f}, {900, 8.0f, 40.0f, 42.0f}};
    for (auto& c : cases) {
        auto p = GoodShot();
        p->toneFlag = 1;
        // Below the first level this chooser uses row 0, unlike the slight-DRC one, which turns to
        // built-in values. From the last level on it uses the last row.
        p->iso = c.lightLev;
        GetTone2EyeRelightParams(p.get(), &cfg->activeInner);
        EXPECT_EQ(p->eyeRelightEnable, 1);
        EXPECT_EQ(p->eyeRelightParam[0], c.v0) << c.lightLev;
        EXPECT_EQ(p->eyeRelightParam[16], c.v16) << c.lightLev;
        // Value 17 is not blended: it stays at row 0's 34 up to level 250 and becomes 34 + 8 = 42
        // when row 1 applies alone.
        EXPECT_EQ(p->eyeRelightParam[17], c.v17) << c.lightLev;
    }
    /* switched off: the record's values stay */
    for (auto off : {std::make_pair(0, 2), std::make_pair(1, 0)}) {
        // The enable switch at 0 and an empty table count as the same thing: the effect is closed
        // and the parameters already in the shot are left as they were.
        e.eyeRelightEnable = off.first;
        e.eyeRelightNum = off.second;
        auto p = GoodShot();
        p->toneFlag = 1;
        p->eyeRelightEnable = 5;
        p->eyeRelightParam[3] = 9.0f;
        hilog_test::Capture cap;
        GetTone2EyeRelightParams(p.get(), &cfg->activeInner);
        EXPECT_EQ(p->eyeRelightEnable, 0);
        EXPECT_EQ(p->eyeRelightParam[3], 9.0f);
        EXPECT_TRUE(logmatch::Logged(cap, kFile, "GetTone2EyeRelightParams", "[HDR+] close Eye Relight\n"));
    }
}

TEST_F(ToneSetup, SkinFusionLiteBypass)
{
    auto cfg = NamedCfg();
    StSkinFusionCfgParams& k = cfg->activeInner.skinFusion[6];
    k.skinFusionEnable = 1;
    k.fusionDecay[0] = -3;
    k.fusionDecay[1] = 4;
    k.skinFusionNum = 2;
    // Index 14 lies far past skinFusionNum 2, yet it must arrive: the tables are copied whole and
    // the count is passed along for the reader.
    k.skinSatThres[14] = 77;
    k.skinSatTarget[14] = 0.5f;
    k.skinRatioLimit[14] = 0.25f;
    struct {
        int bypass0, bypass1, liteLevel, enable;
    } cases[] = {{1, 100, 50, 0}, {1, 100, 100, 1}, {0, 100, 50, 1}, {2, 100, 50, 1}};
    // Fusion is switched off only if liteBypass[0] is exactly 1 and the lite level lies below
    // liteBypass[1]. At 100 against 100 it stays on, and the values 0 and 2 leave it on at level
    // 50 too. The other fields are copied in either case.
    for (auto& c : cases) {
        k.liteBypass[0] = c.bypass0;
        k.liteBypass[1] = c.bypass1;
        auto p = GoodShot();
        p->toneFlag = 6;
        p->liteLevel = c.liteLevel;
        GetTone2SkinFusionParams(p.get(), &cfg->activeInner);
        EXPECT_EQ(p->skinFusionEnable, c.enable);
        EXPECT_EQ(p->liteBypass[0], c.bypass0);
        EXPECT_EQ(p->fusionDecay[0], -3);
        EXPECT_EQ(p->fusionDecay[1], 4);
        EXPECT_EQ(p->skinFusionNum, 2);
        EXPECT_EQ(p->skinSatThres[14], 77);
        EXPECT_EQ(p->skinSatTarget[14], 0.5f);
        EXPECT_EQ(p->skinRatioLimit[14], 0.25f);
    }
}

/* ------------------------------------------------------------------------ */

TEST_F(ToneSetup, WhitePointExact)
{
    // The gains and matrices of the following cases are changed on this one shot, so a case
    // inherits what the earlier ones set, for instance awbGain[2] = 0.5 in the second.
    auto p = GoodShot();
    float out[3];
    /* ccm path: gains (2, 1, 0.5) give w = (0.5, 1, 2); diag(2, 1, 1) -> p = (1, 1, 2) */
    p->useP3Ccm = 1;
    p->awbGain[0] = 2.0f;
    p->awbGain[2] = 0.5f;
    const float ccm[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(p->ccm, ccm, sizeof(ccm));
    // The result is divided by its sum: (1, 1, 2) / 4 gives (0.25, 0.25, 0.5), so the three
    // outputs add up to 1.
    InvMatrix33(*p, out);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 0.25f);
    EXPECT_EQ(out[2], 0.5f);

    /* cam2std path: M = [1 0 0; 1 2 1; 0 0 1], det 2, second inverse row
     * (-0.5, 0.5, -0.5) sums to -0.5, A = -2; w = (1, 1, 2) from gains (1, 1, 0.5);
     * p = (-0.5, -2.5, -1), sum -4 */
    p->useP3Ccm = 0;
    p->awbGain[0] = 1.0f;
    const float m[9] = {1, 0, 0, 1, 2, 1, 0, 0, 1};
    std::memcpy(p->cam2std, m, sizeof(m));
    // The matrix applied to w gives (1, 5, 2). Dividing by A = -2 flips the signs, but the
    // division by the sum -4 cancels that again, so the result is positive.
    InvMatrix33(*p, out);
    EXPECT_EQ(out[0], 0.125f);
    EXPECT_EQ(out[1], 0.625f);
    EXPECT_EQ(out[2], 0.25f);

    /* diag(1, 2, 1): A = 2, w = (1, 1, 1), p = (0.5, 1, 0.5) */
    p->awbGain[2] = 1.0f;
    const float d[9] = {1, 0, 0, 0, 2, 0, 0, 0, 1};
    std::memcpy(p->cam2std, d, sizeof(d));
    // The scale cancels here too: (1, 2, 1) / 2 = (0.5, 1, 0.5), and its sum 2 leads to (0.25,
    // 0.5, 0.25).
    InvMatrix33(*p, out);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], 0.25f);

    /* singular: A = 1 with an error line; rows [1 1 1; 1 1 1; 2 0 0] */
    const float z[9] = {1, 1, 1, 1, 1, 1, 2, 0, 0};
    std::memcpy(p->cam2std, z, sizeof(z));
    hilog_test::Capture cap;
    // With w = (1, 1, 1) the row sums are (3, 3, 2), and divided by 8 they give the values below.
    // A singular matrix is thus reported in the log, but the function still delivers finite
    // numbers.
    InvMatrix33(*p, out);
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "InvMatrix33", "detA == 0, InvMatrix33 \n"));
    EXPECT_EQ(out[0], 0.375f);
    EXPECT_EQ(out[1], 0.375f);
    EXPECT_EQ(out[2], 0.25f);

}

TEST_F(ToneSetup, ZeroSumInverseRowFailsTheCheck)
{
    /* M = [1 0 0; 1 1 0; 0 1 1]: inverse = [1 0 0; -1 1 0; 1 -1 1], whose
     * second row sums to 0: every output is NaN and the check fails. */
    auto p = GoodShot();
    const float m[9] = {1, 0, 0, 1, 1, 0, 0, 1, 1};
    std::memcpy(p->cam2std, m, sizeof(m));
    float out[3];
    // The row sum 0 makes the scale infinite, so the three products become 0 and the final
    // division is 0 / 0.
    InvMatrix33(*p, out);
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]) && std::isnan(out[2]));
    // The limits are made as wide as the white point can need, so the failure below has to come
    // from the NaN.
    p->rgThresh[1] = 1.0f;
    p->lvThresh[0] = -20.0f;
    p->lvThresh[1] = 250.0f;
    p->awbCurveUpper[3] = 1.0f;
    EXPECT_EQ(IsTone2ExifValid(*p), QX_ERR_PARAM);
}

TEST_F(ToneSetup, ExifCheckBounds)
{
    /* white point (0.125, 0.625) from the cam2std case above */
    struct {
        // lv bounds the light value and rg the first white-point component, here 0.125. lower and
        // upper are cubics in that component, highest power first, and bound the second one, here
        // 0.625.
        float lv0, lv1, rg0, rg1;
        float lower[4], upper[4];
        int aeLv;
        int result;
    } cases[] = {
        {-20, 250, 0, 1, {0, 0, 0, 0.5f}, {0, 0, 0, 0.75f}, 100, QX_SUCCESS},
        {-20, 250, 0, 1, {0, 0, 0, 0.625f}, {0, 0, 0, 0.625f}, 100, QX_SUCCESS}, /* bounds inclusive */
        {-20, 250, 0, 1, {0, 0, 0, 0.7f}, {0, 0, 0, 0.75f}, 100, QX_ERR_PARAM},
        {-20, 250, 0, 1, {0, 0, 0, 0.5f}, {0, 0, 0, 0.6f}, 100, QX_ERR_PARAM},
        {-20, 250, 0.125f, 0.125f, {0, 0, 0, 0.5f}, {0, 0, 0, 0.75f}, 100, QX_SUCCESS},
        {-20, 250, 0.2f, 1, {0, 0, 0, 0.5f}, {0, 0, 0, 0.75f}, 100, QX_ERR_PARAM},
        {-20, 250, 0, 0.1f, {0, 0, 0, 0.5f}, {0, 0, 0, 0.75f}, 100, QX_ERR_PARAM},
        {-20, 250, 0, 1, {0, 0, 0, 0.5f}, {0, 0, 0, 0.75f}, 250, QX_SUCCESS},
        {-20, 250, 0, 1, {0, 0, 0, 0.5f}, {0, 0, 0, 0.75f}, -20, QX_SUCCESS},
        {-20, 250, 0, 1, {0, 0, 0, 0.5f}, {0, 0, 0, 0.75f}, 251, QX_ERR_PARAM},
        /* cubic: 8 x^3 + 16 x^2 + 2 x + 0.25 at x = 1/8: 1/64 + 1/4 + 1/4 + 1/4 = 0.765625 */
        {-20, 250, 0, 1, {0, 0, 0, 0.5f}, {8, 16, 2, 0.25f}, 100, QX_SUCCESS},
        {-20, 250, 0, 1, {8, 16, 2, 0.0f}, {0, 0, 0, 0.75f}, 100, QX_SUCCESS},   /* lower 0.515625 */
        {-20, 250, 0, 1, {8, 16, 2, 0.125f}, {0, 0, 0, 0.75f}, 100, QX_ERR_PARAM}, /* lower 0.640625 */
        {-20, 250, 0, 1, {0, 0, 0, kNaN}, {0, 0, 0, 0.75f}, 100, QX_ERR_PARAM},
        {kNaN, 250, 0, 1, {0, 0, 0, 0.5f}, {0, 0, 0, 0.75f}, 100, QX_ERR_PARAM},
        {-20, 250, 0, kNaN, {0, 0, 0, 0.5f}, {0, 0, 0, 0.75f}, 100, QX_ERR_PARAM},
    };
    int row = 0;
    for (auto& c : cases) {
        auto p = GoodShot();
        const float m[9] = {1, 0, 0, 1, 2, 1, 0, 0, 1};
        std::memcpy(p->cam2std, m, sizeof(m));
        // With cam2std from the line above, this gain gives w = (1, 1, 2) and the white point
        // (0.125, 0.625).
        p->awbGain[2] = 0.5f;
        p->lvThresh[0] = c.lv0;
        p->lvThresh[1] = c.lv1;
        p->rgThresh[0] = c.rg0;
        p->rgThresh[1] = c.rg1;
        std::memcpy(p->awbCurveLower, c.lower, sizeof(c.lower));
        std::memcpy(p->awbCurveUpper, c.upper, sizeof(c.upper));
        p->aeLv = c.aeLv;
        EXPECT_EQ(IsTone2ExifValid(*p), c.result) << "row " << row;
        row++;
    }
}

TEST_F(ToneSetup, Cam2StdSum)
{
    struct {
        float m[9];
        int result;
    } cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, QX_SUCCESS},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, QX_ERR_PARAM},
        {{0.00005f, 0, 0, 0, 0, 0, 0, 0, 0}, QX_ERR_PARAM},
        {{0.0002f, 0, 0, 0, 0, 0, 0, 0, 0}, QX_SUCCESS},
        {{-10, 10, -10, 10, -10, 10, -10, 10, -10}, QX_SUCCESS}, /* sum 90 */
        {{-10, 10, -10, 10, -10, 10, -10, 10, -10.5f}, QX_ERR_PARAM},
        {{1, 0, 0, 0, kNaN, 0, 0, 0, 1}, QX_ERR_PARAM},
        {{1, 0, 0, 0, std::numeric_limits<float>::infinity(), 0, 0, 0, 1}, QX_ERR_PARAM},
    };
    for (auto& c : cases) {
        auto p = GoodShot();
        std::memcpy(p->cam2std, c.m, sizeof(c.m));
        hilog_test::Capture cap;
        EXPECT_EQ(CheckTone2Cam2Std(*p), c.result);
        // The error line must appear exactly when the check fails, so a passing matrix is expected
        // to stay silent.
        EXPECT_EQ(logmatch::Logged(cap, kFile, "CheckTone2Cam2Std", "[Tone2] cam2std params error"),
                  c.result != QX_SUCCESS);
    }
}

TEST_F(ToneSetup, SkinMaskCheck)
{
    struct {
        const char* name;
        // In the soft-colour route, scenes 3 and 6 need a mask that is marked valid, even with the
        // pixel check off. The remaining fields matter once check is 1.
        int useYuv, toneFlag;
        uint32_t maskValid;
        int check;
        int w, h;
        std::vector<uint8_t> data;
        float ratio, low, high;
        int result;
    } cases[] = {
        {"check off", 0, 0, 0, 0, 4, 4, std::vector<uint8_t>(16, 0), 0.5f, 128, 250, QX_SUCCESS},
        {"yuv portrait, mask invalid", 1, 3, 0, 0, 4, 4, std::vector<uint8_t>(16, 255), 0, 128, 250, QX_ERR_PARAM},
        {"yuv pro portrait, mask invalid", 1, 6, 0, 0, 4, 4, std::vector<uint8_t>(16, 255), 0, 128, 250, QX_ERR_PARAM},
        {"yuv portrait, mask valid", 1, 3, 1, 0, 4, 4, std::vector<uint8_t>(16, 0), 0, 128, 250, QX_SUCCESS},
        {"no yuv, mask invalid", 0, 3, 0, 0, 4, 4, std::vector<uint8_t>(16, 0), 0, 128, 250, QX_SUCCESS},
        /* 4 of 16 above 128 (ratio 0.25), largest 250 */
        {"ratio met", 0, 0, 1, 1, 4, 4, {250, 129, 200, 255, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.25f, 128.9f,
         250.7f, QX_SUCCESS},
        {"ratio missed", 0, 0, 1, 1, 4, 4, {250, 129, 200, 255, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.2501f, 128,
         250, QX_ERR_PARAM},
        {"largest below high", 0, 0, 1, 1, 4, 4, {249, 129, 200, 240, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0f, 128,
         250, QX_ERR_PARAM},
        {"0 x 0", 0, 0, 1, 1, 0, 0, {}, 0.0f, 128, 250, QX_ERR_PARAM},
        {"0 x 0, high 0", 0, 0, 1, 1, 0, 0, {}, 0.0f, 128, 0.9f, QX_SUCCESS},
        {"negative low threshold counts nothing", 0, 0, 1, 1, 4, 4, std::vector<uint8_t>(16, 255), 0.5f, -1.0f, 0,
         QX_ERR_PARAM},
        {"negative width", 0, 0, 1, 1, -4, 4, std::vector<uint8_t>(16, 255), 0.0f, 0, 0, QX_ERR_PARAM},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = GoodShot();
        StTone2MaskInfo mask = {};
        // An empty vector is passed as a null pointer, so the rows of size 0 by 0 also show that
        // no pixel is read.
        mask.skinMask = c.data.empty() ? nullptr : c.data.data();
        mask.skinWidth = c.w;
        mask.skinHeight = c.h;
        mask.skinMaskValid = c.maskValid;
        p->maskInfo = &mask;
        p->useYuvNet2 = c.useYuv;
        p->toneFlag = static_cast<uint8_t>(c.toneFlag);
        p->isCheckMaskValid = c.check;
        p->maskLowPixValueRatio = c.ratio;
        p->maskPixValueLowTh = c.low;
        p->maskPixValueHighTh = c.high;
        EXPECT_EQ(IsMaskValid(*p), c.result);
    }
    auto p = GoodShot();
    // A shot without mask information is refused even though neither the pixel check nor the
    // soft-colour route is on.
    p->maskInfo = nullptr;
    EXPECT_EQ(IsMaskValid(*p), QX_ERR_PARAM);
}

TEST_F(ToneSetup, SkinMaskCheckLogsThresholds)
{
    // Four of the eight pixels, 250, 129, 200 and 255, exceed 128, so the logged ratio is 0.5 and
    // the largest value 255.
    std::vector<uint8_t> data = {250, 129, 200, 255, 128, 0, 0, 0};
    StTone2MaskInfo mask = {};
    mask.skinMask = data.data();
    mask.skinWidth = 4;
    mask.skinHeight = 2;
    auto p = GoodShot();
    p->maskInfo = &mask;
    p->isCheckMaskValid = 1;
    p->maskLowPixValueRatio = 0.25f;
    // The log must show the cut values 128 and 250, the ones the pixels are compared with, while
    // the ratio keeps its fraction.
    p->maskPixValueLowTh = 128.9f;
    p->maskPixValueHighTh = 250.7f;
    hilog_test::Capture cap;
    EXPECT_EQ(IsMaskValid(*p), QX_SUCCESS);
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "IsMaskValid",
                                 "[MaskValid:] isCheckMaskValid:1, maskPixValueLowTh:128, maskPixValueHighTh:250, "
                                 "maskLowPixValueRatio:0.250000"));
    EXPECT_TRUE(logmatch::Logged(cap, kFile, "IsMaskValid", "[MaskValid:] maxValue:255, ratio:0.500000"));
}

TEST_F(ToneSetup, LightLevel)
{
    struct {
        int iso, divisor, lightLev;
    } cases[] = {{100, 100, 100}, {50, 0, 0}, {7, 3, 233}, {-7, 3, -233}, {1000, -7, -14285}};
    for (auto& c : cases) {
        auto p = GoodShot();
        p->iso = c.iso;
        p->lightLevDivisor = c.divisor;
        EXPECT_EQ(Tone2LightLevel(*p), c.lightLev);
    }
}

}  // namespace
