// Prints the library banner and a few formatted conversions made with the
// bounded printf and scanf families.
#include <cstdio>

#include "quilex/bounded/securec.h"

int main()
{
    unsigned short version = 0;
    // The call gets the address of `version` to fill, and the next line prints both results.
    const char *banner = GetZvOstrumVersion(&version);
    std::printf("%s (version 0x%X)\n", banner, static_cast<unsigned>(version));

    char line[128];
    if (sprintf_s(line, sizeof(line), "[%5d] [%-6s] [%#x] [%08.3f] [%p]", 42, "tone", 255, 3.14159,
                  static_cast<void *>(nullptr)) < 0) {
        return 1;
    }
    std::printf("sprintf_s: %s\n", line);

    char cut[8];
    // The text has 12 characters, more than the limit of 5 and more than the 8-byte buffer holds,
    // so this call and the next both show a text that does not fit.
    int rc = snprintf_s(cut, sizeof(cut), 5, "%s", "capture-0001");
    std::printf("snprintf_s (limit 5): %d \"%s\"\n", rc, cut);
    rc = snprintf_truncated_s(cut, sizeof(cut), "%s", "capture-0001");
    std::printf("snprintf_truncated_s: %d \"%s\"\n", rc, cut);

    wchar_t wide[32];
    rc = swprintf_s(wide, 32, L"%ls=%d", L"gain", 1023);
    char back[64];
    if (rc >= 0 && sprintf_s(back, sizeof(back), "%ls", wide) >= 0) {
        std::printf("swprintf_s: %d \"%s\"\n", rc, back);
    }

    int width = 0;
    int height = 0;
    char name[16];
    // The size after `name` bounds the "%s" field; the cast matters because a variadic call does
    // not convert a size_t. "%s" stops at the blank, so the fields are "frame", 4032 and 3024.
    rc = sscanf_s("frame 4032x3024 raw", "%s %dx%d", name, static_cast<unsigned>(sizeof(name)), &width, &height);
    std::printf("sscanf_s: %d fields \"%s\" %d x %d\n", rc, name, width, height);
    return 0;
}
