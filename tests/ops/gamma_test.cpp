/* The gamma module on the CPU: definitions, tables and the integer forward
 * and inverse gamma, against hand-computed curve values. */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "quilex/ops/gamma.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/session.h"
#include "quilex/status.h"
#include "support/allocator_fixture.h"

namespace {

using quilex::test::AllocatorTest;

class GammaTest : public AllocatorTest {
protected:
    /* A definition of 2^tableBits samples taken from f. */
    template <typename F>
    GammaDef MakeDef(int tableBits, int valueBits, F f)
    {
        std::vector<int32_t> samples(1u << tableBits);
        for (size_t k = 0; k < samples.size(); ++k) {
            samples[k] = f(static_cast<int>(k));
        }
        GammaDef def{};
        EXPECT_EQ(GammaDefInitFromRunInfo(samples.data(), static_cast<int>(samples.size()), tableBits, valueBits,
                                          &def),
                  QX_SUCCESS);
        defs_.push_back(def);
        return def;
    }
    std::vector<uint16_t> Table(GammaDef def, int inBits, int outBits)
    {
        GammaIsp isp{};
        EXPECT_EQ(GammaIspInit(&def, inBits, outBits, &isp), QX_SUCCESS);
        std::vector<uint16_t> out;
        if (isp.lut != nullptr) {
            out.assign(isp.lut, isp.lut + (1u << inBits));
        }
        EXPECT_EQ(isp.inBits, inBits);
        EXPECT_EQ(isp.outBits, outBits);
        GammaUninit(&isp);
        EXPECT_EQ(isp.lut, nullptr);
        return out;
    }
    void TearDown() override
    {
        for (GammaDef& def : defs_) {
            GammaDefUninit(&def);
        }
        AllocatorTest::TearDown();
    }
    std::vector<GammaDef> defs_;
};

TEST_F(GammaTest, DefinitionKeepsTheLow16BitsOfEachSample)
{
    std::vector<int32_t> samples = {0x12345, -1, 70000, 5, 0x8000};
    GammaDef def{};
    ASSERT_EQ(GammaDefInitFromRunInfo(samples.data(), 5, 2, 12, &def), QX_SUCCESS);
    EXPECT_EQ(def.tableBits, 2);
    EXPECT_EQ(def.valueBits, 12);
    EXPECT_EQ(def.count, 5);
    const uint16_t* t = reinterpret_cast<const uint16_t*>(def.table);
    EXPECT_EQ(t[0], 0x2345);
    EXPECT_EQ(t[1], 0xFFFF);
    EXPECT_EQ(t[2], 4464);
    EXPECT_EQ(t[3], 5);
    EXPECT_EQ(t[4], 0x8000);
    EXPECT_TRUE(capture_.HasPart("Enter GammaDefInitFromRunInfo"));
    GammaDefUninit(&def);
    EXPECT_EQ(def.table, nullptr);
    GammaDefUninit(&def); /* a second release is harmless */
    GammaDefUninit(nullptr);
}

TEST_F(GammaTest, DefinitionFailures)
{
    std::vector<int32_t> samples(4, 1);
    GammaDef def{};
    FailNextAllocations(1);
    EXPECT_EQ(GammaDefInitFromRunInfo(samples.data(), 4, 2, 10, &def), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains("gamma.cpp, GammaDefInitFromRunInfo, "));
    EXPECT_TRUE(LogContains(", Alloc fail @GammaDefInitFromRunInfo\n"));
    EXPECT_EQ(def.table, nullptr);

    struct Case {
        int32_t* table;
        int count;
        int tableBits;
        int valueBits;
        GammaDef* out;
    };
    const Case cases[] = {
        {nullptr, 4, 2, 10, &def}, {samples.data(), 4, 2, 10, nullptr}, {samples.data(), 0, 2, 10, &def},
        {samples.data(), 4, 0, 10, &def}, {samples.data(), 4, 17, 10, &def}, {samples.data(), 4, 2, 0, &def},
        {samples.data(), 4, 2, 17, &def},
    };
    for (const Case& c : cases) {
        capture_.Clear();
        EXPECT_EQ(GammaDefInitFromRunInfo(c.table, c.count, c.tableBits, c.valueBits, c.out), QX_ERR_UNSUPPORTED);
        EXPECT_TRUE(LogContains("invalid gamma definition")) << c.count << " " << c.tableBits << " " << c.valueBits;
    }
    EXPECT_EQ(def.table, nullptr);
}

TEST_F(GammaTest, EqualWidthsShiftTheSamples)
{
    GammaDef def = MakeDef(10, 10, [](int k) { return 1023 - k / 2; });
    /* valueBits 10 to outBits 14: shifted left by 4. */
    std::vector<uint16_t> up = Table(def, 10, 14);
    ASSERT_EQ(up.size(), 1024u);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(up[i], (1023 - i / 2) * 16) << i;
    }
    /* 10 to 8 bits: shifted right by 2. */
    std::vector<uint16_t> down = Table(def, 10, 8);
    EXPECT_EQ(down[0], 255);
    EXPECT_EQ(down[1023], 512 / 4);
    EXPECT_EQ(down[600], (1023 - 300) / 4);
}

