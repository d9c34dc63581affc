/* The 12 MP still capture through QX_Tone2Process, the way the camera service
 * drives it, with the sample configuration and models, on the three sample
 * scenes: 0 (networks 1 and 2), 1 (the network-1 finish of the network-2
 * configuration) and 2 (network 1 only).
 *
 * Each library under test runs in a worker process of its own (this program,
 * started with --shot-worker), which loads libquilex.so from a build tree
 * with dlopen, sets QUILEX_SYSROOT to that tree's sysroot (its program file,
 * tuning file and models), makes the 4000 x 3000 half-float RGB shot from the
 * sample photograph (bilinear enlargement, values 0 to 1) and, per request,
 * runs one shot: QX_Tone2GetCommonCfg, QX_Tone2ParamInit and the timed
 * QX_Tone2Process. The library's own stage timings, the "[MORVA_TIME]" lines,
 * are taken from the system-log capture hook; the result is hashed, so a run
 * shows whether two libraries gave the same picture.
 *
 * The library of this build is "new". With QUILEX_SHOT_BASE=<build dir> the
 * library of another build (an older revision, built beside this one) runs as
 * "old" in the same iterations, old and new taking turns, so that both see
 * the same machine load. QUILEX_SHOT_REPS sets the shots per library and
 * scene (default 5); the table reports medians. QUILEX_SHOT_SCENES picks the
 * scenes (default "0,1,2"); with QUILEX_SHOT_DUMP=<dir> each worker writes the
 * 14-bit output of its last shot of scene S to
 * <dir>/<build dir, "/" as "_">_sceneS.u16. QUILEX_SHOT_KERNELS=1 prints the
 * kernel profile lines to standard error (with the OpenCL profiler switch
 * on in the build's sysroot properties, which makes every launch wait).
 *
 * Rows:
 *   BM_CopyBandwidth/threads:T   memcpy of 256 MiB in T slices on T threads;
 *                                GB/s counts bytes read plus bytes written.
 *   BM_Shot/scene:S              the whole QX_Tone2Process call (new), with
 *                                old_ms, speedup = old / new and
 *                                same_picture (1: every shot of both
 *                                libraries gave the same 14-bit output).
 *   BM_ShotStage/scene:S/<label> one stage of the library's own timings:
 *                                new_ms (the row's time), old_ms, speedup,
 *                                MB = bytes the stage must read and write
 *                                (its inputs once, its outputs once), and
 *                                floor_ms = MB / the all-thread copy
 *                                bandwidth of this run, x_floor =
 *                                new_ms / floor_ms: the stage's distance from
 *                                its memory floor. */
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "hilog/log_capture.h"
#include "quilex/quilex_api.h"

extern char** environ;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr double kPixels = static_cast<double>(kWidth) * kHeight;

/* ------------------------------------------------------------------------
 * Worker side: one library, one engine, shots on request.
 * ---------------------------------------------------------------------- */

struct Api {
    decltype(&QX_Init) init = nullptr;
    decltype(&QX_Tone2GetCommonCfg) commonCfg = nullptr;
    decltype(&QX_Tone2ParamInit) paramInit = nullptr;
    decltype(&QX_Tone2Process) process = nullptr;
    decltype(&QX_Uninit) uninit = nullptr;
};

bool LoadApi(const std::string& path, Api& api)
{
    /* Global: the platform stand-ins look up OpenCL entry points in the
     * global scope, as in a program linked with the library. */
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "shot worker: %s\n", dlerror());
        return false;
    }
    api.init = reinterpret_cast<decltype(&QX_Init)>(dlsym(lib, "QX_Init"));
    api.commonCfg = reinterpret_cast<decltype(&QX_Tone2GetCommonCfg)>(dlsym(lib, "QX_Tone2GetCommonCfg"));
    api.paramInit = reinterpret_cast<decltype(&QX_Tone2ParamInit)>(dlsym(lib, "QX_Tone2ParamInit"));
    api.process = reinterpret_cast<decltype(&QX_Tone2Process)>(dlsym(lib, "QX_Tone2Process"));
    api.uninit = reinterpret_cast<decltype(&QX_Uninit)>(dlsym(lib, "QX_Uninit"));
    return api.init != nullptr && api.commonCfg != nullptr && api.paramInit != nullptr && api.process != nullptr &&
           api.uninit != nullptr;
}

/* The sample photograph enlarged to the shot size (bilinear, corner
 * aligned), as half values 0 to 1. */
