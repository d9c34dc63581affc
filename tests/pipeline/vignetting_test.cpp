/* The vignetting entry: the radial grid against an independent construction
 * and its listed values, and the road's checks, failures and clean-up. The
 * GPU part of the road is covered by the operator and API tests. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "ops/vignetting_ref.h"
#include "quilex/pipeline/vignetting.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"
#include "support/allocator_fixture.h"

namespace {

// Exposes the 16 stored bits, so comparisons are exact: 0.0 and -0.0 differ here although they
// compare equal as numbers.
uint16_t Bits(half v)
{
    uint16_t b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
}

// Lays a table out as 32 radius bins of 8 depths each, with bin k and depth d at 8 * k + d. Bin
// 31, depth 7 is therefore the last entry, 255.
std::vector<int32_t> Table(int (*value)(int bin, int depth))
{
    std::vector<int32_t> t(256);
    for (int k = 0; k < 32; ++k) {
        for (int d = 0; d < 8; ++d) {
            t[8 * k + d] = value(k, d);
        }
    }
    return t;
}

std::vector<half> Build(const std::vector<int32_t>& table)
{
    // The fill of -1 makes an element that the calculation leaves unwritten show up as a mismatch
    // in the value checks.
    std::vector<half> grid(QX_VIGNETTING_GRID_SIZE, static_cast<half>(-1.0f));
    // EXPECT is used because ASSERT returns without a value and so cannot be used in a function
    // that returns a vector.
    EXPECT_EQ(CalcVignettingGrid(table.data(), grid.data()), QX_SUCCESS);
    return grid;
}

half At(const std::vector<half>& grid, int y, int x, int d)
{
    // Cells are stored row by row, 64 to a row, with the 8 depths of a cell adjacent. Cell (63,
    // 63) at depth 7 is (63 * 64 + 63) * 8 + 7 = 32767.
    return grid[(y * 64 + x) * 8 + d];
}

TEST(VignettingGrid, RadiusTableHoldsTheHalfRoundedMultiplesOfSqrt2)
{
    // Halves between 1 and 2 are 1/1024 apart, so sqrt(2) = 1.41421... becomes 1448/1024 =
    // 1.4140625.
    const float listed[] = {0.0f, 1.4140625f, 2.828125f, 4.2421875f, 5.65625f};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(static_cast<float>(kVignettingRadius[k]), listed[k]) << k;
    }
    EXPECT_EQ(static_cast<float>(kVignettingRadius[30]), 42.4375f);
    EXPECT_EQ(static_cast<float>(kVignettingRadius[31]), 43.84375f);
    // The product is formed in double and rounded once to half. Between 32 and 64 the step is
    // 1/32, so 30 * sqrt(2) = 42.426... becomes 1358/32 = 42.4375.
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(Bits(kVignettingRadius[k]), Bits(static_cast<half>(k * std::sqrt(2.0)))) << k;
    }
}

TEST(VignettingGrid, BitExactAgainstTheReferenceConstruction)
{
    // The first table rises with the bin and the second falls: at depth 0, bin 31 holds 1023 + 403
    // = 1426 in one and 1023 - 620 = 403 in the other.
    const std::vector<std::vector<int32_t>> tables = {
        Table([](int k, int d) { return 1023 + 13 * k - 5 * d; }),
        Table([](int k, int d) { return 1023 - 20 * k + d * d; }),
        quilex::test::RandomPlane<int32_t>(256, 0, 4095, 7),
        quilex::test::RandomPlane<int32_t>(256, -2000, 70000, 8),
    };
    for (size_t t = 0; t < tables.size(); ++t) {
        std::vector<half> grid = Build(tables[t]);
        std::vector<half> ref = vigref::Grid(tables[t].data());
        for (int i = 0; i < QX_VIGNETTING_GRID_SIZE; ++i) {
            // ASSERT stops at the first differing element, so one wrong formula does not print a
            // message for each element of the grid.
            ASSERT_EQ(Bits(grid[i]), Bits(ref[i])) << "table " << t << " element " << i;
        }
    }
}

TEST(VignettingGrid, NeutralTableGivesOneEverywhere)
{
    // Table values are scaled by 1/1023, so 1023 stands for a gain of 1.0, and blending between
    // equal bins must not disturb it.
    std::vector<half> grid = Build(std::vector<int32_t>(256, 1023));
    for (int i = 0; i < QX_VIGNETTING_GRID_SIZE; ++i) {
        ASSERT_EQ(static_cast<float>(grid[i]), 1.0f) << i;
    }
}

TEST(VignettingGrid, CellOnABinRadiusHoldsThatBin)
{
    /* Bin k holds 1023 k: the diagonal cell (31 - k, 31 - k) has radius
     * exactly k sqrt(2) and holds k. */
    std::vector<half> grid = Build(Table([](int k, int) { return 1023 * k; }));
    // For k = 31 the cell is (0, 0) and the table holds 1023 * 31 = 31713, which scales to exactly
    // 31. A radius that missed its bin would blend in a neighbour and give a fraction.
    for (int k = 1; k < 32; ++k) {
        for (int d = 0; d < 8; ++d) {
            EXPECT_EQ(static_cast<float>(At(grid, 31 - k, 31 - k, d)), static_cast<float>(k)) << k;
        }
    }
}

