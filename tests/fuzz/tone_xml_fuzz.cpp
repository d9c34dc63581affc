/* Fuzz targets of the tone configuration readers: the input is the XML file.
 * Built three times: TONE_XML_MAIN reads it as the main file, TONE_XML_INNER
 * as an inner file (node "Tone"), TONE_XML_LUT as the face-ROI tables of
 * one scene (node "Tone", the scene named by the input's first element
 * below Config/Tone, else "Portrait"), each into a zeroed destination. */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_util.h"
#include "quilex/engine/tone_cfg.h"
#include "quilex/engine/tone_xml.h"
#include "quilex/runtime/xml_config.h"

namespace {

const char* const kFuzzXml = "/fuzz/tone.xml";

qx_fuzz::MemFile& Input()
{
    static qx_fuzz::MemFile file("tone_xml");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qx_fuzz::LinkDevicePath(kFuzzXml, Input().Path());
    qx_fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input().Write(data, size);
    XmlConfig config;
    if (!config.LoadConfig(kFuzzXml)) {
        return 0;
    }
    std::unique_ptr<StTone2CfgParams> cfg(new StTone2CfgParams());
    std::memset(cfg.get(), 0, sizeof(*cfg));
#if defined(TONE_XML_MAIN)
    (void)GetTone2Config(&config, cfg.get());
#elif defined(TONE_XML_INNER)
    (void)GetTone2DetailConfig(&config, cfg->activeInner, "Tone");
#elif defined(TONE_XML_LUT)
    std::string scene = "Portrait";
    if (tinyxml2::XMLElement* tone = config.SearchNode("/Config/Tone")) {
        if (tinyxml2::XMLElement* first = tone->FirstChildElement()) {
            scene = first->Value();
        }
    }
    LutROI lut;
    std::memset(&lut, 0, sizeof(lut));
    (void)RunGetLutROIParams(&config, lut, "Tone", scene);
#else
#error "define TONE_XML_MAIN, TONE_XML_INNER or TONE_XML_LUT"
#endif
    return 0;
}
