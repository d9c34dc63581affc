/* The sample configuration through the shot set-up: one shot per route. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "quilex/engine/tone_setup.h"
#include "quilex/engine/tone_xml.h"
#include "quilex/status.h"

namespace {

// Loads the sample configuration from its device directory and sends hand-made shots through the
// whole set-up, checking the route, the models and the scene settings that come out. SetUp reads
// the files into a zeroed configuration, Shot builds a record and copies the common block into it,
// and the test then calls Tone2ParamSetup. That order matters, because the pet check compares
// against a level held in the common block. Shots of one test share the mask record mask_.
class SampleSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg_ = std::make_unique<StTone2CfgParams>();
        std::memset(cfg_.get(), 0, sizeof(*cfg_));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a half-read
        // configuration.
        ASSERT_EQ(QuilexGetXmlConfig("/chip_prod/etc/camera/quilex/", cfg_.get()), QX_SUCCESS);
    }

    /* A shot whose white point (0.3158, 0.6316) lies inside the sample's
     * bounds: cam2std and ccm identity, gains (2, 1, 12). */
    std::unique_ptr<StTone2Param> Shot(int scene, int processMode = 0)
    {
        auto p = std::make_unique<StTone2Param>();
        std::memset(p.get(), 0, sizeof(*p));
        for (int i = 0; i < 3; i++) {
            // Index 4 * i hits 0, 4 and 8, the diagonal of a 3 by 3 matrix stored row by row.
            p->cam2std[4 * i] = 1.0f;
            p->ccm[4 * i] = 1.0f;
        }
        // The reciprocals of the gains are (0.5, 1, 1/12) with the sum 1.5833, so the white point
        // is 0.5 / 1.5833 = 0.3158 and 1 / 1.5833 = 0.6316.
        p->awbGain[0] = 2.0f;
        p->awbGain[1] = 1.0f;
        p->awbGain[2] = 12.0f;
        p->gain = 1.0f;
        p->aeLv = 100;
        // The light level is iso * 100 / lightLevDivisor, here 400 * 100 / 100 = 400, which the
        // scene tables are then searched with.
        p->iso = 400;
        p->lightLevDivisor = 100;
        p->liteLevel = 100;
        p->toneFlag = static_cast<uint8_t>(scene);
        p->processMode = processMode;
        mask_ = StTone2MaskInfo{};
        mask_.skinMaskValid = 1;
        // The shot keeps a bare pointer, so the mask is a fixture member that outlives this call.
        // A second Shot resets the same mask for the first one too.
        p->maskInfo = &mask_;
        // EXPECT is used because an ASSERT returns without a value, which does not compile in a
        // function that returns a pointer.
        EXPECT_EQ(Tone2CopyCommonCfg(cfg_.get(), p.get()), QX_SUCCESS);
        return p;
    }

    std::unique_ptr<StTone2CfgParams> cfg_;
    StTone2MaskInfo mask_ = {};
};

TEST_F(SampleSetup, OneShotPerRoute)
{
    // toneMode 2 with yuv 1 is the soft-colour hand-off, and toneMode 1 stops after network 1. The
    // landscape scene appears with three process modes, so a different result there comes from the
    // mode alone.
    struct {
        int scene;
        int processMode;
        int toneMode;
        int yuv;
        const char* net1;
    } cases[] = {
        {QX_SCENE_LANDSCAPE, 0, 2, 0, "morva_net1"},         /* networks 1 and 2 */
        {QX_SCENE_PORTRAIT, 0, 2, 1, "morva_net1"},          /* soft-colour hand-off */
        {QX_SCENE_PRO_OTHERS, 0, 1, 0, "morva_net1"},        /* network 1 only */
        {QX_SCENE_SUPER_NIGHT, 0, 1, 0, "morva_net1_exposure"},
        {QX_SCENE_VIVID_OTHERS, 0, 2, 0, "morva_net1"},      /* checks on and passed */
        {QX_SCENE_PET, 0, 2, 0, "morva_net1"},               /* checks on (P3 ccm), above the animal level */
        {QX_SCENE_LANDSCAPE, 2, 1, 0, "morva_net1"},         /* quadra: network 1 only */
        {QX_SCENE_LANDSCAPE, 7, 2, 0, "morva_net1"},         /* wide net */
        {QX_SCENE_PORTRAIT, 9, 2, 1, "morva_net1"},          /* fore net */
    };
    for (auto& c : cases) {
        SCOPED_TRACE("scene " + std::to_string(c.scene) + " mode " + std::to_string(c.processMode));
        auto p = Shot(c.scene, c.processMode);
        ASSERT_EQ(Tone2ParamSetup(cfg_.get(), p.get()), QX_SUCCESS);
        EXPECT_EQ(p->toneMode, c.toneMode);
        EXPECT_EQ(p->useYuvNet2, c.yuv);
        EXPECT_STREQ(p->luminCfg.modelName, c.net1);
        EXPECT_STREQ(p->luminCfg.zeroModelName, "morva_zero_net");
        EXPECT_STREQ(p->colorCfg.modelName, "morva_net2");
        EXPECT_EQ(p->luminCfg.outputGridChannel, 12);
        EXPECT_EQ(p->colorCfg.outputGridChannel, 8);
        EXPECT_EQ(p->useSoftGamma, 1);
        EXPECT_EQ(p->commonCfg.animalbypassNet2LV, 30);
    }
}

