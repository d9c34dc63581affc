/* The vignetting operators and kernels on the OpenCL device, against the CPU
 * references of tests/ops/vignetting_ref.h. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "ops/renamed_kernel.h"
#include "ops/vignetting_ref.h"
#include "quilex/ops/vignetting_ops.h"
#include "quilex/pipeline/vignetting.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "support/opencl_fixture.h"

namespace {

using quilex::test::RandomPlane;

// The stride is the distance between rows in bytes and is at least the width; bytes beyond the
// width are padding that the operators must leave alone.
struct Shape {
    int width;
    int height;
    int stride;
};

// Buffers made by the helpers belong to the fixture and are freed in TearDown, so a test that
// stops at an ASSERT leaks nothing and must not free them itself.
class VignettingOpsTest : public quilex::test::OpenCLTest {
protected:
    /* A frame of (3 h) / 2 rows at `offset` bytes into a registered buffer,
     * filled with `bytes`. */
    uint8_t* NewFrame(const Shape& s, const std::vector<uint8_t>& bytes, int offset = 0)
    {
        // The row count is rounded down before it is multiplied by the stride: height 17 gives 25
        // rows, and height 1 gives a single row with no chroma at all. `bytes` must hold at least
        // this many.
        const size_t n = static_cast<size_t>((3 * s.height) / 2) * s.stride;
        uint8_t* base = static_cast<uint8_t*>(MallocAlign(n + offset));
        // EXPECT with an explicit return stands in for ASSERT, which GoogleTest allows only in
        // functions returning void.
        EXPECT_NE(base, nullptr);
        if (base == nullptr) {
            return nullptr;
        }
        // The list keeps the start of the allocation, not the pointer returned, because with an
        // offset the two differ and only the start can be given to FreeAlign.
        buffers_.push_back(base);
        std::memcpy(base + offset, bytes.data(), n);
        return base + offset;
    }
    template <typename T>
    T* NewBuffer(size_t count)
    {
        // `count` is in elements of T, not bytes.
        T* p = static_cast<T*>(MallocAlign(count * sizeof(T)));
        EXPECT_NE(p, nullptr);
        buffers_.push_back(p);
        return p;
    }
    void TearDown() override
    {
        // The buffers are released before the base teardown, the reverse of the order in which
        // things were set up.
        for (void* p : buffers_) {
            FreeAlign(p);
        }
        OpenCLTest::TearDown();
    }
    /* The road through RunVignetting on a camera-host frame. */
    int RunRoad(const Shape& s, uint8_t* frame, const std::vector<int32_t>& table, float blendRatio)
    {
        // Neither guide nor grid is handed over: this way in starts from the 256-entry table,
        // unlike RunVignettingOpt, which the other tests call with a guide and grid of their own.
        StVignettingParam p{};
        p.enable = 1;
        p.blendRatio = blendRatio;
        // The copy takes as many bytes as the parameter's array has, so a shorter table would be
        // read past its end.
        std::memcpy(p.param, table.data(), sizeof(p.param));
        p.frame = frame;
        p.frameIbuf = getIBufByAddr(frame);
        p.width = s.width;
        p.height = s.height;
        p.stride = s.stride;
        return RunVignetting(&p);
    }
    // This is the same size NewFrame copies, so vectors of this length fit it: 33 x 17 with stride
    // 40 gives 25 x 40 = 1000 bytes.
    static size_t FrameBytes(const Shape& s) { return static_cast<size_t>((3 * s.height) / 2) * s.stride; }

    std::vector<void*> buffers_;
};

// The shapes cover rows with and without padding, odd widths and heights, a single column and a
// single pixel, whose frame has no chroma row.
const Shape kShapes[] = {
    {64, 48, 64}, {33, 17, 40}, {1, 5, 1}, {1, 1, 4}, {250, 130, 256}, {7, 3, 7},
};

