#ifndef QUILEX_RUNTIME_STRING_EXT_H
#define QUILEX_RUNTIME_STRING_EXT_H
#include <string>

namespace QRX {
class StringExt {
public:
    /* True for an empty part or when the text begins with it. */
    static bool StartsWith(const std::string& text, const std::string& part);
    /* True for an empty part or when the text ends with it. */
    static bool EndsWith(const std::string& text, const std::string& part);
};
}  // namespace QRX
#endif
