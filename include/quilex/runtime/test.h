#ifndef QUILEX_RUNTIME_TEST_H
#define QUILEX_RUNTIME_TEST_H
/* System properties, debug switches and small debug utilities. A debug
 * switch is a system property whose value begins with "1". */
#include <cstddef>
#include <cstdio>
#include <vector>

#include "quilex/device_path.h"
#include "quilex/runtime/logger.h"
#include "quilex/status.h"

extern "C" {
/* Queries `key` from the platform's property library into `value` (at most
 * valueSize - 1 characters and a terminator). Above 0: found; 0 when the
 * library or its entry cannot be had (logged on every call). */
int OHOSSystemPropertyGet(const char* key, char* value, size_t valueSize);
/* *flag = 1 when the property's value begins with "1", else 0. Result 0;
 * -989 when the value buffer cannot be cleared; -995 for a null argument. */
int GetDebugFlag(int* flag, const char* key);
/* The local time as "YYYYMMDD_hhmmss" into a buffer of 256 bytes; 0 or -989. */
int GetTimeString(char* buffer);
/* WriteBufToFile<unsigned char> with enable true. */
void LoadOnlineBack(unsigned char* data, int rowBytes, int rows, int stride, const char* path, int append);
}

namespace QRX {
/* This platform has no integer property store: always INT_MIN. */
int GetIntProperty(const char* key);
}  // namespace QRX

/* Writes `rows` rows of `rowBytes` bytes, rows `stride` elements apart, back
 * to back to the device path (appended when `append` is non-zero). */
template <typename T>
void WriteBufToFile(T* data, int rowBytes, int rows, int stride, const char* path, int append, bool enable)
{
    if (!enable) {
        return;
    }
    if (data == nullptr) {
        QX_LOGD("buf = %p", static_cast<const void*>(data));
        return;
    }
    FILE* fp = path != nullptr ? std::fopen(QRX::DevicePath(path).c_str(), append != 0 ? "ab+" : "wb") : nullptr;
    if (fp == nullptr) {
        QX_LOGD("%s open error!", path != nullptr ? path : "(null)");
        return;
    }
    const T* row = data;
    for (int r = 0; r < rows; ++r) {
        if (rowBytes > 0) {
            (void)std::fwrite(row, 1, static_cast<size_t>(rowBytes), fp);
        }
        row += stride;
    }
    (void)std::fflush(fp);
    (void)std::fclose(fp);
    QX_LOGD("fwrite to [%s] over \n", path);
}

/* Maps the first `width` values of the 3 * height rows (three planes with one
 * stride) through a 14-bit gamma table; values above 16383 map as 16383. */
void ApplyGammaTest(unsigned short* src, unsigned short* dst, int width, int height, int stride, int unused,
                    float gamma);
/* Ascending in-place bubble sort. */
void BubbleSort(int* values, int count);
/* 0 when every result is 0; else logs the first non-zero one and returns
 * `failCode`. */
RetStatus ParallelReturnValidate(const std::vector<RetStatus>& results, RetStatus unused, RetStatus failCode);

#endif