bool MakeShotImage(std::vector<half>& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, QX_BENCH_SAMPLE_PNG) == 0) {
        std::fprintf(stderr, "shot worker: cannot read %s\n", QX_BENCH_SAMPLE_PNG);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    const int sw = static_cast<int>(image.width);
    const int sh = static_cast<int>(image.height);
    pixels.resize(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        const double sy = static_cast<double>(y) * (sh - 1) / (kHeight - 1);
        const int y0 = std::min(static_cast<int>(sy), sh - 2);
        const double fy = sy - y0;
        for (int x = 0; x < kWidth; ++x) {
            const double sx = static_cast<double>(x) * (sw - 1) / (kWidth - 1);
            const int x0 = std::min(static_cast<int>(sx), sw - 2);
            const double fx = sx - x0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int yy, int xx) { return rgb[(static_cast<size_t>(yy) * sw + xx) * 3 + c]; };
                const double v = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
                                 fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
                pixels[(static_cast<size_t>(y) * kWidth + x) * 3 + c] = static_cast<half>(v / 255.0);
            }
        }
    }
    return true;
}

uint64_t Fnv1a(const void* data, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < bytes; ++i) {
        h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

/* "<file>, <function>, <line>, [MORVA_TIME]===<label padded>=== cost: <ms> ms" */
bool ParseTiming(const std::string& text, std::string& label, double& ms)
{
    static const std::string kMark = "[MORVA_TIME]===";
    const size_t at = text.find(kMark);
    if (at == std::string::npos) {
        return false;
    }
    const size_t start = at + kMark.size();
    const size_t end = text.find("=== cost: ", start);
    if (end == std::string::npos) {
        return false;
    }
    label = text.substr(start, end - start);
    while (!label.empty() && label.back() == ' ') {
        label.pop_back();
    }
    ms = std::atof(text.c_str() + end + 10);
    return !label.empty();
}

struct Worker {
    Api api;
    ToneEngineContext* engine = nullptr;
    const zva_algo_mem_allocator_t* allocator = nullptr;
    std::vector<half> pristine;
    void* image = nullptr;
    void* output = nullptr;
    std::vector<int16_t> gammaTable = std::vector<int16_t>(1024);
    std::string buildDir;
};

/* The shot as a camera service describes it (neutral camera data, an
 * identity ISP gamma curve, no face, no host modules), as quilex-host
 * does. */
int RunOneShot(Worker& w, int scene, FILE* reply)
{
    static StTone2Param shot;
    std::memset(&shot, 0, sizeof(shot));
    for (int i = 0; i < 3; i++) {
        shot.cam2std[4 * i] = 1.0f;
        shot.ccm[4 * i] = 1.0f;
    }
    shot.awbGain[0] = 2.0f;
    shot.awbGain[1] = 1.0f;
    shot.awbGain[2] = 12.0f;
    shot.gain = 1.0f;
    shot.aeLv = 100;
    shot.iso = 400;
    shot.lightLevDivisor = 100;
    shot.liteLevel = 100;
    shot.toneFlag = static_cast<uint8_t>(scene);
    StTone2MaskInfo mask{};
    shot.maskInfo = &mask;
    int status = w.api.commonCfg(&w.engine, &shot);
    if (status == QX_SUCCESS) {
        status = w.api.paramInit(&w.engine, &shot);
    }
    if (status != QX_SUCCESS) {
        std::fprintf(reply, "fail %d\n", status);
        return status;
    }
    shot.gammaDef = GammaDef{10, 10, 1024, w.gammaTable.data()};
    StTone2StatInfo stat{};
    shot.statInfo = &stat;
    char timeString[] = "shot_bench";
    shot.timeString = timeString;
    std::snprintf(shot.modelSuffix, sizeof(shot.modelSuffix), "%s", "nnx");
    shot.fullWidth = kWidth;
    shot.fullHeight = kHeight;
    shot.fullStride = kWidth;
    std::memcpy(w.image, w.pristine.data(), w.pristine.size() * sizeof(half));
    const size_t outputBytes = static_cast<size_t>(kWidth) * kHeight * 3 * sizeof(uint16_t);
    std::memset(w.output, 0, outputBytes);
    shot.netResultF16 = static_cast<half*>(w.image);
    shot.netResultF16IBuf = w.allocator->get_ibuf(w.image);
    shot.outputRgb = static_cast<uint16_t*>(w.output);

    std::vector<hilog_test::Record> records;
    double callMs;
    {
        hilog_test::Capture capture(true);
        const auto start = std::chrono::steady_clock::now();
        status = w.api.process(&w.engine, &shot);
        callMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        records = capture.Records();
    }
    std::vector<std::pair<std::string, double>> timings;
    const char* kernels = std::getenv("QUILEX_SHOT_KERNELS");
    for (const hilog_test::Record& r : records) {
        if (kernels != nullptr && kernels[0] == '1' && r.text.compare(0, 7, "kernel ") == 0) {
            std::fprintf(stderr, "%s\n", r.text.c_str());
        }
        std::string label;
        double ms = 0.0;
        if (ParseTiming(r.text, label, ms)) {
            timings.emplace_back(label, ms);
        }
    }
    const char* dump = std::getenv("QUILEX_SHOT_DUMP");
    if (dump != nullptr && dump[0] != '\0') {
        std::string name = w.buildDir;
        std::replace(name.begin(), name.end(), '/', '_');
        const std::string path = std::string(dump) + "/" + name + "_scene" + std::to_string(scene) + ".u16";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f != nullptr) {
            (void)std::fwrite(w.output, 1, outputBytes, f);
            (void)std::fclose(f);
        }
    }
    std::fprintf(reply, "ok %d %.6f %016llx %zu\n", status, callMs,
                 static_cast<unsigned long long>(Fnv1a(w.output, outputBytes)), timings.size());
    for (const auto& t : timings) {
        std::fprintf(reply, "%s\t%.6f\n", t.first.c_str(), t.second);
    }
    return status;
}

