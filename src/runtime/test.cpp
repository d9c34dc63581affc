/*
 * Support routines for debugging and tests: system properties, time stamps, buffer dumps, a gamma
 * curve, a sort and a check of parallel results. GetDebugFlag reads its switch through
 * OHOSSystemPropertyGet, which finds the platform function on first use and keeps it in an atomic
 * pointer. The other routines share no state and can be called in any order.
 */
#include "quilex/runtime/test.h"

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <ctime>

#include "quilex/bounded/securec.h"

namespace {

/* The platform entry: key, value buffer, its size, default value. */
typedef int (*GetPropertyFunc)(const char* key, char* value, unsigned int valueLen, const char* defValue);
// Null until the symbol is resolved. The library handle is not closed, so the stored address stays
// valid.
std::atomic<GetPropertyFunc> g_getProperty{nullptr};

constexpr int kDebugFlagSize = 16;
constexpr int kTimeStringSize = 256;
constexpr int kGammaTableSize = 16384;

}  // namespace

extern "C" int OHOSSystemPropertyGet(const char* key, char* value, size_t valueSize)
{
    // Two threads may both find null and resolve the symbol; they store the same address, so no
    // lock is needed.
    GetPropertyFunc fn = g_getProperty.load(std::memory_order_acquire);
    if (fn == nullptr) {
        void* handle = dlopen(QRX::DevicePath("/vendor/lib64/libips_utils.so").c_str(), RTLD_NOW);
        if (handle == nullptr) {
            const char* reason = dlerror();
            QX_LOGE("Cannot dlopen /vendor/lib64/libips_utils.so. reason: %s \n", reason != nullptr ? reason : "");
            return 0;
        }
        fn = reinterpret_cast<GetPropertyFunc>(dlsym(handle, "GetProperty"));
        g_getProperty.store(fn, std::memory_order_release);
        if (fn == nullptr) {
            QX_LOGE("Cannot resolve __system_property_get().\n");
            return 0;
        }
    }
    if (key == nullptr || value == nullptr || valueSize == 0) {
        return 0;
    }
    // Clamped because the platform takes a 32-bit length; a plain cast would turn 4294967296 into
    // 0.
    unsigned int len = valueSize > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(valueSize);
    return fn(key, value, len, "");
}

// A property that is absent or cannot be read gives flag 0 and still returns success. Just the
// first character is tested, so "1" and "10" both set the flag.
extern "C" int GetDebugFlag(int* flag, const char* key)
{
    if (flag == nullptr || key == nullptr) {
        QX_LOGE("flag or key is null.");
        return QX_ERR_PARAM;
    }
    char value[kDebugFlagSize];
    int ret = memset_s(value, sizeof(value), 0, sizeof(value));
    if (ret != 0) {
        QX_LOGE("memset_s in func %s return error, ret = %d", __FUNCTION__, ret);
        return QX_ERR_SECUREC;
    }
    int found = OHOSSystemPropertyGet(key, value, sizeof(value));
    *flag = (found > 0 && value[0] == '1') ? 1 : 0;
    return QX_SUCCESS;
}

// buffer must have room for 256 characters, since that is the limit given to sprintf_s.
extern "C" int GetTimeString(char* buffer)
{
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        QX_LOGE("sprintf_s error.");
        return QX_ERR_SECUREC;
    }
    // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 prints as 03.
    if (sprintf_s(buffer, kTimeStringSize, "%d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) < 0) {
        QX_LOGE("sprintf_s error.");
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}

extern "C" void LoadOnlineBack(unsigned char* data, int rowBytes, int rows, int stride, const char* path, int append)
{
    WriteBufToFile<unsigned char>(data, rowBytes, rows, stride, path, append, true);
}

namespace QRX {
int GetIntProperty(const char*)
{
    return INT_MIN;
}
}  // namespace QRX

// Maps 14-bit samples through a gamma table. With gamma 2 the input 8192 gives 4096.25, and adding
// 0.5 and truncating stores 4096.
void ApplyGammaTest(unsigned short* src, unsigned short* dst, int width, int height, int stride, int, float gamma)
{
    if (src == nullptr || dst == nullptr || height <= 0) {
        return;
    }
    int table[kGammaTableSize];
    for (int i = 0; i < kGammaTableSize; ++i) {
        float scaled = powf(static_cast<float>(i) / 16383.0f, gamma) * 16383.0f;
        double v = static_cast<double>(scaled) + 0.5;
        // Written as a negated test so that NaN, which fails any comparison, also becomes 0 before
        // the cast to int.
        if (!(v >= 0.0)) {
            v = 0.0;
        }
        if (v > 16383.0) {
            v = 16383.0;
        }
        table[i] = static_cast<int>(v);
    }
    const unsigned short* s = src;
    unsigned short* d = dst;
    // The image is three planes of height rows, one after the other. stride counts samples, not
    // bytes, and samples from width up to stride are left alone.
    for (int r = 0; r < 3 * height; ++r) {
        for (int x = 0; x < width; ++x) {
            // Samples above 14 bits use the last entry: 20000 reads entry 16383.
            unsigned int idx = s[x] < kGammaTableSize ? s[x] : kGammaTableSize - 1;
            d[x] = static_cast<unsigned short>(table[idx]);
        }
        s += stride;
        d += stride;
    }
}

void BubbleSort(int* values, int count)
{
    if (values == nullptr || count < 2) {
        return;
    }
    // Each pass carries the smallest remaining value to the front: 3 1 2 becomes 1 3 2, then 1 2
    // 3. A pass without a swap means the array is in order.
    for (int pass = 0; pass < count - 1; ++pass) {
        bool swapped = false;
        for (int j = count - 1; j > pass; --j) {
            if (values[j] < values[j - 1]) {
                int t = values[j];
                values[j] = values[j - 1];
                values[j - 1] = t;
                swapped = true;
            }
        }
        if (!swapped) {
            break;
        }
    }
}

// The first nonzero result is logged and failCode is returned in its place; an empty list is a
// success.
RetStatus ParallelReturnValidate(const std::vector<RetStatus>& results, RetStatus, RetStatus failCode)
{
    for (RetStatus r : results) {
        if (r != 0) {
            QX_LOGE("Parralled return is error. ret:%d", r);
            return failCode;
        }
    }
    return QX_SUCCESS;
}
