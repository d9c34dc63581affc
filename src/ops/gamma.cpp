/* The gamma module on the CPU: definitions, look-up tables, and the forward
 * and inverse gamma of 16-bit integer planes. */
#include "quilex/ops/gamma.h"

#include <algorithm>
#include <cstddef>

#include "gamma_internal.h"
#include "quilex/bounded/securec.h"
#include "quilex/ops/gamma_lut_gpu.h"
#include "quilex/ops/gpu_op.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/parallel.h"
#include "quilex/runtime/session.h"
#include "quilex/status.h"

namespace {

// Zero is refused along with negative widths, so (1 << bits) - 1 is at least 1 and can be a
// divisor in the inverse tables.
bool ValidBits(int bits)
{
    return bits >= 1 && bits <= kGammaMaxBits;
}

/* The sizes of a plane an applier walks: width > 0, height >= 0 (no rows is
 * nothing to do), stride >= width, both pointers set. */
bool ValidPlane(const void* src, const void* dst, int width, int height, int stride)
{
    return src != nullptr && dst != nullptr && width > 0 && height >= 0 && stride >= width;
}

/* Shifts left by a non-negative count, right (logically) by a negative one;
 * counts of 32 or more leave nothing (right) or saturate (left). */
uint32_t ShiftBy(uint32_t value, int shift)
{
    // C++ leaves a shift by 32 or more undefined for a 32-bit value, so both directions treat such
    // counts apart.
    if (shift >= 0) {
        if (shift >= 32) {
            return value == 0 ? 0u : UINT32_MAX;
        }
        // The 64-bit copy keeps the bits that would fall off the top: 0x80000000 shifted by 1
        // becomes 0x100000000, which is over the limit and gives UINT32_MAX.
        const uint64_t wide = static_cast<uint64_t>(value) << shift;
        return wide > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wide);
    }
    return -shift >= 32 ? 0u : value >> -shift;
}

// Each call writes only its own rows, so ranges can run in parallel. Pixels between width and
// stride are left alone, and src may equal dst because a result depends on one pixel only.
void GammaCorrectIspRows(const VQF::Range<int>& rows, const uint16_t* lut, const uint16_t* src, uint16_t* dst,
                         int width, int stride, int bits)
{
    const uint32_t maxValue = (1u << bits) - 1u;
    for (int y = rows.begin; y < rows.end; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x < width; ++x) {
            // Keeps the index inside the table, which has 1 << bits entries: at 10 bits a sample
            // of 2000 reads entry 1023.
            const uint32_t index = std::min<uint32_t>(src[row + x], maxValue);
            dst[row + x] = static_cast<uint16_t>(std::min<uint32_t>(lut[index], maxValue));
        }
    }
}

}  // namespace

ParallelForTask::ParallelForTask(std::function<void(const VQF::Range<int>&)> body, const VQF::Range<int>& range,
                                 const std::shared_ptr<VQF::Guider>& guider)
    : VQF::CTaskBase(nullptr), body_(std::move(body)), range_(range), guider_(guider)
{
}

ParallelForTask::~ParallelForTask() = default;

// Does only the base class step; the loop body is started by Run.
void ParallelForTask::Do()
{
    VQF::CTaskBase::Do();
}

// The base Do is called by its qualified name, which bypasses the override above. OnFinish comes
// last, after RunParallelFor has returned.
void ParallelForTask::Run()
{
    VQF::CTaskBase::Do();
    RunParallelFor(body_, range_, guider_);
    VQF::CTaskBase::OnFinish();
}

extern "C" {

// Copies the table into memory owned by out, to be released with GammaDefUninit. An earlier
// out->table is overwritten without being freed, so release it first. On failure out is left
// unchanged.
int GammaDefInitFromRunInfo(int32_t* table, int count, int tableBits, int valueBits, GammaDef* out)
{
    QX_LOGD("Enter %s", __FUNCTION__);
    if (table == nullptr || out == nullptr || count <= 0 || !ValidBits(tableBits) || !ValidBits(valueBits)) {
        QX_LOGE("invalid gamma definition: count %d, tableBits %d, valueBits %d", count, tableBits, valueBits);
        return QX_ERR_UNSUPPORTED;
    }
    int16_t* samples = static_cast<int16_t*>(MallocAlign(static_cast<uint64_t>(count) * sizeof(int16_t)));
    if (samples == nullptr) {
        QX_LOGE("Alloc fail @%s\n", __FUNCTION__);
        return QX_ERR_ALLOC;
    }
    out->tableBits = tableBits;
    out->valueBits = valueBits;
    out->count = count;
    for (int i = 0; i < count; ++i) {
        // Keeps the low 16 bits whatever the sign: 65535 is stored as -1, and GammaIspInit reads
        // it back as 65535 through an unsigned pointer.
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(table[i]) & 0xFFFFu));
    }
    out->table = samples;
    return QX_SUCCESS;
}

