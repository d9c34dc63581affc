#include <cstdint>

#include "imgproc/color_format_neon.h"
#include "quilex/half.h"
#include "quilex/neon.h"

namespace QxImgproc {

template <typename T>
void DeInterlaceNeon(const T* interleaved, T* planar, int width, int height, int stride)
{
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    for (int y = 0; y < height; ++y) {
        const intptr_t row = static_cast<intptr_t>(y) * stride;
        const T* s = interleaved + row * 3;
        T* p0 = planar + row;
        T* p1 = p0 + planeSize;
        T* p2 = p1 + planeSize;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            uint16x8x3_t v = vld3q_u16(reinterpret_cast<const uint16_t*>(s + 3 * x));
            vst1q_u16(reinterpret_cast<uint16_t*>(p0 + x), v.val[0]);
            vst1q_u16(reinterpret_cast<uint16_t*>(p1 + x), v.val[1]);
            vst1q_u16(reinterpret_cast<uint16_t*>(p2 + x), v.val[2]);
        }
        for (; x < width; ++x) {
            p0[x] = s[3 * x];
            p1[x] = s[3 * x + 1];
            p2[x] = s[3 * x + 2];
        }
    }
}

template <typename T>
void InterlaceNeon(const T* planar, T* interleaved, int width, int height, int stride)
{
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    for (int y = 0; y < height; ++y) {
        const intptr_t row = static_cast<intptr_t>(y) * stride;
        T* d = interleaved + row * 3;
        const T* p0 = planar + row;
        const T* p1 = p0 + planeSize;
        const T* p2 = p1 + planeSize;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            uint16x8x3_t v;
            v.val[0] = vld1q_u16(reinterpret_cast<const uint16_t*>(p0 + x));
            v.val[1] = vld1q_u16(reinterpret_cast<const uint16_t*>(p1 + x));
            v.val[2] = vld1q_u16(reinterpret_cast<const uint16_t*>(p2 + x));
            vst3q_u16(reinterpret_cast<uint16_t*>(d + 3 * x), v);
        }
        for (; x < width; ++x) {
            d[3 * x] = p0[x];
            d[3 * x + 1] = p1[x];
            d[3 * x + 2] = p2[x];
        }
    }
}

template void DeInterlaceNeon<uint16_t>(const uint16_t*, uint16_t*, int, int, int);
template void DeInterlaceNeon<half>(const half*, half*, int, int, int);
template void InterlaceNeon<uint16_t>(const uint16_t*, uint16_t*, int, int, int);
template void InterlaceNeon<half>(const half*, half*, int, int, int);

void Chroma444To422Neon(uint16_t* plane, int width, int height)
{
    const int outW = width / 2;
    for (int r = 0; r < height; ++r) {
        const uint16_t* in = plane + static_cast<intptr_t>(r) * width;
        uint16_t* out = plane + static_cast<intptr_t>(r) * outW;
        int k = 0;
        /* Every vector reads its 16 inputs before writing 8 outputs at or
         * below them, so the move is safe in place. */
        for (; k + 8 <= outW; k += 8) {
            uint16x8x2_t v = vld2q_u16(in + 2 * k);
            vst1q_u16(out + k, vrhaddq_u16(v.val[0], v.val[1]));
        }
        for (; k < outW; ++k) {
            out[k] = static_cast<uint16_t>((in[2 * k] + in[2 * k + 1] + 1) >> 1);
        }
    }
}

void Chroma422To420Neon(uint16_t* plane, int chromaWidth, int height)
{
    for (int i = 0; i < height / 2; ++i) {
        const uint16_t* a = plane + static_cast<intptr_t>(2 * i) * chromaWidth;
        const uint16_t* b = a + chromaWidth;
        uint16_t* out = plane + static_cast<intptr_t>(i) * chromaWidth;
        int x = 0;
        for (; x + 8 <= chromaWidth; x += 8) {
            vst1q_u16(out + x, vrhaddq_u16(vld1q_u16(a + x), vld1q_u16(b + x)));
        }
        for (; x < chromaWidth; ++x) {
            out[x] = static_cast<uint16_t>((a[x] + b[x] + 1) >> 1);
        }
    }
}

}  // namespace QxImgproc
