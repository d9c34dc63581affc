/* Fuzz target of the property file of the system-property stand-in: the
 * input gives a value buffer length, a key and the file. The query must
 * report the file's answer in the stand-in's convention, within the given
 * length; the library's debug switch reads the same file through its
 * 16-byte buffer. */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "quilex/runtime/test.h"

extern "C" int GetProperty(const char* key, char* value, unsigned int valueLen, const char* defValue);

namespace {

qx_fuzz::MemFile& Input()
{
    static qx_fuzz::MemFile file("properties");
    return file;
}

[[noreturn]] void Fail(const char* what, const std::string& key, int result)
{
    std::fprintf(stderr, "properties_fuzz: %s (key \"%s\", result %d)\n", what, key.c_str(), result);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QUILEX_PROPERTY_FILE", Input().Path().c_str(), 1);
    qx_fuzz::LinkDevicePath("/vendor/lib64/libips_utils.so", QX_FUZZ_PROPERTY_LIBRARY);
    qx_fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const unsigned valueLen = in.ConsumeIntegralInRange<unsigned>(0, 40);
    const std::string rawKey = in.ConsumeRandomLengthString(48);
    const std::string key = rawKey.substr(0, std::strlen(rawKey.c_str()));
    const std::string file = in.ConsumeRemainingBytesAsString();
    Input().Write(file.data(), file.size());

    std::vector<char> value(valueLen + 1, '\x7f');
    const int r = GetProperty(key.c_str(), value.data(), valueLen, "dflt");
    if (valueLen == 0) {
        if (r != -2 || value[0] != '\x7f') {
            Fail("a zero length is refused untouched", key, r);
        }
    } else {
        /* A value may hold zero bytes of the file: the result counts them. */
        if (r == -1) {
            if (std::strncmp(value.data(), "dflt", valueLen - 1) != 0 || std::strlen(value.data()) >= valueLen) {
                Fail("the default is copied within the length", key, r);
            }
        } else if (r < 0 || static_cast<unsigned>(r) >= valueLen || value[r] != '\0') {
            Fail("the value is terminated within the length", key, r);
        }
        if (value[valueLen] != '\x7f') {
            Fail("write past the value buffer", key, r);
        }
    }

    int flag = -1;
    if (GetDebugFlag(&flag, key.c_str()) != 0 || (flag != 0 && flag != 1)) {
        Fail("debug switch", key, flag);
    }
    return 0;
}
