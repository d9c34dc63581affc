/* Face-ROI re-exposure tables of one scene. */
#include <string>

#include "quilex/bounded/securec.h"
#include "quilex/engine/tone_xml.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/xml_config.h"
#include "quilex/status.h"

const LutROI kTone2DefaultLutROI = {
    {4, 10, 20, 50, 70, 80, 100, 125, 150, 250, 400, 600, 850, 1200, 1600},
    {-12, 5, 50, 80, 100, 120},
    {
        -3240, -3040, -1680, -340, -100, 0, 0, 0,   200, 500, 800, 1400, 2000, 2200, 2400,
        -3240, -3040, -1080, -340, -180, 0, 0, 0,   200, 500, 800, 1400, 2000, 2200, 2400,
        -3240, -3040, -1080, -340, -180, 0, 0, 0,   200, 500, 800, 1400, 2000, 2200, 2400,
        -3240, -3040, -1280, -540, -380, 0, 0, 0,   200, 500, 600, 1200, 1600, 2000, 2400,
        -3240, -3040, -1280, -540, -380, 0, 0, 200, 400, 500, 600, 1200, 1600, 2000, 2400,
        -3240, -3040, -1280, -540, -380, 0, 0, 200, 400, 500, 600, 1200, 1600, 2000, 2400,
    },
    {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
    {0, 30, 80, 100, 100, 100, 100, 100, 100, 100, 100},
};

int RunGetLutROIParams(XmlConfig* config, LutROI& lut, const std::string& node, const std::string& scene)
{
    const LutROI& d = kTone2DefaultLutROI;
    if (memcpy_s(lut.contrastLut, sizeof(lut.contrastLut), d.contrastLut, sizeof(d.contrastLut)) != 0 ||
        memcpy_s(lut.cmpLvLut, sizeof(lut.cmpLvLut), d.cmpLvLut, sizeof(d.cmpLvLut)) != 0 ||
        memcpy_s(lut.cmpLut, sizeof(lut.cmpLut), d.cmpLut, sizeof(d.cmpLut)) != 0 ||
        memcpy_s(lut.areaLut, sizeof(lut.areaLut), d.areaLut, sizeof(d.areaLut)) != 0 ||
        memcpy_s(lut.ratioAreaLut, sizeof(lut.ratioAreaLut), d.ratioAreaLut, sizeof(d.ratioAreaLut)) != 0) {
        QX_LOGW("memcpy_s error! \n");
        return QX_ERR_SECUREC;
    }
    const std::string base = "/Config/" + node + "/" + scene + "/use_auto_compensation" + "/faceAE_lut";
    if (config->GetVectorInt((base + "/contrast_lut").c_str(), lut.contrastLut, 15) == 0) {
        QX_LOGW("set default contrastLut! \n");
    }
    if (config->GetVectorInt((base + "/cmp_lv_lut").c_str(), lut.cmpLvLut, 6) == 0) {
        QX_LOGW("set default cmpLvLut! \n");
    }
    if (config->GetVectorInt((base + "/cmp_lut").c_str(), lut.cmpLut, 90) == 0) {
        QX_LOGW("set default cmpLut! \n");
    }
    if (config->GetVectorInt((base + "/area_lut").c_str(), lut.areaLut, 11) == 0) {
        QX_LOGW("set default areaLut! \n");
    }
    if (config->GetVectorInt((base + "/ratio_area_lut").c_str(), lut.ratioAreaLut, 11) == 0) {
        QX_LOGW("set default ratioAreaLut! \n");
    }
    return QX_SUCCESS;
}
