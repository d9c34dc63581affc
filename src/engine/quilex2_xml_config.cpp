/* Readers of the main tone file and of the inner tone files. */
#include <string>

#include "engine/tone_num.h"
#include "quilex/bounded/securec.h"
#include "quilex/engine/tone_xml.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/xml_config.h"
#include "quilex/status.h"

using qx_engine::TruncToInt;

// Fills the tone configuration from XML through XmlConfig. GetTone2Config handles the main file:
// soft gamma, one network-1 record per slot, then the colour records of each colour net.
// GetTone2DetailConfig handles an inner file under a given node: the common values, then one group
// of settings after another, mostly by running a Run... reader over each scene name in the table
// below. The position in a name table is also the index of the record, so names and records must
// keep the same order. Optional settings fall back to built-in values; required lists, copies and
// overlong paths return an error that ends the load, leaving earlier records filled.
const char* const kTone2InnerSceneNames[QX_TONE2_SCENE_NUM] = {
    "Landscape", "Portrait", "VividNight", "VividPortrait", "VividOthers", "ProNight", "ProPortrait",
    "ProOthers", "SuperNight", "Pelmoris", "VividFood", "Food", "Tavrin", "Pet",
};

// Indexed by slot id, not by reading order: the same id picks the name here and the record in
// luminCfg. Moving a name without moving its QX_LUMIN_ value would load one slot's settings into
// another slot's record.
const char* const kTone2LuminSlotNames[QX_TONE2_LUMIN_SLOT_NUM] = {
    "Landmark", "Pelmoris", "Pet", "ForeSingle", "ForeSoft", "ForeTele", "Portrait", "VividPortrait", "VividNight",
    "VividOthers", "VividFood", "ProPortrait", "ProNight", "ProOthers", "Food", "SuperNight", "Tavrin",
};

// Each name becomes the XML node "TONECOLOR/<name>", and its position is the first index of
// colorCfg. Tone2GetColorNetConfigFromXml compares against the node strings built from FORE and
// FORETELE, so renaming either here also changes how many records are read for it.
const char* const kTone2ColorNetNames[QX_TONE2_COLOR_NET_NUM] = {"MAIN", "WIDE", "TELE", "FORE", "FORETELE"};

// Position k names the scene node of color[k]. The two names ahead of VividPortrait are the ones
// read for the fore networks, so a new scene put in front of it changes that subset as well.
const char* const kTone2ColorSceneNames[QX_TONE2_COLOR_SCENE_NUM] = {
    "Landmark", "Portrait", "VividPortrait", "VividNight", "VividOthers", "ProPortrait", "ProNight", "ProOthers",
    "SuperNight",
};

// Fallback curve, copied entry by entry when the XML has no usable SoftGamma. It never falls,
// running from 0 up to 1023, and still passes through the same clamp as values read from the file.
const uint16_t kTone2DefaultSoftGamma[QX_TONE2_SOFT_GAMMA_NUM] = {
    0,    11,   25,   38,   52,   66,   80,   94,   109,  123,  138,  153,  168,  183,  198,  212,
    227,  242,  256,  271,  285,  299,  313,  327,  340,  353,  366,  378,  390,  402,  413,  424,
    435,  445,  455,  464,  473,  482,  491,  499,  507,  515,  523,  530,  538,  545,  551,  558,
    565,  571,  577,  583,  590,  595,  601,  607,  613,  618,  624,  629,  634,  640,  645,  650,
    655,  661,  665,  670,  675,  680,  685,  690,  694,  698,  703,  708,  712,  716,  720,  724,
    729,  733,  737,  740,  744,  748,  751,  755,  758,  761,  765,  768,  771,  774,  778,  781,
    784,  786,  789,  792,  795,  798,  800,  803,  806,  808,  811,  813,  816,  818,  821,  823,
    825,  828,  830,  832,  834,  837,  839,  841,  843,  845,  847,  849,  851,  853,  855,  857,
    859,  861,  863,  864,  866,  868,  870,  871,  873,  875,  876,  878,  879,  881,  883,  884,
    886,  888,  889,  891,  892,  894,  895,  897,  898,  900,  901,  902,  904,  905,  907,  908,
    909,  911,  912,  913,  914,  916,  917,  918,  919,  921,  922,  923,  925,  926,  927,  928,
    930,  931,  932,  934,  935,  937,  938,  939,  940,  942,  943,  944,  946,  947,  949,  950,
    952,  953,  954,  955,  956,  958,  959,  961,  962,  964,  965,  967,  968,  969,  970,  971,
    973,  974,  975,  977,  978,  980,  981,  982,  983,  985,  986,  987,  988,  990,  991,  992,
    994,  995,  996,  997,  998,  1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010,
    1012, 1013, 1013, 1014, 1015, 1016, 1017, 1017, 1018, 1019, 1019, 1020, 1021, 1021, 1022, 1022,
    1023,
};

