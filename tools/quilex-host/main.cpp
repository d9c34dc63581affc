// quilex-host: corrects the vignetting of one NV12 frame through the
// library's exported interface, the way a camera service drives it.
//
//   quilex-host --size WxH [--stride S] [--scene N] [--config DIR] [--program DIR] IN.nv12 OUT.nv12
//
// IN.nv12 holds H rows of W luma bytes and H / 2 rows of W interleaved UV
// bytes. The frame is placed in a camera-host buffer with rows S bytes apart
// (default W), corrected in place with the configuration of scene N
// (default 0), and written to OUT.nv12 (W bytes a row) with two previews:
// OUT.png (the corrected frame) and OUT.input.png (the frame as read).
// --config and --program are the device paths (under $QUILEX_SYSROOT) of the
// tone XML directory (default "/chip_prod/etc/camera/quilex/") and of the
// directory of "quilex.bin" (default "/chip_prod/etc/camera/libcl/").
// Every step prints its status; any failure ends the program with status 1.
//
//   quilex-host --shot [options] IN OUT.png
//
// runs one still capture instead, as a camera service does: IN is a PNG
// (8 or 16 bits a sample, RGB, RGBA, grey or palette; alpha is dropped and
// the samples taken as values 0 to 1) or, with --size WxH, a raw file of
// W x H interleaved half-float RGB values. Width and height are cut to
// multiples of 4 (the pipeline halves the image twice on the way to the
// network input). The image goes through QX_Tone2GetCommonCfg,
// QX_Tone2ParamInit and QX_Tone2Process with the configuration of the scene
// and the models it names; the program prints the wall time of every QX_
// call and, for every shot, which stages ran (from the library's log lines,
// the record's outputs and what its own modules and buffers received). It
// writes OUT.png (the 14-bit result at 8 bits a channel, rounded),
// OUT.side.png (the input beside the output), OUT.noise.png (the noise map
// after the shot, 1 = grey 128) and, with faces, OUT.skin.png (the skin mask
// handed in beside the filled one the library returns), with --modules
// OUT.hdr.png (the HDR-display layer). Options:
//   --scene N          scene of the configuration (toneFlag), default 0
//   --faces FILE       faces, eyes and mouths (format in faces.h); without it
//                      IN with the extension ".faces" is used when it exists
//   --face L,T,R,B --eye L,T,R,B --mouth L,T,R,B
//                      the same items on the command line
//   --no-faces         no faces even when IN.faces exists
//   --gain G           the shot's digital gain (default 1). IN is taken as
//                      the frame before that gain, which the networks are to
//                      apply: the network-1 input RGB is the frame clipped
//                      at 1 / G (where G takes it to white), and the sample
//                      networks (an identity grid) do not apply G. So a
//                      photograph at G above 1 stands for a frame G times
//                      over-exposed, and on the routes that take the
//                      network-1 input RGB that is what comes out: where
//                      over-exposure protection is on (a value times G
//                      above 0.9995 in a scene that protects: 0, 1, 6, 7, 9
//                      to 13) its luma comes from that clipped input and the
//                      picture is the photograph clipped at 1 / G, nearly
//                      black at G 12 (skin fusion then blends the network-1
//                      result, the unclipped photograph, into the skin);
//                      without protection the finish restores the luma but
//                      the colour stays clipped. Above the scene's clip
//                      level (in scenes 0 to 2: 8 from light level 800 on,
//                      higher below) the colour clip pulls every pixel whose
//                      value times G passes it toward its luma. Scene 2
//                      keeps the photograph's colours (its dynamic-range
//                      clip retakes the network-1 input from the frame) and
//                      does not protect: --scene 2 --gain 12 --iso 800
//                      shows the colour clip on a natural picture (bright
//                      coloured pixels turn grey)
//   --iso N            ISO (default 400; the light level is ISO x 100 / 100)
//   --burst N          N shots of the same frame one after the other (the
//                      later ones can take the AE lock of the earlier ones)
//   --modules          the host's demonstration soft-colour and HDR-display
//                      modules (demo_modules.h)
//   --data DIR         the device's /data/vendor/camera/ is DIR (dumps and the
//                      exposure-consistency record)
//   --dump DIR         the library's stage dumps, converted to PNG, into DIR
//                      (its device data folder is DIR/device unless --data)
//   --kernels          the OpenCL profiler on: every kernel launch is listed
//   --log              the library's log lines on standard error
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "faces.h"
#include "png_io.h"
#include "quilex/quilex_api.h"
#include "shot.h"

