/* The half-float gamma on the OpenCL device: the lookup operator against a
 * plain CPU lookup, the half tables against hand-computed values, and the
 * failure paths. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "ops/gamma_internal.h"
#include "quilex/ops/gamma.h"
#include "quilex/ops/gamma_lut_gpu.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "support/opencl_fixture.h"

namespace {

using quilex::test::AllocatorTest;
using quilex::test::OpenCLTest;

// Copies the bits instead of converting the value, so signed zeros and not-a-number patterns stay
// distinguishable.
uint16_t Bits(half h)
{
    uint16_t b;
    std::memcpy(&b, &h, sizeof(b));
    return b;
}

// Builds a half from its exact bits. Going through a float literal could not give control over
// not-a-number patterns.
half FromBits(uint16_t b)
{
    half h;
    std::memcpy(&h, &b, sizeof(h));
    return h;
}

/* The lookup the kernel is specified to compute, in single precision:
 * not-a-number as 0, clamp to [0, 1], linear between entries. */
half RefLookup(const half* lut, half in, int maxIndex)
{
    float x = static_cast<float>(in);
    // With the sign removed, patterns above 0x7C00 have a full exponent and a non-zero fraction,
    // which is not-a-number. Infinity is 0x7C00 itself, so it passes on to the clamp.
    if ((Bits(in) & 0x7FFF) > 0x7C00) {
        x = 0.0f;
    }
    x = std::fmin(std::fmax(x, 0.0f), 1.0f);
    // With maxIndex 4, input 0.375 gives position 1.5: entries 1 and 2 are mixed half and half.
    const float pos = x * static_cast<float>(maxIndex);
    const int i0 = std::min(static_cast<int>(pos), maxIndex);
    // At input 1 i0 is already maxIndex, so the upper neighbour stops there too and nothing past
    // the table is read. With maxIndex 0 both indices are 0.
    const int i1 = std::min(i0 + 1, maxIndex);
    const float f = pos - static_cast<float>(i0);
    const float a = static_cast<float>(lut[i0]);
    const float b = static_cast<float>(lut[i1]);
    return static_cast<half>(a + f * (b - a));
}

/* Distance in representable halves (same sign assumed: outputs are >= 0). */
int UlpDistance(half a, half b)
{
    // Neighbouring halves of one sign have consecutive bit patterns, even across an exponent step:
    // 0x3BFF and 0x3C00 are one apart.
    return std::abs(static_cast<int>(Bits(a)) - static_cast<int>(Bits(b)));
}

// Records the buffers and curves handed out to the tests and releases them in TearDown, so a test
// that stops at a failed assertion does not leak them.
class GammaGpuTest : public OpenCLTest {
protected:
    /* count halves at `offset` elements into a host buffer of the camera
     * host (importable by the OpenCL layer). */
    half* NewHalves(size_t count, size_t offset = 0)
    {
        half* base = static_cast<half*>(MallocAlign((count + offset) * sizeof(half)));
        EXPECT_NE(base, nullptr);
        // The base is recorded, not the shifted pointer returned below, because FreeAlign needs
        // the address that MallocAlign gave.
        buffers_.push_back(base);
        return base + offset;
    }
    // Builds the curve in which 10-bit sample k maps to k. The caller gets a copy while defs_
    // keeps the one TearDown releases, so tests must not call GammaDefUninit on the result.
    GammaDef IdentityDef()
    {
        std::vector<int32_t> samples(1024);
        for (int k = 0; k < 1024; ++k) {
            samples[k] = k;
        }
        GammaDef def{};
        EXPECT_EQ(GammaDefInitFromRunInfo(samples.data(), 1024, 10, 10, &def), QX_SUCCESS);
        defs_.push_back(def);
        return def;
    }
    void TearDown() override
    {
        for (void* p : buffers_) {
            FreeAlign(p);
        }
        for (GammaDef& def : defs_) {
            GammaDefUninit(&def);
        }
        OpenCLTest::TearDown();
    }
    std::vector<void*> buffers_;
    std::vector<GammaDef> defs_;
};

