/*
 * Converts grey, interleaved, planar and floating-point pixel buffers to 8-bit RGB and writes them
 * as binary PPM files. WriteConverted is the shared path for grey and interleaved input: it opens
 * the file, allocates the output, runs a conversion lambda and writes the result. Planar and
 * half-float RGB input is first packed into a temporary image, which then goes to an interleaved
 * writer. Strides count elements or pixels, not bytes, and may exceed the width. Output and
 * temporary images come from MallocAlign, so a memory allocator must be set beforehand.
 */
#include "quilex/runtime/image_dump.h"

#include <cmath>
#include <cstdio>

#include "quilex/bounded/securec.h"
#include "quilex/device_path.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"

namespace {

constexpr int kPlotSize = 512;

FILE* OpenForWrite(const char* path)
{
    if (path == nullptr) {
        return nullptr;
    }
    return std::fopen(QRX::DevicePath(path).c_str(), "wb");
}

/* Byte count of a w x h image of `channels` values of `elem` bytes; 0 when
 * the shape is empty or too large. */
uint64_t ImageBytes(int width, int height, int channels, int elem)
{
    if (width <= 0 || height <= 0) {
        return 0;
    }
    uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(channels) *
                 static_cast<uint64_t>(elem);
    return n;
}

void* AllocImage(int width, int height, int channels, int elem)
{
    uint64_t n = ImageBytes(width, height, channels, elem);
    return n == 0 ? nullptr : MallocAlign(n);
}

// Gives the right shift that brings a sample of the given bit depth down to 8 bits: 10 bits give
// 2, 16 give 8. Depths below 8 give 0, and the cap of 31 keeps the shift valid for a 32-bit int.
int ShiftOf(int bits)
{
    int s = bits - 8;
    return s < 0 ? 0 : (s > 31 ? 31 : s);
}

// Takes a 64-bit value so that results scaled by a gain arrive without wrapping: 300 becomes 255
// and -5 becomes 0.
uint8_t ClampByte(int64_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

/* trunc(v) as an integer within +-2^40 (NaN is 0). */
int64_t TruncBounded(double v)
{
    // Only NaN differs from itself. It has to be caught here because both range tests below are
    // false for it, and converting it to an integer is undefined.
    if (!(v == v)) {
        return 0;
    }
    // The bound also leaves headroom for callers that multiply the result: 2^40 times a 16-bit
    // gain stays below 2^56.
    const double limit = 1099511627776.0;
    if (v > limit) {
        return static_cast<int64_t>(limit);
    }
    if (v < -limit) {
        return -static_cast<int64_t>(limit);
    }
    return static_cast<int64_t>(v);
}

// Expects tightly packed RGB bytes, width * 3 per row without padding, because the format has no
// notion of a stride. The 255 in the header is the largest sample value.
void WritePpm(FILE* fp, const uint8_t* pixels, int width, int height)
{
    (void)std::fprintf(fp, "P6\n%d %d\n255\n", width, height);
    (void)std::fwrite(pixels, 1, static_cast<size_t>(width) * static_cast<size_t>(height) * 3, fp);
}

/* The common frame of the writers that convert straight into the 8-bit
 * image: open, allocate, convert, write. */
template <typename Convert>
void WriteConverted(const char* writer, const char* path, int width, int height, Convert convert)
{
    // The file is opened, and thereby truncated, before memory is requested, so a failed
    // allocation leaves an empty file behind.
    FILE* fp = OpenForWrite(path);
    if (fp == nullptr) {
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(AllocImage(width, height, 3, 1));
    if (out == nullptr) {
        QX_LOGE_IN(writer, "MALLOC failed.");
        (void)std::fclose(fp);
        return;
    }
    // The lambda has to fill the whole image, since the buffer is not cleared first.
    convert(out);
    WritePpm(fp, out, width, height);
    (void)std::fclose(fp);
    (void)FreeAlign(out);
}

/* Fills the 8-bit RGB image with the grey value `valueAt(y, x)` of each pixel. */
template <typename ValueAt>
void FillGray(uint8_t* out, int width, int height, ValueAt valueAt)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The row offset is computed in 64 bits before the column is added, so large images do
            // not overflow an int index.
            uint8_t* p = out + (static_cast<int64_t>(y) * width + x) * 3;
            p[0] = p[1] = p[2] = valueAt(static_cast<int64_t>(y), x);
        }
    }
}

/* Packs three planes of rows `stride` apart into a w x h image of three
 * values per pixel. */