namespace {

struct Options {
    bool shot = false;
    int width = 0;
    int height = 0;
    int stride = 0;
    int scene = 0;
    std::string config = "/chip_prod/etc/camera/quilex/";
    std::string program = "/chip_prod/etc/camera/libcl/";
    std::string input;
    std::string output;
    /* shot only */
    std::string facesFile;
    std::vector<std::string> faceItems;
    bool noFaces = false;
    float gain = 1.0f;
    int iso = 400;
    int burst = 1;
    bool modules = false;
    bool kernels = false;
    bool log = false;
    std::string dataDir;
    std::string dumpDir;
};

void Usage()
{
    std::fprintf(stderr,
                 "usage: quilex-host --size WxH [--stride S] [--scene N] [--config DIR] [--program DIR] "
                 "IN.nv12 OUT.nv12\n"
                 "       quilex-host --shot [--scene N] [--size WxH] [--config DIR] [--program DIR]\n"
                 "                   [--faces FILE | --face L,T,R,B [--eye L,T,R,B]... [--mouth L,T,R,B] | "
                 "--no-faces]\n"
                 "                   [--gain G] [--iso N] [--burst N] [--modules] [--data DIR] [--dump DIR]\n"
                 "                   [--kernels] [--log] IN OUT.png\n"
                 "(the options are described at the top of tools/quilex-host/main.cpp)\n");
}

bool ParseInt(const char* text, int& out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 1000000) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

bool ParseFloat(const char* text, float& out)
{
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v > 0.0f) || v > 1000.0f) {
        return false;
    }
    out = v;
    return true;
}

bool ParseArgs(int argc, char** argv, Options& o)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--shot") {
            o.shot = true;
        } else if (a == "--size" && hasValue) {
            const std::string v = argv[++i];
            const size_t x = v.find('x');
            if (x == std::string::npos || !ParseInt(v.substr(0, x).c_str(), o.width) ||
                !ParseInt(v.substr(x + 1).c_str(), o.height)) {
                std::fprintf(stderr, "quilex-host: bad --size \"%s\" (want WxH)\n", v.c_str());
                return false;
            }
        } else if (a == "--stride" && hasValue) {
            if (!ParseInt(argv[++i], o.stride)) {
                std::fprintf(stderr, "quilex-host: bad --stride \"%s\"\n", argv[i]);
                return false;
            }
        } else if (a == "--scene" && hasValue) {
            if (!ParseInt(argv[++i], o.scene) || o.scene > 255) {
                std::fprintf(stderr, "quilex-host: bad --scene \"%s\"\n", argv[i]);
                return false;
            }
        } else if (a == "--config" && hasValue) {
            o.config = argv[++i];
        } else if (a == "--program" && hasValue) {
            o.program = argv[++i];
        } else if (a == "--faces" && hasValue) {
            o.facesFile = argv[++i];
        } else if ((a == "--face" || a == "--eye" || a == "--mouth") && hasValue) {
            std::string item = a.substr(2) + " " + argv[++i];
            for (char& c : item) {
                c = c == ',' ? ' ' : c;
            }
            o.faceItems.push_back(item);
        } else if (a == "--no-faces") {
            o.noFaces = true;
        } else if (a == "--gain" && hasValue) {
            if (!ParseFloat(argv[++i], o.gain)) {
                std::fprintf(stderr, "quilex-host: bad --gain \"%s\" (want a number above 0)\n", argv[i]);
                return false;
            }
        } else if (a == "--iso" && hasValue) {
            if (!ParseInt(argv[++i], o.iso) || o.iso == 0) {
                std::fprintf(stderr, "quilex-host: bad --iso \"%s\"\n", argv[i]);
                return false;
            }
        } else if (a == "--burst" && hasValue) {
            if (!ParseInt(argv[++i], o.burst) || o.burst < 1 || o.burst > 100) {
                std::fprintf(stderr, "quilex-host: bad --burst \"%s\" (1 to 100)\n", argv[i]);
                return false;
            }
        } else if (a == "--modules") {
            o.modules = true;
        } else if (a == "--kernels") {
            o.kernels = true;
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--data" && hasValue) {
            o.dataDir = argv[++i];
        } else if (a == "--dump" && hasValue) {
            o.dumpDir = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "quilex-host: unknown or incomplete option \"%s\"\n", a.c_str());
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2 || (!o.shot && (o.width <= 0 || o.height <= 0))) {
        Usage();
        return false;
    }
    o.input = positional[0];
    o.output = positional[1];
    if (o.stride == 0) {
        o.stride = o.width;
    }
    if (!o.shot && o.stride < o.width) {
        std::fprintf(stderr, "quilex-host: the stride %d is below the width %d\n", o.stride, o.width);
        return false;
    }
    for (std::string* dir : {&o.config, &o.program}) {
        if (dir->empty() || dir->back() != '/') {
            dir->push_back('/');
        }
    }
    if (o.config.size() >= 256 || o.program.size() >= 256) {
        std::fprintf(stderr, "quilex-host: a directory path is longer than 255 characters\n");
        return false;
    }
    return true;
}