/* Random values in [-0.1, 1.1] and the special values, as halves. */
std::vector<half> TestInputs(size_t n, unsigned seed)
{
    std::vector<float> f = quilex::test::RandomPlane<float>(n, -0.1f, 1.1f, seed);
    std::vector<half> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<half>(f[i]);
    }
    const uint16_t specials[] = {0x0000, 0x8000, 0x3C00, 0x7E00, 0xFE00, 0x7C01, 0x7C00, 0xFC00,
                                 0x0001, 0x3BFF, 0x3800, 0x1400, 0xBC00};
    for (size_t i = 0; i < sizeof(specials) / sizeof(specials[0]) && i < n; ++i) {
        // Scatters the special values instead of bunching them at the start of the first row. 7919
        // is prime and larger than the plane sizes used here, so the positions do not collide:
        // with n = 20, the second value lands at 19.
        v[(i * 7919) % n] = FromBits(specials[i]);
    }
    return v;
}

TEST_F(GammaGpuTest, LookupMatchesTheCpuOverShapesOffsetsAndTables)
{
    struct Case {
        int width;
        int height;
        int stride;
        size_t offset; /* elements into each host buffer */
        int maxIndex;
    };
    // The cases mix padded and tight rows, element offsets that shift the buffer start, a single
    // pixel, and tables from one entry up to 65536.
    const Case cases[] = {
        {64, 8, 64, 0, 1023}, {33, 5, 40, 2, 16383}, {1, 1, 1, 0, 1023}, {7, 3, 9, 6, 3},
        {250, 17, 256, 0, 16383}, {5, 4, 5, 1, 0}, {130, 2, 130, 0, 65535},
    };
    int worst = 0;
    for (const Case& c : cases) {
        const size_t n = static_cast<size_t>(c.stride) * c.height;
        half* in = NewHalves(n, c.offset);
        // One element more than the input offset, so input and output start at different
        // alignments.
        half* out = NewHalves(n, c.offset + 1);
        // maxIndex is inclusive, hence the extra entry.
        half* lut = NewHalves(static_cast<size_t>(c.maxIndex) + 1, c.offset);
        const std::vector<half> values = TestInputs(n, static_cast<unsigned>(c.width));
        std::memcpy(in, values.data(), n * sizeof(half));
        /* A smooth rising table with a kink, in [0, 1]. */
        for (int i = 0; i <= c.maxIndex; ++i) {
            // The guard avoids 0 / 0 for the table with a single entry.
            const float x = c.maxIndex > 0 ? static_cast<float>(i) / static_cast<float>(c.maxIndex) : 0.0f;
            // Both pieces meet at 0.6 for x = 0.3, and the second ends at 1, so the table has a
            // change of slope but no jump.
            lut[i] = static_cast<half>(x < 0.3f ? 2.0f * x : 0.6f + (x - 0.3f) * (0.4f / 0.7f));
        }
        // As a half this pattern is about 85.3, outside the table's range of [0, 1], so a lookup
        // cannot yield it.
        const half sentinel = FromBits(0x5555);
        for (size_t i = 0; i < n; ++i) {
            out[i] = sentinel;
        }
        ASSERT_EQ(CalcGammaIspF16Opt(in, lut, out, c.height, c.width, c.stride, c.maxIndex), QX_SUCCESS)
            << c.width << "x" << c.height;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.stride; ++x) {
                const size_t i = static_cast<size_t>(y) * c.stride + x;
                if (x >= c.width) {
                    // Padding must keep the exact sentinel bits; the one-step tolerance below
                    // applies to image pixels alone.
                    ASSERT_EQ(Bits(out[i]), 0x5555) << "padding written at " << x << "," << y;
                    continue;
                }
                const half want = RefLookup(lut, in[i], c.maxIndex);
                const int d = UlpDistance(out[i], want);
                worst = std::max(worst, d);
                ASSERT_LE(d, 1) << "input bits 0x" << std::hex << Bits(in[i]) << std::dec << " at " << x << ","
                                << y << " of " << c.width << "x" << c.height;
            }
        }
    }
    // Puts the largest deviation into the test report, where 0 and 1 can still be told apart
    // although both pass.
    RecordProperty("worst_ulp", worst);
}