int WorkerMain(const std::string& buildDir)
{
    const std::string sysroot = buildDir + "/sysroot";
    setenv("QUILEX_SYSROOT", sysroot.c_str(), 1);
    Worker w;
    w.buildDir = buildDir;
    FILE* reply = stdout;
    if (!LoadApi(buildDir + "/libquilex.so", w.api) || !MakeShotImage(w.pristine)) {
        std::fprintf(reply, "fail -1\n");
        std::fflush(reply);
        return 1;
    }
    for (int i = 0; i < 1024; i++) {
        w.gammaTable[i] = static_cast<int16_t>(i);
    }
    w.allocator = CameraHostAllocator();
    QxInitPara para{};
    std::snprintf(para.xmlPath, sizeof(para.xmlPath), "%s", "/chip_prod/etc/camera/quilex/");
    para.memAllocator = const_cast<zva_algo_mem_allocator_t*>(w.allocator);
    /* The program directory is a device path; older revisions took it as
     * a host path. */
    int status = QX_ERR_GPU;
    for (const std::string& dir : {std::string(), sysroot}) {
        std::snprintf(para.clProgramDir, sizeof(para.clProgramDir), "%s/chip_prod/etc/camera/libcl/", dir.c_str());
        hilog_test::Capture quiet(true);
        status = w.api.init(&w.engine, &para);
        if (status != QX_ERR_GPU) {
            break;
        }
        for (const hilog_test::Record& r : quiet.Records()) {
            if (r.level >= 6) {
                std::fprintf(stderr, "shot worker: %s\n", r.text.c_str());
            }
        }
    }
    const size_t bytes = w.pristine.size() * sizeof(half);
    zva_mem_attr_t attr{0, 1};
    w.image = w.allocator->mem_alloc(static_cast<uint32_t>(bytes), "shot_bench", &attr);
    w.output = w.allocator->mem_alloc(static_cast<uint32_t>(bytes), "shot_bench", &attr);
    if (status != QX_SUCCESS || w.image == nullptr || w.output == nullptr) {
        std::fprintf(reply, "fail %d\n", status != QX_SUCCESS ? status : -1000);
        std::fflush(reply);
        return 1;
    }
    std::fprintf(reply, "ready\n");
    std::fflush(reply);
    char line[64];
    while (std::fgets(line, sizeof(line), stdin) != nullptr) {
        int scene = 0;
        if (std::sscanf(line, "shot %d", &scene) != 1) {
            break;
        }
        (void)RunOneShot(w, scene, reply);
        std::fflush(reply);
    }
    w.allocator->mem_free(w.image, "shot_bench", nullptr);
    w.allocator->mem_free(w.output, "shot_bench", nullptr);
    {
        hilog_test::Capture quiet(true);
        (void)w.api.uninit(&w.engine);
    }
    return 0;
}

