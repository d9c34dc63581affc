/*
 * Converts images between RGB and YUV, between sample depths, between chroma layouts and between
 * interleaved and planar storage. The pixel conversions refuse bad arguments, let a NEON kernel do
 * the first columns or samples, and finish with scalar code from where the kernel stopped, so both
 * parts have to round alike. Matrices from the register structs carry 9 fractional bits; colour
 * correction and NV12 use 10. Depth and chroma changes pass whole planes to kernels that work in
 * place. The layout functions write to a second buffer, or go through a work copy when the caller
 * gives none.
 */
#include "quilex/imgproc/color_format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "imgproc/color_format_neon.h"
#include "imgproc/neon_lanes.h"
#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/math_utils.h"
#include "quilex/status.h"

namespace {

// The lower bound is applied first, so lo must not exceed hi.
inline int Clamp(int v, int lo, int hi)
{
    return std::min(std::max(v, lo), hi);
}

inline void PrintRunning(const char* name)
{
    std::printf("RUNNING: %s\n", name);
}

// Zero is accepted: an empty image passes the checks and the scalar loops simply do not run.
inline bool SizeValid(int width, int height)
{
    return width >= 0 && height >= 0;
}

inline bool DepthValid(int bitDepth)
{
    return bitDepth >= 0 && bitDepth <= 16;
}

}  // namespace

using namespace QxImgproc;

// Logs and leaves the calling function when cond holds. Void functions pass an empty ret, which
// expands to a plain return; the do/while wrapper makes the macro act as one statement after an
// if.
#define QX_FORMAT_REFUSE_IF(cond, ret, ...) \
    do {                                    \
        if (cond) {                         \
            QX_LOGE(__VA_ARGS__);           \
            return ret;                     \
        }                                   \
    } while (0)

// Multiplies each pixel by a 3x3 matrix in place, where 1024 stands for 1.0. stride counts pixels,
// not bytes or samples: interleaved data steps by 3 * stride samples per row, and planar data
// keeps its planes height * stride samples apart.
void RgbColorCorrect(uint16_t* img, const int matrix[9], int width, int height, int stride, int bitDepth,
                     bool interleaved)
{
    QX_FORMAT_REFUSE_IF(img == nullptr || matrix == nullptr || !SizeValid(width, height) || stride < width ||
                            !DepthValid(bitDepth),
                        , "invalid image: %d x %d, stride %d, depth %d.", width, height, stride, bitDepth);
    const int64_t maxValue = (int64_t{1} << bitDepth) - 1;
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    // The kernel returns how many leading columns it has done in the rows; the scalar loop covers
    // the rest.
    const int from = ColorCorrectNeon(img, matrix, width, height, stride, bitDepth, interleaved);
    for (int y = 0; y < height; ++y) {
        for (int x = from; x < width; ++x) {
            const intptr_t idx = static_cast<intptr_t>(y) * stride + x;
            uint16_t* p[3];
            if (interleaved) {
                p[0] = img + idx * 3;
                p[1] = p[0] + 1;
                p[2] = p[0] + 2;
            } else {
                p[0] = img + idx;
                p[1] = p[0] + planeSize;
                p[2] = p[1] + planeSize;
            }
            // All three inputs are read before the first write, since the results go back over the
            // same samples.
            const int64_t rgb[3] = {*p[0], *p[1], *p[2]};
            for (int k = 0; k < 3; ++k) {
                // The 64-bit pixel values widen the products, so large coefficients do not
                // overflow int.
                int64_t sum = matrix[3 * k] * rgb[0] + matrix[3 * k + 1] * rgb[1] + matrix[3 * k + 2] * rgb[2];
                // Negative sums become 0 before the shift, and the fraction is dropped without
                // rounding: a coefficient of 1536 turns 100 into 153600 >> 10 = 150.
                sum = std::max<int64_t>(sum, 0) >> 10;
                *p[k] = static_cast<uint16_t>(std::min(sum, maxValue));
            }
        }
    }
}