TEST_F(GammaTest, FinerInputInterpolatesBetweenSamples)
{
    /* 11-bit samples into a 14-bit index and 15-bit values: no shift. */
    GammaDef def = MakeDef(10, 11, [](int k) { return 2 * k; });
    std::vector<uint16_t> t = Table(def, 14, 15);
    ASSERT_EQ(t.size(), 16384u);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 2);
    EXPECT_EQ(t[16], 32);
    EXPECT_EQ(t[21], 42); /* k 1, fraction 5: 2 * 16 + 5 * 2 */
    EXPECT_EQ(t[23], 46);
    EXPECT_EQ(t[16367], 32734); /* k 1022, fraction 15: 2044 * 16 + 15 * 2 */
    for (int i = 16368; i < 16384; ++i) {
        EXPECT_EQ(t[i], 2046 * 16) << i; /* k 1023: the last sample */
    }
}

TEST_F(GammaTest, FallingCurveInterpolatesExactly)
{
    GammaDef def = MakeDef(10, 10, [](int k) { return 1023 - k; });
    std::vector<uint16_t> t = Table(def, 14, 14);
    EXPECT_EQ(t[0], 1023 * 16);
    EXPECT_EQ(t[1], 1023 * 16 - 1);
    EXPECT_EQ(t[15], 1023 * 16 - 15);
    EXPECT_EQ(t[16], 1022 * 16);
    EXPECT_EQ(t[16383], 0);
}

TEST_F(GammaTest, CoarserInputSubsamplesAndValuesSaturate)
{
    GammaDef def = MakeDef(10, 10, [](int k) { return k; });
    std::vector<uint16_t> sub = Table(def, 8, 10);
    ASSERT_EQ(sub.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(sub[i], 4 * i) << i;
    }
    /* Samples meant as 8-bit values but holding up to 1023: shifted left by 2
     * into 10 bits, they saturate at 1023. */
    GammaDef wide = MakeDef(10, 8, [](int k) { return k; });
    std::vector<uint16_t> sat = Table(wide, 10, 10);
    EXPECT_EQ(sat[100], 400);
    EXPECT_EQ(sat[255], 1020);
    EXPECT_EQ(sat[256], 1023);
    EXPECT_EQ(sat[1023], 1023);
    /* 16-bit samples and tables. */
    GammaDef full = MakeDef(16, 16, [](int k) { return 65535 - k; });
    std::vector<uint16_t> t16 = Table(full, 16, 16);
    EXPECT_EQ(t16[0], 65535);
    EXPECT_EQ(t16[65535], 0);
    std::vector<uint16_t> t1 = Table(full, 1, 1);
    EXPECT_EQ(t1[0], 1); /* 65535 >> 15 */
    EXPECT_EQ(t1[1], 0); /* sample 32768: 32767 >> 15 */
}