TEST_F(VignettingOpsTest, NeutralTableLeavesEveryByteOfTheFrameUnchanged)
{
    // An entry of 1023 stands for gain 1, so correction has to give back each byte, whatever the
    // blend ratio does to the guide. The comparison includes the padding.
    const std::vector<int32_t> neutral(256, 1023);
    unsigned seed = 1;
    for (const Shape& s : kShapes) {
        for (float blend : {0.0f, 0.37f, 1.0f}) {
            std::vector<uint8_t> bytes = RandomPlane<uint8_t>(FrameBytes(s), 0, 255, seed++);
            uint8_t* frame = NewFrame(s, bytes);
            ASSERT_EQ(RunRoad(s, frame, neutral, blend), QX_SUCCESS) << s.width << "x" << s.height;
            ASSERT_EQ(std::memcmp(frame, bytes.data(), bytes.size()), 0)
                << s.width << "x" << s.height << " blend " << blend;
        }
    }
}

TEST_F(VignettingOpsTest, RadialTableDarkensTheCornersOfAFlatFrame)
{
    /* Bin k (radius k sqrt 2 grid cells from the centre) holds 1023 - 12 k:
     * gain 1 in the middle, 651 / 1023 at the corners. */
    std::vector<int32_t> table(256);
    for (int k = 0; k < 32; ++k) {
        for (int d = 0; d < 8; ++d) {
            // Each bin fills eight consecutive entries, so 32 bins make up the 256. The last bin,
            // k = 31, holds 1023 - 372 = 651.
            table[8 * k + d] = 1023 - 12 * k;
        }
    }
    const Shape s{128, 96, 128};
    std::vector<uint8_t> bytes(FrameBytes(s));
    for (size_t i = 0; i < bytes.size(); ++i) {
        const bool chroma = i >= static_cast<size_t>(s.height) * s.stride;
        // Luma is a flat 200. The interleaved chroma alternates 168 and 88, which is 40 above and
        // 40 below the neutral 128, so a gain should move both towards 128 by equal amounts.
        bytes[i] = chroma ? (i % 2 == 0 ? 168 : 88) : 200;
    }
    uint8_t* frame = NewFrame(s, bytes);
    ASSERT_EQ(RunRoad(s, frame, table, 0.8f), QX_SUCCESS);

    // The reference starts from `bytes`, which still holds the original, because the frame has
    // been corrected in place.
    const std::vector<uint8_t> ref = vigref::Correct(bytes.data(), s.width, s.height, s.stride, table.data(), 0.8f);
    ASSERT_EQ(std::memcmp(frame, ref.data(), ref.size()), 0);

    // The gain is about 0.636, so a corner luma of 200 falls to about 127, and the chroma pair
    // goes to about 153.5 and 102.5. The tolerance of 1 leaves room for rounding to bytes.
    const float cornerGain = 651.0f / 1023.0f;
    const int corners[][2] = {{0, 0}, {0, 127}, {95, 0}, {95, 127}};
    for (const auto& c : corners) {
        EXPECT_NEAR(frame[c[0] * s.stride + c[1]], 200.0f * cornerGain, 1.0f) << c[0] << "," << c[1];
    }
    EXPECT_NEAR(frame[48 * s.stride + 64], 200.0f, 1.0f);
    /* Darker towards the corner along the diagonal. */
    for (int i = 1; i < 48; ++i) {
        // The walk goes from the centre out to row 1, column 17, and compares each pixel with its
        // neighbour nearer the centre. Equality is allowed since small changes of gain can round
        // to the same byte.
        EXPECT_LE(frame[(48 - i) * s.stride + (64 - i)], frame[(48 - i + 1) * s.stride + (64 - i + 1)]) << i;
    }
    /* The chroma of a corner shrinks towards neutral by the same gain. */
    const uint8_t* chroma = frame + s.height * s.stride;
    EXPECT_NEAR(chroma[0], 128.0f + 40.0f * cornerGain, 1.0f);
    EXPECT_NEAR(chroma[1], 128.0f - 40.0f * cornerGain, 1.0f);
}