TEST_F(SampleSetup, FailedChecksTakeTheSafeRoute)
{
    auto p = Shot(QX_SCENE_VIVID_OTHERS);
    // An all-zero matrix fails the first check, and the colour record then carries a marker name
    // in place of a model.
    std::memset(p->cam2std, 0, sizeof(p->cam2std));
    ASSERT_EQ(Tone2ParamSetup(cfg_.get(), p.get()), QX_SUCCESS);
    EXPECT_EQ(p->toneMode, 1);
    EXPECT_STREQ(p->colorCfg.modelName, "QUILEX2_exif_invalid");

    p = Shot(QX_SCENE_PET);
    // The sample's animal level is 30, so 20 fails the pet check while the rest of the shot stays
    // good.
    p->aeLv = 20;
    ASSERT_EQ(Tone2ParamSetup(cfg_.get(), p.get()), QX_SUCCESS);
    EXPECT_EQ(p->toneMode, 1);

    p = Shot(QX_SCENE_VIVID_OTHERS);
    // Gains (2, 1, 1) have the reciprocals (0.5, 1, 1) with the sum 2.5, so the second component
    // falls from 0.6316 to 1 / 2.5 = 0.4.
    p->awbGain[2] = 1.0f; /* white point (0.4, 0.4): below the lower bound */
    ASSERT_EQ(Tone2ParamSetup(cfg_.get(), p.get()), QX_SUCCESS);
    EXPECT_EQ(p->toneMode, 1);
}

TEST_F(SampleSetup, SceneSettingsOfTheShot)
{
    auto p = Shot(QX_SCENE_PORTRAIT);
    ASSERT_EQ(Tone2ParamSetup(cfg_.get(), p.get()), QX_SUCCESS);
    /* light level 400: eye-relight rows 1 (400) and 2 (1600) -> row 1 */
    EXPECT_EQ(p->eyeRelightEnable, 1);
    EXPECT_EQ(p->eyeRelightParam[0], 1.2f);
    EXPECT_EQ(p->eyeRelightParam[17], 0.01f);
    /* slight DRC: 400 lies a third of the way from 200 to 800; radiu and the switch come from entry 1 */
    EXPECT_EQ(p->radiu, 16);
    EXPECT_EQ(p->isClipOrNot, 1);
    EXPECT_EQ(p->skinFusionEnable, 1);
    EXPECT_EQ(p->portraitMode, 1);
    EXPECT_EQ(p->rgb2yCof.rp, 0.299f);
    EXPECT_EQ(p->overExposureProtectParam.isOpen, 1);
    EXPECT_EQ(p->reAeParams.newFaceAE, 1);

    StVignettingParam v = {};
    // The scene is an input of the copy and has to be set before the call.
    v.scene = QX_SCENE_LANDSCAPE;
    ASSERT_EQ(Tone2CopyVignettingCfg(cfg_.get(), &v), QX_SUCCESS);
    EXPECT_EQ(v.enable, 1);
    EXPECT_EQ(v.blendRatio, 0.8f);
    EXPECT_EQ(v.param[255], 1253);
    v.scene = QX_SCENE_PORTRAIT;
    ASSERT_EQ(Tone2CopyVignettingCfg(cfg_.get(), &v), QX_SUCCESS);
    EXPECT_EQ(v.enable, 0);
    // A scene with vignetting switched off still gets its table, here flat at 1023, so readers
    // have to look at enable.
    EXPECT_EQ(v.param[255], 1023);
}

}  // namespace