/* ------------------------------------------------------------------------
 * Benchmark side.
 * ---------------------------------------------------------------------- */

struct ShotResult {
    bool ok = false;
    int status = 0;
    double callMs = 0.0;
    std::string hash;
    std::map<std::string, double> stages;  // label -> ms (repeated labels summed)
    std::map<std::string, int> seen;
};

class WorkerProcess {
public:
    WorkerProcess(const std::string& self, const std::string& buildDir) { Start(self, buildDir); }
    ~WorkerProcess()
    {
        if (to_ != nullptr) {
            std::fclose(to_);
        }
        if (from_ != nullptr) {
            std::fclose(from_);
        }
        if (pid_ > 0) {
            int st = 0;
            (void)waitpid(pid_, &st, 0);
        }
    }
    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }

    ShotResult Shot(int scene)
    {
        ShotResult r;
        if (!ready_) {
            return r;
        }
        std::fprintf(to_, "shot %d\n", scene);
        std::fflush(to_);
        char line[512];
        if (std::fgets(line, sizeof(line), from_) == nullptr) {
            ready_ = false;
            error_ = "the worker ended";
            return r;
        }
        char hash[32] = {};
        size_t count = 0;
        if (std::sscanf(line, "ok %d %lf %31s %zu", &r.status, &r.callMs, hash, &count) != 4) {
            error_ = std::string("worker: ") + line;
            return r;
        }
        r.hash = hash;
        for (size_t i = 0; i < count && std::fgets(line, sizeof(line), from_) != nullptr; ++i) {
            char* tab = std::strchr(line, '\t');
            if (tab == nullptr) {
                continue;
            }
            *tab = '\0';
            const std::string label = line;
            r.stages[label] += std::atof(tab + 1);
            r.seen[label] += 1;
        }
        r.ok = r.status == 0;
        if (!r.ok) {
            error_ = "QX_Tone2Process returned " + std::to_string(r.status);
        }
        return r;
    }

private:
    void Start(const std::string& self, const std::string& buildDir)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<std::string> args = {self, "--shot-worker", buildDir};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        to_ = fdopen(toChild[1], "w");
        from_ = fdopen(fromChild[0], "r");
        if (rc != 0 || to_ == nullptr || from_ == nullptr) {
            error_ = "the worker could not be started";
            return;
        }
        char line[256];
        if (std::fgets(line, sizeof(line), from_) != nullptr && std::strncmp(line, "ready", 5) == 0) {
            ready_ = true;
        } else {
            error_ = "the worker for " + buildDir + " did not come up";
        }
    }

    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    bool ready_ = false;
    std::string error_;
};

std::string g_self;

struct Library {
    std::string name;
    std::string dir;
    std::unique_ptr<WorkerProcess> worker;
};

std::vector<Library>& Libraries()
{
    static std::vector<Library> libs = [] {
        std::vector<Library> v;
        const char* base = std::getenv("QUILEX_SHOT_BASE");
        if (base != nullptr && base[0] != '\0') {
            v.push_back({"old", base, nullptr});
        }
        v.push_back({"new", QX_BENCH_BUILD_DIR, nullptr});
        return v;
    }();
    return libs;
}

int Reps()
{
    const char* reps = std::getenv("QUILEX_SHOT_REPS");
    const int n = reps != nullptr ? std::atoi(reps) : 5;
    return n > 0 ? n : 5;
}