TEST_F(VignettingOpsTest, KernelsMatchTheCpuReferenceOnRandomGrids)
{
    unsigned seed = 100;
    for (const Shape& s : kShapes) {
        // With offset 100 the frame begins inside its registered buffer, so the kernels have to
        // add the offset to reach the right bytes.
        for (int offset : {0, 100}) {
            std::vector<uint8_t> bytes = RandomPlane<uint8_t>(FrameBytes(s), 0, 255, seed++);
            uint8_t* frame = NewFrame(s, bytes, offset);
            uint8_t* guide = NewBuffer<uint8_t>(static_cast<size_t>(s.stride) * s.height);
            // The reference guide gets the same 0xA5 fill, so comparing whole rows also proves
            // that the kernel leaves the guide's padding untouched.
            std::memset(guide, 0xA5, static_cast<size_t>(s.stride) * s.height);
            half* grid = NewBuffer<half>(vigref::kGridSize);
            // The range reaches below 0 and above 1, so negative gains and gains that push bytes
            // past 255 are compared as well.
            std::vector<float> values = RandomPlane<float>(vigref::kGridSize, -0.2f, 2.6f, seed++);
            for (int i = 0; i < vigref::kGridSize; ++i) {
                grid[i] = static_cast<half>(values[i]);
            }
            grid[5] = static_cast<half>(9.5f); /* above the clamp */
            // NaN and infinity are planted so that the kernel is held to the reference's result
            // for gains that are not finite numbers.
            grid[77] = std::numeric_limits<half>::quiet_NaN();
            grid[78] = std::numeric_limits<half>::infinity();
            const float blend = 0.6f;
            ASSERT_EQ(RunVignettingOpt(frame, guide, grid, vigref::kGridSize, s.width, s.height, s.stride, 64, 64,
                                       8, s.width, s.height, s.stride, blend),
                      QX_SUCCESS);

            // The reference guide is built from the original bytes before the reference slice
            // runs, since the slice overwrites the luma the guide is derived from.
            std::vector<uint8_t> refGuide = vigref::Guide(bytes.data(), s.width, s.height, s.stride, blend, 0xA5);
            ASSERT_EQ(std::memcmp(guide, refGuide.data(), refGuide.size()), 0)
                << s.width << "x" << s.height << " offset " << offset;
            std::vector<uint8_t> ref = bytes;
            vigref::Slice(ref.data(), refGuide.data(), grid, 64, 64, 8, s.width, s.height, s.stride);
            for (size_t i = 0; i < ref.size(); ++i) {
                ASSERT_EQ(frame[i], ref[i]) << s.width << "x" << s.height << " offset " << offset << " byte " << i;
            }
        }
    }
}

TEST_F(VignettingOpsTest, GuideFollowsTheBlendRatio)
{
    const Shape s{16, 4, 16};
    std::vector<uint8_t> bytes = RandomPlane<uint8_t>(FrameBytes(s), 0, 255, 9);
    // The ratios go beyond 0 to 1 on both sides and include NaN; the guide must match the
    // reference for these too.
    for (float blend : {-3.0f, 0.0f, 0.25f, 1.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()}) {
        uint8_t* frame = NewFrame(s, bytes);
        uint8_t* guide = NewBuffer<uint8_t>(static_cast<size_t>(s.stride) * s.height);
        half* grid = NewBuffer<half>(vigref::kGridSize);
        for (int i = 0; i < vigref::kGridSize; ++i) {
            // A grid of ones makes the slice give the frame back unchanged, so only the guide
            // varies with the ratio.
            grid[i] = static_cast<half>(1.0f);
        }
        ASSERT_EQ(RunVignettingOpt(frame, guide, grid, vigref::kGridSize, s.width, s.height, s.stride, 64, 64, 8,
                                   s.width, s.height, s.stride, blend),
                  QX_SUCCESS);
        std::vector<uint8_t> ref = vigref::Guide(bytes.data(), s.width, s.height, s.stride, blend);
        EXPECT_EQ(std::memcmp(guide, ref.data(), ref.size()), 0) << blend;
        // This takes in 1 and 7, so a ratio above 1 must act like 1. A NaN fails the comparison
        // and skips the check.
        if (blend >= 1.0f) {
            EXPECT_EQ(std::memcmp(guide, bytes.data(), ref.size()), 0) << "ratio 1 is the luma itself";
        }
        EXPECT_EQ(std::memcmp(frame, bytes.data(), bytes.size()), 0);
    }
}

