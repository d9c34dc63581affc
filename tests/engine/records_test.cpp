/* The shared records: the block copies that the set-up and the API rely on
 * land on the fields of the same names. */
#include <gtest/gtest.h>

#include <cstring>

#include "quilex/engine/host_modules.h"
#include "quilex/engine/host_records.h"
#include "quilex/engine/tone_param.h"
#include "quilex/engine/tone_setup.h"
#include "quilex/engine/tone_xml.h"
#include "quilex/engine/vignetting_param.h"

// Copies small records over part of larger ones with memcpy and reads the result back through
// named fields, which pins the field order, sizes and padding that such block copies depend on.
// Recognisable numbers make a shifted field show up as a wrong value. The last test instead calls
// through the function pointers of the host module records and checks what each callback reads
// from the record it is handed.
TEST(EngineRecords, CheckBlockOfShotRecordTakesOneExifRecord)
{
    StExifCfgParams e = {1, 2, 3, 0.25f, 100.0f, 200.0f, {0.1f, 0.9f}, {-5.0f, 180.0f},
                         {1.0f, 2.0f, 3.0f, 4.0f}, {5.0f, 6.0f, 7.0f, 8.0f}};
    StTone2Param p;
    std::memset(&p, 0xA5, sizeof(p));
    // The copy starts at useP3Ccm and runs for sizeof(e), so it relies on the shot record holding
    // the exif fields as one unbroken run in the same order.
    std::memcpy(&p.useP3Ccm, &e, sizeof(e));
    EXPECT_EQ(p.useP3Ccm, 1);
    EXPECT_EQ(p.isCheckExif, 2);
    EXPECT_EQ(p.isCheckMaskValid, 3);
    EXPECT_EQ(p.maskLowPixValueRatio, 0.25f);
    EXPECT_EQ(p.maskPixValueLowTh, 100.0f);
    EXPECT_EQ(p.maskPixValueHighTh, 200.0f);
    EXPECT_EQ(p.rgThresh[1], 0.9f);
    EXPECT_EQ(p.lvThresh[0], -5.0f);
    EXPECT_EQ(p.awbCurveLower[3], 4.0f);
    EXPECT_EQ(p.awbCurveUpper[0], 5.0f);
    EXPECT_EQ(p.awbCurveUpper[3], 8.0f);
    /* the neighbours are untouched */
    uint8_t after[sizeof(StOverExposureProtectParam)];
    // Bytes still at 0xA5 show that the copy stopped after awbCurveUpper; an exif record that grew
    // without the shot record would spill over here.
    std::memset(after, 0xA5, sizeof(after));
    EXPECT_EQ(std::memcmp(&p.overExposureProtectParam, after, sizeof(after)), 0);
}

TEST(EngineRecords, CommonBlockLeadsTheConfiguration)
{
    static StTone2CfgParams cfg;
    cfg.activeInner.commonCfg.thRatioFace = -3.5f;
    cfg.activeInner.commonCfg.animalbypassNet2LV = 42;
    StTone2CommonCfgParams c;
    // The source is the start of cfg itself, so this holds only while activeInner comes first in
    // it and commonCfg comes first in activeInner.
    std::memcpy(&c, &cfg, sizeof(c));
    EXPECT_EQ(c.thRatioFace, -3.5f);
    EXPECT_EQ(c.animalbypassNet2LV, 42);
}

TEST(EngineRecords, VignettingFrameStartsWithTheConfiguredRecord)
{
    StVignettingCfgParams v;
    v.enable = 1;
    v.blendRatio = 0.75f;
    for (int i = 0; i < QX_TONE2_VIGNETTING_PARAM_NUM; i++) {
        v.param[i] = 1023 - i;
    }
    StVignettingParam f = {};
    f.scene = 5;
    f.width = 64;
    // scene and width are set before the copy, so their survival shows that the configured record
    // ends ahead of them.
    std::memcpy(&f, &v, sizeof(v));
    EXPECT_EQ(f.enable, 1);
    EXPECT_EQ(f.blendRatio, 0.75f);
    EXPECT_EQ(f.param[255], 1023 - 255);
    EXPECT_EQ(f.scene, 5);
    EXPECT_EQ(f.width, 64);
}

TEST(EngineRecords, HostModuleRecordsReachTheirCallbacks)
{
    SoftColorResult result = {};
    result.ccmValue0 = 7;
    SoftColorInfo info;
    info.enable = 1;
    info.context.result = &result;
    info.context.ccmProcess = [](SoftColorCcmInput*, void*, SoftColorContext* c) { return c->result->ccmValue0 + 0; };
    EXPECT_EQ(info.context.ccmProcess(nullptr, nullptr, &info.context), 7);
    EXPECT_EQ(info.initTask, nullptr);

    HdrDisInfo hdr = {};
    hdr.process = [](HdrDisplayHandler* h, HdrDisplayMeta*) { return h->constantOne; };
    HdrDisplayHandler handler = {};
    handler.constantOne = 1;
    EXPECT_EQ(hdr.process(&handler, nullptr), 1);
}