double Median(std::vector<double> v)
{
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

/* Medians per library of one scene's shots. */
struct SceneStats {
    bool done = false;
    std::string error;
    bool samePicture = true;
    std::map<std::string, double> callMs;                           // library -> ms
    std::map<std::string, std::map<std::string, double>> stageMs;  // library -> label -> ms
};

std::map<int, SceneStats>& Stats()
{
    static std::map<int, SceneStats> stats;
    return stats;
}

/* Runs the scene's shots (libraries taking turns) once per process. */
SceneStats& RunScene(int scene)
{
    SceneStats& s = Stats()[scene];
    if (s.done) {
        return s;
    }
    s.done = true;
    std::vector<Library>& libs = Libraries();
    for (Library& lib : libs) {
        if (lib.worker == nullptr) {
            lib.worker = std::make_unique<WorkerProcess>(g_self, lib.dir);
        }
        if (!lib.worker->Ready()) {
            s.error = lib.worker->Error();
            return s;
        }
    }
    std::map<std::string, std::vector<double>> calls;
    std::map<std::string, std::map<std::string, std::vector<double>>> stages;
    std::string firstHash;
    const int reps = Reps();
    /* One shot each to warm up (first kernel launches), not counted. */
    for (int rep = -1; rep < reps; ++rep) {
        for (size_t k = 0; k < libs.size(); ++k) {
            Library& lib = libs[(rep % 2 == 0) ? k : libs.size() - 1 - k];
            ShotResult r = lib.worker->Shot(scene);
            if (!r.ok) {
                s.error = lib.name + ": " + lib.worker->Error();
                return s;
            }
            if (rep < 0) {
                continue;
            }
            if (firstHash.empty()) {
                firstHash = r.hash;
            }
            s.samePicture = s.samePicture && r.hash == firstHash;
            calls[lib.name].push_back(r.callMs);
            for (const auto& st : r.stages) {
                stages[lib.name][st.first].push_back(st.second);
            }
        }
    }
    for (const auto& c : calls) {
        s.callMs[c.first] = Median(c.second);
    }
    for (const auto& lib : stages) {
        for (const auto& st : lib.second) {
            s.stageMs[lib.first][st.first] = Median(st.second);
        }
    }
    return s;
}

/* ---- copy bandwidth ---- */

double MeasureCopyGBs(int threads)
{
    const size_t bytes = 256u << 20;
    std::vector<uint8_t> src(bytes, 1);
    std::vector<uint8_t> dst(bytes, 0);
    const size_t slice = bytes / static_cast<size_t>(threads);
    auto copyAll = [&] {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] { std::memcpy(&dst[t * slice], &src[t * slice], slice); });
        }
        for (std::thread& th : pool) {
            th.join();
        }
    };
    copyAll();  // first touch
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        copyAll();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return 2.0 * static_cast<double>(slice * threads) / best / 1e9;
}

int AllThreads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

/* The all-thread copy bandwidth of this run (measured on first use). */
double FloorGBs()
{
    static const double gbs = MeasureCopyGBs(AllThreads());
    return gbs;
}

void BM_CopyBandwidth(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    double gbs = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        gbs = threads == AllThreads() ? FloorGBs() : MeasureCopyGBs(threads);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["GB/s"] = gbs;
}

/* ---- stages and the bytes they must move ---- */

/* Bytes per pixel that a stage must read and write at least: its inputs
 * once and its outputs once (half = 2 bytes; RGB = 6; the 14-bit output
 * = 6). */
struct StageRow {
    const char* label;
    double readBpp;
    double writeBpp;
    const char* what;
};

const StageRow kRows[] = {
    {"__PrepareQuilex2Net1Input_WaitFinish", 6, 8, "network-1 input task: host RGB -> input RGB + marks"},
    {"__calcisWithOverExposureROI", 2, 0, "scan of the marks plane"},
    {"__CalcAlignLumaRatio", 6, 0, "exposure search (reads the image once)"},
    {"ClipDR", 6, 6, "dynamic-range clip of the image"},
    {"__PrepareNetInputOne", 12, 2, "network inputs and the full-size guide"},
    {"__GammaClip", 2, 2, "gamma clip of the guide"},
    {"__SCurve", 2, 2, "S-curve of the guide"},
    {"ToneCreateGuide1", 2, 2, "guide task (clip, zero network, S-curve)"},
    {"InferenceToneNet1", 0, 0, "network 1"},
    {"Tone3DSliceByTFMethod1", 8, 6, "slicing: image + guide -> image"},
    {"__GlobalToneMapping", 6, 6, "global tone mapping of the RGB"},
    {"__degamma", 6, 6, "degamma of the RGB"},
    {"CalcRgb2Y", 6, 2, "luma plane"},
    {"__rgb2Y", 6, 2, "luma plane with over-exposure protection"},
    {"ImageEnhance", 2, 2, "detail enhancement of the luma"},
    {"__RelightNet1Gray", 8, 2, "relight of the luma"},
    {"RunQuilex2Net1", 12, 8, "network-1 stage"},
    {"__DeGammaIspF16", 2, 2, "degamma of the luma"},
    {"__RelightNet1Rgb2YOpt", 8, 2, "relight limit of the luma"},
    {"__GammaCorrectIspF16", 2, 2, "gamma of the luma"},
    {"Tone2Input", 8, 6, "network-2 input RGB"},
    {"__resize", 8, 0, "network-2 tensor"},
    {"PrepareNet2Input", 14, 8, "network-2 inputs"},
    {"TONEGuideGenerate2", 6, 2, "network-2 guide"},
    {"InferenceToneNet2", 0, 0, "network 2"},
    {"Tone3DSliceByTFMethod2", 8, 4, "slicing into chroma"},
    {"RunQuilex2Net2", 14, 12, "network-2 stage"},
    {"__ConvertYuv2Rgb", 6, 6, "YUV to 14-bit RGB"},
    {"__CalcNet1OnlyResult", 8, 6, "network-1 finish to 14-bit RGB"},
};
const StageRow kCallRow = {"QX_Tone2Process", 6, 6, "the whole call: host RGB -> 14-bit RGB"};