template <typename T>
void InterleavePlanes(T* out, const T* const planes[3], int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Only the source uses the stride; the output is packed. With width 4 and stride
                // 8, pixel (y 1, x 2) is read from planes[c][10] and stored at out[18 + c].
                out[(static_cast<int64_t>(y) * width + x) * 3 + c] = planes[c][static_cast<int64_t>(y) * stride + x];
            }
        }
    }
}

/* WriteConverted of a grey image given as `valueAt(y, x)`. */
template <typename ValueAt>
void WriteGray(const char* writer, const char* path, int width, int height, ValueAt valueAt)
{
    WriteConverted(writer, path, width, height, [&](uint8_t* out) { FillGray(out, width, height, valueAt); });
}

void SaveUint16BgrPpm(const char* path, const uint16_t* data, int width, int height, int stride, int bits)
{
    if (data == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    int s = ShiftOf(bits);
    WriteConverted(__FUNCTION__, path, width, height, [&](uint8_t* out) {
        for (int y = 0; y < height; ++y) {
            // The stride counts pixels of three samples, hence the factor 3.
            const uint16_t* row = data + static_cast<int64_t>(y) * stride * 3;
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // The index 2 - c reverses the channel order: output 0 reads sample 2 and
                    // output 2 reads sample 0. With 10 bits, 1023 >> 2 gives 255, and larger
                    // samples are clamped.
                    out[(static_cast<int64_t>(y) * width + x) * 3 + c] = ClampByte(row[x * 3 + 2 - c] >> s);
                }
            }
        }
    });
}

}  // namespace

void SaveUint8Ppm(const char* path, const uint8_t* data, int width, int height, int stride)
{
    if (data == nullptr) {
        return;
    }
    WriteGray(__FUNCTION__, path, width, height, [&](int64_t y, int x) { return data[y * stride + x]; });
}

void SaveUint8PpmGain(const char* path, const uint8_t* data, int width, int height, int stride, float gain)
{
    if (data == nullptr) {
        return;
    }
    WriteGray(__FUNCTION__, path, width, height, [&](int64_t y, int x) {
        // The product is truncated and then clamped: with a gain of 1.5, 100 gives 150 and 200
        // gives 300, stored as 255. A negative gain gives black.
        float v = static_cast<float>(data[y * stride + x]) * gain;
        return ClampByte(TruncBounded(v));
    });
}

void SaveUint8RgbPpm(const char* path, const uint8_t* data, int width, int height, int stride, int bits)
{
    if (data == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    int s = ShiftOf(bits);
    WriteConverted(__FUNCTION__, path, width, height, [&](uint8_t* out) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = data + static_cast<int64_t>(y) * stride * 3;
            for (int i = 0; i < width * 3; ++i) {
                // No clamp is needed, because an 8-bit sample shifted right still fits a byte.
                // With bits at 8 or below the data is copied unchanged.
                out[static_cast<int64_t>(y) * width * 3 + i] = static_cast<uint8_t>(row[i] >> s);
            }
        }
    });
}

