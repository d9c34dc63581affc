/* Argument packing, work groups and timing shared by the GPU operators. */
#include "quilex/ops/gpu_op.h"

#include <cstddef>

QRX::OpenCL::Arg QxOpMatArg(ZVMat& mat)
{
    QRX::OpenCL::MemArg mem{};
    mem.data = mat.rawData;
    mem.size = mat.GetDataSize();
    mem.flags = kQxOpMatFlags;
    mem.ion = true;
    mem.mat = &mat;
    return QRX::OpenCL::MakeArg(mem);
}

QRX::OpenCL::Arg QxOpTableArg(const void* data, int32_t bytes)
{
    QRX::OpenCL::MemArg mem{};
    mem.data = const_cast<void*>(data);
    mem.size = bytes;
    mem.flags = kQxOpTableFlags;
    mem.ion = false;
    mem.mat = nullptr;
    return QRX::OpenCL::MakeArg(mem);
}

QRX::OpenCL::Arg QxOpIntArg(int value)
{
    return QRX::OpenCL::MakeArg(value);
}

QRX::OpenCL::Arg QxOpFloatArg(float value)
{
    return QRX::OpenCL::MakeArg(value);
}

bool QxOpSetGlobal2D(QRX::OpenCL* cl, QRX::OpenCL::WorkGroup& workGroup, int columns, int rows)
{
    if (columns <= 0 || rows <= 0) {
        return false;
    }
    return workGroup.SetGlobal(cl, static_cast<size_t>(columns), static_cast<size_t>(rows));
}

struct timeval QxOpNow()
{
    struct timeval now {};
    (void)gettimeofday(&now, nullptr);
    return now;
}

float QxOpElapsedMs(const struct timeval& start)
{
    const struct timeval now = QxOpNow();
    const long long us = (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000000LL +
                         (static_cast<long long>(now.tv_usec) - start.tv_usec);
    return static_cast<float>(us) / 1000.0f;
}
