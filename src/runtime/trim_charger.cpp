/*
 * Reports whether the charger node in sysfs reads 1, and remembers the answer for the life of the
 * process. The first call reads the node and stores the value, then the mark that it was read;
 * later calls take the stored value without file access. A node that cannot be opened counts as
 * false, and that answer is kept too.
 */
#include "quilex/runtime/trim_charger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "quilex/device_path.h"
#include "quilex/runtime/logger.h"

namespace {

constexpr const char* kTrimChargerPath = "/sys/class/zv_power/charger/charge_data/is_trim_charger";
constexpr size_t kReadSize = 2;

std::atomic<bool> g_trimChargerRead{false};
std::atomic<bool> g_trimChargerFlag{false};

bool ReadChargeTrimChargerFlag()
{
    FILE* fp = std::fopen(QRX::DevicePath(kTrimChargerPath).c_str(), "r");
    if (fp == nullptr) {
        QX_LOGW("open %s fail", kTrimChargerPath);
        return false;
    }
    size_t fileSize = 0;
    if (std::fseek(fp, 0, SEEK_END) == 0) {
        long told = std::ftell(fp);
        // ftell returns -1 on failure, which must not turn into a huge unsigned size.
        fileSize = told > 0 ? static_cast<size_t>(told) : 0;  // an untold size counts as empty
    }
    (void)std::fseek(fp, 0, SEEK_SET);
    char buffer[kReadSize + 1] = {0};  // two characters and the end mark
    size_t toRead = fileSize < kReadSize ? fileSize : kReadSize;
    size_t readSize = toRead > 0 ? std::fread(buffer, 1, toRead, fp) : 0;
    // The zeroed buffer is one longer than the read, so atoi finds an end. "1" and a newline give
    // 1, and an empty read gives 0.
    int value = std::atoi(buffer);
    QX_LOGD("read %s size: %zu, fs: %zu, rs: %zu ok trimChargerFlag:%d", kTrimChargerPath, kReadSize, fileSize,
            readSize, value);
    (void)std::fclose(fp);
    return value == 1;
}

}  // namespace

namespace TrimCharger {

bool GetTrimChargerFlag()
{
    if (g_trimChargerRead.load(std::memory_order_acquire)) {
        return g_trimChargerFlag.load(std::memory_order_relaxed);
    }
    bool flag = ReadChargeTrimChargerFlag();
    g_trimChargerFlag.store(flag, std::memory_order_relaxed);
    // Stored last with release, so a thread that sees the mark also sees the flag. Threads racing
    // on the first call may each read the node.
    g_trimChargerRead.store(true, std::memory_order_release);
    return flag;
}

}  // namespace TrimCharger
