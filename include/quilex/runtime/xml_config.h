#ifndef QUILEX_RUNTIME_XML_CONFIG_H
#define QUILEX_RUNTIME_XML_CONFIG_H
/* Typed, defaulted reads from one XML file by element paths such as
 * "/Config/Tone/common/gamma": the first segment names the root element.
 * Only element names and texts are used. Nothing is logged: a missing file
 * or element shows as false, null, 0 or the default. Pointers handed out
 * point into the document and live until the accessor is destroyed or loads
 * another file. The file path is a device path (mapped under the sysroot on
 * a host build). */
#include <tinyxml2.h>

class XmlConfig {
public:
    XmlConfig();
    ~XmlConfig();
    XmlConfig(const XmlConfig&) = delete;
    XmlConfig& operator=(const XmlConfig&) = delete;

    bool LoadConfig(const char* path);
    tinyxml2::XMLElement* SearchNode(const char* path);
    int GetInteger(const char* path, int defaultValue);
    float GetFloat(const char* path, float defaultValue);
    const char* GetString(const char* path, const char* defaultValue);
    int GetVectorInt(const char* path, int* values, int count);
    int GetVectorBool(const char* path, int* values, int count);
    int GetVectorFloat(const char* path, float* values, int count);
    int GetVectorLength(const char* path, int& length);

private:
    static constexpr int kPathSize = 256;
    tinyxml2::XMLDocument doc_;
    tinyxml2::XMLElement* root_;
    char path_[kPathSize];
};

#endif