// Clearing the pointer makes GammaIspInit refuse the definition from then on; the other fields
// keep their values.
void GammaDefUninit(GammaDef* def)
{
    if (def == nullptr) {
        return;
    }
    (void)FreeAlign(def->table);
    def->table = nullptr;
}

// Resamples the definition from tableBits to inBits by linear interpolation and rescales its
// values from valueBits to outBits. out is written only on success and then owns the table, which
// GammaUninit frees.
int GammaIspInit(GammaDef* def, int inBits, int outBits, GammaIsp* out)
{
    if (inBits <= 0 || outBits <= 0) {
        QX_LOGE("invalid table widths: inBits %d, outBits %d", inBits, outBits);
        return QX_ERR_UNSUPPORTED;
    }
    // The pointers come first so that the later tests can read def. count has to reach 1 <<
    // tableBits because the loop reads samples up to that last index.
    if (out == nullptr || def == nullptr || def->table == nullptr || !ValidBits(inBits) || !ValidBits(outBits) ||
        !ValidBits(def->tableBits) || !ValidBits(def->valueBits) || def->count < (1 << def->tableBits)) {
        QX_LOGE("invalid gamma table: inBits %d, outBits %d, tableBits %d, valueBits %d, count %d", inBits, outBits,
                def != nullptr ? def->tableBits : 0, def != nullptr ? def->valueBits : 0,
                def != nullptr ? def->count : 0);
        return QX_ERR_UNSUPPORTED;
    }
    const int entries = 1 << inBits;
    uint16_t* lut = static_cast<uint16_t*>(MallocAlign(static_cast<uint64_t>(entries) * sizeof(uint16_t)));
    if (lut == nullptr) {
        QX_LOGE("Alloc fail @%s\n", __FUNCTION__);
        return QX_ERR_ALLOC;
    }
    const int tb = def->tableBits;
    const int vb = def->valueBits;
    // s is the number of index bits left for interpolation when the new table is finer, u the
    // shift that spreads the index when it is coarser. At least one of them is 0.
    const int s = std::max(inBits - tb, 0);
    const int u = std::max(tb - inBits, 0);
    const uint32_t last = (1u << tb) - 1u;
    // Equals outBits - valueBits - s: it changes the value width and removes the factor 1 << s
    // that the interpolation puts in. With 14-bit input, output and values and a 10-bit table it
    // is -4.
    const int shift = tb + outBits - vb - std::max(inBits, tb);
    const uint32_t maxValue = (1u << outBits) - 1u;
    const uint16_t* samples = reinterpret_cast<const uint16_t*>(def->table);
    for (int i = 0; i < entries; ++i) {
        const uint32_t h = (static_cast<uint32_t>(i) << u) & 0xFFFFu;
        const uint32_t k = h >> s;
        uint32_t lo;
        uint32_t hi;
        // The last sample has no right neighbour, so the curve stays flat there: with 14 bits over
        // a 10-bit table, entries 16368 to 16383 all take samples[1023].
        if (k < last) {
            lo = samples[k];
            hi = samples[k + 1];
        } else {
            lo = samples[last];
            hi = lo;
        }
        const uint32_t frac = h & ((1u << s) - 1u);
        // With s = 4 and i = 100, k is 6 and frac is 4: samples 600 and 700 give 9600 + 400 =
        // 10000, and 10000 >> 4 = 625. On a falling curve hi - lo wraps, but the unsigned sum
        // wraps back: 700 and 600 give 11200 - 400 = 10800.
        const uint32_t r = lo * (1u << s) + frac * (hi - lo);
        lut[i] = static_cast<uint16_t>(std::min(ShiftBy(r, shift), maxValue));
    }
    out->inBits = inBits;
    out->outBits = outBits;
    out->lut = lut;
    return QX_SUCCESS;
}

