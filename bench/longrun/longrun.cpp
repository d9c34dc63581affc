/* longrun [cycles] [first]: two long runs in one process, each reporting what
 * the process holds after cycle `first` (default 10) and after the last of
 * `cycles` (default 200): resident memory, heap in use, open descriptors, threads,
 * camera-host buffers and pools, live OpenCL objects (counted by the tests'
 * forwarding OpenCL library, in whose sysroot the program runs) and the NN
 * stand-in's call log and live objects.
 * 1. Engine cycles: QX_Init, a shot on each route (scene 2: network 1;
 *    scene 0: networks 1 and 2), a vignetting frame, QX_Uninit.
 * 2. One engine: after one QX_Init, cycles of the same two shots and frame.
 * Exits 1 when a call fails or a count grew. */
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "nnx/nnx_test.h"
#include "quilex/runtime/memory.h"
#include "runtime/clforward/clforward.h"
#include "support/api_shot.h"
#include "support/temp_sysroot.h"

namespace {

constexpr int kWidth = 448;
constexpr int kHeight = 300;

struct Measure {
    const char* name;
    long long value;
    bool count;  // must not grow (memory sizes are only reported)
};

long long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long long pages = 0;
    long long resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE) / 1024;
}

long long OpenDescriptors()
{
    long long n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) {
            ++n;
        }
        closedir(d);
    }
    return n - 3;  // ".", ".." and the directory's own descriptor
}

/* Mappings of the process, and how many of them map shared memory files. */
long long Mappings(bool sharedOnly)
{
    std::ifstream maps("/proc/self/maps");
    long long n = 0;
    for (std::string line; std::getline(maps, line);) {
        if (!sharedOnly || line.find("memfd:") != std::string::npos) {
            ++n;
        }
    }
    return n;
}

long long Threads()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 8, "Threads:") == 0) {
            return std::atoll(line.c_str() + 8);
        }
    }
    return -1;
}

std::vector<Measure> Snapshot()
{
    CameraHostStats host{};
    CameraHostGetStats(&host);
    long long cl = 0;
    for (const char* kind : {"context", "queue", "program", "kernel", "mem", "event"}) {
        cl += qxfwd_live(kind);
    }
    return {
        {"resident memory (KiB)", ResidentKiB(), false},
        {"heap in use (KiB)", static_cast<long long>(mallinfo2().uordblks / 1024), false},
        {"heap held (KiB)", static_cast<long long>((mallinfo2().arena + mallinfo2().hblkhd) / 1024), false},
        {"memory mappings", Mappings(false), true},
        {"shared-memory mappings", Mappings(true), true},
        {"open descriptors", OpenDescriptors(), true},
        {"threads", Threads(), true},
        {"camera-host buffers", static_cast<long long>(host.liveBuffers), true},
        {"camera-host pools", static_cast<long long>(host.livePools), true},
        {"OpenCL objects", cl, true},
        {"OpenCL memory objects", qxfwd_live("mem"), true},
        {"OpenCL kernels", qxfwd_live("kernel"), true},
        {"NN calls recorded", static_cast<long long>(nnx_test::Calls().size()), true},
        {"NN managers and tensors", nnx_test::LiveManagers() + nnx_test::LiveTensors(), true},
    };
}

/* Two shots and a frame; the status of the first call that failed, else 0. */
int Shots(ToneEngineContext** engine)
{
    int status = QX_SUCCESS;
    for (int scene : {2, 0}) {
        quilex::test::ApiShot shot(kWidth, kHeight, scene);
        status = shot.Ok() ? shot.Prepare(engine) : QX_ERR_ALLOC;
        if (status == QX_SUCCESS) {
            status = QX_Tone2Process(engine, &shot.p);
        }
        if (status != QX_SUCCESS) {
            std::fprintf(stderr, "longrun: shot of scene %d: %d\n", scene, status);
            break;
        }
    }
    if (status == QX_SUCCESS) {
        quilex::test::ApiFrame frame(kWidth, kHeight, 0);
        status = frame.Ok() ? QX_VignettingProcess(engine, &frame.v) : QX_ERR_ALLOC;
        if (status != QX_SUCCESS) {
            std::fprintf(stderr, "longrun: vignetting frame: %d\n", status);
        }
    }
    return status;
}

int Init(ToneEngineContext** engine)
{
    const int status = quilex::test::ApiInit(engine);
    if (status != QX_SUCCESS) {
        std::fprintf(stderr, "longrun: QX_Init: %d\n", status);
    }
    return status;
}

/* One engine cycle. */
int EngineCycle()
{
    ToneEngineContext* engine = nullptr;
    int status = Init(&engine);
    if (status == QX_SUCCESS) {
        status = Shots(&engine);
        (void)QX_Uninit(&engine);
    }
    return status;
}

/* Runs `cycles` cycles, prints the trend every 10 and the table; false when
 * a cycle failed or a count grew. */
template <typename CycleFn>
bool LongRun(const char* title, int cycles, int first, CycleFn cycle)
{
    std::printf("== %s\n", title);
    std::vector<Measure> atFirst;
    for (int c = 1; c <= cycles; ++c) {
        if (cycle() != QX_SUCCESS) {
            std::fprintf(stderr, "longrun: cycle %d failed\n", c);
            return false;
        }
        if (c == first) {
            atFirst = Snapshot();
        }
        if (c % 10 == 0) {
            std::printf("cycle %3d:", c);
            for (const Measure& m : Snapshot()) {
                std::printf(" %lld", m.value);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    const std::vector<Measure> atLast = Snapshot();
    bool grew = false;
    std::printf("%-26s %12s %12s %10s\n", "after cycle", std::to_string(first).c_str(),
                std::to_string(cycles).c_str(), "growth");
    for (size_t i = 0; i < atLast.size(); ++i) {
        const long long growth = atLast[i].value - atFirst[i].value;
        std::printf("%-26s %12lld %12lld %10lld\n", atLast[i].name, atFirst[i].value, atLast[i].value, growth);
        grew = grew || (atLast[i].count && growth > 0);
    }
    std::fflush(stdout);
    return !grew;
}

}  // namespace

int main(int argc, char** argv)
{
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
    const int first = argc > 2 ? std::atoi(argv[2]) : 10;
    if (cycles < 1 || first < 1 || first >= cycles) {
        std::fprintf(stderr, "usage: longrun [cycles > first] [first >= 1]\n");
        return 2;
    }
    quilex::test::UseSysrootWithOpenCL(QX_LONGRUN_SYSROOT, QX_LONGRUN_CLFORWARD);
    SetMemAllocator(CameraHostAllocator());
    bool ok = LongRun("engine cycles: QX_Init, two shots, a frame, QX_Uninit", cycles, first, EngineCycle);
    ToneEngineContext* engine = nullptr;
    if (Init(&engine) != QX_SUCCESS) {
        return 1;
    }
    ok = LongRun("one engine: cycles of two shots and a frame", cycles, first, [&] { return Shots(&engine); }) && ok;
    (void)QX_Uninit(&engine);
    return ok ? 0 : 1;
}
