// Prints the library banner and a few formatted conversions.
#include <cstdio>

#include "quilex/bounded/securec.h"

int main()
{
    unsigned short version = 0;
    const char *banner = GetZvOstrumVersion(&version);
    std::printf("%s (version 0x%X)\n", banner, static_cast<unsigned>(version));
    return 0;
}