namespace {

// Limit for paths built with sprintf_s, terminator included. A longer path makes the format
// helpers return false; the readers that build std::string paths are not bound by it.
constexpr int kPathSize = 200;

/* Built-in values of the per-scene records. */
constexpr int32_t kDefLvList[15] = {139, 129, 119, 109, 99, 89, 70, 60, 40, 20, 0, -10, -20, -30, -40};
constexpr float kDefAlphaYV[15] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                   1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
constexpr int32_t kDefLvTargetList[15] = {53, 53, 53, 53, 53, 53, 50, 46, 42, 38, 34, 26, 15, 11, 7};
constexpr float kDefGainLimitList[15] = {8.0f, 8.0f, 8.0f, 8.0f, 8.0f, 8.0f, 8.0f, 8.0f,
                                         8.0f, 8.0f, 8.0f, 4.0f, 4.0f, 2.0f, 2.0f};
constexpr float kDefCcmBlend[9] = {0.6f, 0.3f, 0.1f, 0.1f, 0.5f, 0.3f, 0.2f, 0.3f, 0.6f};
constexpr float kDefAwbCurveLower[4] = {2.527072f, -2.135152f, -0.8393462f, 1.004651f};
constexpr float kDefAwbCurveUpper[4] = {10.03090f, -17.35431f, 8.315425f, -0.2633687f};

/* "/Config/<node>/<scene>/..." by a bounded print into a 200-byte buffer. */
bool FormatScenePath(char (&buf)[kPathSize], const char* fmt, const std::string& node, const char* scene)
{
    // The buffer comes in as an array reference, so sizeof yields the full 200 and not the size of
    // a pointer. sprintf_s returns a negative value when the text does not fit, which becomes
    // false here. The format must hold exactly two %s, for node and scene in that order.
    return sprintf_s(buf, sizeof(buf), fmt, node.c_str(), scene) >= 0;
}

// Variant for numbered entries: the format takes node, scene and then an int, as in
// ".../slightDrcParams/param%d", where n = 3 gives "param3".
bool FormatParamPath(char (&buf)[kPathSize], const char* fmt, const std::string& node, const char* scene, int n)
{
    return sprintf_s(buf, sizeof(buf), fmt, node.c_str(), scene, n) >= 0;
}

// Returns the path without a trailing slash, so callers append keys that begin with one, such as
// "/eyeRelight". Being a std::string it has no length limit and no failure to report.
std::string ScenePath(const std::string& node, const char* scene)
{
    return "/Config/" + node + "/" + scene;
}

/* strcpy_s of an optional XML text; a null text leaves the field empty. */
bool CopyText(char* dst, size_t size, const char* text)
{
    // Success without writing relies on the destination being zeroed beforehand; the callers of
    // ReadModelNames pass a record initialised with {}.
    if (text == nullptr) {
        return true;
    }
    return strcpy_s(dst, size, text) == 0;
}

/* Model folder and the model names "<base>modelName", "<base>modelVersion",
 * "<base>zeroModelName" of a network record; false when a copy failed (every
 * copy is still tried). */
template <typename Rec>
bool ReadModelNames(XmlConfig* config, const std::string& base, Rec& rec)
{
    // The folder is the constant QX_TONE2_MODEL_DIR and is not read from the XML. It is copied
    // first, so that ok starts with the result of this copy.
    bool ok = strcpy_s(rec.modelDir, sizeof(rec.modelDir), QX_TONE2_MODEL_DIR) == 0;
    // The copy stands to the left of && on purpose. Written as "ok && CopyText(...)", an earlier
    // failure would short-circuit and the remaining names would not be copied.
    ok = CopyText(rec.modelName, sizeof(rec.modelName),
                  config->GetString((base + "modelName").c_str(), "model_tone_net1_Portrait")) && ok;
    ok = CopyText(rec.modelVersion, sizeof(rec.modelVersion),
                  config->GetString((base + "modelVersion").c_str(), "B071_2021_0720")) && ok;
    ok = CopyText(rec.zeroModelName, sizeof(rec.zeroModelName),
                  config->GetString((base + "zeroModelName").c_str(), "model_tone_net1_Portrait")) && ok;
    return ok;
}

/* `run` over the records of every scene, in scene order, up to the first
 * failure. */
template <typename Rec>
int ReadPerScene(XmlConfig* config, Rec (&recs)[QX_TONE2_SCENE_NUM], const std::string& node,
                 int (*run)(XmlConfig*, Rec&, const std::string&, const char*))
{
    // The scene index selects both the record and the XML name. Rec is deduced from the array,
    // which lets the same loop serve structs as well as the plain int32_t array of
    // underExposureBypassHdrAelv.
    for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
        int ret = run(config, recs[s], node, kTone2InnerSceneNames[s]);
        // Returning here leaves the records of later scenes as they were before the call, so after
        // a failure the array is a mix of new and old content.
        if (ret != QX_SUCCESS) {
            return ret;
        }
    }
    return QX_SUCCESS;
}

}  // namespace

// Has no error result: whatever the XML holds, every softGamma entry ends up written and inside 0
// to QX_TONE2_SOFT_GAMMA_MAX. The values are gathered in an int32_t work array first, because
// negative or oversized numbers could not be recognised once stored as uint16_t.
void GetTone2SoftGamma(XmlConfig* config, StTone2CfgParams* cfg)
{
    static const char* const path = "/Config/TONELUMIN/SoftGamma";
    int32_t work[QX_TONE2_SOFT_GAMMA_NUM] = {0};
    // The vector readers of XmlConfig report failure as 0, so 0 selects the built-in curve. The
    // length is asked for only after a successful read.
    bool useDefault = config->GetVectorInt(path, work, QX_TONE2_SOFT_GAMMA_NUM) == 0;
    int len = 0;
    if (!useDefault) {
        config->GetVectorLength(path, len);
        // A length below 1 must go to the built-in curve: the continuation below reads work[len -
        // 1], which would be outside the array for len 0.
        useDefault = len < 1;
    }
    if (useDefault) {
        QX_LOGE("Fail to get softGamma params!");
        for (int i = 0; i < QX_TONE2_SOFT_GAMMA_NUM; i++) {
            work[i] = kTone2DefaultSoftGamma[i];
        }
    } else if (len < QX_TONE2_SOFT_GAMMA_NUM) {
        /* A short curve is continued with its last value, not with zeros. */
        QX_LOGW("SoftGamma holds %d values, entries %d to %d take the last one, %d", len, len,
                QX_TONE2_SOFT_GAMMA_NUM - 1, work[len - 1]);
        // With 200 values in the text, entries 200 and up all take work[199], so the curve stays
        // flat at its end instead of dropping to the zeros the array was initialised with.
        for (int i = len; i < QX_TONE2_SOFT_GAMMA_NUM; i++) {
            work[i] = work[len - 1];
        }
    }
    for (int i = 0; i < QX_TONE2_SOFT_GAMMA_NUM; i++) {
        // Clamping comes before the cast. A value of -1 cast directly to uint16_t would turn into
        // 65535; here it becomes 0.
        int32_t v = work[i] < 0 ? 0 : work[i];
        cfg->softGamma[i] = static_cast<uint16_t>(v > QX_TONE2_SOFT_GAMMA_MAX ? QX_TONE2_SOFT_GAMMA_MAX : v);
    }
}

namespace {

/* Reading order of the network-1 slots. */
constexpr int kLuminReadOrder[QX_TONE2_LUMIN_SLOT_NUM] = {
    QX_LUMIN_LANDMARK,    QX_LUMIN_PELMORIS,    QX_LUMIN_PET,          QX_LUMIN_FORE_SINGLE, QX_LUMIN_FORE_SOFT,
    QX_LUMIN_FORE_TELE,   QX_LUMIN_PORTRAIT,    QX_LUMIN_VIVID_PORTRAIT, QX_LUMIN_VIVID_NIGHT,
    QX_LUMIN_VIVID_OTHERS, QX_LUMIN_PRO_PORTRAIT, QX_LUMIN_PRO_NIGHT,  QX_LUMIN_PRO_OTHERS, QX_LUMIN_SUPER_NIGHT,
    QX_LUMIN_VIVID_FOOD,  QX_LUMIN_FOOD,        QX_LUMIN_TAVRIN,
};

}  // namespace

// Loads all network-1 slots and stops at the first that fails, passing its code on. Slots read
// earlier keep their new values, and those later in kLuminReadOrder are not touched.
int Tone2GetLuminNetConfigFromXml(XmlConfig* config, StTone2CfgParams* cfg)
{
    for (int k = 0; k < QX_TONE2_LUMIN_SLOT_NUM; k++) {
        // k is only the position in the reading order; slot is the id that indexes both the record
        // and its name. VividFood, for instance, is read after SuperNight although its name comes
        // earlier in the name table.
        const int slot = kLuminReadOrder[k];
        int ret = Tone2GetDetailLuminConfigFromXml(config, &cfg->luminCfg[slot], kTone2LuminSlotNames[slot]);
        if (ret != QX_SUCCESS) {
            // The first six entries of the reading order are landmark, Pelmoris, pet and the three
            // fore slots. The split affects only the wording of the log line; the returned code is
            // the same either way.
            if (k < 6) {
                QX_LOGW("ToneGetNetConfigFromXml  LuminNet loading paras Failed! \n");
            } else {
                QX_LOGW("ToneGetNetConfigFromXml  ToneNet loading paras  Failed! \n");
            }
            QX_LOGW("Tone2GetLandMarkNetConfigFromXml Failed\n");
            return ret;
        }
    }
    return QX_SUCCESS;
}