void GammaUninit(GammaIsp* isp)
{
    if (isp == nullptr) {
        return;
    }
    (void)FreeAlign(isp->lut);
    isp->lut = nullptr;
}

// Builds a table of 1 << bits entries for this one call and applies it on the CPU in parallel
// rows. A height of 0 is accepted.
int GammaCorrectIsp(GammaDef* def, uint16_t* src, uint16_t* dst, int width, int height, int stride, int bits)
{
    GammaIsp isp;
    if (memset_s(&isp, sizeof(isp), 0, sizeof(isp)) != 0) {
        QX_LOGE("memset_s return error, %s \n", __FUNCTION__);
        return QX_ERR_SECUREC;
    }
    if (!ValidPlane(src, dst, width, height, stride)) {
        QX_LOGE("invalid plane: width %d, height %d, stride %d", width, height, stride);
        return QX_ERR_UNSUPPORTED;
    }
    const int ret = GammaIspInit(def, bits, bits, &isp);
    if (ret != QX_SUCCESS) {
        QX_LOGE("[HDR+] GammaIspInit return %d", ret);
        return ret;
    }
    const uint16_t* lut = isp.lut;
    const VQF::Range<int> rows{0, height, height <= 0 ? -1 : 1};
    {
        ParallelForTask task(
            [lut, src, dst, width, stride, bits](const VQF::Range<int>& range) {
                GammaCorrectIspRows(range, lut, src, dst, width, stride, bits);
            },
            rows, GetMySession()->GetGuider());
        task.Run();
    }
    // The row body holds the bare table pointer, so this is correct only because task.Run has
    // finished the rows by now.
    GammaUninit(&isp);
    return QX_SUCCESS;
}

// Inverts the forward curve on a coarse grid, stretches the inverse to 1 << bits entries, then
// looks up each pixel. Source and destination may be the same plane.
int DeGammaIsp(GammaDef* def, uint16_t* src, uint16_t* dst, int width, int height, int stride, int bits)
{
    if (!ValidPlane(src, dst, width, height, stride) || !ValidBits(bits)) {
        QX_LOGE("invalid plane: width %d, height %d, stride %d, bits %d", width, height, stride, bits);
        return QX_ERR_UNSUPPORTED;
    }
    GammaIsp forward{};
    int ret = GammaIspInit(def, kGammaGridBits, kGammaGridBits, &forward);
    if (ret < 0) {
        QX_LOGE("GammaIspInit return ret = %d", ret);
        return ret;
    }
    const uint32_t m = ((1u << bits) - 1u) & 0xFFFFu;
    uint16_t* entry = static_cast<uint16_t*>(MallocAlign(static_cast<uint64_t>(m + 1u) * sizeof(uint16_t)));
    if (entry == nullptr) {
        QX_LOGE("malloc failed.");
        GammaUninit(&forward);
        return QX_ERR_ALLOC;
    }
    uint16_t inv[kGammaGridSize];
    GammaInverseGrid(forward.lut, inv);
    for (uint32_t i = 0; i <= m; ++i) {
        // Finds the grid cell of i. For 14 bits and i = 8000, p is 8184000 / 16383 = 499, q is 500
        // and c is 8191500 - 8184000 = 7500. The min keeps q at 1023 when i is m.
        const uint32_t p = (i * 1023u) / m;
        const uint32_t q = std::min(p, 1022u) + 1u;
        const uint32_t c = m * q - i * 1023u;
        // The weights c and m - c add up to m. In the example, a grid with inv[499] = 499 and
        // inv[500] = 500 gives v = 8184000, and v / 1024 is 7992.
        const uint32_t v = c * inv[p] + (m - c) * inv[q];
        entry[i] = static_cast<uint16_t>(std::min(v / 1024u, m));
    }
    // Pins white: the division by 1024 would leave 16383 * 1023 / 1024 = 16367 here at 14 bits
    // when inv[1023] is 1023.
    entry[m] = static_cast<uint16_t>(m);
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x < width; ++x) {
            dst[row + x] = entry[std::min<uint32_t>(src[row + x], m)];
        }
    }
    (void)FreeAlign(entry);
    GammaUninit(&forward);
    return QX_SUCCESS;
}

