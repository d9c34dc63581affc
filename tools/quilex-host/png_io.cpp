/*
 * Turns PNG files into RGB samples of 0 to 1 and writes 8-bit RGB or grey pixels back to PNG, both
 * through libpng. ReadPng owns the file guard, the byte buffer and the row pointers; Decode fills
 * them after asking libpng for plain three-channel rows, and ReadPng then scales the bytes. libpng
 * reports an error by jumping back to the last setjmp, so reading and writing each set that point
 * before libpng touches the file. A failure prints one line on standard error and returns false.
 */
#include "png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

/* The libpng structures of one file, released on every path. */
struct PngReadGuard {
    // The null values let the destructor run after a failure at any step: png_destroy_read_struct
    // accepts structures that were never created, and the file is closed only if it was opened.
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    ~PngReadGuard()
    {
        png_destroy_read_struct(&png, &info, nullptr);
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

}  // namespace

uint8_t ToByte(double v)
{
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // here and never reaches the integer cast.
    if (!(v > 0.0)) {
        return 0;
    }
    // Adding 0.5 makes the cast round to nearest: 0.5 becomes 127.5 + 0.5 = 128.
    return v >= 1.0 ? 255 : static_cast<uint8_t>(v * 255.0 + 0.5);
}

/* Decodes into `data` (rows of 8- or 16-bit RGB samples). The C++ objects
 * live in the caller's frame, so that a libpng error (a longjmp) leaves
 * nothing of this frame to clean up. */
static bool Decode(PngReadGuard& g, const std::string& path, PngImage& image, std::vector<png_byte>& data,
            std::vector<png_bytep>& rows);

bool ReadPng(const std::string& path, PngImage& image)
{
    PngReadGuard g;
    std::vector<png_byte> data;
    std::vector<png_bytep> rows;
    if (!Decode(g, path, image, data, rows)) {
        return false;
    }
    const size_t count = static_cast<size_t>(image.width) * image.height * 3;
    image.rgb.resize(count);
    for (size_t i = 0; i < count; ++i) {
        // PNG stores 16-bit samples with the high byte first, so the bytes 128 and 0 give 32768 /
        // 65535, just over 0.5.
        image.rgb[i] = image.bitDepth == 16 ? ((data[2 * i] << 8) | data[2 * i + 1]) / 65535.0 : data[i] / 255.0;
    }
    return true;
}

static bool Decode(PngReadGuard& g, const std::string& path, PngImage& image, std::vector<png_byte>& data,
            std::vector<png_bytep>& rows)
{
    g.file = std::fopen(path.c_str(), "rb");
    if (g.file == nullptr) {
        std::fprintf(stderr, "quilex-host: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof(signature), g.file) != sizeof(signature) ||
        png_sig_cmp(signature, 0, sizeof(signature)) != 0) {
        std::fprintf(stderr, "quilex-host: %s is not a PNG file\n", path.c_str());
        return false;
    }
    // With no handlers given, libpng prints its own message and then jumps to the setjmp point
    // below.
    g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    g.info = g.png != nullptr ? png_create_info_struct(g.png) : nullptr;
    if (g.info == nullptr) {
        std::fprintf(stderr, "quilex-host: libpng could not be set up\n");
        return false;
    }
    if (setjmp(png_jmpbuf(g.png))) {
        std::fprintf(stderr, "quilex-host: cannot decode %s\n", path.c_str());
        return false;
    }
    png_init_io(g.png, g.file);
#ifdef PNG_SKIP_sRGB_CHECK_PROFILE
    /* Colour profiles are not used: no warning about a profile's checksum. */
    (void)png_set_option(g.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
    // The check above has already consumed the eight signature bytes; without this call libpng
    // would look for them again at byte 8 and reject the file.
    png_set_sig_bytes(g.png, sizeof(signature));
    png_read_info(g.png, g.info);
    const png_uint_32 width = png_get_image_width(g.png, g.info);
    const png_uint_32 height = png_get_image_height(g.png, g.info);
    const int colorType = png_get_color_type(g.png, g.info);
    const int fileDepth = png_get_bit_depth(g.png, g.info);
    if (width == 0 || height == 0 || width > 32768 || height > 32768) {
        std::fprintf(stderr, "quilex-host: %s has an unsupported size %u x %u\n", path.c_str(), width, height);
        return false;
    }
    /* Samples as they are in the file: no gamma or colour-space change, only
     * palette and grey expanded to RGB and alpha dropped. */
    image.alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(g.png, g.info, PNG_INFO_tRNS) != 0;
    // A palette file has the colour bit set in its type, so it does not count as grey even if its
    // entries are all grey.
    image.grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(g.png);
    }
    if (image.grey) {
        png_set_gray_to_rgb(g.png);
    }
    if (fileDepth < 8) {
        png_set_expand(g.png);
    }
    // The expansions above can turn a transparency entry into a fourth channel; stripping it keeps
    // the three channels that the check below demands.
    png_set_strip_alpha(g.png);
    (void)png_set_interlace_handling(g.png);
    // From here on the queries describe the converted rows and not those of the file: a 4-bit grey
    // row of 10 pixels takes 5 bytes in the file and 30 after conversion.
    png_read_update_info(g.png, g.info);
    const int depth = png_get_bit_depth(g.png, g.info);
    const size_t rowBytes = png_get_rowbytes(g.png, g.info);
    const size_t sampleBytes = depth == 16 ? 2 : 1;
    if (png_get_channels(g.png, g.info) != 3 || rowBytes != static_cast<size_t>(width) * 3 * sampleBytes) {
        std::fprintf(stderr, "quilex-host: %s does not decode to RGB\n", path.c_str());
        return false;
    }
    data.resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        // The row pointers point into `data`, which must not be resized until the read is over.
        rows[y] = data.data() + y * rowBytes;
    }
    png_read_image(g.png, rows.data());
    png_read_end(g.png, nullptr);

    // The size and depth are set only after a complete decode, whereas `alpha` and `grey` may
    // already have changed when a decode fails.
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.bitDepth = depth == 16 ? 16 : 8;
    return true;
}

bool WritePng(const std::string& path, const std::vector<uint8_t>& pixels, int width, int height, int channels)
{
    // The exact size check keeps the row loop below from reading past the end of `pixels`.
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3) ||
        pixels.size() != static_cast<size_t>(width) * height * channels) {
        std::fprintf(stderr, "quilex-host: no image to write to %s\n", path.c_str());
        return false;
    }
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
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, &pixels[static_cast<size_t>(y) * width * channels]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the buffered bytes, so a full disk may show up only here.
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "quilex-host: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}
