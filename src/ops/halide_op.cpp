/* Buffer shapes and tables of the Halide-backed operators. */
#include "quilex/ops/halide_op.h"

// Extents are listed fastest-varying first, so kRgb means interleaved pixels. A table ignores the
// height, and an unknown layout is treated as a plane.
std::vector<int> QxHalideExtents(const ZVMat& mat, QxHalideLayout layout)
{
    switch (layout) {
        case QxHalideLayout::kRgb:
            return {3, mat.Width(), mat.Height()};
        case QxHalideLayout::kTable:
            return {mat.Width()};
        case QxHalideLayout::kPlane:
        default:
            return {mat.Width(), mat.Height()};
    }
}

// A new memory object receives the flush flag at creation; an existing one is flushed only when
// asked.
bool QxHalideEnsureClMem(ZVMat& mat, bool flush)
{
    if (mat.GetClMem() == nullptr) {
        return mat.CreateClMem(flush);
    }
    if (flush && !mat.FlushCache()) {
        QX_LOGE("Flush %p fail.", mat.rawData);
        return false;
    }
    return true;
}

// The caller's storage must have room for n halves. CreateTable reports success as 0,
// CreateClBuffer as true.
bool QxHalideTable(const float* values, int n, half* storage, ZVMat& mat)
{
    if (values == nullptr || storage == nullptr || n <= 0) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        storage[i] = static_cast<half>(values[i]);
    }
    if (mat.CreateTable(storage, n, MAT_F16) != 0) {
        return false;
    }
    return mat.CreateClBuffer(kQxOpTableFlags);
}