void SaveUint16Ppm(const char* path, const uint16_t* data, int width, int height, int stride, int bits)
{
    if (data == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    int s = ShiftOf(bits);
    // Samples above the stated depth saturate instead of wrapping: with 12 bits, 4095 >> 4 is 255,
    // while 5000 >> 4 is 312 and is stored as 255.
    WriteGray(__FUNCTION__, path, width, height,
              [&](int64_t y, int x) { return ClampByte(data[y * stride + x] >> s); });
}

void SaveUint16RgbPpm(const char* path, const uint16_t* data, int width, int height, int stride, int bits)
{
    if (data == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    int s = ShiftOf(bits);
    WriteConverted(__FUNCTION__, path, width, height, [&](uint8_t* out) {
        for (int y = 0; y < height; ++y) {
            const uint16_t* row = data + static_cast<int64_t>(y) * stride * 3;
            for (int i = 0; i < width * 3; ++i) {
                // Works on whole rows of width * 3 samples, since the channel order already
                // matches the output. Padding between width and stride is skipped by recomputing
                // the row start.
                out[static_cast<int64_t>(y) * width * 3 + i] = ClampByte(row[i] >> s);
            }
        }
    });
}

void SaveUint16RgbInterlacePpm(const char* path, const uint16_t* data, int width, int height, int stride, int bits,
                               bool enable, bool bgr)
{
    // With enable off nothing is opened or written, so a dump call can stay in place and be
    // switched by its argument.
    if (!enable) {
        QX_LOGV("SaveUint16BgrPpm is not Enable.");
        return;
    }
    if (!bgr) {
        SaveUint16RgbPpm(path, data, width, height, stride, bits);
        return;
    }
    SaveUint16BgrPpm(path, data, width, height, stride, bits);
}

void SaveFloat32Ppm(const char* path, const float* data, int width, int height, int stride, int bits,
                    unsigned int gain)
{
    if (data == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    int s = ShiftOf(bits);
    WriteGray(__FUNCTION__, path, width, height, [&](int64_t y, int x) {
        float v = data[y * stride + x];
        // The value is scaled by 128 and truncated before the shift, and the gain comes last, so
        // low bits lost in the shift are not recovered. For v = 1.0, 10 bits and a gain of 4: 128
        // >> 2 is 32, times 4 is 128.
        int64_t t = TruncBounded(static_cast<double>(v * 128.0f)) >> s;
        // Capping the gain at 16 bits keeps the 64-bit product in range. Negative values end as 0,
        // and a gain of 0 gives a black image.
        return ClampByte(t * static_cast<int64_t>(gain > 0xFFFFu ? 0xFFFFu : gain));
    });
}

void SaveFloat16Ppm(const char* path, const half* data, int width, int height, int stride)
{
    if (data == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    WriteGray(__FUNCTION__, path, width, height, [&](int64_t y, int x) {
        // The magnitude is shown, so 0.5 and -0.5 both give 127 (127.5 truncated). Values beyond
        // 1.0 in either direction saturate at 255, and NaN gives 0.
        float v = std::fabs(static_cast<float>(data[y * stride + x]));
        return ClampByte(TruncBounded(static_cast<double>(v * 255.0f)));
    });
}

// Draws the grey image and marks each point with the red outline of a 7 x 7 square centred on it.
// The image is completed before the file is opened, so unlike in WriteConverted a failed
// allocation leaves an existing file untouched.
void SaveUint8FpPpm(const char* path, const uint8_t* data, int width, int height, int stride, int count,
                    const int* x, const int* y)
{
    if (data == nullptr) {
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(AllocImage(width, height, 3, 1));
    if (out == nullptr) {
        QX_LOGE("MALLOC failed.");
        return;
    }
    FillGray(out, width, height, [&](int64_t r, int c) { return data[r * stride + c]; });
    // A null x or y skips the marking, but the grey image is still written.
    for (int i = 0; i < count && x != nullptr && y != nullptr; ++i) {
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                if (dx != -3 && dx != 3 && dy != -3 && dy != 3) {
                    continue;  // the outline only
                }
                // The 64-bit sum keeps coordinates near the int limits from overflowing before the
                // bounds test.
                int64_t px = static_cast<int64_t>(x[i]) + dx;
                int64_t py = static_cast<int64_t>(y[i]) + dy;
                // Clipping is done per pixel, so a square that crosses the border keeps its
                // visible part. A point at (0, 0) shows only its right and bottom edges.
                if (px < 0 || py < 0 || px >= width || py >= height) {
                    continue;
                }
                uint8_t* p = out + (py * width + px) * 3;
                p[0] = 255;
                p[1] = 0;
                p[2] = 0;
            }
        }
    }
    FILE* fp = OpenForWrite(path);
    if (fp == nullptr) {
        std::printf("Error:can not open file %s.\n", path != nullptr ? path : "(null)");
        (void)FreeAlign(out);
        return;
    }
    WritePpm(fp, out, width, height);
    (void)std::fclose(fp);
    (void)FreeAlign(out);
}

// Plots a lookup table as a white curve on a black square of kPlotSize pixels, with the table
// index running to the right and the value upwards.
void SaveTableUint16Ppm(const char* path, const uint16_t* table, int step, int maxValue)
{
    if (table == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    FILE* fp = OpenForWrite(path);
    if (fp == nullptr) {
        QX_LOGE("Error:can not open file %s. \n", path != nullptr ? path : "(null)");
        return;
    }
    const size_t bytes = static_cast<size_t>(kPlotSize) * kPlotSize * 3;
    uint8_t* out = static_cast<uint8_t*>(MallocAlign(bytes));
    if (out == nullptr) {
        QX_LOGE("MALLOC failed.");
        (void)std::fclose(fp);
        return;
    }
    // The loop below writes only the curve, so the black background comes from this call.
    if (memset_s(out, bytes, 0, bytes) != 0) {
        QX_LOGE("memset_s error.");
        (void)std::fclose(fp);
        (void)FreeAlign(out);
        return;
    }
    for (int c = 0; c < kPlotSize; ++c) {
        // Spreads step table entries over the 512 columns. With a step of 1024, column 256 reads
        // entry 512 and the last column reads entry 1022, so the table must hold at least step
        // entries. Negative indexes are skipped.
        int64_t index = static_cast<int64_t>(c) * step / kPlotSize;
        if (index < 0) {
            continue;
        }
        int64_t entry = table[index];
        // Scales the entry to the plot height: 512 out of a maxValue of 1024 gives 256. A maxValue
        // of 0 would divide by zero, so the curve is put on the bottom line instead.
        int64_t yv = maxValue != 0 ? entry * kPlotSize / maxValue : 0;
        for (int k = -2; k <= 2; ++k) {
            // Row 0 is the top of the image, so the height is flipped: 256 lands on row 255. The
            // line is five pixels thick and is cut at the edges; an entry equal to maxValue still
            // shows on rows 0 and 1.
            int64_t row = kPlotSize - 1 - (yv + k);
            if (row < 0 || row >= kPlotSize) {
                continue;
            }
            uint8_t* p = out + (row * kPlotSize + c) * 3;
            p[0] = p[1] = p[2] = 255;
        }
    }
    WritePpm(fp, out, kPlotSize, kPlotSize);
    (void)std::fclose(fp);
    (void)FreeAlign(out);
}

void SaveUint16RgbPpmOrder(const char* path, const uint16_t* data, int width, int height, int stride, int bits)
{
    if (data == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    // The three planes lie one after another, each including its row padding. A height of 4 and a
    // stride of 8 put them at offsets 0, 32 and 64.
    int64_t plane = static_cast<int64_t>(height) * stride;
    SaveUint16RgbPpm(path, data, data + plane, data + 2 * plane, width, height, stride, bits);
}

void SaveUint16RgbPpm(const char* path, const uint16_t* r, const uint16_t* g, const uint16_t* b, int width,
                      int height, int stride, int bits)
{
    if (r == nullptr || g == nullptr || b == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    uint16_t* tmp = static_cast<uint16_t*>(AllocImage(width, height, 3, 2));
    if (tmp == nullptr) {
        QX_LOGE("MALLOC failed.");
        return;
    }
    const uint16_t* planes[3] = {r, g, b};
    InterleavePlanes(tmp, planes, width, height, stride);
    // Calls the interleaved overload. The temporary image has no padding, so its stride is the
    // width and not the caller's stride.
    SaveUint16RgbPpm(path, tmp, width, height, width, bits);
    (void)FreeAlign(tmp);
}

// Applies a power curve to planar samples in a temporary copy, leaving the input unchanged, and
// writes the copy as an RGB image.
void PrintAfterGamma(const uint16_t* data, const char* path, int width, int height, int stride, int channels,
                     int bits)
{
    if (data == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    if (width <= 0 || height <= 0 || stride < width) {
        QX_LOGE("MALLOC error! \n");
        return;
    }
    uint64_t count = static_cast<uint64_t>(height) * static_cast<uint64_t>(stride) * 3;
    uint16_t* tmp = static_cast<uint16_t*>(MallocAlign(count * sizeof(uint16_t)));
    if (tmp == nullptr) {
        QX_LOGE("MALLOC error! \n");
        return;
    }
    // The largest sample of the given depth, 1023 for 10 bits. A depth outside 1 to 31 gives 0,
    // which turns the whole image black.
    int64_t maxValue = (bits > 0 && bits < 32) ? (int64_t(1) << bits) - 1 : 0;
    // At most three planes are read. Missing ones are filled with 0 below, so a single-channel
    // input shows up in red only.
    int planes = channels < 3 ? (channels > 0 ? channels : 0) : 3;
    int64_t planeSize = static_cast<int64_t>(height) * stride;
    // Runs over row padding too, because the copy keeps the caller's stride and plane layout for
    // SaveUint16RgbPpmOrder.
    for (int64_t i = 0; i < planeSize * 3; ++i) {
        if (i >= planeSize * planes) {
            tmp[i] = 0;
            continue;
        }
        float m = maxValue > 0 ? static_cast<float>(data[i]) / static_cast<float>(maxValue) : 0.0f;
        m = m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
        // The exponent is below one, so dark samples are lifted while 0 and maxValue stay in
        // place. With 10 bits, 256 is about 0.25 of the range and comes out at about 545.
        double v = static_cast<double>(powf(m, 0.45454544f) * static_cast<float>(maxValue));
        int64_t t = TruncBounded(v);
        // Depths above 16 bits can give results that do not fit the 16-bit copy, so they are
        // capped.
        tmp[i] = static_cast<uint16_t>(t < 0 ? 0 : (t > 65535 ? 65535 : t));
    }
    SaveUint16RgbPpmOrder(path, tmp, width, height, stride, bits);
    (void)FreeAlign(tmp);
}

void SaveFloat32RgbPpm(const char* path, const half* r, const half* g, const half* b, int width, int height,
                       int stride, int gain)
{
    if (r == nullptr || g == nullptr || b == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    uint16_t* tmp = static_cast<uint16_t*>(AllocImage(width, height, 3, 2));
    if (tmp == nullptr) {
        QX_LOGE("MALLOC failed.");
        return;
    }
    const half* planes[3] = {r, g, b};
    // Starting from 0 means that only positive samples set the scale; a NaN fails the comparison
    // and is passed over.
    float largest = 0.0f;
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                float v = static_cast<float>(planes[c][static_cast<int64_t>(y) * stride + x]);
                if (v > largest) {
                    largest = v;
                }
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                float v = static_cast<float>(planes[c][static_cast<int64_t>(y) * stride + x]);
                int64_t t = 0;
                // Without a positive sample, or with an infinite one, there is no usable scale and
                // the image becomes black.
                if (largest > 0.0f && std::isfinite(largest)) {
                    // The brightest sample of all three planes maps to gain * 255, which preserves
                    // the ratio between channels. With a largest value of 2.0 and a gain of 1, a
                    // sample of 1.0 gives 127.
                    t = TruncBounded(static_cast<double>(v / largest * static_cast<float>(gain) * 255.0f));
                }
                tmp[(static_cast<int64_t>(y) * width + x) * 3 + c] = ClampByte(t);
            }
        }
    }
    // The samples are already in the range 0 to 255, so a depth of 8 makes the writer shift by 0.
    SaveUint16RgbPpm(path, tmp, width, height, width, 8);
    (void)FreeAlign(tmp);
}

void SaveUint8RgbPpmOrder(const char* path, const uint8_t* data, int width, int height, int stride, int bits)
{
    if (data == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    uint8_t* tmp = static_cast<uint8_t*>(AllocImage(width, height, 3, 1));
    if (tmp == nullptr) {
        QX_LOGE("MALLOC failed.");
        return;
    }
    int64_t plane = static_cast<int64_t>(height) * stride;
    const uint8_t* planes[3] = {data, data + plane, data + 2 * plane};
    InterleavePlanes(tmp, planes, width, height, stride);
    SaveUint8RgbPpm(path, tmp, width, height, width, bits);
    (void)FreeAlign(tmp);
}

void SaveF16InterlacePpm(const char* path, const half* data, int width, int height, int stride, int channels)
{
    if (data == nullptr) {
        QX_LOGE("data is nullptr in %s.", __FUNCTION__);
        return;
    }
    if (channels <= 0) {
        QX_LOGE("saveF16ppm failed");
        return;
    }
    // One channel is written as grey. Two channels get a zero third one, and channels past the
    // third are read over.
    int outChannels = channels == 1 ? 1 : 3;
    uint16_t* tmp = static_cast<uint16_t*>(AllocImage(width, height, outChannels, 2));
    if (tmp == nullptr) {
        QX_LOGE("saveF16ppm failed");
        return;
    }
    for (int y = 0; y < height; ++y) {
        const half* row = data + static_cast<int64_t>(y) * stride * channels;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < outChannels; ++c) {
                float v = c < channels ? static_cast<float>(row[static_cast<int64_t>(x) * channels + c]) : 0.0f;
                v = (v > 0.0f) ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN gives 0
                // The clamp above keeps the product within 16 bits: 0.5 gives 32767, which the
                // 16-bit writer shifts down to 127.
                tmp[(static_cast<int64_t>(y) * width + x) * outChannels + c] = static_cast<uint16_t>(v * 65535.0f);
            }
        }
    }
    if (outChannels == 1) {
        SaveUint16Ppm(path, tmp, width, height, width, 16);
    } else {
        SaveUint16RgbPpm(path, tmp, width, height, width, 16);
    }
    (void)FreeAlign(tmp);
}