TEST_F(GammaGpuTest, SpecialInputs)
{
    const int maxIndex = 4;
    half* lut = NewHalves(5);
    // Entry 0 is 0.125 rather than 0, so an input clamped to 0 cannot be confused with an output
    // that was left at zero. With maxIndex 4, steps of 0.25 fall exactly on entries.
    const float table[5] = {0.125f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 5; ++i) {
        lut[i] = static_cast<half>(table[i]);
    }
    struct Case {
        uint16_t in;
        float out;
    };
    const Case cases[] = {
        {0x7E00, 0.125f}, /* NaN reads as 0 */
        {0xFE00, 0.125f}, {0x7C00, 1.0f}, /* +inf: the last entry */
        {0xFC00, 0.125f}, {0xBC00, 0.125f}, {0x0000, 0.125f}, {0x3C00, 1.0f}, {0x4000, 1.0f},
        {0x3400, 0.25f},  /* 0.25: entry 1 */
        {0x3600, 0.375f}, /* 0.375: half-way between entries 1 and 2 */
        {0x3A00, 0.75f},
    };
    const int n = sizeof(cases) / sizeof(cases[0]);
    half* in = NewHalves(n);
    half* out = NewHalves(n);
    for (int i = 0; i < n; ++i) {
        in[i] = FromBits(cases[i].in);
    }
    ASSERT_EQ(CalcGammaIspF16Opt(in, lut, out, 1, n, n, maxIndex), QX_SUCCESS);
    for (int i = 0; i < n; ++i) {
        // Exact comparison is possible because the table, the positions and the one interpolated
        // result are exact in half precision.
        EXPECT_EQ(static_cast<float>(out[i]), cases[i].out) << "input 0x" << std::hex << cases[i].in;
    }
    /* In place. */
    ASSERT_EQ(CalcGammaIspF16Opt(in, lut, in, 1, n, n, maxIndex), QX_SUCCESS);
    // in now holds its own result, which must match the separate output byte for byte.
    EXPECT_EQ(std::memcmp(in, out, n * sizeof(half)), 0);
}

TEST_F(GammaGpuTest, LookupFailures)
{
    half* plane = NewHalves(64);
    half* lut = NewHalves(16);
    struct Case {
        half* in;
        half* l;
        half* out;
        int height;
        int width;
        int stride;
        int maxIndex;
    };
    // Each row breaks one argument: the three pointers, height, width, a stride of 3 below the
    // width of 4, and a negative maxIndex.
    const Case cases[] = {
        {nullptr, lut, plane, 4, 4, 4, 15}, {plane, nullptr, plane, 4, 4, 4, 15}, {plane, lut, nullptr, 4, 4, 4, 15},
        {plane, lut, plane, 0, 4, 4, 15},   {plane, lut, plane, 4, 0, 4, 15},     {plane, lut, plane, 4, 4, 3, 15},
        {plane, lut, plane, 4, 4, 4, -1},
    };
    for (const Case& c : cases) {
        // Dropping earlier log text ensures that the messages found below belong to this case.
        capture_.Clear();
        EXPECT_EQ(CalcGammaIspF16Opt(c.in, c.l, c.out, c.height, c.width, c.stride, c.maxIndex), QX_ERR_PARAM);
        EXPECT_TRUE(LogContains("gamma_lut_gpu.cpp, CalcGammaIspF16Opt, "));
        EXPECT_TRUE(LogContains("invalid arguments: height " + std::to_string(c.height) + ", width " +
                                std::to_string(c.width) + ", stride " + std::to_string(c.stride) + ", maxIndex " +
                                std::to_string(c.maxIndex)));
    }
    /* A failing cache flush: nothing is launched, the queue is still
     * finished. */
    capture_.Clear();
    CameraHostSetFlushFails(1);
    EXPECT_EQ(CalcGammaIspF16Opt(plane, lut, plane, 4, 4, 4, 15), QX_ERR_GPU);
    EXPECT_TRUE(LogContains(", Flush cache is failed."));
    // The injected fault is cleared, so the next failure has to come from its own cause.
    CameraHostClearFaults();
    /* A plane outside the camera host's buffers cannot be flushed. */
    capture_.Clear();
    // Vector storage does not come from MallocAlign, unlike the planes of NewHalves.
    std::vector<half> heap(16, static_cast<half>(0.5f));
    EXPECT_EQ(CalcGammaIspF16Opt(heap.data(), lut, heap.data(), 4, 4, 4, 15), QX_ERR_GPU);
    EXPECT_TRUE(LogContains(", Flush cache is failed."));
    EXPECT_FALSE(LogContains("run CalcGammaIspF16 failed!"));
    /* The completion fails: -990 after the launch. */
    capture_.Clear();
    CameraHostSetInvalidateFails(1);
    EXPECT_EQ(CalcGammaIspF16Opt(plane, lut, plane, 4, 4, 4, 15), QX_ERR_GPU);
    EXPECT_TRUE(LogContains(", FinishAndInvalidate error. flagCache =0"));
    // No flush message: the flush succeeded and the error arose at completion.
    EXPECT_FALSE(LogContains("Flush cache is failed."));
    CameraHostClearFaults();
}