/* The faces of the shot: the command-line items, else the face list named
 * by --faces, else IN.faces when it exists. */
bool CollectFaces(const Options& o, ShotOptions& s)
{
    if (o.noFaces) {
        return true;
    }
    if (!o.faceItems.empty()) {
        for (const std::string& item : o.faceItems) {
            std::string error;
            if (!ParseFaceLine(item, s.faces, error)) {
                std::fprintf(stderr, "quilex-host: --%s: %s\n", item.c_str(), error.c_str());
                return false;
            }
        }
        s.facesFrom = "command line";
        return true;
    }
    std::string file = o.facesFile;
    struct stat st {};
    if (file.empty() && stat((Stem(o.input) + ".faces").c_str(), &st) == 0) {
        file = Stem(o.input) + ".faces";
    }
    if (file.empty()) {
        return true;
    }
    s.facesFrom = file;
    return ReadFaceFile(file, s.faces);
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& data)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "quilex-host: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    data.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
        data.insert(data.end(), chunk, chunk + n);
    }
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "quilex-host: cannot read %s\n", path.c_str());
    }
    return ok;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "quilex-host: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        std::fprintf(stderr, "quilex-host: cannot write %s\n", path.c_str());
    }
    return ok && closed;
}

uint8_t Clamp(double v)
{
    return static_cast<uint8_t>(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v + 0.5));
}

