/* Dilation and erosion of 8-bit planes over rectangular windows clipped to the
 * plane. The binary forms and the grey dilation are separable: the window
 * maximum (minimum) is the column maximum of the row maxima, and "any pixel
 * set" ("any pixel clear") is a window maximum above 0 (minimum equal to 0). */
#include "quilex/imgproc/morphology.h"

#include <cstdint>

#include "quilex/bounded/securec.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

bool ValidPlane(const unsigned char* plane, int width, int height, int stride, int rx, int ry)
{
    return plane != nullptr && width > 0 && height > 0 && stride >= width && rx >= 0 && ry >= 0;
}

/* A copy of the plane and a second plane for the row pass, in one buffer. */
struct MorphBuffers {
    unsigned char* copy = nullptr;
    unsigned char* rows = nullptr;
};

/* Window extreme of `in` at every pixel, handed to apply(y, x, value). */
template <bool kMax, typename Apply>
void WindowExtreme(const unsigned char* in, unsigned char* rowPass, int width, int height, int stride, int rx,
                   int ry, Apply apply)
{
    for (int y = 0; y < height; ++y) {
        const unsigned char* src = in + static_cast<size_t>(y) * stride;
        unsigned char* out = rowPass + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int lo = x - rx < 0 ? 0 : x - rx;
            const int hi = x + rx > width - 1 ? width - 1 : x + rx;
            unsigned char v = src[lo];
            for (int k = lo + 1; k <= hi; ++k) {
                v = kMax ? (src[k] > v ? src[k] : v) : (src[k] < v ? src[k] : v);
            }
            out[x] = v;
        }
    }
    for (int y = 0; y < height; ++y) {
        const int lo = y - ry < 0 ? 0 : y - ry;
        const int hi = y + ry > height - 1 ? height - 1 : y + ry;
        for (int x = 0; x < width; ++x) {
            unsigned char v = rowPass[static_cast<size_t>(lo) * stride + x];
            for (int k = lo + 1; k <= hi; ++k) {
                const unsigned char c = rowPass[static_cast<size_t>(k) * stride + x];
                v = kMax ? (c > v ? c : v) : (c < v ? c : v);
            }
            apply(y, x, v);
        }
    }
}

/* Allocates the buffers and copies the plane; returns 0, -1000 or -989. The
 * caller logs (the messages differ). */
int PrepareCopy(const unsigned char* plane, int height, int stride, MorphBuffers* buffers)
{
    const size_t n = static_cast<size_t>(height) * stride;
    buffers->copy = static_cast<unsigned char*>(MallocAlign(2 * n));
    if (buffers->copy == nullptr) {
        return QX_ERR_ALLOC;
    }
    buffers->rows = buffers->copy + n;
    if (memcpy_s(buffers->copy, n, plane, n) != 0) {
        FreeAlign(buffers->copy);
        buffers->copy = nullptr;
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}

/* Shared frame of the binary forms: checks, copy, window pass, release. */
template <bool kMax, typename Apply>
int BinaryMorph(const char* func, unsigned char* plane, int width, int height, int stride, int rx, int ry,
                Apply apply)
{
    if (!ValidPlane(plane, width, height, stride, rx, ry)) {
        QX_LOGE("%s invalid parameter, w:%d, h:%d, s:%d, rx:%d, ry:%d", func, width, height, stride, rx, ry);
        return QX_ERR_PARAM;
    }
    MorphBuffers buffers;
    int ret = PrepareCopy(plane, height, stride, &buffers);
    if (ret != QX_SUCCESS) {
        QX_LOGE_IN(func, "Memory Allocating Error!");
        return ret;
    }
    const unsigned char* copy = buffers.copy;
    WindowExtreme<kMax>(copy, buffers.rows, width, height, stride, rx, ry,
                        [&](int y, int x, unsigned char v) {
                            const size_t i = static_cast<size_t>(y) * stride + x;
                            apply(plane[i], copy[i], v);
                        });
    FreeAlign(buffers.copy);
    return QX_SUCCESS;
}

}  // namespace

int DilationSp(unsigned char* plane, int width, int height, int stride, int rx, int ry)
{
    return BinaryMorph<true>(__FUNCTION__, plane, width, height, stride, rx, ry,
                             [](unsigned char& out, unsigned char, unsigned char windowMax) {
                                 if (windowMax != 0) {
                                     out = 255;
                                 }
                             });
}

int Dilation(unsigned char* plane, int width, int height, int stride, int rx, int ry, int* count)
{
    int n = 0;
    if (count != nullptr) {
        *count = 0;
    }
    int ret = BinaryMorph<true>(__FUNCTION__, plane, width, height, stride, rx, ry,
                                [&n](unsigned char& out, unsigned char orig, unsigned char windowMax) {
                                    if (orig != 0) {
                                        ++n;
                                    } else if (windowMax != 0) {
                                        out = 255;
                                        ++n;
                                    }
                                });
    if (count != nullptr) {
        *count = n;
    }
    return ret;
}