/* Identity curve: forward at 14 bits is lut[i] = min(i, 16368), divided by
 * 16383 in half precision, which is 16384. */
TEST_F(GammaGpuTest, ForwardHalfTableValues)
{
    GammaDef def = IdentityDef();
    GammaIsp isp{};
    // The 10-bit identity ends at 1023, which is 1023 * 16 = 16368 at 14 bits. That is why the
    // curve stays flat from there on.
    ASSERT_EQ(GammaIspInit(&def, 14, 14, &isp), QX_SUCCESS);
    std::vector<half> entry(16384);
    GammaForwardEntriesF16(isp.lut, 14, entry.data());
    // isp is filled again below for 11 bits, so its first table is released here. The entries were
    // already written to the vector and remain usable.
    GammaUninit(&isp);
    EXPECT_EQ(static_cast<float>(entry[0]), 0.0f);
    // Halves between 8192 and 16384 are 8 apart, so the divisor 16383 rounds to 16384 and the
    // expected fractions use that value.
    EXPECT_EQ(static_cast<float>(entry[3]), 3.0f / 16384.0f);
    EXPECT_EQ(static_cast<float>(entry[4096]), 0.25f);
    EXPECT_EQ(static_cast<float>(entry[16368]), 1.0f - 1.0f / 1024.0f);
    EXPECT_EQ(static_cast<float>(entry[16382]), 1.0f - 1.0f / 1024.0f); /* still 16368 */
    // Without the forced last entry, input 1 would come out as 1 - 1/1024 and full white would be
    // lost.
    EXPECT_EQ(static_cast<float>(entry[16383]), 1.0f);                 /* forced */
    /* 11 bits: 2047 is exact in half; entry 1023 is 1023 / 2047, rounded. */
    ASSERT_EQ(GammaIspInit(&def, 11, 11, &isp), QX_SUCCESS);
    std::vector<half> e11(2048);
    GammaForwardEntriesF16(isp.lut, 11, e11.data());
    GammaUninit(&isp);
    // 1022 / 2047 has no exact half, so the expected quotient goes through the same rounding and
    // the bits are compared.
    EXPECT_EQ(Bits(e11[1022]), Bits(static_cast<half>(1022.0f / 2047.0f)));
    EXPECT_EQ(static_cast<float>(e11[2047]), 1.0f);
}