/* Full-range BT.601 NV12 (rows `width` bytes apart) to 8-bit RGB. */
std::vector<uint8_t> Nv12ToRgb(const std::vector<uint8_t>& nv12, int width, int height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    const uint8_t* chroma = nv12.data() + static_cast<size_t>(width) * height;
    for (int y = 0; y < height; ++y) {
        const int cy = y / 2 < height / 2 ? y / 2 : height / 2 - 1;
        for (int x = 0; x < width; ++x) {
            const double luma = nv12[static_cast<size_t>(y) * width + x];
            double u = 0.0;
            double v = 0.0;
            if (cy >= 0) {
                const size_t c = static_cast<size_t>(cy) * width + (x & ~1);
                u = chroma[c] - 128.0;
                v = (c + 1 < static_cast<size_t>(width) * (height / 2) ? chroma[c + 1] : 128) - 128.0;
            }
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = Clamp(luma + 1.402 * v);
            p[1] = Clamp(luma - 0.344136 * u - 0.714136 * v);
            p[2] = Clamp(luma + 1.772 * u);
        }
    }
    return rgb;
}

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int Fail(const char* step, int status)
{
    std::fprintf(stderr, "quilex-host: %s failed with status %d\n", step, status);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    /* Lines in order with the error messages, also into a pipe. */
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        return 1;
    }
    if (o.shot) {
        ShotOptions s;
        s.scene = o.scene;
        s.rawWidth = o.width;
        s.rawHeight = o.height;
        s.config = o.config;
        s.program = o.program;
        s.input = o.input;
        s.output = o.output;
        s.gain = o.gain;
        s.iso = o.iso;
        s.burst = o.burst;
        s.modules = o.modules;
        s.kernels = o.kernels;
        s.log = o.log;
        s.dataDir = o.dataDir;
        s.dumpDir = o.dumpDir;
        if (!CollectFaces(o, s)) {
            return 1;
        }
        return RunShot(s);
    }

    std::vector<uint8_t> packed;
    if (!ReadFile(o.input, packed)) {
        return 1;
    }
    const int rows = o.height + o.height / 2;
    const size_t expected = static_cast<size_t>(o.width) * rows;
    if (packed.size() != expected) {
        std::fprintf(stderr, "quilex-host: %s holds %zu bytes, an NV12 frame of %d x %d has %zu\n", o.input.c_str(),
                     packed.size(), o.width, o.height, expected);
        return 1;
    }
    std::printf("read %s: NV12 %d x %d (%zu bytes)\n", o.input.c_str(), o.width, o.height, expected);

    const zva_algo_mem_allocator_t* allocator = CameraHostAllocator();
    std::printf("camera-host allocator: %s\n", allocator != nullptr ? "ready" : "missing");
    if (allocator == nullptr) {
        return 1;
    }

    QxInitPara para{};
    std::memcpy(para.xmlPath, o.config.c_str(), o.config.size() + 1);
    std::memcpy(para.clProgramDir, o.program.c_str(), o.program.size() + 1);
    para.memAllocator = const_cast<zva_algo_mem_allocator_t*>(allocator);
    ToneEngineContext* engine = nullptr;
    auto start = std::chrono::steady_clock::now();
    int status = QX_Init(&engine, &para);
    std::printf("QX_Init (config %s, program %squilex.bin): %d (%.1f ms)\n", o.config.c_str(), o.program.c_str(),
                status, MsSince(start));
    if (status != QX_SUCCESS) {
        return Fail("QX_Init", status);
    }

    const size_t bufferBytes = static_cast<size_t>(o.stride) * rows;
    zva_mem_attr_t attr{0, 1};
    uint8_t* frame = bufferBytes <= 0xFFFFFFFFu
                         ? static_cast<uint8_t*>(allocator->mem_alloc(static_cast<uint32_t>(bufferBytes),
                                                                      "quilex-host", &attr))
                         : nullptr;
    std::printf("frame buffer (%zu bytes, stride %d): %s\n", bufferBytes, o.stride, frame != nullptr ? "ok" : "failed");
    if (frame == nullptr) {
        (void)QX_Uninit(&engine);
        return 1;
    }
    std::memset(frame, 0, bufferBytes);
    for (int r = 0; r < rows; ++r) {
        std::memcpy(frame + static_cast<size_t>(r) * o.stride, &packed[static_cast<size_t>(r) * o.width],
                    static_cast<size_t>(o.width));
    }

    StVignettingParam vig{};
    vig.scene = static_cast<uint8_t>(o.scene);
    vig.frame = frame;
    vig.frameIbuf = allocator->get_ibuf(frame);
    vig.width = o.width;
    vig.height = o.height;
    vig.stride = o.stride;
    start = std::chrono::steady_clock::now();
    status = QX_VignettingProcess(&engine, &vig);
    const double ms = MsSince(start);
    std::printf("QX_VignettingProcess (scene %d: enable %d, blendRatio %.3f, table corner gain %.3f): %d (%.1f ms)\n",
                o.scene, vig.enable, static_cast<double>(vig.blendRatio), vig.param[8 * 31] / 1023.0, status, ms);

    std::vector<uint8_t> corrected(expected);
    for (int r = 0; r < rows; ++r) {
        std::memcpy(&corrected[static_cast<size_t>(r) * o.width], frame + static_cast<size_t>(r) * o.stride,
                    static_cast<size_t>(o.width));
    }
    allocator->mem_free(frame, "quilex-host", nullptr);
    start = std::chrono::steady_clock::now();
    const int uninit = QX_Uninit(&engine);
    std::printf("QX_Uninit: %d (%.1f ms)\n", uninit, MsSince(start));
    if (status != QX_SUCCESS) {
        return Fail("QX_VignettingProcess", status);
    }

    size_t changed = 0;
    for (size_t i = 0; i < expected; ++i) {
        changed += corrected[i] != packed[i] ? 1 : 0;
    }
    const std::string preview = Stem(o.output) + ".png";
    const std::string inputPreview = Stem(o.output) + ".input.png";
    if (!WriteFile(o.output, corrected) || !WritePng(preview, Nv12ToRgb(corrected, o.width, o.height), o.width,
                                                     o.height, 3) ||
        !WritePng(inputPreview, Nv12ToRgb(packed, o.width, o.height), o.width, o.height, 3)) {
        return 1;
    }
    std::printf("wrote %s (%zu of %zu bytes changed), %s and %s\n", o.output.c_str(), changed, expected,
                preview.c_str(), inputPreview.c_str());
    return 0;
}
