/* Fuzz target of the work-size tuning file reader: the input is the file.
 * Every entry the reader accepts is then looked up for a launch of its own
 * dimension count, whose local and rounded global sizes must fit together. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_interface.h"

namespace {

const char* const kTuningFile = "/chip_prod/etc/camera/libcl/quilex_opencl_optimized.conf";

qx_fuzz::MemFile& Input()
{
    static qx_fuzz::MemFile file("tuning");
    return file;
}

/* The instance with its tuning table in view. */
struct TunedOpenCL : QRX::OpenCL {
    using QRX::OpenCL::optimisedLws;
};

[[noreturn]] void Fail(const std::string& kernel, const char* what)
{
    std::fprintf(stderr, "tuning_fuzz: entry \"%s\": %s\n", kernel.c_str(), what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qx_fuzz::LinkDevicePath(kTuningFile, Input().Path());
    qx_fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input().Write(data, size);
    TunedOpenCL cl;
    (void)ReadOptimizedLocalWorkSz(kTuningFile, &cl);
    for (const auto& entry : cl.optimisedLws) {
        const std::string& kernel = entry.first;
        const size_t dims = entry.second.size();
        if (dims < 1 || dims > 3 || kernel.find(',') != std::string::npos) {
            Fail(kernel, "the table holds an entry the file format does not allow");
        }
        QRX::OpenCL::WorkGroup wg;
        wg.workDim = dims;
        wg.globalSize = new size_t[dims];
        wg.localSize = new size_t[dims];
        for (size_t i = 0; i < dims; ++i) {
            wg.globalSize[i] = 1 + (size + 31 * i) % 4096;
        }
        size_t local[3] = {0, 0, 0};
        size_t global[3] = {0, 0, 0};
        if (!cl.GetLocalWorkSizeFromMap(kernel, wg, local, global)) {
            continue;
        }
        for (size_t i = 0; i < dims; ++i) {
            if (local[i] == 0 || global[i] % local[i] != 0 || global[i] < wg.globalSize[i]) {
                Fail(kernel, "local and global sizes do not fit together");
            }
        }
    }
    return 0;
}