/* Identity curve: the grid inverse is i, so entry i is 1023 i / 1024 / M. */
TEST_F(GammaGpuTest, InverseHalfTableValues)
{
    GammaDef def = IdentityDef();
    GammaIsp forward{};
    ASSERT_EQ(GammaIspInit(&def, 10, 10, &forward), QX_SUCCESS);
    std::vector<half> entry(16384);
    // The inverse is derived from a forward table at 10 bits, while the 14 here sets the size of
    // the result, 16384 entries.
    GammaInverseEntriesF16(forward.lut, 14, entry.data());
    EXPECT_EQ(static_cast<float>(entry[0]), 0.0f);
    // Traced: 1023 * 8192 / 1024 = 8184, and 8184 / 16384 equals 1023 / 2048.
    EXPECT_EQ(static_cast<float>(entry[8192]), 1023.0f / 2048.0f);
    EXPECT_EQ(Bits(entry[1000]), Bits(static_cast<half>(1023.0f * 1000.0f / 1024.0f / 16384.0f)));
    // The last entry is forced here as well; the formula alone would give about 0.99896.
    EXPECT_EQ(static_cast<float>(entry[16383]), 1.0f);
    /* A curve above i everywhere (a black offset of 8): the grid inverse is
     * negative below 8 and the entries clamp to 0. */
    std::vector<int32_t> samples(1024);
    for (int k = 0; k < 1024; ++k) {
        // The cap keeps samples within 10 bits, so the curve is flat from k = 1015.
        samples[k] = std::min(8 + k, 1023);
    }
    GammaDef offsetDef{};
    ASSERT_EQ(GammaDefInitFromRunInfo(samples.data(), 1024, 10, 10, &offsetDef), QX_SUCCESS);
    // Handed to defs_ before the next assertion, so TearDown releases the curve even if the test
    // stops there.
    defs_.push_back(offsetDef);
    GammaIsp f2{};
    ASSERT_EQ(GammaIspInit(&offsetDef, 10, 10, &f2), QX_SUCCESS);
    std::vector<half> e10(1024);
    GammaInverseEntriesF16(f2.lut, 10, e10.data());
    // The inverse at 1 is 1 - 8 = -7, which has to clamp to a plain zero.
    EXPECT_EQ(Bits(e10[1]), 0);
    // The inverse at 100 is 100 - 8 = 92. At 10 bits the divisor 1023 is exact in half, so the
    // entry is 92 / 1024, about 0.0898.
    EXPECT_EQ(Bits(e10[100]), Bits(static_cast<half>(1023.0f * 92.0f / 1024.0f / 1023.0f)));
    GammaUninit(&f2);
    GammaUninit(&forward);
}

TEST_F(GammaGpuTest, HalfAppliersRunTheTablesOnTheGpu)
{
    GammaDef def = IdentityDef();
    const int width = 99;
    const int height = 7;
    const size_t n = static_cast<size_t>(width) * height;
    half* src = NewHalves(n);
    half* dst = NewHalves(n);
    const std::vector<half> values = TestInputs(n, 11);
    std::memcpy(src, values.data(), n * sizeof(half));

    GammaIsp isp{};
    ASSERT_EQ(GammaIspInit(&def, 14, 14, &isp), QX_SUCCESS);
    std::vector<half> fwd(16384);
    GammaForwardEntriesF16(isp.lut, 14, fwd.data());
    GammaUninit(&isp);
    ASSERT_EQ(GammaCorrectIspF16(&def, src, dst, width, height, width, 14), QX_SUCCESS);
    for (size_t i = 0; i < n; ++i) {
        // The expected value is looked up in a table built separately through the same entry
        // function, so this checks that the applier passes the right table, size and stride.
        ASSERT_LE(UlpDistance(dst[i], RefLookup(fwd.data(), src[i], 16383)), 1) << i;
    }
    EXPECT_TRUE(LogContains("CalcGammaCorrectIspF16"));

    ASSERT_EQ(GammaIspInit(&def, 10, 10, &isp), QX_SUCCESS);
    std::vector<half> inv(16384);
    // The de-gamma table comes from the 10-bit curve, not the 14-bit one used for the forward
    // direction above.
    GammaInverseEntriesF16(isp.lut, 14, inv.data());
    GammaUninit(&isp);
    /* In place, as the pipeline calls it. */
    ASSERT_EQ(DeGammaIspF16(&def, src, src, width, height, width, 14), QX_SUCCESS);
    for (size_t i = 0; i < n; ++i) {
        // src has been overwritten by its own result, so the reference reads the saved inputs in
        // values.
        ASSERT_LE(UlpDistance(src[i], RefLookup(inv.data(), values[i], 16383)), 1) << i;
    }
    EXPECT_TRUE(LogContains("__CalcDeGammaIspF16"));
    EXPECT_TRUE(LogContains("[MORVA_TIME]===CalcDeGammaIspF16"));
}