TEST_F(VignettingOpsTest, FailedFlushRunsNoKernel)
{
    const Shape s{32, 8, 32};
    std::vector<uint8_t> bytes = RandomPlane<uint8_t>(FrameBytes(s), 0, 255, 3);
    uint8_t* frame = NewFrame(s, bytes);
    uint8_t* guide = NewBuffer<uint8_t>(static_cast<size_t>(s.stride) * s.height);
    half* grid = NewBuffer<half>(vigref::kGridSize);
    for (int i = 0; i < vigref::kGridSize; ++i) {
        // A gain of 0.5 would visibly change random bytes, so the unchanged frame at the end shows
        // that no slice ran.
        grid[i] = static_cast<half>(0.5f);
    }
    CameraHostSetFlushFails(1);
    EXPECT_EQ(RunVignettingOpt(frame, guide, grid, vigref::kGridSize, s.width, s.height, s.stride, 64, 64, 8,
                               s.width, s.height, s.stride, 1.0f),
              QX_ERR_GPU);
    // The switch is turned off at once so that the flushes of later work succeed again.
    CameraHostSetFlushFails(0);
    EXPECT_TRUE(LogContains("Flush cache is failed."));
    // The guide is the first kernel of the run; without its timing line it was not started.
    EXPECT_FALSE(LogContains("[MORVA_TIME]===__GetGuideOpt"));
    EXPECT_EQ(std::memcmp(frame, bytes.data(), bytes.size()), 0);
}

TEST_F(VignettingOpsTest, MissingInstanceFailsBeforeAnyFlush)
{
    const Shape s{32, 8, 32};
    std::vector<uint8_t> bytes(FrameBytes(s), 50);
    uint8_t* frame = NewFrame(s, bytes);
    uint8_t* guide = NewBuffer<uint8_t>(static_cast<size_t>(s.stride) * s.height);
    half* grid = NewBuffer<half>(vigref::kGridSize);
    // The buffers are made first, while the OpenCL instance is still up, and the counters are
    // reset after it is gone, so the flush count covers the calls below alone.
    DestroyOpencl();
    CameraHostResetCounters();
    EXPECT_EQ(RunVignettingOpt(frame, guide, grid, vigref::kGridSize, s.width, s.height, s.stride, 64, 64, 8,
                               s.width, s.height, s.stride, 1.0f),
              QX_ERR_GPU);
    // One matrix can stand for image, guide and grid here, because each call is expected to fail
    // for want of an instance before it uses them.
    ZVMat m(frame, 1, s.height, s.width, s.stride, MAT_U8);
    EXPECT_EQ(GetGuideOpt(m, m, s.width, s.height, s.stride, 1.0f), QX_ERR_GPU);
    EXPECT_EQ(Tone3DSlice1ChnUINT8Opt(m, m, m, 0, 64, 64, 8, s.width, s.height, s.stride, 0.0f), QX_ERR_GPU);
    CameraHostStats st{};
    CameraHostGetStats(&st);
    EXPECT_EQ(st.flushes, 0u);
    EXPECT_TRUE(LogContains("GetOpenCLHandle fail."));
}

/* The vignetting kernels built from source with one of them renamed, so that
 * its launch fails. */
class VignettingKernelFailureTest : public quilex::test::AllocatorTest {
protected:
    void TearDown() override
    {
        DestroyOpencl();
        // The path is empty if a test never got as far as building the kernels; then there is no
        // file to remove.
        if (!path_.empty()) {
            std::remove(path_.c_str());
        }
        AllocatorTest::TearDown();
    }
    void BringUpWithout(const std::string& kernel)
    {
        quilex::test::BringUpWithRenamedKernel("vignetting.cl", kernel, "vignetting_fail", path_);
    }
    std::string path_;
};

