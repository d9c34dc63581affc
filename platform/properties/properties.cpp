/* The platform's property query. GetProperty(key, value, valueLen, default)
 * copies the value of `key` (or the default when the key is missing) into
 * `value`, cut to valueLen - 1 characters and always terminated. Result: the
 * length of the value copied when the key was found, -1 when it is missing
 * (the default is copied then), -2 on bad arguments. The property file is
 * read again on every query. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string PropertyFile()
{
    const char* file = std::getenv("QUILEX_PROPERTY_FILE");
    if (file != nullptr && file[0] != '\0') {
        return file;
    }
    const char* root = std::getenv("QUILEX_SYSROOT");
    std::string r = root != nullptr ? root : "";
    while (!r.empty() && r.back() == '/') {
        r.pop_back();
    }
    return r + "/vendor/etc/ips_properties.conf";
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool Lookup(const char* key, std::string& value)
{
    std::ifstream in(PropertyFile());
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') {
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        if (Trim(t.substr(0, eq)) == key) {
            value = Trim(t.substr(eq + 1));
            found = true;  // the last line of a key wins
        }
    }
    return found;
}

int CopyOut(const std::string& text, char* value, unsigned int valueLen)
{
    size_t n = text.size();
    if (n > valueLen - 1) {
        n = valueLen - 1;
    }
    std::memcpy(value, text.data(), n);
    value[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

extern "C" int GetProperty(const char* key, char* value, unsigned int valueLen, const char* defValue)
{
    if (key == nullptr || value == nullptr || valueLen == 0) {
        return -2;
    }
    std::string found;
    if (Lookup(key, found)) {
        return CopyOut(found, value, valueLen);
    }
    CopyOut(defValue != nullptr ? defValue : "", value, valueLen);
    return -1;
}