// Reads everything below "/Config/TONELUMIN/<slot>/" into a zeroed local record and copies that to
// the caller in one step at the end. A missing number or list is not an error here, since each has
// a built-in value. The failures that reach the caller come from copying the model texts or the
// record.
int Tone2GetDetailLuminConfigFromXml(XmlConfig* config, StTone2LuminInnerCfgParams* lumin, const char* slot)
{
    StTone2LuminInnerCfgParams local = {};
    const std::string base = std::string("/Config/TONELUMIN/") + slot + "/";
    auto path = [&base](const char* key) { return base + key; };

    // Absent keys take the second argument: 0.5 for gamma, 64 for normGuide, 10000 for thDR and 0
    // for the sizes and switches. A slot that is absent from the XML therefore still loads
    // successfully, with sizes of 0.
    local.gamma = config->GetFloat(path("gamma").c_str(), 0.5f);
    local.inputRgbHeight = config->GetInteger(path("input_rgb_height").c_str(), 0);
    local.inputRgbWidth = config->GetInteger(path("input_rgb_width").c_str(), 0);
    local.inputRgbChannel = config->GetInteger(path("input_rgb_channel").c_str(), 0);
    local.inputMaskChannel = config->GetInteger(path("input_mask_channel").c_str(), 0);
    local.bypassBlackMask = config->GetInteger(path("bypass_black_mask").c_str(), 0);
    local.outputGridHeight = config->GetInteger(path("output_grid_height").c_str(), 0);
    local.outputGridWidth = config->GetInteger(path("output_grid_width").c_str(), 0);
    local.outputGridChannel = config->GetInteger(path("output_grid_channel").c_str(), 0);
    local.outputGridDepth = config->GetInteger(path("output_grid_depth").c_str(), 0);
    local.normGuide = config->GetInteger(path("normGuide").c_str(), 64);
    local.enAbleClipDR = config->GetInteger(path("enAbleClipDR").c_str(), 0);
    local.thDR = config->GetInteger(path("thDR").c_str(), 10000);

    bool ok = ReadModelNames(config, base, local);

    // Order of the list: switch, time, ISO, exposure, luminance, aperture value, AE level. The
    // work array starts with the built-in values, so a missing list is only logged.
    int32_t lock[7] = {0, 10, 10, 10, 10, 20000, 200};
    if (config->GetVectorInt(path("lockReAE").c_str(), lock, 7) == 0) {
        QX_LOGW("set default numLockReAEParam! \n");
    }
    local.lockReAE.enAble = lock[0];
    // All entries but the switch are written in the XML as integers in thousandths. The built-in
    // values thus become 0.01 for time, ISO, exposure and luminance, 20.0 for the aperture value
    // and 0.2 for the AE level. The cast to float precedes the division, as integer division would
    // turn 10 / 1000 into 0.
    local.lockReAE.thTime = static_cast<float>(lock[1]) / 1000.0f;
    local.lockReAE.thIso = static_cast<float>(lock[2]) / 1000.0f;
    local.lockReAE.thExpo = static_cast<float>(lock[3]) / 1000.0f;
    local.lockReAE.thLum = static_cast<float>(lock[4]) / 1000.0f;
    local.lockReAE.thApertureValue = static_cast<float>(lock[5]) / 1000.0f;
    local.lockReAE.thAeLv = static_cast<float>(lock[6]) / 1000.0f;

    // One list feeds three separate fields, in the order mouth and lip mask, eye mask, dilation
    // parameter. The built-in values are 0, 0 and 100.
    int32_t fill[3] = {0, 0, 100};
    if (config->GetVectorInt(path("fillSkinMask").c_str(), fill, 3) == 0) {
        QX_LOGW("set default fillSkinMask! \n");
    }
    local.fillMouthLipMask = fill[0];
    local.fillEyeMask = fill[1];
    local.dialationParam = fill[2];

    // The copy runs even when a model text failed, as it stands to the left of &&. On
    // QX_ERR_SECUREC the caller's record may therefore already hold the new values, with a model
    // text missing.
    ok = memcpy_s(lumin, sizeof(*lumin), &local, sizeof(local)) == 0 && ok;
    if (!ok) {
        QX_LOGW("ToneGetNetConfigFromXml memcpy_s error! \n");
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}

// Reads one colour scene below "/Config/<node>/<scene>/" into a zeroed local record. Unlike the
// network-1 reader it has required content: a missing transform list returns QX_ERR_XML before the
// final copy, so the caller's record stays unchanged in that case. Sizes are optional and become
// 0.
int Tone2GetDetailColorConfigFromXml(XmlConfig* config, StTone2ColorInnerCfgParams* color, const std::string& node,
                                     const char* scene)
{
    StTone2ColorInnerCfgParams local = {};
    const std::string base = "/Config/" + node + "/" + scene + "/";
    auto path = [&base](const char* key) { return base + key; };

    /* Sizes, each logged as read (built-in 0). */
    const struct {
        const char* key;
        int32_t* dst;
    } sizes[] = {
        {"input_rgb_height", &local.inputRgbHeight},     {"input_rgb_width", &local.inputRgbWidth},
        {"input_rgb_channel", &local.inputRgbChannel},   {"output_grid_height", &local.outputGridHeight},
        {"output_grid_width", &local.outputGridWidth},   {"output_grid_channel", &local.outputGridChannel},
        {"output_grid_depth", &local.outputGridDepth},
    };
    // The dst pointers refer to fields of local, so each value lands in the record directly.
    // Supporting a further size takes one more row in the table and a matching int32_t field.
    for (const auto& v : sizes) {
        *v.dst = config->GetInteger(path(v.key).c_str(), 0);
        QX_LOGV("quilex %s: %d", v.key, *v.dst);
    }

    /* Colour transform lists, all required; `name` is the one in the message. */
    const struct {
        const char* key;
        const char* name;
        float* dst;
        int count;
    } lists[] = {
        {"whiten_A", "whitenA", local.whitenA, 16}, {"whiten_B", "whitenB", local.whitenB, 4},
        {"ccm", "ccm", local.ccm, 12},              {"shift", "shift", local.shift, 48},
        {"slopes", "slopes", local.slopes, 48},     {"mix", "mix", local.mix, 4},
    };
    // Each count has to match the length of its destination array, because the read writes
    // straight into local through a bare pointer. Lists are tried in table order and the first
    // missing one ends the function, so the log names just that one.
    for (const auto& v : lists) {
        if (config->GetVectorFloat(path(v.key).c_str(), v.dst, v.count) == 0) {
            QX_LOGW("GetVectorFloat %s fail ! \n", v.name);
            return QX_ERR_XML;
        }
    }

    // A failed model text does not return at once; it is remembered in ok and reported after the
    // record has been copied.
    bool ok = ReadModelNames(config, base, local);

    // As in the network-1 reader, the copy comes first in the expression and takes place even if
    // ok is already false.
    ok = memcpy_s(color, sizeof(*color), &local, sizeof(local)) == 0 && ok;
    if (!ok) {
        QX_LOGW("ToneGetNetConfigFromXml memcpy_s error! \n");
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}

// color points to the scene records of a single net, and k indexes them in the order of
// kTone2ColorSceneNames. The first failing scene ends the loop and its code is returned unchanged.
int Tone2GetColorNetConfigFromXml(XmlConfig* config, StTone2ColorInnerCfgParams* color, const std::string& node)
{
    /* The fore networks hold only the landmark and portrait records. */
    const bool foreOnly = node == "TONECOLOR/FORETELE" || node == "TONECOLOR/FORE";
    // The enumerator of the first scene left out doubles as the number of scenes to read. For the
    // fore networks the records from VividPortrait on are not written, so they keep whatever the
    // caller had in them.
    const int count = foreOnly ? static_cast<int>(QX_COLOR_VIVID_PORTRAIT) : QX_TONE2_COLOR_SCENE_NUM;
    for (int k = 0; k < count; k++) {
        int ret = Tone2GetDetailColorConfigFromXml(config, &color[k], node, kTone2ColorSceneNames[k]);
        if (ret != QX_SUCCESS) {
            if (k == QX_COLOR_LANDMARK) {
                QX_LOGW("ToneGetNetConfigFromXml  LuminNet loading paras Failed! \n");
            } else {
                QX_LOGW("ToneGetNetConfigFromXml  ToneNet loading paras  Failed! \n");
            }
            return ret;
        }
    }
    return QX_SUCCESS;
}

// Entry point for the main file. The soft gamma step cannot fail; the network-1 slots and then the
// colour nets can, and the first error ends the load with the remaining parts of cfg untouched. A
// caller should treat cfg as incomplete unless QX_SUCCESS comes back.
int GetTone2Config(XmlConfig* config, StTone2CfgParams* cfg)
{
    QX_LOGV("%s() IN!", __FUNCTION__);
    cfg->useSoftGamma = config->GetInteger("/Config/TONELUMIN/isUseSoftGamma", 0);
    GetTone2SoftGamma(config, cfg);
    int ret = Tone2GetLuminNetConfigFromXml(config, cfg);
    if (ret != QX_SUCCESS) {
        return ret;
    }
    /* MAIN, WIDE, TELE, FORE, FORETELE, each under "TONECOLOR/<net>". */
    for (int n = 0; n < QX_TONE2_COLOR_NET_NUM; n++) {
        // The node string must keep this exact form, since Tone2GetColorNetConfigFromXml
        // recognises the fore networks by comparing the whole string.
        const std::string node = std::string("TONECOLOR/") + kTone2ColorNetNames[n];
        ret = Tone2GetColorNetConfigFromXml(config, cfg->colorCfg[n], node);
        if (ret != QX_SUCCESS) {
            QX_LOGW("Tone2 Get %s color NetConfigFromXml Failed\n", kTone2ColorNetNames[n]);
            return ret;
        }
    }
    return QX_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Inner files
 * ------------------------------------------------------------------------- */

int GetTone2CommonCfgParams(XmlConfig* config, StTone2CommonCfgParams& common, const std::string& node)
{
    // These values belong to the node as a whole and not to a scene, hence the fixed "common"
    // element where other paths carry a scene name.
    const std::string base = "/Config/" + node + "/common";
    common.thRatioFace = config->GetFloat((base + "/thRatioFace").c_str(), -10.0f);
    common.realityDistance = config->GetFloat((base + "/realityDistance").c_str(), 90.0f);
    // The list is read into a work array that starts at 1, 1, 0 and is copied over afterwards
    // whether or not the read succeeded. A missing list only causes a log line, and the function
    // has no failing path.
    float eye[3] = {1.0f, 1.0f, 0.0f};
    if (config->GetVectorFloat((base + "/enimalEyeEnhance").c_str(), eye, 3) == 0) {
        QX_LOGW("set default eyeEnhance param ! \n");
    }
    for (int i = 0; i < 3; i++) {
        common.enimalEyeEnhance[i] = eye[i];
    }
    common.animalbypassNet2LV = config->GetInteger((base + "/animalbypassNet2LV").c_str(), 0);
    return QX_SUCCESS;
}

namespace {

/* One list of the check record over a work array of its built-in values;
 * false when the path does not fit. */
template <int N>
bool ReadExifList(XmlConfig* config, const char* fmt, const std::string& node, const char* scene,
                  const float (&defaults)[N], float* dst, bool& hadText)
{
    char path[kPathSize];
    if (!FormatScenePath(path, fmt, node, scene)) {
        return false;
    }
    float work[N];
    for (int i = 0; i < N; i++) {
        work[i] = defaults[i];
    }
    // hadText only lets the caller log that built-in values are in use; it does not decide what is
    // stored. When the path did not fit, the function has already returned and hadText still holds
    // its earlier value.
    hadText = config->GetVectorFloat(path, work, N) != 0;
    // The copy is unconditional, in contrast to ReadWholeList. dst is a bare pointer, so it must
    // have room for as many values as the defaults array, from which N is deduced.
    for (int i = 0; i < N; i++) {
        dst[i] = work[i];
    }
    return true;
}

/* "/Config/<node>/<scene>/use_auto_compensation/<key>". */
bool FormatCompPath(char (&buf)[kPathSize], const std::string& node, const char* scene, const char* key)
{
    return sprintf_s(buf, sizeof(buf), "/Config/%s/%s/use_auto_compensation/%s", node.c_str(), scene, key) >= 0;
}

// This overload and the next let ReadWholeList pick the integer or float reader from the element
// type. The return value keeps the XmlConfig meaning, with 0 for failure.
int GetVector(XmlConfig* config, const char* path, int32_t* values, int count)
{
    return config->GetVectorInt(path, values, count);
}

int GetVector(XmlConfig* config, const char* path, float* values, int count)
{
    return config->GetVectorFloat(path, values, count);
}

/* A list read over a copy of `dst`: `dst` takes the copy only when the read
 * succeeds, and keeps its values otherwise. */
template <typename T, int N>
bool ReadWholeList(XmlConfig* config, const char* path, T (&dst)[N])
{
    T work[N];
    // Starting from the present content means that an entry the reader leaves unwritten keeps its
    // former value. dst must therefore be filled with its defaults before the call.
    for (int i = 0; i < N; i++) {
        work[i] = dst[i];
    }
    if (GetVector(config, path, work, N) == 0) {
        return false;
    }
    for (int i = 0; i < N; i++) {
        dst[i] = work[i];
    }
    return true;
}

}  // namespace

// Reads the check settings of one scene. Missing keys are harmless and give built-in values; a
// path that exceeds the buffer returns QX_ERR_SECUREC, with the fields read up to then already
// set. The single path buffer is rewritten before each read, so each format and its read must stay
// together.
int RunGetExifCfgParams(XmlConfig* config, StExifCfgParams& exif, const std::string& node, const char* scene)
{
    char path[kPathSize];
    if (!FormatScenePath(path, "/Config/%s/%s/use_P3_ccm", node, scene)) {
        QX_LOGE("sprintf_s error!");
        return QX_ERR_SECUREC;
    }
    exif.useP3Ccm = config->GetInteger(path, 0);
    if (!FormatScenePath(path, "/Config/%s/%s/check_exif_valid", node, scene)) {
        return QX_ERR_SECUREC;
    }
    exif.isCheckExif = config->GetInteger(path, 0);
    if (!FormatScenePath(path, "/Config/%s/%s/check_skin_mask_valid", node, scene)) {
        return QX_ERR_SECUREC;
    }
    exif.isCheckMaskValid = config->GetInteger(path, 0);
    if (!FormatScenePath(path, "/Config/%s/%s/highPixRatioThresh", node, scene)) {
        return QX_ERR_SECUREC;
    }
    // The XML key and the field have different names: highPixRatioThresh is stored in
    // maskLowPixValueRatio.
    exif.maskLowPixValueRatio = config->GetFloat(path, 0.0f);

    static constexpr float kPix[2] = {128.0f, 250.0f};
    static constexpr float kRg[2] = {0.0f, 1.0f};
    static constexpr float kLv[2] = {-20.0f, 250.0f};
    // The record keeps the two pixel limits as separate fields and not as an array, so this list
    // goes through pix. The other lists are written to their fields directly.
    float pix[2];
    bool hadText = false;
    if (!ReadExifList(config, "/Config/%s/%s/pixValueThresh", node, scene, kPix, pix, hadText)) {
        return QX_ERR_SECUREC;
    }
    if (!hadText) {
        QX_LOGW("set default pixValueThresh ! \n");
    }
    exif.maskPixValueLowTh = pix[0];
    exif.maskPixValueHighTh = pix[1];
    if (!ReadExifList(config, "/Config/%s/%s/rgThresh", node, scene, kRg, exif.rgThresh, hadText)) {
        return QX_ERR_SECUREC;
    }
    if (!hadText) {
        QX_LOGW("set default rgThresh ! \n");
    }
    if (!ReadExifList(config, "/Config/%s/%s/lvThresh", node, scene, kLv, exif.lvThresh, hadText)) {
        return QX_ERR_SECUREC;
    }
    if (!hadText) {
        QX_LOGW("set default lvThresh ! \n");
    }
    if (!ReadExifList(config, "/Config/%s/%s/awbCurveLower", node, scene, kDefAwbCurveLower, exif.awbCurveLower,
                      hadText)) {
        return QX_ERR_SECUREC;
    }
    if (!hadText) {
        QX_LOGW("set default awbCurveLower ! \n");
    }
    if (!ReadExifList(config, "/Config/%s/%s/awbCurveUpper", node, scene, kDefAwbCurveUpper, exif.awbCurveUpper,
                      hadText)) {
        return QX_ERR_SECUREC;
    }
    if (!hadText) {
        QX_LOGW("set default awbCurveUpper ! \n");
    }
    return QX_SUCCESS;
}

// Adds one log line for the group to the per-scene loop; the code of the first failing scene is
// passed on as it is.
int GetExifCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    int ret = ReadPerScene(config, inner.exif, node, RunGetExifCfgParams);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Init GetExifConfig Failed\n");
    }
    return ret;
}

// The list is required: a scene without it returns QX_ERR_XML, which ends GetLiteByPassCfgParams
// and, through it, GetTone2DetailConfig. Every scene of an inner file therefore needs a
// lite_bypass_tone entry.
int RunGetLiteByPassCfgParams(XmlConfig* config, StLiteByPassToneParam& lite, const std::string& node,
                              const char* scene)
{
    // Cleared before anything can fail, so that a scene which returns an error holds 0, 0 and not
    // older values.
    lite.liteByPassTone[0] = 0;
    lite.liteByPassTone[1] = 0;
    char path[kPathSize];
    if (!FormatScenePath(path, "/Config/%s/%s/lite_bypass_tone", node, scene)) {
        QX_LOGE("sprintf_s error!");
        return QX_ERR_SECUREC;
    }
    int32_t work[2] = {0, 0};
    if (config->GetVectorInt(path, work, 2) == 0) {
        QX_LOGW("GetVectorFloat GetLiteByPassCfgParams fail ! \n");
        return QX_ERR_XML;
    }
    lite.liteByPassTone[0] = work[0];
    lite.liteByPassTone[1] = work[1];
    return QX_SUCCESS;
}

int GetLiteByPassCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    return ReadPerScene(config, inner.liteByPassTone, node, RunGetLiteByPassCfgParams);
}