TEST_F(GammaTest, TableFailures)
{
    GammaDef def = MakeDef(10, 10, [](int k) { return k; });
    GammaIsp isp{};
    const int bad[][2] = {{0, 10}, {10, 0}, {-3, 10}, {10, -1}};
    for (const auto& b : bad) {
        EXPECT_EQ(GammaIspInit(&def, b[0], b[1], &isp), QX_ERR_UNSUPPORTED);
    }
    EXPECT_TRUE(LogContains("invalid table widths: inBits 0, outBits 10"));
    capture_.Clear();
    EXPECT_EQ(GammaIspInit(&def, 17, 10, &isp), QX_ERR_UNSUPPORTED);
    EXPECT_EQ(GammaIspInit(&def, 10, 17, &isp), QX_ERR_UNSUPPORTED);
    EXPECT_EQ(GammaIspInit(nullptr, 10, 10, &isp), QX_ERR_UNSUPPORTED);
    EXPECT_EQ(GammaIspInit(&def, 10, 10, nullptr), QX_ERR_UNSUPPORTED);
    GammaDef shortDef = def;
    shortDef.count = 1023; /* fewer samples than 2^tableBits */
    EXPECT_EQ(GammaIspInit(&shortDef, 10, 10, &isp), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(LogContains("invalid gamma table: inBits 10, outBits 10, tableBits 10, valueBits 10, count 1023"));
    GammaDef noTable = def;
    noTable.table = nullptr;
    EXPECT_EQ(GammaIspInit(&noTable, 10, 10, &isp), QX_ERR_UNSUPPORTED);
    EXPECT_EQ(isp.lut, nullptr);

    FailNextAllocations(1);
    EXPECT_EQ(GammaIspInit(&def, 10, 10, &isp), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains(", Alloc fail @GammaIspInit\n"));
    EXPECT_EQ(isp.lut, nullptr);
}

/* A 10-bit identity definition applied at 14 bits is i -> min(i, 16368)
 * (the last 16 entries hold the last sample, 1023 * 16). */
TEST_F(GammaTest, ForwardGammaOnAPlaneWithPadding)
{
    GammaDef def = MakeDef(10, 10, [](int k) { return k; });
    const int width = 37;
    const int height = 23;
    const int stride = 40;
    std::vector<uint16_t> src = quilex::test::RandomPlane<uint16_t>(static_cast<size_t>(stride) * height, 0,
                                                                    16383, 7);
    src[0] = 16383;
    src[1] = 16368;
    src[2] = 16367;
    src[3] = 65535; /* above the 14-bit range: looked up at the last index */
    std::vector<uint16_t> dst(src.size(), 0xABCD);
    ASSERT_EQ(GammaCorrectIsp(&def, src.data(), dst.data(), width, height, stride, 14), QX_SUCCESS);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x) {
            const size_t i = static_cast<size_t>(y) * stride + x;
            const uint16_t want = x < width ? static_cast<uint16_t>(std::min<int>(std::min<int>(src[i], 16383), 16368))
                                            : 0xABCD;
            ASSERT_EQ(dst[i], want) << x << "," << y;
        }
    }
    /* In place. */
    ASSERT_EQ(GammaCorrectIsp(&def, src.data(), src.data(), width, height, stride, 14), QX_SUCCESS);
    EXPECT_EQ(std::memcmp(src.data(), dst.data(), width * sizeof(uint16_t)), 0);
    EXPECT_EQ(src[1], 16368);
    /* No rows: nothing to do. */
    EXPECT_EQ(GammaCorrectIsp(&def, src.data(), dst.data(), width, 0, stride, 14), QX_SUCCESS);
}

