/* Loads the three tone XML files of the configuration directory. */
#include <string>

#include "quilex/bounded/securec.h"
#include "quilex/engine/tone_xml.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/xml_config.h"
#include "quilex/status.h"

namespace {

/* A device path: the accessor maps it under the sysroot on a host build. */
std::string XmlFilePath(const char* dir, const char* name)
{
    // Joins without adding a separator, so dir must already end in a slash.
    return std::string(dir) + name;
}

}  // namespace

int GetXmlPart4(XmlConfig* config, StTone2CfgParams* cfg)
{
    int ret = GetTone2Config(config, cfg);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Parse tone2 parameter is failed!\n");
    }
    return ret;
}

// Fills two parameter sets: activeInner from the bayer file, and quadraInner from a copy of that
// result with the quadra file parsed over it. The bayer file is mandatory, the quadra file
// optional.
int GetTone2InnerConfig(const char* dir, StTone2CfgParams* cfg)
{
    QX_LOGV("%s() IN!", __FUNCTION__);
    int ret = QX_SUCCESS;
    XmlConfig bayer;
    XmlConfig quadra;
    bool copied = false;
    if (!bayer.LoadConfig(XmlFilePath(dir, QX_TONE2_INNER_BAYER_XML).c_str())) {
        QX_LOGE("LoadConfig %s failed!", QX_TONE2_INNER_BAYER_XML);
        ret = QX_ERR_XML;
    } else {
        int r = GetTone2DetailConfig(&bayer, cfg->activeInner, "Tone");
        if (r < 0) {
            QX_LOGE("Parse InnerConfig main parameter failed!\n");
            ret = r;
        } else {
            // The copy must come before the quadra parse, or it would overwrite the quadra values.
            // It also gives quadraInner usable contents when the quadra file cannot be loaded.
            if (memcpy_s(&cfg->quadraInner, sizeof(cfg->quadraInner), &cfg->activeInner,
                         sizeof(StTone2InnerCfgParams)) != 0) {
                QX_LOGE("memcpy_s error!");
                ret = QX_ERR_SECUREC;
            } else {
                copied = true;
            }
            // A quadra file that fails to load only logs a warning and leaves ret unchanged.
            if (!quadra.LoadConfig(XmlFilePath(dir, QX_TONE2_INNER_QUADRA_XML).c_str())) {
                QX_LOGW("LoadConfig %s failed!", QX_TONE2_INNER_QUADRA_XML);
            } else {
                r = GetTone2DetailConfig(&quadra, cfg->quadraInner, "Tone");
                // A quadra file that loads but fails to parse is an error, reported as QX_ERR_XML
                // whatever r was. If the copy had failed, ret keeps QX_ERR_SECUREC instead.
                if (copied && r < 0) {
                    QX_LOGE("Parse InnerConfig quad failed!\n");
                    ret = QX_ERR_XML;
                }
            }
        }
    }
    if (ret >= 0) {
        return QX_SUCCESS;
    }
    QX_LOGE("Parse GetTone2InnerConfig failed!\n");
    return ret;
}


// The main file must parse before the inner files are tried. On failure cfg may be partly filled,
// so callers should discard it, as QX_Init does by deleting its context.
int QuilexGetXmlConfig(const char* dir, StTone2CfgParams* cfg)
{
    if (dir == nullptr || cfg == nullptr) {
        QX_LOGE("config directory %p or destination %p is null", static_cast<const void*>(dir),
                static_cast<void*>(cfg));
        return QX_ERR_PARAM;
    }
    {
        // The enclosing block destroys the main document before the inner files are loaded.
        XmlConfig mainConfig;
        if (!mainConfig.LoadConfig(XmlFilePath(dir, QX_TONE2_MAIN_XML).c_str())) {
            QX_LOGE("mcXmlConfig.LoadConfig for quilex2 failed!");
            return QX_ERR_XML;
        }
        int ret = GetXmlPart4(&mainConfig, cfg);
        if (ret < 0) {
            QX_LOGE("Parse GetXmlPart4 parameter is failed!\n");
            return ret;
        }
    }
    return GetTone2InnerConfig(dir, cfg);
}
