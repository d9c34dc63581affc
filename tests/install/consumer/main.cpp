// An integrator's program: it brings the engine up from the device paths of
// the tree it runs in (QUILEX_SYSROOT), the way a camera service does, reads
// the common configuration, reaches the C++ surface and shuts the engine
// down. Prints "quilex consumer: ok" and exits with 0 when every step worked.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quilex/quilex_api.h"
#include "quilex/runtime/opencl_loader.h"

namespace {

void* Alloc(uint32_t size, const char*, zva_mem_attr_t*)
{
    return std::malloc(size);
}

void Free(void* addr, const char*, void*)
{
    std::free(addr);
}

zva_ibuf* NoDescriptor(const void*)
{
    return nullptr;
}

bool Check(const char* step, int status)
{
    std::printf("%s: %d\n", step, status);
    return status == 0;
}

}  // namespace

int main()
{
    zva_algo_mem_allocator_t allocator{Alloc, Free, NoDescriptor, nullptr};
    QxInitPara para{};
    std::strcpy(para.xmlPath, "/chip_prod/etc/camera/quilex/");
    std::strcpy(para.clProgramDir, "/chip_prod/etc/camera/libcl/");
    para.memAllocator = &allocator;

    ToneEngineContext* engine = nullptr;
    if (!Check("QX_Init", QX_Init(&engine, &para))) {
        return 1;
    }
    StTone2Param shot{};
    const bool common = Check("QX_Tone2GetCommonCfg", QX_Tone2GetCommonCfg(&engine, &shot));
    /* A class of the C++ surface, whose layout depends on the build target
     * the package states. */
    QRX::OpenCLLoader loader;
    const bool loaded = loader.Load();
    std::printf("OpenCLLoader: %s, %llu entry points, vendor \"%s\"\n", loaded ? "loaded" : "not loaded",
                static_cast<unsigned long long>(loader.resolvedCount), loader.GetVendorName().c_str());
    loader.Unload();
    const bool down = Check("QX_Uninit", QX_Uninit(&engine));
    if (!common || !loaded || !down) {
        return 1;
    }
    std::printf("quilex consumer: ok\n");
    return 0;
}