void Rgb2yuvInit()
{
    PrintRunning(__FUNCTION__);
}

// The incoming *bitDepth is not read, just overwritten with 10, so the caller must know that the
// plane holds 12-bit samples. There is no stride: the rows must be packed, because the plane is
// handled as one run of width * height samples.
int RAW12TO10BIT(uint16_t* raw, int width, int height, int* bitDepth)
{
    PrintRunning(__FUNCTION__);
    QX_FORMAT_REFUSE_IF(raw == nullptr || bitDepth == nullptr || !SizeValid(width, height), QX_ERR_PARAM,
                        "invalid plane: %d x %d.", width, height);
    ShiftPlaneNeon(raw, static_cast<size_t>(width) * static_cast<size_t>(height), -2);
    *bitDepth = 10;
    return QX_SUCCESS;
}

// Uses the same kernel as RAW12TO10BIT with the opposite sign of shift, on three packed planes. As
// there, the old depth is not checked.
int RGB8TO10BIT(uint16_t* r, uint16_t* g, uint16_t* b, int width, int height, int* bitDepth)
{
    PrintRunning(__FUNCTION__);
    QX_FORMAT_REFUSE_IF(r == nullptr || g == nullptr || b == nullptr || bitDepth == nullptr ||
                            !SizeValid(width, height),
                        QX_ERR_PARAM, "invalid planes: %d x %d.", width, height);
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (uint16_t* p : {r, g, b}) {
        ShiftPlaneNeon(p, n, 2);
    }
    *bitDepth = 10;
    return QX_SUCCESS;
}

// The samples stay in 16-bit storage although the reported depth becomes 8.
int RGB10TO8BIT(uint16_t* r, uint16_t* g, uint16_t* b, int width, int height, int* bitDepth)
{
    PrintRunning(__FUNCTION__);
    QX_FORMAT_REFUSE_IF(r == nullptr || g == nullptr || b == nullptr || bitDepth == nullptr ||
                            !SizeValid(width, height),
                        QX_ERR_PARAM, "invalid planes: %d x %d.", width, height);
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (uint16_t* p : {r, g, b}) {
        To8BitNeon(p, n);
    }
    *bitDepth = 8;
    return QX_SUCCESS;
}

// Full conversion on packed 8-bit planes with the matrix and offsets of reg. The offsets are added
// after the shift, so they are in output units, and the two chroma planes are also centred on 128.
int RGB2YUV_U8(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u, uint8_t* v, int width,
               int height, const TagStRgB2YuvReg* reg)
{
    PrintRunning(__FUNCTION__);
    QX_FORMAT_REFUSE_IF(r == nullptr || g == nullptr || b == nullptr || y == nullptr || u == nullptr ||
                            v == nullptr || reg == nullptr || !SizeValid(width, height),
                        QX_ERR_PARAM, "invalid planes: %d x %d.", width, height);
    const int32_t* c = reg->matrix;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    size_t k = 0;
    // The kernel moves k past the samples it has written, and the loop below takes the remainder.
    Rgb2YuvU8Neon(r, g, b, y, u, v, n, c, reg->offset, &k);
    for (; k < n; ++k) {
        const int R = r[k];
        const int G = g[k];
        const int B = b[k];
        // 512 stands for 1.0 and 256 is half a unit, which rounds the shift to nearest. With luma
        // coefficients 153, 301 and 58, a grey of 100 gives 51200 + 256, shifted to 100.
        y[k] = static_cast<uint8_t>(
            Clamp(reg->offset[0] + RightSft(c[0] * R + c[1] * G + c[2] * B + 256, 9), 0, 255));
        u[k] = static_cast<uint8_t>(
            Clamp(reg->offset[1] + 128 + RightSft(c[3] * R + c[4] * G + c[5] * B + 256, 9), 0, 255));
        v[k] = static_cast<uint8_t>(
            Clamp(reg->offset[2] + 128 + RightSft(c[6] * R + c[7] * G + c[8] * B + 256, 9), 0, 255));
    }
    return QX_SUCCESS;
}