// Prepares the table on the CPU and leaves the pixels to CalcGammaIspF16Opt. Unlike the integer
// version it refuses a height of 0.
int DeGammaIspF16(GammaDef* def, half* src, half* dst, int width, int height, int stride, int bits)
{
    const struct timeval start = QxOpNow();
    if (!ValidPlane(src, dst, width, height, stride) || height <= 0 || !ValidBits(bits)) {
        QX_LOGE("invalid plane: width %d, height %d, stride %d, bits %d", width, height, stride, bits);
        return QX_ERR_UNSUPPORTED;
    }
    GammaIsp forward{};
    int ret = GammaIspInit(def, kGammaGridBits, kGammaGridBits, &forward);
    if (ret < 0) {
        QX_LOGE("GammaIspInit return ret = %d", ret);
        return ret;
    }
    const int n = 1 << bits;
    half* entry = static_cast<half*>(MallocAlign(static_cast<uint64_t>(n) * sizeof(half)));
    if (entry == nullptr) {
        QX_LOGE("malloc failed.");
        GammaUninit(&forward);
        return QX_ERR_ALLOC;
    }
    GammaInverseEntriesF16(forward.lut, bits, entry);
    const int m = n - 1;
    GammaUninit(&forward);
    QX_OP_LOG_COST("__CalcDeGammaIspF16", start);

    // This callee takes height before width, the reverse of this function, and its last argument
    // is the top table index, not the entry count. entry is freed only after it returns.
    ret = CalcGammaIspF16Opt(src, entry, dst, height, width, stride, m);
    if (ret != QX_SUCCESS) {
        QX_LOGE("CalcGammaIspF16Opt is failed. ret:%d", ret);
    } else {
        QX_OP_LOG_COST("CalcDeGammaIspF16", start);
    }
    (void)FreeAlign(entry);
    return ret;
}

int GammaCorrectIspF16(GammaDef* def, half* src, half* dst, int width, int height, int stride, int bits)
{
    const struct timeval start = QxOpNow();
    GammaIsp isp;
    if (memset_s(&isp, sizeof(isp), 0, sizeof(isp)) != 0) {
        QX_LOGE("memset_s return error, %s \n", __FUNCTION__);
        return QX_ERR_SECUREC;
    }
    if (!ValidPlane(src, dst, width, height, stride) || height <= 0) {
        QX_LOGE("invalid plane: width %d, height %d, stride %d", width, height, stride);
        return QX_ERR_UNSUPPORTED;
    }
    int ret = GammaIspInit(def, bits, bits, &isp);
    if (ret != QX_SUCCESS) {
        QX_LOGE("[HDR+] GammaIspInit return %d", ret);
        return ret;
    }
    // bits needs no check of its own in this function: GammaIspInit has already refused widths
    // outside the valid range.
    const int n = 1 << bits;
    half* entry = static_cast<half*>(MallocAlign(static_cast<uint64_t>(n) * sizeof(half)));
    if (entry == nullptr) {
        QX_LOGE("malloc failed.");
        GammaUninit(&isp);
        return QX_ERR_ALLOC;
    }
    GammaForwardEntriesF16(isp.lut, bits, entry);
    GammaUninit(&isp);

    ret = CalcGammaIspF16Opt(src, entry, dst, height, width, stride, n - 1);
    if (ret != QX_SUCCESS) {
        QX_LOGE("CalcGammaIspF16Opt is failed. ret:%d", ret);
    } else {
        QX_OP_LOG_COST("CalcGammaCorrectIspF16", start);
    }
    (void)FreeAlign(entry);
    return ret;
}

}  // extern "C"

// For each level i, searches from the bottom for the first curve segment that ends above i and
// interpolates the position of i in it. If the curve rises above i more than once, the lowest
// crossing wins.
void GammaInverseGrid(const uint16_t* forward, uint16_t* inv)
{
    inv[0] = 0;
    for (int i = 1; i < kGammaGridSize; ++i) {
        // Stays in place when no segment ends above i, as for levels the curve never exceeds.
        inv[i] = 1023;
        for (int j = 0; j < kGammaGridSize - 1; ++j) {
            if (forward[j + 1] <= i) {
                continue;
            }
            const int a = forward[j];
            int d = forward[j + 1] - a;
            // Past the first segment, forward[j] <= i < forward[j + 1] holds and d is at least 1.
            // Only at j = 0, when the curve starts above i, can d be zero or negative; the 1
            // avoids a division by zero.
            if (d < 2) {
                d = 1;
            }
            // t is the position in the segment in 1/1024 steps. For i = 203 between 200 and 204 at
            // j = 100 it is 768, and the next line rounds 100.75 to 101.
            const int t = ((i - a) * 1024) / d;
            /* A curve that starts above i (a black offset) gives a negative
             * position: it is the bottom of the grid, not its top. */
            const int b = (t * (j + 1) + (1024 - t) * j + 512) / 1024;
            inv[i] = static_cast<uint16_t>(std::clamp(b, 0, 1023));
            break;
        }
    }
}

