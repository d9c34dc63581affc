/* Compiles an OpenCL C source file with the library's program builder and
 * writes the device binary that the library loads as its program file. */
#include <cstdio>
#include <string>

#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_loader.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source.cl> <binary>\n", argv[0]);
        return 2;
    }
    const std::string source = argv[1];
    const std::string binary = argv[2];
    QRX::OpenCL cl;
    if (!cl.Init(new QRX::OpenCLLoader(), false)) {
        std::fprintf(stderr, "%s: no OpenCL device could be set up\n", argv[0]);
        return 1;
    }
    if (!cl.BuildSource(source)) {
        std::fprintf(stderr, "%s: %s does not build\n", argv[0], source.c_str());
        return 1;
    }
    if (!cl.SaveBinary(source, binary)) {
        std::fprintf(stderr, "%s: %s could not be written\n", argv[0], binary.c_str());
        return 1;
    }
    return 0;
}