// The inverse with packed planes. Only the matrix of reg is used; the chroma centre is fixed at
// 128.
int YUV2RGB_U8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* r, uint8_t* g, uint8_t* b, int width,
               int height, const TagStYuV2RgbReg* reg)
{
    QX_FORMAT_REFUSE_IF(r == nullptr || g == nullptr || b == nullptr || y == nullptr || u == nullptr ||
                            v == nullptr || reg == nullptr || !SizeValid(width, height),
                        QX_ERR_PARAM, "invalid planes: %d x %d.", width, height);
    const int32_t* c = reg->matrix;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    size_t k = 0;
    Yuv2RgbU8Neon(y, u, v, r, g, b, n, c, &k);
    for (; k < n; ++k) {
        const int Y = y[k];
        const int U = u[k] - 128;
        const int V = v[k] - 128;
        // Example: Y = 100 and V = 138 with c[0] = 512, c[1] = 0 and c[2] = 718 give 51200 + 7180
        // + 256 = 58636, which shifts to 114. The clamp is needed because strong chroma can push a
        // channel below 0 or above 255.
        r[k] = static_cast<uint8_t>(Clamp(RightSft(c[0] * Y + c[1] * U + c[2] * V + 256, 9), 0, 255));
        g[k] = static_cast<uint8_t>(Clamp(RightSft(c[3] * Y + c[4] * U + c[5] * V + 256, 9), 0, 255));
        b[k] = static_cast<uint8_t>(Clamp(RightSft(c[6] * Y + c[7] * U + c[8] * V + 256, 9), 0, 255));
    }
    return QX_SUCCESS;
}

// Works on three consecutive planes of height * stride elements. Chroma stays centred on zero and
// nothing is clamped, unlike the integer versions.
void RGB2YUVFloat(const half* rgb, half* yuv, int width, int height, int stride)
{
    QX_LOGD("RUNNING: %s\n", __FUNCTION__);
    QX_FORMAT_REFUSE_IF(rgb == nullptr || yuv == nullptr || !SizeValid(width, height) || stride < width, ,
                        "invalid image: %d x %d, stride %d.", width, height, stride);
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    const int from = Rgb2YuvHalfNeon(rgb, yuv, width, height, stride);
    for (int row = 0; row < height; ++row) {
        for (int x = from; x < width; ++x) {
            const intptr_t k = static_cast<intptr_t>(row) * stride + x;
            const float R = static_cast<float>(rgb[k]);
            const float G = static_cast<float>(rgb[k + planeSize]);
            const float B = static_cast<float>(rgb[k + 2 * planeSize]);
            // The nesting fixes the rounding: the green product is rounded once, then red and blue
            // are each added with a single rounding. Reordering the terms can change the last bit
            // of the result.
            const float Y = std::fma(B, 0.114f, std::fma(R, 0.299f, G * 0.587f));
            const float U = std::fma(B, 0.5f, std::fma(R, -0.168736f, G * -0.331264f));
            const float V = std::fma(B, -0.081312f, std::fma(R, 0.5f, G * -0.418688f));
            yuv[k] = static_cast<half>(Y);
            yuv[k + planeSize] = static_cast<half>(U);
            yuv[k + 2 * planeSize] = static_cast<half>(V);
        }
    }
}

namespace {
/* Half away from zero, in double precision. */
inline int RoundAway(float value)
{
    // In float, the value just below 0.5 plus 0.5 would round up to 1.0; double keeps the sum
    // below 1. The negative branch mirrors the positive one, so 2.5 gives 3 and -2.5 gives -3.
    const double d = static_cast<double>(value);
    return d > 0.0 ? static_cast<int>(d + 0.5) : -static_cast<int>(0.5 - d);
}
}  // namespace