// The same search as GammaInverseGrid, but the position keeps its fraction. There is no lower
// clamp here: a negative position stays, and ClampUnitHalf later turns a negative table value into
// 0.
void GammaInverseGridF16(const uint16_t* forward, half* inv)
{
    inv[0] = static_cast<half>(0.0f);
    for (int i = 1; i < kGammaGridSize; ++i) {
        inv[i] = static_cast<half>(1023.0f);
        for (int j = 0; j < kGammaGridSize - 1; ++j) {
            if (forward[j + 1] <= i) {
                continue;
            }
            const int a = forward[j];
            int d = forward[j + 1] - a;
            if (d < 2) {
                d = 1;
            }
            const float t = static_cast<float>((i - a) * 1024) / static_cast<float>(d);
            const float position =
                (static_cast<float>(j + 1) * t + static_cast<float>(j) * (1024.0f - t)) / 1024.0f;
            half value = static_cast<half>(position);
            // Tested after the conversion, because halves in this range are 0.5 apart and 1022.9
            // already rounds to 1023.
            if (static_cast<float>(value) >= 1023.0f) {
                value = static_cast<half>(1023.0f);
            }
            inv[i] = value;
            break;
        }
    }
}

namespace {

/* value clamped to [0, 1] as half; not a number gives 1. */
half ClampUnitHalf(float value)
{
    // Written as a negated comparison so that NaN enters the branch too; NaN < 0 is false, which
    // gives it 1.
    if (!(value >= 0.0f)) {
        return static_cast<half>(value < 0.0f ? 0.0f : 1.0f);
    }
    return static_cast<half>(value > 1.0f ? 1.0f : value);
}

}  // namespace

void GammaInverseEntriesF16(const uint16_t* forward, int bits, half* entry)
{
    half inv[kGammaGridSize];
    GammaInverseGridF16(forward, inv);
    const int m = (1 << bits) - 1;
    /* m in half precision: 16384 for 14 bits. */
    const float scale = static_cast<float>(static_cast<half>(static_cast<float>(m)));
    for (int i = 0; i <= m; ++i) {
        // The same cells as in DeGammaIsp, widened to 64 bits for the product. With 14 bits and i
        // = 8000, the weights are 7500 and 8883 for cells 499 and 500.
        const int p = static_cast<int>((static_cast<int64_t>(i) * 1023) / m);
        const int q = std::min(p, 1022) + 1;
        const int c = q * m - i * 1023;
        // Divides by 1024 and then by scale to reach the unit range: in that example grid values
        // 499 and 500 give 8184000 / 1024 / 16384, about 0.488.
        const float v = (static_cast<float>(c) * static_cast<float>(inv[p]) +
                         static_cast<float>(m - c) * static_cast<float>(inv[q])) /
                        1024.0f / scale;
        entry[i] = ClampUnitHalf(v);
    }
    // Makes the top code exactly 1; with a top grid value of 1023 the formula gives only about
    // 0.999 at 14 bits.
    entry[m] = static_cast<half>(1.0f);
}

// Turns the integer table into unit-range halves with the same rounded scale as the inverse: at 14
// bits a table value of 8192 becomes 8192 / 16384 = 0.5.
void GammaForwardEntriesF16(const uint16_t* lut, int bits, half* entry)
{
    const int n = 1 << bits;
    const float scale = static_cast<float>(static_cast<half>(static_cast<float>(n - 1)));
    for (int i = 0; i < n; ++i) {
        entry[i] = ClampUnitHalf(static_cast<float>(lut[i]) / scale);
    }
    // The top entry is 1 whatever the curve's last sample is, so full input stays full.
    entry[n - 1] = static_cast<half>(1.0f);
}