TEST_F(GammaGpuTest, HalfAppliersFailures)
{
    GammaDef def = IdentityDef();
    half* plane = NewHalves(64);
    EXPECT_EQ(DeGammaIspF16(&def, plane, plane, 0, 4, 8, 14), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(LogContains("invalid plane: width 0, height 4, stride 8, bits 14"));
    EXPECT_EQ(DeGammaIspF16(&def, plane, plane, 8, 4, 8, 17), QX_ERR_UNSUPPORTED);
    EXPECT_EQ(GammaCorrectIspF16(&def, plane, plane, 8, 0, 8, 14), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(LogContains("invalid plane: width 8, height 0, stride 8"));
    // Clears the plane messages, so the next check sees the text of the table setup failing on 0
    // bits.
    capture_.Clear();
    EXPECT_EQ(GammaCorrectIspF16(&def, plane, plane, 8, 4, 8, 0), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(LogContains(", [HDR+] GammaIspInit return -999"));
    EXPECT_EQ(DeGammaIspF16(nullptr, plane, plane, 8, 4, 8, 14), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(LogContains(", GammaIspInit return ret = -999"));
    // The plane and the curve already exist, so the failing allocation falls inside the call,
    // during table setup.
    FailNextAllocations(1);
    EXPECT_EQ(DeGammaIspF16(&def, plane, plane, 8, 4, 8, 14), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains(", GammaIspInit return ret = -1000"));
    /* The lookup's failure is passed on. */
    capture_.Clear();
    // The arguments are valid but the memory lies outside the camera host's buffers, so the table
    // is built and the lookup then fails with -990.
    std::vector<half> heap(32);
    EXPECT_EQ(GammaCorrectIspF16(&def, heap.data(), heap.data(), 8, 4, 8, 14), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("gamma.cpp, GammaCorrectIspF16, "));
    EXPECT_TRUE(LogContains(", CalcGammaIspF16Opt is failed. ret:-990"));
    capture_.Clear();
    EXPECT_EQ(DeGammaIspF16(&def, heap.data(), heap.data(), 8, 4, 8, 14), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("gamma.cpp, DeGammaIspF16, "));
    EXPECT_TRUE(LogContains(", CalcGammaIspF16Opt is failed. ret:-990"));
}

/* Without an OpenCL instance. */
class GammaNoGpuTest : public AllocatorTest {};

TEST_F(GammaNoGpuTest, EveryHalfOperationFailsWithoutAnInstance)
{
    std::vector<int32_t> samples(1024);
    for (int k = 0; k < 1024; ++k) {
        samples[k] = k;
    }
    GammaDef def{};
    // Building the curve needs no device and must succeed here, so the errors below come from the
    // absent instance.
    ASSERT_EQ(GammaDefInitFromRunInfo(samples.data(), 1024, 10, 10, &def), QX_SUCCESS);
    std::vector<half> plane(16, static_cast<half>(0.5f));
    std::vector<half> lut(16, static_cast<half>(0.25f));
    EXPECT_EQ(CalcGammaIspF16Opt(plane.data(), lut.data(), plane.data(), 4, 4, 4, 15), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("gamma_lut_gpu.cpp, CalcGammaIspF16Opt, "));
    EXPECT_TRUE(LogContains(", GetOpenCLHandle fail."));
    EXPECT_EQ(GammaCorrectIspF16(&def, plane.data(), plane.data(), 4, 4, 4, 14), QX_ERR_GPU);
    EXPECT_EQ(DeGammaIspF16(&def, plane.data(), plane.data(), 4, 4, 4, 14), QX_ERR_GPU);
    // The three failed calls ran in place on this plane, so its values must still be the original
    // 0.5.
    for (const half& h : plane) {
        EXPECT_EQ(static_cast<float>(h), 0.5f);
    }
    // This fixture keeps no list of curves, so the test releases its own.
    GammaDefUninit(&def);
}

}  // namespace