// Uses fixed float coefficients; from reg just the offsets are taken, not the matrix. Depth 0 is
// refused because the chroma midpoint 1 << (bitDepth - 1) would need a negative shift.
int RGB2YUV(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint16_t* y, uint16_t* u, uint16_t* v,
            int width, int height, int stride, int bitDepth, const TagStRgB2YuvReg* reg)
{
    QX_LOGD("RUNNING: %s\n", __FUNCTION__);
    QX_FORMAT_REFUSE_IF(r == nullptr || g == nullptr || b == nullptr || y == nullptr || u == nullptr ||
                            v == nullptr || reg == nullptr || !SizeValid(width, height) || stride < width ||
                            bitDepth < 1 || bitDepth > 16,
                        QX_ERR_PARAM, "invalid planes: %d x %d, stride %d, depth %d.", width, height, stride,
                        bitDepth);
    const int maxValue = (1 << bitDepth) - 1;
    const int mid = 1 << (bitDepth - 1);
    const int from = Rgb2YuvU16Neon(r, g, b, y, u, v, width, height, stride, bitDepth, reg->offset);
    for (int row = 0; row < height; ++row) {
        for (int x = from; x < width; ++x) {
            const intptr_t k = static_cast<intptr_t>(row) * stride + x;
            const float R = r[k];
            const float G = g[k];
            const float B = b[k];
            const float fy = std::fma(B, 0.114f, std::fma(R, 0.299f, G * 0.587f));
            const float fu = std::fma(B, 0.5f, std::fma(R, -0.168736f, G * -0.331264f));
            const float fv = std::fma(B, -0.081312f, std::fma(R, 0.5f, G * -0.418688f));
            // Luma is a sum of non-negative terms, so adding 0.5 and truncating rounds it
            // correctly. The chroma sums can be negative and need RoundAway.
            const int Y = reg->offset[0] + static_cast<int>(static_cast<double>(fy) + 0.5);
            const int U = mid + reg->offset[1] + RoundAway(fu);
            const int V = mid + reg->offset[2] + RoundAway(fv);
            y[k] = static_cast<uint16_t>(Clamp(Y, 0, maxValue));
            // The clamp matters even for valid input: pure blue 255 at depth 8 with offset 0 gives
            // 127.5, rounded to 128, and 128 + 128 = 256 is cut to 255.
            u[k] = static_cast<uint16_t>(Clamp(U, 0, maxValue));
            v[k] = static_cast<uint16_t>(Clamp(V, 0, maxValue));
        }
    }
    return QX_SUCCESS;
}

// The same 9-bit fixed-point formula as YUV2RGB_U8, but with a stride and with the chroma midpoint
// and upper limit taken from bitDepth, for example 512 and 1023 at depth 10.
int YUV2RGB(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint16_t* r, uint16_t* g, uint16_t* b,
            int width, int height, int stride, int bitDepth, const TagStYuV2RgbReg* reg)
{
    QX_LOGD("RUNNING: %s\n", __FUNCTION__);
    QX_FORMAT_REFUSE_IF(r == nullptr || g == nullptr || b == nullptr || y == nullptr || u == nullptr ||
                            v == nullptr || reg == nullptr || !SizeValid(width, height) || stride < width ||
                            bitDepth < 1 || bitDepth > 16,
                        QX_ERR_PARAM, "invalid planes: %d x %d, stride %d, depth %d.", width, height, stride,
                        bitDepth);
    const int32_t* c = reg->matrix;
    const int maxValue = (1 << bitDepth) - 1;
    const int mid = 1 << (bitDepth - 1);
    const int from = Yuv2RgbU16Neon(y, u, v, r, g, b, width, height, stride, bitDepth, c);
    for (int row = 0; row < height; ++row) {
        for (int x = from; x < width; ++x) {
            const intptr_t k = static_cast<intptr_t>(row) * stride + x;
            const int Y = y[k];
            const int U = u[k] - mid;
            const int V = v[k] - mid;
            r[k] = static_cast<uint16_t>(Clamp(RightSft(c[0] * Y + c[1] * U + c[2] * V + 256, 9), 0, maxValue));
            g[k] = static_cast<uint16_t>(Clamp(RightSft(c[3] * Y + c[4] * U + c[5] * V + 256, 9), 0, maxValue));
            b[k] = static_cast<uint16_t>(Clamp(RightSft(c[6] * Y + c[7] * U + c[8] * V + 256, 9), 0, maxValue));
        }
    }
    return QX_SUCCESS;
}