// Builds a table from param0, param1 and so on. Entry n is spread over several arrays of the
// record that share the index n, and count tells how many entries are valid. A table with no
// entries is accepted and gives count 0; a path that does not fit is the one error.
int RunGetSlightDrcCfgParams(XmlConfig* config, StSlightDrcCfgParams& drc, const std::string& node, const char* scene)
{
    drc.count = 0;
    float work[19] = {0.0f};
    for (int n = 0; n < QX_TONE2_TABLE_ENTRIES; n++) {
        char path[kPathSize];
        if (!FormatParamPath(path, "/Config/%s/%s/slightDrcParams/param%d", node, scene, n)) {
            QX_LOGE("sprintf_s error!");
            return QX_ERR_SECUREC;
        }
        // The first number without a list ends the table. With param0, param1 and param3 in the
        // XML, count is 2 and param3 is not reached, so entries must be numbered without gaps.
        if (config->GetVectorFloat(path, work, 19) == 0) {
            QX_LOGV("read %s failed, use default value", path);
            break;
        }
        drc.count++;
        // The positions in the 19-value list are fixed by these assignments. Note that the radius
        // is the third value and the epsilon the second. Values kept as integers are written as
        // floats in the XML and converted by TruncToInt.
        drc.lightLev[n] = TruncToInt(work[0]);
        drc.enhance[n].radiu = TruncToInt(work[2]);
        drc.enhance[n].epsValue = work[1];
        drc.enhance[n].enhanceRatio = work[3];
        drc.globalCurve[n].k0 = work[4];
        drc.globalCurve[n].k1 = work[5];
        drc.gain[n].minGain = work[6];
        // Only this gain is limited, to the range 0 to 128: a value of 200 is stored as 128 and -1
        // as 0. The minimum gain and the cap beside it are stored as read.
        float maxGain = work[7];
        if (maxGain < 0.0f) {
            maxGain = 0.0f;
        } else if (maxGain > 128.0f) {
            maxGain = 128.0f;
        }
        drc.gain[n].maxGain = maxGain;
        drc.gain[n].maxGainCap = work[8];
        drc.clip[n].isClipOrNot = TruncToInt(work[9]);
        drc.clip[n].clipParam[0] = work[10];
        drc.clip[n].clipParam[1] = work[11];
        drc.ccmBlend[n].isCcmBlending = TruncToInt(work[12]);
        drc.ccmBlend[n].blendParam[0] = work[13];
        drc.ccmBlend[n].blendParam[1] = work[14];
        drc.noLongFrameMaxGain[n] = work[15];
        drc.motionReduceExpoMaxGain[n] = work[16];
        drc.stGainLimitRatio[n] = work[17];
        drc.stGainLimitEndValue[n] = work[18];
    }
    return QX_SUCCESS;
}