TEST(VignettingGrid, CentreHoldsBinZeroAndCornersBin31AndTheGridIsSymmetric)
{
    std::vector<int32_t> table = quilex::test::RandomPlane<int32_t>(256, 500, 2000, 11);
    std::vector<half> grid = Build(table);
    for (int d = 0; d < 8; ++d) {
        // The expected value divides in float and then rounds to half. The comparison is on bits,
        // so a different order of rounding could already fail it.
        const uint16_t centre = Bits(static_cast<half>(static_cast<float>(table[d]) / 1023.0f));
        const uint16_t corner = Bits(static_cast<half>(static_cast<float>(table[8 * 31 + d]) / 1023.0f));
        // With 64 cells a side there is no single middle cell: indices 31 and 32 are mirror
        // images, and all four combinations share the smallest radius.
        for (int y : {31, 32}) {
            for (int x : {31, 32}) {
                EXPECT_EQ(Bits(At(grid, y, x, d)), centre) << y << "," << x;
            }
        }
        for (int y : {0, 63}) {
            for (int x : {0, 63}) {
                EXPECT_EQ(Bits(At(grid, y, x, d)), corner) << y << "," << x;
            }
        }
    }
    // Index i mirrors to 63 - i, so 0 pairs with 63 and 31 with 32. Rows and columns are checked
    // separately, which together covers the diagonal mirror as well.
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            for (int d = 0; d < 8; ++d) {
                ASSERT_EQ(Bits(At(grid, y, x, d)), Bits(At(grid, 63 - y, x, d)));
                ASSERT_EQ(Bits(At(grid, y, x, d)), Bits(At(grid, y, 63 - x, d)));
            }
        }
    }
}

/* A frame in a buffer of the camera host (its own descriptor, not in the
 * library's registry). */
class VignettingEntryTest : public quilex::test::AllocatorTest {
protected:
    void SetUp() override
    {
        AllocatorTest::SetUp();
        // Drops an OpenCL instance an earlier test may have left, so each test here starts without
        // one.
        DestroyOpencl();
        const zva_algo_mem_allocator_t* host = CameraHostAllocator();
        zva_mem_attr_t attr{0, 1};
        frame_ = static_cast<uint8_t*>(host->mem_alloc(kBytes, "test", &attr));
        ASSERT_NE(frame_, nullptr);
        for (uint32_t i = 0; i < kBytes; ++i) {
            // Since 7 is odd, the pattern runs through all 256 byte values before it repeats; byte
            // 37, for example, holds 259 mod 256 = 3.
            frame_[i] = static_cast<uint8_t>(i * 7);
        }
        param_ = {};
        param_.enable = 1;
        param_.blendRatio = 0.5f;
        for (int32_t& v : param_.param) {
            v = 900;
        }
        param_.frame = frame_;
        param_.frameIbuf = host->get_ibuf(frame_);
        param_.width = 64;
        param_.height = 32;
        param_.stride = 64;
        // The baseline is taken after the frame is allocated, so the frame is part of it and
        // TearDown can compare counts while the frame is still live.
        CameraHostGetStats(&before_);
    }
    void TearDown() override
    {
        CameraHostStats after{};
        CameraHostGetStats(&after);
        EXPECT_EQ(after.liveBuffers, before_.liveBuffers) << "a buffer of the road was not given back";
        /* With the host's lookup off, only the input list could still know
         * the frame. */
        CameraHostSetMissingIbuf(1);
        EXPECT_EQ(getIBufByAddr(frame_), nullptr) << "the frame is still in the input list";
        // The lookup is switched back on before the frame is freed, because the switch belongs to
        // the camera host and would otherwise carry over into later tests.
        CameraHostSetMissingIbuf(0);
        CameraHostAllocator()->mem_free(frame_, "test", nullptr);
        AllocatorTest::TearDown();
    }
    bool FrameUntouched() const
    {
        for (uint32_t i = 0; i < kBytes; ++i) {
            if (frame_[i] != static_cast<uint8_t>(i * 7)) {
                return false;
            }
        }
        return true;
    }