// Expects zero-centred chroma, as RGB2YUVFloat writes it, and does not clamp.
void YUV2RGBFloat(const half* yuv, half* rgb, int width, int height, int stride)
{
    QX_LOGD("RUNNING: %s\n", __FUNCTION__);
    QX_FORMAT_REFUSE_IF(rgb == nullptr || yuv == nullptr || !SizeValid(width, height) || stride < width, ,
                        "invalid image: %d x %d, stride %d.", width, height, stride);
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    const int from = Yuv2RgbHalfNeon(yuv, rgb, width, height, stride);
    for (int row = 0; row < height; ++row) {
        for (int x = from; x < width; ++x) {
            const intptr_t k = static_cast<intptr_t>(row) * stride + x;
            const double Y = static_cast<double>(yuv[k]);
            const double U = static_cast<double>(yuv[k + planeSize]);
            const double V = static_cast<double>(yuv[k + 2 * planeSize]);
            // The coefficients are whole multiples of 1/512, such as 719/512 = 1.404296875, so
            // they are exact in binary. That is also why red has a small U term and blue a small V
            // term.
            const double R = std::fma(V, 1.404296875, U * 0.00390625 + Y);
            const double G = std::fma(V, -0.712890625, Y + U * -0.34375);
            const double B = std::fma(V, -0.001953125, U * 1.7734375 + Y);
            rgb[k] = static_cast<half>(R);
            rgb[k + planeSize] = static_cast<half>(G);
            rgb[k + 2 * planeSize] = static_cast<half>(B);
        }
    }
}

using namespace QxImgproc;

namespace QxImgproc {

// Averages horizontal pairs, rounding halves up (3 and 4 give 4), and packs the rows to width / 2.
// Working in place is possible because writes stay behind the reads: with width 6, row 1 is read
// from index 6 and written from index 3. An odd last column is dropped.
void Chroma444To422C(uint16_t* plane, int width, int height)
{
    const int outW = width / 2;
    for (int r = 0; r < height; ++r) {
        const uint16_t* in = plane + static_cast<intptr_t>(r) * width;
        uint16_t* out = plane + static_cast<intptr_t>(r) * outW;
        for (int k = 0; k < outW; ++k) {
            out[k] = static_cast<uint16_t>((in[2 * k] + in[2 * k + 1] + 1) >> 1);
        }
    }
}

// Averages rows 2 * i and 2 * i + 1 into row i. For i = 0 the output is the first input row
// itself, which works because both samples of a column are read before it is written. An odd last
// row is dropped.
void Chroma422To420C(uint16_t* plane, int chromaWidth, int height)
{
    for (int i = 0; i < height / 2; ++i) {
        const uint16_t* a = plane + static_cast<intptr_t>(2 * i) * chromaWidth;
        const uint16_t* b = a + chromaWidth;
        uint16_t* out = plane + static_cast<intptr_t>(i) * chromaWidth;
        for (int x = 0; x < chromaWidth; ++x) {
            out[x] = static_cast<uint16_t>((a[x] + b[x] + 1) >> 1);
        }
    }
}

// Splits pixels into planes; the buffers must not overlap. With width and stride 4 and height 2,
// pixel (1, 1) has k = 5, so samples 15, 16 and 17 go to 5, 13 and 21. Columns from width to
// stride are left untouched.
template <typename T>
void DeInterlaceC(const T* interleaved, T* planar, int width, int height, int stride)
{
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const intptr_t k = static_cast<intptr_t>(y) * stride + x;
            for (int c = 0; c < 3; ++c) {
                planar[c * planeSize + k] = interleaved[k * 3 + c];
            }
        }
    }
}