// Scenes with an empty table pass as successful, so an error here means that a path did not fit.
int GetSlightDrcCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    int ret = ReadPerScene(config, inner.slightDrc, node, RunGetSlightDrcCfgParams);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Init GetEnhanceConfig Failed\n");
    }
    return ret;
}

// Reads the use_auto_compensation settings of one scene, then its lutROI part. Missing keys and
// lists leave built-in values; a path that does not fit or a failing lutROI read returns an error,
// with the fields handled so far already written.
int RunGetAutoCompParams(XmlConfig* config, StAutoCompCfgParams& comp, const std::string& node, const char* scene)
{
    // Must come before the list reads: ReadWholeList leaves its target alone on failure, so
    // without this loop a missing list would expose whatever the record held earlier.
    for (int i = 0; i < 15; i++) {
        comp.lvList[i] = kDefLvList[i];
        comp.alphaYV[i] = kDefAlphaYV[i];
        comp.lvTargetList[i] = kDefLvTargetList[i];
        comp.gainLimitList[i] = kDefGainLimitList[i];
    }

    char path[kPathSize];
    const struct {
        const char* key;
        int32_t* dst;
        int32_t def;
    } flags[] = {
        {"param_use", &comp.paramUse, 0},
        {"niter", &comp.niter, 20},
        {"use_roi", &comp.useRoi, 1},
        {"newFaceAE", &comp.newFaceAE, 0},
    };
    // Each row carries its own built-in value, so an absent niter gives 20 and an absent use_roi
    // gives 1, while the other two give 0.
    for (const auto& f : flags) {
        if (!FormatCompPath(path, node, scene, f.key)) {
            QX_LOGE("sprintf_s error!");
            return QX_ERR_SECUREC;
        }
        *f.dst = config->GetInteger(path, f.def);
    }
    if (!FormatCompPath(path, node, scene, "param_gainMin")) {
        QX_LOGE("sprintf_s error!");
        return QX_ERR_SECUREC;
    }
    comp.gainMin = config->GetFloat(path, 0.5f);

    if (!FormatCompPath(path, node, scene, "param_limit_expo")) {
        QX_LOGE("sprintf_s error!");
        return QX_ERR_SECUREC;
    }
    int32_t limitExpo[2] = {3200, 16};
    if (config->GetVectorInt(path, limitExpo, 2) == 0) {
        QX_LOGW("set default limitExpoParam ! \n");
    }
    // The XML order is reversed in the record. The built-in pair 3200, 16 is stored as
    // limitExpo[0] = 16 and limitExpo[1] = 3200.
    comp.limitExpo[0] = limitExpo[1];
    comp.limitExpo[1] = limitExpo[0];

    if (!FormatCompPath(path, node, scene, "param_lvl")) {
        QX_LOGE("sprintf_s error!");
        return QX_ERR_SECUREC;
    }
    // Each of the four lists falls back on its own. A scene may supply param_lvl alone and keep
    // the built-in alphas, targets and gain limits, so entries at the same index can come from
    // different sources.
    if (!ReadWholeList(config, path, comp.lvList)) {
        QX_LOGW("set default lvList ! \n");
    }
    if (!FormatCompPath(path, node, scene, "alpha_YV")) {
        QX_LOGE("sprintf_s error!");
        return QX_ERR_SECUREC;
    }
    if (!ReadWholeList(config, path, comp.alphaYV)) {
        QX_LOGW("set default alphaYVList ! \n");
    }
    if (!FormatCompPath(path, node, scene, "param_tag")) {
        QX_LOGE("sprintf_s error!");
        return QX_ERR_SECUREC;
    }
    if (!ReadWholeList(config, path, comp.lvTargetList)) {
        QX_LOGW("set default lvTargetList ! \n");
    }
    if (!FormatCompPath(path, node, scene, "param_gainlimit")) {
        QX_LOGE("sprintf_s error!");
        return QX_ERR_SECUREC;
    }
    if (!ReadWholeList(config, path, comp.gainLimitList)) {
        QX_LOGV("set default gainLimitList ! \n");
    }

    // Unlike the lists above, a failure here is passed on and makes the whole scene fail.
    int ret = RunGetLutROIParams(config, comp.lutROI, node, scene);
    if (ret != QX_SUCCESS) {
        QX_LOGE("RunGetLutROIParams Failed\n");
        return ret;
    }
    return QX_SUCCESS;
}

int GetAutoCompParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    int ret = ReadPerScene(config, inner.autoComp, node, RunGetAutoCompParams);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Init GetAutoCompParams Failed\n");
    }
    return ret;
}

// Cannot fail: the built-in values are stored first, and both an overlong path and a missing list
// return QX_SUCCESS with them in place. GetTone2DetailConfig relies on this when it ignores the
// result.
int RunGetOverExpoProtectConfig(XmlConfig* config, StOverExposureProtectParam& oep, const std::string& node,
                                const char* scene)
{
    oep.isOpen = 0;
    oep.smoothThres = 0.0f;
    oep.threshold = 0.9995f;
    char path[kPathSize];
    if (!FormatScenePath(path, "/Config/%s/%s/overExposureProtect", node, scene)) {
        QX_LOGE("RunGetOverExpoProtectConfig xml error, use default paramters!");
        return QX_SUCCESS;
    }
    float work[3] = {0.0f, 0.0f, 0.9995f};
    // The list order is switch, smoothing threshold, threshold. The record is changed only after a
    // successful read, so a failed one leaves 0, 0 and 0.9995.
    if (config->GetVectorFloat(path, work, 3) != 0) {
        oep.isOpen = TruncToInt(work[0]);
        oep.smoothThres = work[1];
        oep.threshold = work[2];
    } else {
        QX_LOGW("GetVectorFloat RunGetOverExpoProtectConfig fail, use default paramters ! \n");
    }
    return QX_SUCCESS;
}

int GetOverExpoProtectConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    return ReadPerScene(config, inner.overExposureProtect, node, RunGetOverExpoProtectConfig);
}

// The built-in value -20 appears twice, once for a path that does not fit and once for a missing
// key. Both must be changed together to keep the two cases alike.
int RunGetBypassHdrAelvConfig(XmlConfig* config, int32_t& aelv, const std::string& node, const char* scene)
{
    aelv = -20;
    char path[kPathSize];
    if (!FormatScenePath(path, "/Config/%s/%s/under_exposure_bypassHdr_aelv", node, scene)) {
        QX_LOGE("RunGetBypassHdrAelvConfig xml error, use default paramters!");
        return QX_SUCCESS;
    }
    aelv = config->GetInteger(path, -20);
    return QX_SUCCESS;
}

int GetBypassHdrAelvConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    return ReadPerScene(config, inner.underExposureBypassHdrAelv, node, RunGetBypassHdrAelvConfig);
}

// The nine built-in values go into the record first, then the list is read straight into it with
// no work array between. Neither a path that does not fit nor a missing list is reported as an
// error.
int RunGetCcmBlendMatrixConfig(XmlConfig* config, StCcmBlendMatrix& matrix, const std::string& node,
                               const char* scene)
{
    for (int i = 0; i < 9; i++) {
        matrix.ccmBlendDesatMatrix[i] = kDefCcmBlend[i];
    }
    char path[kPathSize];
    if (!FormatScenePath(path, "/Config/%s/%s/ccm_blend_desatMatrix", node, scene)) {
        QX_LOGE("RunGetCcmBlendMatrixConfig xml error, use default paramters!");
        return QX_SUCCESS;
    }
    if (config->GetVectorFloat(path, matrix.ccmBlendDesatMatrix, 9) == 0) {
        QX_LOGV("read %s failed, use default value", path);
    }
    return QX_SUCCESS;
}

int GetCcmBlendMatrixConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    return ReadPerScene(config, inner.ccmBlendDesatMatrix, node, RunGetCcmBlendMatrixConfig);
}

int RunGetRgb2yuvToneConfig(XmlConfig* config, Rgb2yToneParam& rgb2y, const std::string& node, const char* scene)
{
    static constexpr float kDef[4] = {0.3f, 0.6f, 0.1f, 0.0f};
    float work[4] = {kDef[0], kDef[1], kDef[2], kDef[3]};
    // Zeroed so that the log line in the fallback branch has a terminated string to print even
    // when formatting the path failed.
    char path[kPathSize] = {0};
    // The order of the two conditions matters: the read happens only when the path has been built.
    // Either failure leads to the same fallback.
    if (FormatScenePath(path, "/Config/%s/%s/rgb2yuv_param", node, scene) &&
        config->GetVectorFloat(path, work, 4) != 0) {
        // Each weight is limited to the range 0 to 1 separately and the sum is not rescaled. A
        // list of 1.2, -0.1, 0.1, 0 is stored as 1, 0, 0.1, 0.
        for (float& v : work) {
            if (v < 0.0f) {
                v = 0.0f;
            } else if (v >= 1.0f) {
                v = 1.0f;
            }
        }
    } else {
        QX_LOGV("read %s failed, use default value", path);
        // Sets the work array back to the built-in values, so the result does not depend on what a
        // failed read may have left in it.
        for (int i = 0; i < 4; i++) {
            work[i] = kDef[i];
        }
    }
    rgb2y.rp = work[0];
    rgb2y.gp = work[1];
    rgb2y.bp = work[2];
    rgb2y.vp = work[3];
    return QX_SUCCESS;
}

int GetRgb2yuvToneConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    return ReadPerScene(config, inner.rgb2yToneParam, node, RunGetRgb2yuvToneConfig);
}

// Fills a numbered table in the manner of the slight DRC reader, with the same need for numbers
// without gaps. Its paths are std::strings, so a long node name is no error here; the one failure
// is a refused memcpy_s.
int RunGetEyeRelightCfgParams(XmlConfig* config, StEyeRelightCfgParams& eye, const std::string& node,
                              const char* scene)
{
    const std::string base = ScenePath(node, scene) + "/eyeRelight";
    eye.eyeRelightEnable = config->GetInteger((base + "/enable").c_str(), 0);
    eye.eyeRelightNum = 0;
    float work[19] = {0.0f};
    for (int n = 0; n < QX_TONE2_TABLE_ENTRIES; n++) {
        const std::string path = base + "/param" + std::to_string(n);
        if (config->GetVectorFloat(path.c_str(), work, 19) == 0) {
            QX_LOGV("read %s failed, use default value", path.c_str());
            break;
        }
        eye.lightLev[n] = TruncToInt(work[0]);
        // The first of the 19 values is the light level and the rest form the parameter block.
        // Starting at work[1] leaves 18 values, so QX_TONE2_EYE_RELIGHT_VALUES must not exceed 18
        // or the copy would read past the work array.
        if (memcpy_s(eye.eyeRelightParam[n], sizeof(eye.eyeRelightParam[n]), &work[1],
                     sizeof(float) * QX_TONE2_EYE_RELIGHT_VALUES) != 0) {
            QX_LOGW("GetEyeRelightCfgParams memcpy_s error! \n");
            return QX_ERR_SECUREC;
        }
        // Counted only after the copy succeeded, so eyeRelightNum covers complete entries alone.
        eye.eyeRelightNum++;
    }
    return QX_SUCCESS;
}

int GetEyeRelightCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    int ret = ReadPerScene(config, inner.eyeRelight, node, RunGetEyeRelightCfgParams);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Init eyeRelightCfgParams Failed\n");
    }
    return ret;
}

// Has no failing path: the pairs have built-in values, and the table simply ends at the first
// absent number, possibly with skinFusionNum at 0.
int RunGetSkinFusionCfgParams(XmlConfig* config, StSkinFusionCfgParams& skin, const std::string& node,
                              const char* scene)
{
    const std::string base = ScenePath(node, scene) + "/fusionNet1RgbSkin";
    skin.skinFusionEnable = config->GetInteger((base + "/enable").c_str(), 0);
    // Both pairs are read through work arrays holding their built-in values, 0 and 220 here and -1
    // and 0 for fusionDecay, and are stored whether or not the read succeeded.
    int32_t lite[2] = {0, 220};
    if (config->GetVectorInt((base + "/liteBypass").c_str(), lite, 2) == 0) {
        QX_LOGW("set default liteBypass params.");
    }
    skin.liteBypass[0] = lite[0];
    skin.liteBypass[1] = lite[1];
    int32_t decay[2] = {-1, 0};
    if (config->GetVectorInt((base + "/fusionDecay").c_str(), decay, 2) == 0) {
        QX_LOGW("set default fusionDecay params!");
    }
    skin.fusionDecay[0] = decay[0];
    skin.fusionDecay[1] = decay[1];
    skin.skinFusionNum = 0;
    float work[4] = {0.0f};
    for (int n = 0; n < QX_TONE2_TABLE_ENTRIES; n++) {
        const std::string path = base + "/param" + std::to_string(n);
        if (config->GetVectorFloat(path.c_str(), work, 4) == 0) {
            QX_LOGV("read %s failed, use default value.", path.c_str());
            break;
        }
        skin.skinSatThres[n] = TruncToInt(work[0]);
        skin.skinSatTarget[n] = work[1];
        skin.skinRatioLimit[n] = work[2];
        skin.skinFusionNum++;
    }
    return QX_SUCCESS;
}

int GetSkinFusionCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    return ReadPerScene(config, inner.skinFusion, node, RunGetSkinFusionCfgParams);
}