int ErosionStride(unsigned char* plane, int width, int height, int stride, int rx, int ry)
{
    return BinaryMorph<false>(__FUNCTION__, plane, width, height, stride, rx, ry,
                              [](unsigned char& out, unsigned char orig, unsigned char windowMin) {
                                  if (orig != 0 && windowMin == 0) {
                                      out = 0;
                                  }
                              });
}

int Erosion(unsigned char* plane, int width, int height, int rx, int ry)
{
    return BinaryMorph<false>(__FUNCTION__, plane, width, height, width, rx, ry,
                              [](unsigned char& out, unsigned char orig, unsigned char windowMin) {
                                  if (orig != 0 && windowMin == 0) {
                                      out = 0;
                                  }
                              });
}

int DilationMax(unsigned char* plane, int width, int height, int stride, int rx, int ry)
{
    if (!ValidPlane(plane, width, height, stride, rx, ry)) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, rx:%d, ry:%d", width, height, stride, rx, ry);
        return QX_ERR_PARAM;
    }
    MorphBuffers buffers;
    int ret = PrepareCopy(plane, height, stride, &buffers);
    if (ret == QX_ERR_ALLOC) {
        QX_LOGE("Memory Allocating Error!");
    }
    if (ret != QX_SUCCESS) {
        return ret;
    }
    WindowExtreme<true>(buffers.copy, buffers.rows, width, height, stride, rx, ry,
                        [&](int y, int x, unsigned char v) { plane[static_cast<size_t>(y) * stride + x] = v; });
    FreeAlign(buffers.copy);
    return QX_SUCCESS;
}

int ErosionDilation(unsigned char* plane, int width, int height, int stride, int rx, int ry, int value)
{
    QX_LOGD("Enter %s.", __FUNCTION__);
    int ret = QX_SUCCESS;
    unsigned char* work = nullptr;
    const size_t n = static_cast<size_t>(height > 0 ? height : 0) * static_cast<size_t>(stride > 0 ? stride : 0);
    if (!ValidPlane(plane, width, height, stride, rx, ry)) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, rx:%d, ry:%d", width, height, stride, rx, ry);
        ret = QX_ERR_PARAM;
    } else if ((work = static_cast<unsigned char*>(MallocAlign(n))) == nullptr) {
        QX_LOGE("malloc memory error!");
        ret = QX_ERR_ALLOC;
    } else if (memcpy_s(work, n, plane, n) != 0) {
        QX_LOGE("memcpy_s error!");
        ret = QX_ERR_SECUREC;
    } else {
        const unsigned char v = static_cast<unsigned char>(value);
        /* Horizontal pass: plane -> work, windows clipped to the row. */
        for (int y = 0; y < height; ++y) {
            const unsigned char* in = plane + static_cast<size_t>(y) * stride;
            unsigned char* out = work + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                if (in[x] == v) {
                    continue;
                }
                const int lo = x - rx < 0 ? 0 : x - rx;
                const int hi = x + rx > width - 1 ? width - 1 : x + rx;
                for (int k = lo; k <= hi; ++k) {
                    if (in[k] == v) {
                        out[x] = v;
                        break;
                    }
                }
            }
        }
        if (memcpy_s(plane, n, work, n) != 0) {
            QX_LOGE("memcpy_s error!");
            ret = QX_ERR_SECUREC;
        }
        /* Vertical pass: plane -> work, windows clipped to the column. */
        for (int y = 0; y < height && ret == QX_SUCCESS; ++y) {
            const int lo = y - ry < 0 ? 0 : y - ry;
            const int hi = y + ry > height - 1 ? height - 1 : y + ry;
            for (int x = 0; x < width; ++x) {
                if (plane[static_cast<size_t>(y) * stride + x] == v) {
                    continue;
                }
                for (int k = lo; k <= hi; ++k) {
                    if (plane[static_cast<size_t>(k) * stride + x] == v) {
                        work[static_cast<size_t>(y) * stride + x] = v;
                        break;
                    }
                }
            }
        }
        if (ret == QX_SUCCESS && memcpy_s(plane, n, work, n) != 0) {
            QX_LOGE("memcpy_s error!");
            ret = QX_ERR_SECUREC;
        }
    }
    FreeAlign(work);
    QX_LOGD("Exit %s.", __FUNCTION__);
    return ret;
}

int FastDilation(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius)
{
    constexpr int kFactor = 8;
    if (src == nullptr || dst == nullptr || width < kFactor || height < kFactor || stride < width || radius < 0) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, r:%d", width, height, stride, radius);
        return QX_ERR_PARAM;
    }
    const int w = width / kFactor;
    const int h = height / kFactor;
    const int s = (w + 127) / 128 * 128;
    unsigned char* reduced = static_cast<unsigned char*>(MallocAlign(static_cast<size_t>(s) * h));
    if (reduced == nullptr) {
        QX_LOGE("Memory Allocating Error!");
        return QX_ERR_ALLOC;
    }
    MeanDownSampleU8(src, reduced, width, height, stride, s, kFactor);
    int ret = DilationSp(reduced, w, h, s, radius / kFactor + 1, radius / kFactor + 1);
    if (ret == QX_SUCCESS) {
        UpSampleU8(reduced, dst, w, h, s, stride, kFactor);
    }
    FreeAlign(reduced);
    return ret;
}
