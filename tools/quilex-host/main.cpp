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
//   quilex-host --shot [--scene N] [--size WxH] [--config DIR] [--program DIR] IN OUT.png
//
// runs one still capture instead: IN is an 8-bit RGB PNG (taken as values
// 0 to 1; the width is cut to a multiple of 4) or, with --size, a raw file of
// W x H interleaved half-float RGB values. The image goes through
// QX_Tone2GetCommonCfg, QX_Tone2ParamInit and QX_Tone2Process with the
// configuration of scene N (default 0) and the models it names, and the
// 14-bit result is written to OUT.png (8 bits a channel).
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/quilex_api.h"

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
};

void Usage()
{
    std::fprintf(stderr,
                 "usage: quilex-host --size WxH [--stride S] [--scene N] [--config DIR] [--program DIR] "
                 "IN.nv12 OUT.nv12\n"
                 "       quilex-host --shot [--scene N] [--size WxH] [--config DIR] [--program DIR] IN OUT.png\n");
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

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "quilex-host: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::fprintf(stderr, "quilex-host: libpng could not be set up\n");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::fprintf(stderr, "quilex-host: libpng failed writing %s\n", path.c_str());
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, &rgb[static_cast<size_t>(y) * width * 3]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

std::string Stem(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    return (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot) : path;
}

int Fail(const char* step, int status)
{
    std::fprintf(stderr, "quilex-host: %s failed with status %d\n", step, status);
    return 1;
}

}  // namespace

bool ReadPng(const std::string& path, std::vector<uint8_t>& rgb, int& width, int& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        std::fprintf(stderr, "quilex-host: cannot read %s as PNG: %s\n", path.c_str(), image.message);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "quilex-host: cannot decode %s: %s\n", path.c_str(), image.message);
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