TEST_F(VignettingKernelFailureTest, FailedGuideSkipsTheSliceButStillFinishesAndInvalidates)
{
    BringUpWithout("ClGetGuide");
    const int w = 32, h = 8;
    std::vector<uint8_t> bytes = RandomPlane<uint8_t>(static_cast<size_t>(w) * h * 3 / 2, 0, 255, 5);
    auto* frame = static_cast<uint8_t*>(MallocAlign(bytes.size()));
    auto* guide = static_cast<uint8_t*>(MallocAlign(static_cast<size_t>(w) * h));
    auto* grid = static_cast<half*>(MallocAlign(vigref::kGridSize * sizeof(half)));
    ASSERT_TRUE(frame != nullptr && guide != nullptr && grid != nullptr);
    std::memcpy(frame, bytes.data(), bytes.size());
    for (int i = 0; i < vigref::kGridSize; ++i) {
        // Were the slice to run in spite of the failed guide, this gain of 0.5 would alter the
        // frame and the comparison below would fail.
        grid[i] = static_cast<half>(0.5f);
    }
    // The count is taken before the run because the buffer may already have been invalidated; only
    // an increase proves that the failing run did it.
    const uint64_t invalidates = CameraHostBufferInvalidates(getIBufByAddr(frame));
    EXPECT_EQ(RunVignettingOpt(frame, guide, grid, vigref::kGridSize, w, h, w, 64, 64, 8, w, h, w, 1.0f),
              QX_ERR_GPU);
    EXPECT_TRUE(LogContains("run ClGetGuide failed!"));
    EXPECT_TRUE(LogContains("GetGuideOpt is failed. ret:-990"));
    // The slice must be skipped, not started and failed, so its error line has to be missing.
    EXPECT_FALSE(LogContains("Tone3DSlice1ChnUINT8Opt is failed."));
    EXPECT_GT(CameraHostBufferInvalidates(getIBufByAddr(frame)), invalidates) << "the frame is invalidated";
    EXPECT_EQ(std::memcmp(frame, bytes.data(), bytes.size()), 0);
    FreeAlign(frame);
    FreeAlign(guide);
    FreeAlign(grid);
}

TEST_F(VignettingKernelFailureTest, FailedSliceIsReportedAfterTheGuide)
{
    BringUpWithout("ClTone3DSlice1ChnUINT8");
    const int w = 16, h = 4;
    StVignettingParam p{};
    p.enable = 1;
    p.blendRatio = 1.0f;
    for (int32_t& v : p.param) {
        // An entry of 800 means a gain of 800 / 1023, about 0.78, which would take a luma of 99 to
        // about 77. Bytes still at 99 therefore show that the slice wrote nothing.
        v = 800;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 3 / 2, 99);
    auto* frame = static_cast<uint8_t*>(MallocAlign(bytes.size()));
    ASSERT_NE(frame, nullptr);
    std::memcpy(frame, bytes.data(), bytes.size());
    p.frame = frame;
    p.frameIbuf = getIBufByAddr(frame);
    p.width = w;
    p.height = h;
    p.stride = w;
    // The call goes through RunVignetting, so the failure is followed through each layer: the
    // kernel launch, the slice operator and the outer call each log a line of their own.
    EXPECT_EQ(RunVignetting(&p), QX_ERR_GPU);
    // The timing line of the guide shows that it ran first and that the failure belongs to the
    // slice.
    EXPECT_TRUE(LogContains("[MORVA_TIME]===__GetGuideOpt"));
    EXPECT_TRUE(LogContains("run ClTone3DSlice1ChnUINT8 failed!"));
    EXPECT_TRUE(LogContains("Tone3DSlice1ChnUINT8Opt is failed. ret:-990"));
    EXPECT_TRUE(LogContains("Run RunVignettingOpt error!"));
    EXPECT_EQ(std::memcmp(frame, bytes.data(), bytes.size()), 0);
    FreeAlign(frame);
}

}  // namespace
