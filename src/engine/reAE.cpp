/* Face-ROI re-exposure tables of one scene. */
#include <string>

#include "quilex/bounded/securec.h"
#include "quilex/engine/tone_xml.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/xml_config.h"
#include "quilex/status.h"

// Supplies built-in lookup tables and a reader that lays a scene's XML values over them.
// RunGetLutROIParams first copies these defaults into the caller's LutROI, then tries to read each
// of the five tables from the configuration. The 90 cmpLut values are written as six rows of
// fifteen, matching the lengths of cmpLvLut and contrastLut, so those sizes have to change
// together.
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

// A table absent from the XML is not an error: only a failed default copy makes the result differ
// from QX_SUCCESS.
int RunGetLutROIParams(XmlConfig* config, LutROI& lut, const std::string& node, const std::string& scene)
{
    const LutROI& d = kTone2DefaultLutROI;
    // The chain stops at the first failed copy, leaving the later tables as the caller passed
    // them.
    if (memcpy_s(lut.contrastLut, sizeof(lut.contrastLut), d.contrastLut, sizeof(d.contrastLut)) != 0 ||
        memcpy_s(lut.cmpLvLut, sizeof(lut.cmpLvLut), d.cmpLvLut, sizeof(d.cmpLvLut)) != 0 ||
        memcpy_s(lut.cmpLut, sizeof(lut.cmpLut), d.cmpLut, sizeof(d.cmpLut)) != 0 ||
        memcpy_s(lut.areaLut, sizeof(lut.areaLut), d.areaLut, sizeof(d.areaLut)) != 0 ||
        memcpy_s(lut.ratioAreaLut, sizeof(lut.ratioAreaLut), d.ratioAreaLut, sizeof(d.ratioAreaLut)) != 0) {
        QX_LOGW("memcpy_s error! \n");
        return QX_ERR_SECUREC;
    }
    // With node "A" and scene "B", the first table is looked up at
    // "/Config/A/B/use_auto_compensation/faceAE_lut/contrast_lut".
    const std::string base = "/Config/" + node + "/" + scene + "/use_auto_compensation" + "/faceAE_lut";
    /* The tables, read over their built-in values; `name` is the one in the
     * message. */
    const struct {
        const char* key;
        const char* name;
        int32_t* dst;
        int count;
    } tables[] = {
        {"/contrast_lut", "contrastLut", lut.contrastLut, 15}, {"/cmp_lv_lut", "cmpLvLut", lut.cmpLvLut, 6},
        {"/cmp_lut", "cmpLut", lut.cmpLut, 90},                {"/area_lut", "areaLut", lut.areaLut, 11},
        {"/ratio_area_lut", "ratioAreaLut", lut.ratioAreaLut, 11},
    };
    for (const auto& t : tables) {
        // Each dst is a bare pointer, so count is the only size passed along and must match the
        // array in LutROI. A zero result is merely logged; nothing is copied again, as the
        // defaults went in beforehand.
        if (config->GetVectorInt((base + t.key).c_str(), t.dst, t.count) == 0) {
            QX_LOGW("set default %s! \n", t.name);
        }
    }
    return QX_SUCCESS;
}