/* One still capture through the shot functions. */
int RunShot(const Options& o)
{
    int width = o.width;
    int height = o.height;
    std::vector<half> pixels;
    const bool png = o.input.size() > 4 && o.input.compare(o.input.size() - 4, 4, ".png") == 0;
    if (png) {
        std::vector<uint8_t> rgb;
        int pngWidth = 0;
        if (!ReadPng(o.input, rgb, pngWidth, height)) {
            return 1;
        }
        width = pngWidth & ~3;
        if (width <= 0 || height <= 0) {
            std::fprintf(stderr, "quilex-host: %s is too small\n", o.input.c_str());
            return 1;
        }
        pixels.resize(static_cast<size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width * 3; ++x) {
                pixels[static_cast<size_t>(y) * width * 3 + x] =
                    static_cast<half>(rgb[static_cast<size_t>(y) * pngWidth * 3 + x] / 255.0f);
            }
        }
        std::printf("read %s: RGB %d x %d, cut to %d x %d\n", o.input.c_str(), pngWidth, height, width, height);
    } else {
        std::vector<uint8_t> raw;
        if (width <= 0 || height <= 0) {
            std::fprintf(stderr, "quilex-host: a raw half-float image needs --size WxH\n");
            return 1;
        }
        if (!ReadFile(o.input, raw)) {
            return 1;
        }
        const size_t expected = static_cast<size_t>(width) * height * 3 * sizeof(half);
        if (raw.size() != expected) {
            std::fprintf(stderr, "quilex-host: %s holds %zu bytes, a half-float RGB image of %d x %d has %zu\n",
                         o.input.c_str(), raw.size(), width, height, expected);
            return 1;
        }
        pixels.resize(static_cast<size_t>(width) * height * 3);
        std::memcpy(pixels.data(), raw.data(), expected);
        std::printf("read %s: half-float RGB %d x %d\n", o.input.c_str(), width, height);
    }

    const zva_algo_mem_allocator_t* allocator = CameraHostAllocator();
    QxInitPara para{};
    std::memcpy(para.xmlPath, o.config.c_str(), o.config.size() + 1);
    std::memcpy(para.clProgramDir, o.program.c_str(), o.program.size() + 1);
    para.memAllocator = const_cast<zva_algo_mem_allocator_t*>(allocator);
    ToneEngineContext* engine = nullptr;
    int status = QX_Init(&engine, &para);
    std::printf("QX_Init (config %s, program %squilex.bin): %d\n", o.config.c_str(), o.program.c_str(), status);
    if (status != QX_SUCCESS) {
        return Fail("QX_Init", status);
    }

    /* The shot as a camera service describes it: neutral camera data, an
     * identity ISP gamma curve, no face, no host modules. */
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
    shot.toneFlag = static_cast<uint8_t>(o.scene);
    StTone2MaskInfo mask{};
    shot.maskInfo = &mask;
    status = QX_Tone2GetCommonCfg(&engine, &shot);
    std::printf("QX_Tone2GetCommonCfg: %d\n", status);
    if (status == QX_SUCCESS) {
        status = QX_Tone2ParamInit(&engine, &shot);
        std::printf("QX_Tone2ParamInit (scene %d): %d, toneMode %d, useYuvNet2 %d, network 1 \"%s\"\n", o.scene,
                    status, shot.toneMode, shot.useYuvNet2, shot.luminCfg.modelName);
    }
    if (status != QX_SUCCESS) {
        (void)QX_Uninit(&engine);
        return Fail("the shot set-up", status);
    }
    std::vector<int16_t> gammaTable(1024);
    for (int i = 0; i < 1024; i++) {
        gammaTable[i] = static_cast<int16_t>(i);
    }
    shot.gammaDef = GammaDef{10, 10, 1024, gammaTable.data()};
    StTone2StatInfo stat{};
    shot.statInfo = &stat;
    char timeString[] = "quilex_host";
    shot.timeString = timeString;
    std::snprintf(shot.modelSuffix, sizeof(shot.modelSuffix), "%s", "nnx");
    shot.fullWidth = width;
    shot.fullHeight = height;
    shot.fullStride = width;

    const size_t imageBytes = pixels.size() * sizeof(half);
    const size_t outputBytes = static_cast<size_t>(width) * height * 3 * sizeof(uint16_t);
    zva_mem_attr_t attr{0, 1};
    void* image = imageBytes <= 0xFFFFFFFFu ? allocator->mem_alloc(static_cast<uint32_t>(imageBytes), "quilex-host", &attr)
                                            : nullptr;
    void* output = outputBytes <= 0xFFFFFFFFu
                       ? allocator->mem_alloc(static_cast<uint32_t>(outputBytes), "quilex-host", &attr)
                       : nullptr;
    if (image == nullptr || output == nullptr) {
        std::fprintf(stderr, "quilex-host: the shot buffers cannot be allocated\n");
        if (image != nullptr) {
            allocator->mem_free(image, "quilex-host", nullptr);
        }
        if (output != nullptr) {
            allocator->mem_free(output, "quilex-host", nullptr);
        }
        (void)QX_Uninit(&engine);
        return 1;
    }
    std::memcpy(image, pixels.data(), imageBytes);
    std::memset(output, 0, outputBytes);
    shot.netResultF16 = static_cast<half*>(image);
    shot.netResultF16IBuf = allocator->get_ibuf(image);
    shot.outputRgb = static_cast<uint16_t*>(output);
    status = QX_Tone2Process(&engine, &shot);
    std::printf("QX_Tone2Process (%d x %d, toneMode %d, useYuvNet2 %d, gain %.3f, re-AE ratio %.3f): %d\n", width,
                height, shot.toneMode, shot.useYuvNet2, static_cast<double>(shot.gain),
                static_cast<double>(shot.reAeRatio), status);

    std::vector<uint8_t> rgb8(static_cast<size_t>(width) * height * 3);
    const uint16_t* out16 = static_cast<const uint16_t*>(output);
    double sum = 0.0;
    for (size_t i = 0; i < rgb8.size(); i++) {
        const unsigned v = out16[i] > 16383 ? 16383 : out16[i];
        rgb8[i] = static_cast<uint8_t>(v >> 6);
        sum += v;
    }
    allocator->mem_free(image, "quilex-host", nullptr);
    allocator->mem_free(output, "quilex-host", nullptr);
    const int uninit = QX_Uninit(&engine);
    std::printf("QX_Uninit: %d\n", uninit);
    if (status != QX_SUCCESS) {
        return Fail("QX_Tone2Process", status);
    }
    if (!WritePng(o.output, rgb8, width, height)) {
        return 1;
    }
    std::printf("wrote %s (mean 14-bit value %.1f)\n", o.output.c_str(), sum / static_cast<double>(rgb8.size()));
    return 0;
}

int main(int argc, char** argv)
{
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        return 1;
    }
    if (o.shot) {
        return RunShot(o);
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
    int status = QX_Init(&engine, &para);
    std::printf("QX_Init (config %s, program %squilex.bin): %d\n", o.config.c_str(), o.program.c_str(), status);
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
    status = QX_VignettingProcess(&engine, &vig);
    std::printf("QX_VignettingProcess (scene %d: enable %d, blendRatio %.3f, table corner gain %.3f): %d\n", o.scene,
                vig.enable, static_cast<double>(vig.blendRatio), vig.param[8 * 31] / 1023.0, status);

    std::vector<uint8_t> corrected(expected);
    for (int r = 0; r < rows; ++r) {
        std::memcpy(&corrected[static_cast<size_t>(r) * o.width], frame + static_cast<size_t>(r) * o.stride,
                    static_cast<size_t>(o.width));
    }
    allocator->mem_free(frame, "quilex-host", nullptr);
    const int uninit = QX_Uninit(&engine);
    std::printf("QX_Uninit: %d\n", uninit);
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
                                                     o.height) ||
        !WritePng(inputPreview, Nv12ToRgb(packed, o.width, o.height), o.width, o.height)) {
        return 1;
    }
    std::printf("wrote %s (%zu of %zu bytes changed), %s and %s\n", o.output.c_str(), changed, expected,
                preview.c_str(), inputPreview.c_str());
    return 0;
}