// The exact reverse of DeInterlaceC, with the same indexing and the same untouched padding.
template <typename T>
void InterlaceC(const T* planar, T* interleaved, int width, int height, int stride)
{
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const intptr_t k = static_cast<intptr_t>(y) * stride + x;
            for (int c = 0; c < 3; ++c) {
                interleaved[k * 3 + c] = planar[c * planeSize + k];
            }
        }
    }
}

// The template bodies are in this source file, so other sources can link to these element types
// alone; a new type needs its own instantiation here.
template void DeInterlaceC<uint16_t>(const uint16_t*, uint16_t*, int, int, int);
template void DeInterlaceC<half>(const half*, half*, int, int, int);
template void InterlaceC<uint16_t>(const uint16_t*, uint16_t*, int, int, int);
template void InterlaceC<half>(const half*, half*, int, int, int);

}  // namespace QxImgproc

namespace {
// The luma plane is left out because the chroma conversions do not touch it.
bool ChromaArgs(const uint16_t* u, const uint16_t* v, int width, int height)
{
    return u != nullptr && v != nullptr && width >= 0 && height >= 0;
}
}  // namespace

// Passes the full luma width, which the kernel halves, whereas YUV422TO420 passes the chroma
// width.
int YUV444TO422(uint16_t* y, uint16_t* u, uint16_t* v, int width, int height)
{
    (void)y;
    PrintRunning(__FUNCTION__);
    QX_FORMAT_REFUSE_IF(!ChromaArgs(u, v, width, height), QX_ERR_PARAM, "invalid planes: %d x %d.", width, height);
    Chroma444To422Neon(u, width, height);
    Chroma444To422Neon(v, width, height);
    return QX_SUCCESS;
}

// The chroma planes are already at half width here, hence width / 2; the kernel reduces the rows.
int YUV422TO420(uint16_t* y, uint16_t* u, uint16_t* v, int width, int height)
{
    (void)y;
    PrintRunning(__FUNCTION__);
    QX_FORMAT_REFUSE_IF(!ChromaArgs(u, v, width, height), QX_ERR_PARAM, "invalid planes: %d x %d.", width, height);
    Chroma422To420Neon(u, width / 2, height);
    Chroma422To420Neon(v, width / 2, height);
    return QX_SUCCESS;
}

// Grows the chroma planes inside the caller's buffers, so u and v must already have room for
// height rows of width / 2 samples.
int YUV420TO422(uint16_t* y, uint16_t* u, uint16_t* v, int width, int height)
{
    (void)y;
    PrintRunning(__FUNCTION__);
    QX_FORMAT_REFUSE_IF(!ChromaArgs(u, v, width, height), QX_ERR_PARAM, "invalid planes: %d x %d.", width, height);
    Chroma420To422Neon(u, width / 2, height);
    Chroma420To422Neon(v, width / 2, height);
    return QX_SUCCESS;
}

// Takes the full output width again, and u and v must have room for width * height samples.
int YUV422TO444(uint16_t* y, uint16_t* u, uint16_t* v, int width, int height)
{
    (void)y;
    PrintRunning(__FUNCTION__);
    QX_FORMAT_REFUSE_IF(!ChromaArgs(u, v, width, height), QX_ERR_PARAM, "invalid planes: %d x %d.", width, height);
    Chroma422To444Neon(u, width, height);
    Chroma422To444Neon(v, width, height);
    return QX_SUCCESS;
}