TEST_F(GammaTest, ForwardGammaFailures)
{
    GammaDef def = MakeDef(10, 10, [](int k) { return k; });
    std::vector<uint16_t> plane(64);
    EXPECT_EQ(GammaCorrectIsp(&def, plane.data(), plane.data(), 0, 4, 16, 14), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(LogContains("invalid plane: width 0, height 4, stride 16"));
    EXPECT_EQ(GammaCorrectIsp(&def, plane.data(), plane.data(), 8, 4, 7, 14), QX_ERR_UNSUPPORTED);
    EXPECT_EQ(GammaCorrectIsp(&def, nullptr, plane.data(), 8, 4, 8, 14), QX_ERR_UNSUPPORTED);
    EXPECT_EQ(GammaCorrectIsp(&def, plane.data(), nullptr, 8, 4, 8, 14), QX_ERR_UNSUPPORTED);
    capture_.Clear();
    EXPECT_EQ(GammaCorrectIsp(&def, plane.data(), plane.data(), 8, 4, 8, 0), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(LogContains("gamma.cpp, GammaCorrectIsp, "));
    EXPECT_TRUE(LogContains(", [HDR+] GammaIspInit return -999"));
    FailNextAllocations(1);
    EXPECT_EQ(GammaCorrectIsp(&def, plane.data(), plane.data(), 8, 4, 8, 14), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains(", [HDR+] GammaIspInit return -1000"));
}

/* With an identity forward curve the 10-bit inverse is the identity too;
 * the resampling to the plane's width weights the grid by m / 1024, so the
 * entries come out as floor(1023 i / 1024), and the last entry is m. */
TEST_F(GammaTest, InverseGammaOfTheIdentity)
{
    GammaDef def = MakeDef(10, 10, [](int k) { return k; });
    struct Case {
        int bits;
        uint16_t in;
        uint16_t out;
    };
    const Case cases[] = {
        {10, 0, 0},       {10, 1, 0},         {10, 500, 499},     {10, 1022, 1021},  {10, 1023, 1023},
        {14, 0, 0},       {14, 1000, 999},    {14, 16382, 16366}, {14, 16383, 16383}, {14, 8192, 8184},
        {14, 20000, 16383}, /* above m: looked up at m */
        {16, 65535, 65535}, {16, 1024, 1023}, {1, 1, 1},          {1, 0, 0},
    };
    for (const Case& c : cases) {
        uint16_t value = c.in;
        uint16_t out = 0xFFFF;
        ASSERT_EQ(DeGammaIsp(&def, &value, &out, 1, 1, 1, c.bits), QX_SUCCESS);
        EXPECT_EQ(out, c.out) << "bits " << c.bits << " in " << c.in;
    }
}

/* A square-root-like forward curve at 14 bits: the entries interpolate
 * linearly between the 10-bit inverse values, scaled by about 16. */
TEST_F(GammaTest, InverseGammaInterpolatesTheGrid)
{
    /* Forward: F[j] = 2 j up to 511, then 1023 (flat top). */
    GammaDef def = MakeDef(10, 10, [](int k) { return std::min(2 * k, 1023); });
    /* inv[i] for odd i (F[j + 1] > i first at j = (i - 1) / 2, a = i - 1,
     * d = 2, t = 512): b = (512 (j + 1) + 512 j + 512) / 1024 = j + 1;
     * for even i (j = i / 2, a = i, t = 0): b = (1024 j + 512) / 1024 = j. */
    std::vector<uint16_t> in(16384);
    std::iota(in.begin(), in.end(), 0);
    std::vector<uint16_t> out(in.size());
    ASSERT_EQ(DeGammaIsp(&def, in.data(), out.data(), 16384, 1, 16384, 14), QX_SUCCESS);
    /* i = 160: p = 9 (inv 5), q = 10 (inv 5): c = 16383 * 10 - 160 * 1023 = 150, v = 16383 * 5, e = 79. */
    EXPECT_EQ(out[160], 79);
    /* i = 176: p = 10 (inv 5), q = 11 (inv 6): c = 16383 * 11 - 176 * 1023 = 165,
     * v = 165 * 5 + 16218 * 6 = 98133, e = 95. */
    EXPECT_EQ(out[176], 95);
    EXPECT_EQ(out[16383], 16383);
    for (int i = 1; i < 16384; ++i) {
        ASSERT_GE(out[i], out[i - 1]) << i;
    }
}

/* A curve with a black offset (F[0] = 8) puts every value below it at the
 * bottom of the inverse, not at its top. */
TEST_F(GammaTest, InverseGammaBelowABlackOffsetIsZero)
{
    GammaDef def = MakeDef(10, 10, [](int k) { return std::min(8 + k, 1023); });
    uint16_t in[4] = {1, 5, 8, 100};
    uint16_t out[4] = {};
    ASSERT_EQ(DeGammaIsp(&def, in, out, 4, 1, 4, 10), QX_SUCCESS);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);   /* inv[8] = 0, scaled by 1023 / 1024 */
    EXPECT_EQ(out[3], 91);  /* inv[100] = 92 */
}

TEST_F(GammaTest, InverseGammaFailures)
{
    GammaDef def = MakeDef(10, 10, [](int k) { return k; });
    std::vector<uint16_t> plane(64);
    EXPECT_EQ(DeGammaIsp(&def, plane.data(), plane.data(), 0, 4, 16, 14), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(LogContains("invalid plane: width 0, height 4, stride 16, bits 14"));
    EXPECT_EQ(DeGammaIsp(&def, plane.data(), plane.data(), 8, 4, 8, 17), QX_ERR_UNSUPPORTED);
    EXPECT_EQ(DeGammaIsp(&def, plane.data(), plane.data(), 8, 4, 8, 0), QX_ERR_UNSUPPORTED);
    EXPECT_EQ(DeGammaIsp(&def, plane.data(), plane.data(), 8, 4, 4, 10), QX_ERR_UNSUPPORTED);
    capture_.Clear();
    EXPECT_EQ(DeGammaIsp(nullptr, plane.data(), plane.data(), 8, 4, 8, 10), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(LogContains(", GammaIspInit return ret = -999"));
    FailNextAllocations(1);
    EXPECT_EQ(DeGammaIsp(&def, plane.data(), plane.data(), 8, 4, 8, 10), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains(", GammaIspInit return ret = -1000"));
}

}  // namespace