// Leaves a complete gain table in each case: as read, completed with the neutral gain, or entirely
// neutral when the XML has none. Only a failed copy while writing the neutral table returns an
// error.
int RunGetVignettingCfgParams(XmlConfig* config, StVignettingCfgParams& vig, const std::string& node,
                              const char* scene)
{
    const std::string base = ScenePath(node, scene) + "/vignetting";
    vig.enable = config->GetInteger((base + "/enable").c_str(), 0);
    vig.blendRatio = config->GetFloat((base + "/blend_ratio").c_str(), 1.0f);
    const std::string path = base + "/param";
    int len = 0;
    // The length is asked for separately because it decides where the neutral values begin. The
    // read itself is limited to QX_TONE2_VIGNETTING_PARAM_NUM, so a longer text cannot overrun the
    // table.
    if (config->GetVectorLength(path.c_str(), len) != 0 && len > 0) {
        config->GetVectorInt(path.c_str(), vig.param, QX_TONE2_VIGNETTING_PARAM_NUM);
        if (len < QX_TONE2_VIGNETTING_PARAM_NUM) {
            /* A short table is completed with the neutral gain, not left dark. */
            QX_LOGW("%s holds %d values, entries %d to %d set to %d", path.c_str(), len, len,
                    QX_TONE2_VIGNETTING_PARAM_NUM - 1, QX_TONE2_VIGNETTING_NEUTRAL);
            // With 10 values in the text, entries 0 to 9 come from the XML and everything from
            // entry 10 on becomes neutral. For a text of full length or more the loop is not
            // reached.
            for (int i = len; i < QX_TONE2_VIGNETTING_PARAM_NUM; i++) {
                vig.param[i] = QX_TONE2_VIGNETTING_NEUTRAL;
            }
        }
        return QX_SUCCESS;
    }
    QX_LOGV("read %s failed, use default value", path.c_str());
    static const int32_t kNeutral[8] = {
        QX_TONE2_VIGNETTING_NEUTRAL, QX_TONE2_VIGNETTING_NEUTRAL, QX_TONE2_VIGNETTING_NEUTRAL,
        QX_TONE2_VIGNETTING_NEUTRAL, QX_TONE2_VIGNETTING_NEUTRAL, QX_TONE2_VIGNETTING_NEUTRAL,
        QX_TONE2_VIGNETTING_NEUTRAL, QX_TONE2_VIGNETTING_NEUTRAL,
    };
    // Writes the neutral gain in blocks of eight, passing the room that is left as the destination
    // size. The table length must be a multiple of 8: otherwise the last block would be larger
    // than the remaining room and memcpy_s would refuse it, giving QX_ERR_SECUREC.
    for (int i = 0; i < QX_TONE2_VIGNETTING_PARAM_NUM; i += 8) {
        if (memcpy_s(&vig.param[i], sizeof(int32_t) * (QX_TONE2_VIGNETTING_PARAM_NUM - i), kNeutral,
                     sizeof(kNeutral)) != 0) {
            QX_LOGE("memset_s is failed.");
            return QX_ERR_SECUREC;
        }
    }
    return QX_SUCCESS;
}

int GetVignettingCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    int ret = ReadPerScene(config, inner.vignetting, node, RunGetVignettingCfgParams);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Init vignettingCfgParams Failed\n");
    }
    return ret;
}

namespace {

// Reads one integer per scene into an array indexed by scene. The key must begin with a slash, as
// it is appended directly to the scene path. An absent key gives 0, so a missing flag cannot be
// told from one written as 0.
void ReadSceneFlag(XmlConfig* config, int32_t (&dst)[QX_TONE2_SCENE_NUM], const std::string& node, const char* key)
{
    for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
        dst[s] = config->GetInteger((ScenePath(node, kTone2InnerSceneNames[s]) + key).c_str(), 0);
    }
}

}  // namespace

// This reader and the flag readers after it differ only in the key and the target array. They
// return QX_SUCCESS in every case, which is why GetTone2DetailConfig does not look at their
// results.
int GetToneDimConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    ReadSceneFlag(config, inner.toneDim, node, "/tone_dim");
    return QX_SUCCESS;
}

int GetUseYuvNet2Config(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    ReadSceneFlag(config, inner.useYuvNet2, node, "/use_yuv_net2");
    return QX_SUCCESS;
}

int GetUseYProtSunsetConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    ReadSceneFlag(config, inner.useYProtSunset, node, "/use_yProtSunset");
    return QX_SUCCESS;
}

int GetMacroBypassHdrConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    ReadSceneFlag(config, inner.macroBypassHdr, node, "/macro_bypassHdr");
    return QX_SUCCESS;
}

int GetUseNewPipeConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    ReadSceneFlag(config, inner.useNewPipe, node, "/use_new_pipe");
    return QX_SUCCESS;
}

int GetUse3dLutConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    ReadSceneFlag(config, inner.use3dLut, node, "/use_3dlut");
    return QX_SUCCESS;
}

int GetNet1UseBfCcmConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    ReadSceneFlag(config, inner.net1UseBfCcm, node, "/net1_use_bf_ccm");
    return QX_SUCCESS;
}

// Entry point for an inner file, with node as the element below "/Config" that holds its scenes.
// It returns the first error, and groups further down are then not read, so inner is complete only
// on QX_SUCCESS.
int GetTone2DetailConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node)
{
    // The result is dropped because this reader returns nothing but QX_SUCCESS. The same holds for
    // the other unchecked calls below; if one of them gains an error return, a check has to be
    // added here too.
    GetTone2CommonCfgParams(config, inner.commonCfg, node);
    int ret = GetExifCfgParams(config, inner, node);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Init GetExifCfgParams Failed\n");
        return ret;
    }
    // The step most easily failed by an incomplete file, as it needs its list in every scene. When
    // it fails, slight DRC, compensation and all later groups keep their earlier content.
    ret = GetLiteByPassCfgParams(config, inner, node);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Init GetLiteByPassCfgParams Failed\n");
        return ret;
    }
    ret = GetSlightDrcCfgParams(config, inner, node);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Init GetEnhanceConfig Failed\n");
        return ret;
    }
    ret = GetAutoCompParams(config, inner, node);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Init GetAutoCompParams Failed\n");
        return ret;
    }
    // These four groups turn their own problems into built-in values and so cannot stop the load.
    GetOverExpoProtectConfig(config, inner, node);
    GetBypassHdrAelvConfig(config, inner, node);
    GetCcmBlendMatrixConfig(config, inner, node);
    GetRgb2yuvToneConfig(config, inner, node);
    ret = GetEyeRelightCfgParams(config, inner, node);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Init GetEyeRelightCfgParams Failed\n");
        return ret;
    }
    GetSkinFusionCfgParams(config, inner, node);
    ret = GetVignettingCfgParams(config, inner, node);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Init GetVignettingCfgParams Failed\n");
        return ret;
    }
    GetToneDimConfig(config, inner, node);
    GetUseYuvNet2Config(config, inner, node);
    GetUseYProtSunsetConfig(config, inner, node);
    GetMacroBypassHdrConfig(config, inner, node);
    GetUseNewPipeConfig(config, inner, node);
    GetUse3dLutConfig(config, inner, node);
    GetNet1UseBfCcmConfig(config, inner, node);
    return QX_SUCCESS;
}