// Reads a luma plane followed by interleaved U, V rows, all with the given stride, and writes
// three packed planes of width * height bytes. The stride must cover width rounded up to even.
int NV12ToRgbPlanar(const uint8_t* nv12, uint8_t* rgb, unsigned width, unsigned height, unsigned stride)
{
    /* An odd width needs the V byte one past the last column, an odd height
     * a chroma row the frame does not hold. */
    QX_FORMAT_REFUSE_IF(nv12 == nullptr || rgb == nullptr || width == 0 || height == 0 || (height % 2) != 0 ||
                            stride < width + (width % 2) || width > 0x7FFFFFFFU || height > 0x7FFFFFFFU,
                        QX_ERR_PARAM, "invalid frame: %u x %u, stride %u.", width, height, stride);
    const size_t size = static_cast<size_t>(height) * stride * 3 / 2;
    const size_t planeSize = static_cast<size_t>(width) * height;
    /* The work buffer for the frame is always obtained (its failure is the
     * function's); the frame is copied into it, and read from the copy,
     * only when the planes overlap the frame. */
    uint8_t* work = static_cast<uint8_t*>(MallocAlign(size));
    if (work == nullptr) {
        QX_LOGE("NV12ToRgbPlanar Malloc failed!\n");
        return QX_ERR_ALLOC;
    }
    const uintptr_t in0 = reinterpret_cast<uintptr_t>(nv12);
    const uintptr_t out0 = reinterpret_cast<uintptr_t>(rgb);
    const uint8_t* frame = nv12;
    // Tests whether the two half-open byte ranges intersect; buffers that merely touch end to end
    // do not count as overlapping.
    if (in0 < out0 + 3 * planeSize && out0 < in0 + size) {
        if (memcpy_s(work, size, nv12, size) != EOK) {
            QX_LOGE("memcpy_s error.");
            FreeAlign(work);
            return QX_ERR_SECUREC;
        }
        frame = work;
    }
    uint8_t* outR = rgb;
    uint8_t* outG = rgb + planeSize;
    uint8_t* outB = rgb + 2 * planeSize;
    const uint8_t* chroma = frame + static_cast<size_t>(height) * stride;
    // Two luma rows share one chroma row, so rows are handled in pairs; the even height checked
    // above keeps yy + 1 inside the frame.
    for (unsigned yy = 0; yy < height; yy += 2) {
        const uint8_t* uvRow = chroma + static_cast<size_t>(yy / 2) * stride;
        const uint8_t* luma[2] = {frame + static_cast<size_t>(yy) * stride, frame + static_cast<size_t>(yy + 1) * stride};
        uint8_t* r[2] = {outR + static_cast<size_t>(yy) * width, outR + static_cast<size_t>(yy + 1) * width};
        uint8_t* g[2] = {outG + static_cast<size_t>(yy) * width, outG + static_cast<size_t>(yy + 1) * width};
        uint8_t* b[2] = {outB + static_cast<size_t>(yy) * width, outB + static_cast<size_t>(yy + 1) * width};
        const unsigned from = Nv12RowsNeon(luma, 2, uvRow, r, g, b, width);
        for (int i = 0; i < 2; ++i) {
            for (unsigned x = from; x < width; ++x) {
                const int Y = luma[i][x];
                // Clearing the low bit of x finds the pair shared by two columns: x = 4 and x = 5
                // both read U at byte 4 and V at byte 5.
                const int U = uvRow[x & ~1U] - 128;
                const int V = uvRow[(x & ~1U) + 1] - 128;
                // 1024 stands for 1.0 here, with 512 added for rounding. Y = 100, U = 128 and V =
                // 138 give 100 + 14 = 114 for red, 100 - 7 = 93 for green and 100 for blue.
                r[i][x] = static_cast<uint8_t>(Clamp(Y + RightSft(V * 1403 + 512, 10), 0, 255));
                g[i][x] = static_cast<uint8_t>(Clamp(Y - RightSft(U * 345 + V * 714 + 512, 10), 0, 255));
                b[i][x] = static_cast<uint8_t>(Clamp(Y + RightSft(U * 1774 + 512, 10), 0, 255));
            }
        }
    }
    FreeAlign(work);
    return QX_SUCCESS;
}