    // The 64 x 32 plane takes 2048 of these 3072 bytes; FrameUntouched compares the remaining 1024
    // as well.
    static constexpr uint32_t kBytes = 64 * 48;
    uint8_t* frame_ = nullptr;
    StVignettingParam param_{};
    CameraHostStats before_{};
};

TEST_F(VignettingEntryTest, DisabledTouchesNothing)
{
    param_.enable = 0;
    // A null frame with enable set is refused with QX_ERR_PARAM, so success here shows that the
    // enable switch is tested first.
    param_.frame = nullptr; /* not even looked at */
    CameraHostResetCounters();
    EXPECT_EQ(RunVignetting(&param_), QX_SUCCESS);
    CameraHostStats s{};
    CameraHostGetStats(&s);
    EXPECT_EQ(s.allocs, 0u);
    EXPECT_EQ(s.allocFailures, 0u);
    EXPECT_TRUE(FrameUntouched());
    EXPECT_TRUE(LogContains("Vignetting is not enable!"));
}

TEST_F(VignettingEntryTest, BadFramesAreRefusedBeforeUse)
{
    struct Case {
        const char* what;
        bool nullFrame;
        int width, height, stride;
    };
    // The last two cases aim at the size arithmetic: 0x10000 rows of 0x8000 bytes make 2^31, one
    // more than a signed 32-bit value holds, and two rows of 0x7fffffff make 0xfffffffe.
    const Case cases[] = {
        {"null frame", true, 64, 32, 64},
        {"zero width", false, 0, 32, 64},
        {"negative height", false, 64, -2, 64},
        {"stride below width", false, 64, 32, 63},
        {"stride x rows beyond 32 bits", false, 64, 0x10000, 0x8000},
        {"largest int stride", false, 64, 2, 0x7fffffff},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the valid parameters, so only the fields listed
        // for it can cause the refusal.
        StVignettingParam p = param_;
        p.frame = c.nullFrame ? nullptr : frame_;
        p.width = c.width;
        p.height = c.height;
        p.stride = c.stride;
        CameraHostResetCounters();
        EXPECT_EQ(RunVignetting(&p), QX_ERR_PARAM) << c.what;
        CameraHostStats s{};
        CameraHostGetStats(&s);
        // Failed attempts are added in, so the check shows that no allocation was even tried.
        EXPECT_EQ(s.allocs + s.allocFailures, 0u) << c.what;
    }
    EXPECT_TRUE(FrameUntouched());
    EXPECT_TRUE(LogContains("Vignetting Error: bad frame"));
}

TEST_F(VignettingEntryTest, AllocationFailureGivesBackWhatWasTaken)
{
    /* One failure: the grid is refused and the guide plane given back; two:
     * both are refused. */
    for (int failing = 1; failing <= 2; ++failing) {
        capture_.Clear();
        CameraHostFailNextAllocs(failing);
        EXPECT_EQ(RunVignetting(&param_), QX_ERR_ALLOC) << failing;
        EXPECT_TRUE(LogContains("Vignetting Error: MALLOC failed.\n")) << failing;
        // Removes a failure that was not used up, so that it cannot hit the next round or a later
        // test.
        CameraHostClearFaults();
    }
    EXPECT_TRUE(FrameUntouched());
}

TEST_F(VignettingEntryTest, NoOpenCLInstanceFailsWithoutTouchingTheFrame)
{
    // The parameters are valid and memory is available, so the run gets as far as asking for the
    // OpenCL handle, which SetUp has destroyed.
    EXPECT_EQ(RunVignetting(&param_), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("GetOpenCLHandle fail."));
    EXPECT_TRUE(LogContains("Run RunVignettingOpt error!"));
    EXPECT_TRUE(FrameUntouched());
}

}  // namespace