void ReportRow(benchmark::State& state, double newMs, double oldMs, double bytesPerPixel)
{
    state.counters["new_ms"] = newMs;
    if (oldMs > 0.0) {
        state.counters["old_ms"] = oldMs;
        state.counters["speedup"] = newMs > 0.0 ? oldMs / newMs : 0.0;
    }
    const double mb = bytesPerPixel * kPixels / 1e6;
    state.counters["MB"] = mb;
    if (mb > 0.0) {
        const double floorMs = mb / 1e3 / FloorGBs() * 1e3;
        state.counters["floor_ms"] = floorMs;
        state.counters["x_floor"] = floorMs > 0.0 ? newMs / floorMs : 0.0;
    }
}

void BM_Shot(benchmark::State& state)
{
    const int scene = static_cast<int>(state.range(0));
    SceneStats& s = RunScene(scene);
    for (auto _ : state) {
        if (!s.error.empty()) {
            state.SkipWithError(s.error.c_str());
            break;
        }
        state.SetIterationTime(s.callMs["new"] / 1000.0);
    }
    if (!s.error.empty()) {
        return;
    }
    const double oldMs = s.callMs.count("old") != 0 ? s.callMs["old"] : 0.0;
    ReportRow(state, s.callMs["new"], oldMs, kCallRow.readBpp + kCallRow.writeBpp);
    if (Libraries().size() > 1) {
        state.counters["same_picture"] = s.samePicture ? 1 : 0;
    }
}

void BM_ShotStage(benchmark::State& state, int scene, StageRow row)
{
    SceneStats& s = RunScene(scene);
    const std::string label = row.label;
    const double newMs = s.stageMs["new"][label];
    for (auto _ : state) {
        state.SetIterationTime(newMs / 1000.0);
    }
    const double oldMs = s.stageMs.count("old") != 0 && s.stageMs["old"].count(label) != 0 ? s.stageMs["old"][label]
                                                                                           : 0.0;
    ReportRow(state, newMs, oldMs, row.readBpp + row.writeBpp);
    state.SetLabel(row.what);
}

std::vector<int> Scenes()
{
    const char* list = std::getenv("QUILEX_SHOT_SCENES");
    std::vector<int> scenes;
    const std::string text = list != nullptr ? list : "0,1,2";
    size_t pos = 0;
    while (pos < text.size()) {
        scenes.push_back(std::atoi(text.c_str() + pos));
        const size_t comma = text.find(',', pos);
        pos = comma == std::string::npos ? text.size() : comma + 1;
    }
    return scenes;
}

/* Measures the bandwidth, runs every scene's shots, then registers the rows
 * (a stage row only where the scene's route logged that stage). */
void RegisterAll()
{
    for (int t : {1, AllThreads()}) {
        benchmark::RegisterBenchmark("BM_CopyBandwidth", BM_CopyBandwidth)
            ->Arg(t)
            ->ArgName("threads")
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    (void)FloorGBs();
    for (int scene : Scenes()) {
        SceneStats& s = RunScene(scene);
        benchmark::RegisterBenchmark("BM_Shot", BM_Shot)
            ->Arg(scene)
            ->ArgName("scene")
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        if (!s.error.empty()) {
            continue;
        }
        for (const StageRow& row : kRows) {
            if (s.stageMs["new"].count(row.label) == 0) {
                continue;
            }
            const std::string name = "BM_ShotStage/scene:" + std::to_string(scene) + "/" + row.label;
            benchmark::RegisterBenchmark(name.c_str(), BM_ShotStage, scene, row)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--shot-worker") == 0) {
        return WorkerMain(argv[2]);
    }
    std::signal(SIGPIPE, SIG_IGN);
    g_self = "/proc/self/exe";
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n > 0) {
        path[n] = '\0';
        g_self = path;
    }
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Libraries().clear();
    return 0;
}