namespace {

bool InterlaceArgs(int width, int height, int stride)
{
    return width >= 0 && height >= 0 && stride >= width;
}

/* Runs convert(image, work) into a work copy and copies it back over the
 * image (both layouts hold 3 planes of height x stride elements). */
template <typename T, typename Convert>
int ConvertInPlace(T* image, int width, int height, int stride, const char* fn, Convert convert)
{
    // The factor 6 is three channels of two bytes, so T must be a 2-byte type.
    const size_t size = 6 * static_cast<size_t>(height) * static_cast<size_t>(stride);
    if (size == 0) {
        return QX_SUCCESS;
    }
    T* work = static_cast<T*>(MallocAlign(size));
    if (work == nullptr) {
        QX_LOGE_IN(fn, "MALLOC failed: %s", fn);
        return QX_ERR_ALLOC;
    }
    /* The padding between width and stride is copied back too: clear it. */
    if (width < stride && memset_s(work, size, 0, size) != EOK) {
        FreeAlign(work);
        return QX_ERR_SECUREC;
    }
    // The image is not written until the final copy, so a failed allocation or clear leaves it as
    // it was.
    convert(image, work);
    const int ret = memcpy_s(image, size, work, size);
    FreeAlign(work);
    if (ret != EOK) {
        QX_LOGE_IN(fn, "memcpy_s error!");
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}

/* Whether a three-channel output of 2-byte elements is large enough to be
 * streamed. */
bool StreamOutput(int height, int stride)
{
    return 6 * static_cast<size_t>(height) * static_cast<size_t>(stride) >= QxNeon::kStreamBytes;
}

// A null interleaved pointer counts as nothing to do and succeeds before the sizes are checked. A
// null planar pointer asks for the result in place of the input. Streaming is requested just for a
// separate output buffer; the in-place path leaves that argument at its default.
template <typename T>
int DeInterlaceT(T* interleaved, T* planar, int width, int height, int stride, const char* fn)
{
    if (interleaved == nullptr) {
        return QX_SUCCESS;
    }
    if (!InterlaceArgs(width, height, stride)) {
        QX_LOGE_IN(fn, "invalid image: %d x %d, stride %d.", width, height, stride);
        return QX_ERR_PARAM;
    }
    if (planar != nullptr) {
        DeInterlaceNeon(interleaved, planar, width, height, stride, StreamOutput(height, stride));
        return QX_SUCCESS;
    }
    return ConvertInPlace(interleaved, width, height, stride, fn, [&](T* from, T* to) {
        DeInterlaceNeon(from, to, width, height, stride);
    });
}

// Mirrors DeInterlaceT, except that a null input is an error here, not a silent success.
template <typename T>
int InterlaceT(T* planar, T* interleaved, int width, int height, int stride, const char* fn)
{
    if (planar == nullptr || !InterlaceArgs(width, height, stride)) {
        QX_LOGE_IN(fn, "invalid image: %p, %d x %d, stride %d.", static_cast<void*>(planar), width, height, stride);
        return QX_ERR_PARAM;
    }
    if (interleaved != nullptr) {
        InterlaceNeon(planar, interleaved, width, height, stride, StreamOutput(height, stride));
        return QX_SUCCESS;
    }
    return ConvertInPlace(planar, width, height, stride, fn, [&](T* from, T* to) {
        InterlaceNeon(from, to, width, height, stride);
    });
}

}  // namespace

// The public overloads pass their own __FUNCTION__, so that messages logged in the shared
// templates name the function the caller used.
int DeInterlace(uint16_t* interleaved, uint16_t* planar, int width, int height, int stride)
{
    return DeInterlaceT(interleaved, planar, width, height, stride, __FUNCTION__);
}

int DeInterlace(half* interleaved, half* planar, int width, int height, int stride)
{
    return DeInterlaceT(interleaved, planar, width, height, stride, __FUNCTION__);
}

int Interlace(uint16_t* planar, uint16_t* interleaved, int width, int height, int stride)
{
    return InterlaceT(planar, interleaved, width, height, stride, __FUNCTION__);
}

int Interlace(half* planar, half* interleaved, int width, int height, int stride)
{
    return InterlaceT(planar, interleaved, width, height, stride, __FUNCTION__);
}
