/*
 * Compares the OpenCL Gaussian blurs byte for byte with separable CPU passes, from the single
 * workers through the host-buffer wrappers to the blur that reduces, filters and enlarges. A
 * typical check fills a source buffer, presets the destination with a marker byte, runs the GPU
 * call and compares the result with CpuBlur or CpuStrideBlur started from the same marker. Tests
 * that call workers directly flush the source first and finish and invalidate before the CPU reads
 * the result. The failure tests run in a fixed order, because they swap in a program without
 * kernels and then destroy the OpenCL instance, which the steps before them still need.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu_test_util.h"
#include "imgproc/gaussian_gpu_internal.h"
#include "imgproc/gaussian_sep_internal.h"
#include "quilex/imgproc/blur_gpu.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/gaussian_gpu.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/status.h"

using gpu_test::Buffer;
using gpu_test::FirstDiff;

namespace {

// The base fixture supplies cl_, which the tests use to flush, finish and invalidate around direct
// worker calls.
class GpuGaussianTest : public quilex::test::OpenCLTest {};

using Worker = int (*)(ZVMat*, ZVMat*, ZVMat*, int, int, int, const unsigned short*);

// The field taps is the full filter width. The radius passed to the CPU passes is taps / 2, so 13
// taps give radius 6.
struct WorkerCase {
    Worker worker;
    int taps;
};

// The order matters: WrapperAndWorkerFailures walks this table in step with a list of kernel names
// for radii 2, 3, 4 and 6. A new row needs a name at the same position there.
const WorkerCase kWorkers[] = {{QXImgGpu::GaussianBlur5x5U8GPU, 5},
                               {QXImgGpu::GaussianBlur7x7U8GPU, 7},
                               {QXImgGpu::GaussianBlur9x9U8GPU, 9},
                               {QXImgGpu::GaussianBlur13x13U8GPU, 13}};

struct PlaneSize {
    int w;
    int h;
    int stride;
};

// The sizes mix padded and unpadded rows with planes smaller than the filter. At 3 x 2, a radius
// of 6 reaches past both edges from any pixel, and 64 x 1 leaves the vertical pass a single row to
// work on.
const PlaneSize kSizes[] = {{37, 23, 45}, {100, 50, 100}, {13, 9, 16}, {211, 77, 256}, {3, 2, 5}, {64, 1, 64}};

std::vector<uint16_t> Kernel(int n, float sigma)
{
    std::vector<uint16_t> k(static_cast<size_t>(n), 0);
    // EXPECT is needed here, as the fatal ASSERT macros of GoogleTest compile only in functions
    // that return void. On failure the caller still gets a vector of n entries.
    EXPECT_EQ(GetGaussianKernel(n, sigma, k.data()), 0);
    return k;
}

/* The CPU member: the separable passes with the same half kernel, packed
 * work plane, destination at `stride`. */
std::vector<uint8_t> CpuBlur(const uint8_t* src, int w, int h, int stride, const uint16_t* k, int r,
                             std::vector<uint8_t> dst)
{
    std::vector<uint8_t> tmp(static_cast<size_t>(w) * static_cast<size_t>(h));
    // The destination came in by value, already holding the caller's marker bytes. Whatever the
    // passes leave alone, such as row padding, therefore keeps the marker and can be compared with
    // the GPU plane.
    QXImg::SepGaussBlur(src, dst.data(), tmp.data(), w, h, stride, stride, k, r);
    return dst;
}

/* Each worker's two passes equal the CPU passes, for generated kernels and
 * for a kernel heavier than 256 (bits 8 to 15 of the unclamped sums), on
 * odd sizes and padded rows; the padding is never written. */
TEST_F(GpuGaussianTest, WorkersMatchCpuPasses)
{
    for (const WorkerCase& wc : kWorkers) {
        const int r = wc.taps / 2;
        std::vector<std::vector<uint16_t>> kernels = {Kernel(wc.taps, 0.0f), Kernel(wc.taps, 1.7f)};
        std::vector<uint16_t> heavy(static_cast<size_t>(r + 1));
        for (int j = 0; j <= r; ++j) {
            // For r = 2 the entries are 40, 70 and 100. Mirrored into five taps they add up to 320
            // or 380, depending on which end is the centre, so the total is above 256 either way.
            // The vector holds just r + 1 entries, which is as much as a worker may read from a
            // kernel.
            heavy[static_cast<size_t>(j)] = static_cast<uint16_t>(40 + 30 * j);
        }
        kernels.push_back(heavy);
        for (const PlaneSize& s : kSizes) {
            // The size counts the padding of the last row too, so a write there stays inside the
            // buffer and is caught by the comparison.
            const size_t n = static_cast<size_t>(s.stride) * static_cast<size_t>(s.h);
            Buffer<uint8_t> src(n);
            Buffer<uint8_t> dst(n);
            Buffer<uint8_t> tmp(n);
            src.Fill(static_cast<uint32_t>(s.w * 7 + wc.taps), 255);
            for (const auto& k : kernels) {
                // Setting the marker again for each kernel keeps the result of the previous kernel
                // from passing for this one. CpuBlur starts from the same 0xA5 below.
                dst.Set(0xA5);
                // ZVMat takes height before width, while the worker call below takes width before
                // height.
                ZVMat srcMat(src.data(), 1, s.h, s.w, s.stride, MAT_U8);
                ZVMat dstMat(dst.data(), 1, s.h, s.w, s.stride, MAT_U8);
                ZVMat tmpMat(tmp.data(), 1, s.h, s.w, s.stride, MAT_U8);
                // The pixels were written by the CPU and must reach memory before the kernel reads
                // them.
                ASSERT_TRUE(cl_->Flush(static_cast<const void*>(src.data())));
                ASSERT_EQ(wc.worker(&srcMat, &dstMat, &tmpMat, s.w, s.h, s.stride, k.data()), 0);
                // Waits for the queued passes and drops the CPU's cached copy, so the comparison
                // reads what the device wrote.
                ASSERT_TRUE(cl_->FinishAndInvalidate(static_cast<const void*>(dst.data())));
                std::vector<uint8_t> want = CpuBlur(src.data(), s.w, s.h, s.stride, k.data(), r,
                                                    std::vector<uint8_t>(n, 0xA5));
                EXPECT_EQ(dst.Copy(), want) << wc.taps << " taps, " << s.w << "x" << s.h << " k0 " << k[0];
            }
        }
    }
}

/* The wrappers on host buffers, with the planes lying inside their buffers
 * (non-zero byte offsets), match the CPU member; the seventh argument is
 * not read. */
TEST_F(GpuGaussianTest, WrappersMatchCpuAndHonourOffsets)
{
    const int w = 53;
    const int h = 31;
    const int stride = 64;
    const size_t n = static_cast<size_t>(stride) * h;
    for (int taps : {7, 13}) {
        // A shift of 37 bytes puts each plane at an odd offset, so a wrapper that bound the start
        // of the buffer instead of the plane would read and write the wrong bytes.
        for (size_t shift : {size_t{0}, size_t{37}}) {
            Buffer<uint8_t> src(n + shift);
            Buffer<uint8_t> dst(n + shift);
            Buffer<uint8_t> tmp(n + shift);
            src.Fill(static_cast<uint32_t>(taps + shift), 255);
            dst.Set(0);
            auto k = Kernel(taps, 2.0f);
            uint8_t* s = src.data() + shift;
            uint8_t* d = dst.data() + shift;
            // The wrappers take host pointers and do their own cache work, so no flush or
            // invalidate stands around this call, unlike the worker test.
            int ret = taps == 7 ? GaussianBlur7x7U8Opt(s, d, tmp.data() + shift, w, h, stride, -1, k.data())
                                : GaussianBlur13x13U8Opt(s, d, tmp.data() + shift, w, h, stride, -1, k.data());
            ASSERT_EQ(ret, 0);
            std::vector<uint8_t> want = CpuBlur(s, w, h, stride, k.data(), taps / 2, std::vector<uint8_t>(n, 0));
            // FirstDiff gives -1 when it finds no difference.
            EXPECT_EQ(FirstDiff(d, want.data(), w, h, stride), -1) << taps << " shift " << shift;
        }
    }
}

// Goes from refused arguments to a failing import, then a program without kernels, then no
// instance at all. Plane b is filled with 9 at the start and compared at the end, so a failing
// call that wrote output would show.
TEST_F(GpuGaussianTest, WrapperAndWorkerFailures)
{
    Buffer<uint8_t> a(64 * 8);
    Buffer<uint8_t> b(64 * 8);
    Buffer<uint8_t> t(64 * 8);
    b.Set(9);
    auto k = Kernel(7, 0.0f);
    EXPECT_EQ(GaussianBlur7x7U8Opt(a.data(), b.data(), nullptr, 64, 8, 64, 64, k.data()), QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("input Nullptr buffer:"));
    // A pitch of 63 cannot hold rows of 64 pixels.
    EXPECT_EQ(GaussianBlur13x13U8Opt(a.data(), b.data(), t.data(), 64, 8, 63, 64, k.data()), QX_ERR_PARAM);
    EXPECT_EQ(b.Copy(), std::vector<uint8_t>(64 * 8, 9));

    /* Plain host memory cannot be imported: the launch fails. */
    std::vector<uint8_t> plain(64 * 8, 1);
    EXPECT_EQ(GaussianBlur7x7U8Opt(plain.data(), b.data(), t.data(), 64, 8, 64, 64, k.data()), QX_ERR_GPU);
    // The kernel name carries the radius, 7 / 2 = 3. The worker logs the launch that failed, then
    // the wrapper logs the worker's code and returns QX_ERR_GPU in its place.
    EXPECT_TRUE(LogContains("run clGaussianR3H failed!"));
    EXPECT_TRUE(LogContains("GaussianBlur7x7U8GPU fail. err code:-30"));

    /* A program without the kernels: every worker fails on its first
     * launch and names the kernel. */
    ASSERT_TRUE(gpu_test::InitWithoutKernels());
    // Entry i belongs to kWorkers[i]: 5, 7, 9 and 13 taps have radii 2, 3, 4 and 6.
    const char* names[] = {"run clGaussianR2H failed!", "run clGaussianR3H failed!", "run clGaussianR4H failed!",
                           "run clGaussianR6H failed!"};
    int i = 0;
    for (const WorkerCase& wc : kWorkers) {
        auto kk = Kernel(wc.taps, 0.0f);
        ZVMat sm(a.data(), 1, 8, 64, 64, MAT_U8);
        ZVMat dm(b.data(), 1, 8, 64, 64, MAT_U8);
        ZVMat tm(t.data(), 1, 8, 64, 64, MAT_U8);
        EXPECT_EQ(wc.worker(&sm, &dm, &tm, 64, 8, 64, kk.data()), -30);
        EXPECT_TRUE(LogContains(names[i++]));
    }
    // The 7 entries of k, generated for 7 taps, are also the r + 1 = 7 that a 13-tap call may
    // read.
    EXPECT_EQ(GaussianBlur13x13U8Opt(a.data(), b.data(), t.data(), 64, 8, 64, 64, k.data()), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("GaussianBlur13x13U8GPU fail. err code:-30"));

    /* No instance. */
    DestroyOpencl();
    // Without an instance the wrapper fails while preparing its parameters and returns
    // QX_ERR_TENSOR. The worker called directly further down reports the same state as -30 with a
    // message of its own.
    EXPECT_EQ(GaussianBlur7x7U8Opt(a.data(), b.data(), t.data(), 64, 8, 64, 64, k.data()), QX_ERR_TENSOR);
    EXPECT_TRUE(LogContains("create param failed!"));
    ZVMat sm(a.data(), 1, 8, 64, 64, MAT_U8);
    ZVMat dm(b.data(), 1, 8, 64, 64, MAT_U8);
    ZVMat tm(t.data(), 1, 8, 64, 64, MAT_U8);
    EXPECT_EQ(QXImgGpu::GaussianBlur9x9U8GPU(&sm, &dm, &tm, 64, 8, 64, k.data()), -30);
    EXPECT_TRUE(LogContains("GetOpencl is failed."));
    EXPECT_EQ(b.Copy(), std::vector<uint8_t>(64 * 8, 9));
}

/* The CPU composition of the large-kernel blur: reduce, blur with
 * kLength / f taps (7 or 13) and sigma / 2, enlarge; or blur directly. */
std::vector<uint8_t> CpuStrideBlur(const uint8_t* src, int w, int h, int ss, int ds, int kl, float sigma,
                                   size_t dstSize)
{
    // The marker 0x3C has to match the one the test puts in the GPU destination, since whole
    // buffers are compared, padding included.
    std::vector<uint8_t> out(dstSize, 0x3C);
    if (kl <= 9) {
        // Lengths round up to the next direct size: -4 and 0 become 5, 6 becomes 7 and 8 becomes
        // 9.
        const int n = kl <= 5 ? 5 : (kl <= 7 ? 7 : 9);
        auto k = Kernel(n, sigma);
        std::vector<uint8_t> tmp(static_cast<size_t>(w) * h);
        // The direct path writes its output at the source pitch and ignores ds, so dstSize must
        // cover ss * h here and ds * h on the reduced path.
        QXImg::SepGaussBlur(src, out.data(), tmp.data(), w, h, ss, ss, k.data(), n / 2);
        return out;
    }
    // Lengths of 28 and up reduce by 4, the other lengths above 9 by 2.
    const int f = kl >= 28 ? 4 : 2;
    const int dw = w / f;
    const int dh = h / f;
    // Integer division decides: 15 / 2 = 7 and 30 / 4 = 7 give 7 taps, while 24 / 2 = 12 and 55 /
    // 4 = 13 give 13. A length of 20 would get 13 taps here, although GaussianBlurStrideGPU
    // refuses it, so callers must pass supported lengths.
    const int n = (kl / f) <= 7 ? 7 : 13;
    std::vector<uint8_t> red(static_cast<size_t>(dw) * dh), bl(red.size()), tmp(red.size());
    if (f == 2) {
        DownscaleX4Avg(src, red.data(), w, h, ss, dw);
    } else {
        DownscaleX16Avg(src, red.data(), w, h, ss, dw);
    }
    // With sigma 3, length 24 gives 1 * (3 / 2) = 1.5 and length 30 gives 2 * (3 / 4) = 1.5.
    // Lengths 10 to 13 would keep the full sigma, 2 * (3 / 2) = 3.
    auto k = Kernel(n, (kl >= 14 && kl <= 27 ? 1.0f : 2.0f) * (sigma / static_cast<float>(f)));
    QXImg::SepGaussBlur(red.data(), bl.data(), tmp.data(), dw, dh, dw, dw, k.data(), n / 2);
    if (f == 2) {
        // The enlargement takes the reduced size, so it covers f * dw by f * dh pixels. That
        // equals the input size just when w and h divide by f.
        UpscaleX4Blinear(bl.data(), out.data(), dw, dh, dw, ds);
    } else {
        UpscaleX16Blinear(bl.data(), out.data(), dw, dh, dw, ds);
    }
    return out;
}

// Covers the direct path and both reductions, with lengths on either side of the switch from 27 to
// 28. The two pitches differ, so a mix-up between them changes the bytes.
TEST_F(GpuGaussianTest, StrideBlurMatchesCpuComposition)
{
    const int w = 148;  /* reduced by 4: 37 x 23, odd */
    const int h = 92;
    const int ss = 160;
    const int ds = 150;
    Buffer<uint8_t> src(static_cast<size_t>(ss) * h);
    src.Fill(11, 255);
    ASSERT_TRUE(cl_->Flush(static_cast<const void*>(src.data())));
    for (int kl : {-4, 0, 5, 6, 7, 8, 9, 14, 15, 24, 26, 27, 28, 30, 48, 55}) {
        for (float sigma : {0.0f, 3.0f}) {
            // The direct path uses the source pitch for its output, so the destination is
            // described with 160 there and with 150 on the reduced path.
            const int pitch = kl <= 9 ? ss : ds;
            const size_t dstSize = static_cast<size_t>(pitch) * h;
            Buffer<uint8_t> dst(dstSize);
            dst.Set(0x3C);
            ZVMat srcMat(src.data(), 1, h, w, ss, MAT_U8);
            ZVMat dstMat(dst.data(), 1, h, w, pitch, MAT_U8);
            // The marker bytes must reach memory too. Otherwise the invalidate after the blur
            // could discard them and the padding would no longer compare equal.
            ASSERT_TRUE(cl_->Flush(dstMat));
            U8GaussianBlurParams p;
            p.width = w;
            p.height = h;
            p.srcStride = ss;
            p.dstStride = ds;
            p.kLength = kl;
            p.sigma = sigma;
            ASSERT_EQ(GaussianBlurStrideGPU(srcMat, dstMat, p), 0) << kl;
            ASSERT_TRUE(cl_->FinishAndInvalidate(static_cast<const void*>(dst.data())));
            EXPECT_EQ(dst.Copy(), CpuStrideBlur(src.data(), w, h, ss, ds, kl, sigma, dstSize))
                << "kLength " << kl << " sigma " << sigma;
            // A successful call leaves the record as it was. The refusal of an unsupported reduced
            // kernel clears it, as StrideBlurFailures shows.
            EXPECT_EQ(p.kLength, kl);
        }
    }
}

TEST_F(GpuGaussianTest, StrideBlurFailures)
{
    Buffer<uint8_t> src(256 * 100);
    Buffer<uint8_t> dst(256 * 100);
    src.Fill(3, 255);
    dst.Set(0x11);
    // Returns the parameter record along with the code, so a test can see what the call changed in
    // it. Sigma starts at 1.5 to make a later clearing to 0 visible.
    auto run = [&](int w, int h, int ss, int ds, int kl, ZVMat* dstOverride = nullptr) {
        ZVMat s(src.data(), 1, h, w, ss, MAT_U8);
        ZVMat d(dst.data(), 1, h, w, ds, MAT_U8);
        U8GaussianBlurParams p;
        p.width = w;
        p.height = h;
        p.srcStride = ss;
        p.dstStride = ds;
        p.kLength = kl;
        p.sigma = 1.5f;
        int ret = GaussianBlurStrideGPU(s, dstOverride != nullptr ? *dstOverride : d, p);
        // A call that fails halfway may leave work in the queue, so it is drained before the
        // buffers are used again. The pointer is null once the instance is destroyed.
        if (GetOpenCL() != nullptr) {
            (void)GetOpenCL()->Finish();
        }
        return std::make_pair(ret, p);
    };
    CameraHostStats before{};
    CameraHostGetStats(&before);
    // 12 is above the direct lengths, which end at 9, and below 14, the shortest reduced length
    // used in these tests.
    EXPECT_EQ(run(100, 50, 100, 100, 12).first, QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(LogContains("invalidate size width:100 height:50 kLength:12"));
    // Length 16 reduces by 2, and a width of 101 does not divide by 2.
    EXPECT_EQ(run(101, 50, 128, 128, 16).first, QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(LogContains("invalidate size width:101 height:50 scaleFact:2"));
    /* A source pitch wider than the work plane (100 rounds up to 128). */
    EXPECT_EQ(run(100, 50, 200, 200, 5).first, QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("invalid plane width:100 height:50 srcStride:200"));
    CameraHostStats after{};
    CameraHostGetStats(&after);
    EXPECT_EQ(after.allocs, before.allocs) << "refused before any allocation";
    /* A destination that cannot hold the rows at the source pitch. */
    ZVMat small(dst.data(), 1, 49, 100, 100, MAT_U8);
    EXPECT_EQ(run(100, 50, 100, 100, 7, &small).first, QX_ERR_PARAM);
    EXPECT_EQ(dst.Copy(), std::vector<uint8_t>(256 * 100, 0x11));

    /* Reduced kernel sizes without a member: after the planes exist; the
     * record's kernel parameters are cleared. */
    for (int kl : {20, 56}) {
        auto [ret, p] = run(96, 48, 96, 96, kl);
        EXPECT_EQ(ret, QX_ERR_UNSUPPORTED) << kl;
        EXPECT_TRUE(LogContains(kl == 20 ? "Not support kLength:10" : "Not support kLength:14"));
        EXPECT_EQ(p.kLength, 0);
        EXPECT_EQ(p.sigma, 0.0f);
    }
    /* Work planes that cannot be allocated. */
    FailNextAllocations(1);
    EXPECT_EQ(run(96, 48, 96, 96, 14).first, QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains("pucOrgImgDs MALLOC failed!\n"));

    /* A program without the kernels. */
    ASSERT_TRUE(gpu_test::InitWithoutKernels());
    // The reduced path stops at its first kernel, the downscale. Length 9 goes directly to the
    // blur, so the next call names the kernel of radius 4 instead.
    EXPECT_EQ(run(96, 48, 96, 96, 14).first, QX_ERR_GPU);
    EXPECT_TRUE(LogContains("run clDownscaleX4Avg failed!"));
    EXPECT_TRUE(LogContains("run DownscaleX4AvgGPU failed!\n"));
    EXPECT_EQ(run(96, 48, 96, 96, 9).first, QX_ERR_GPU);
    EXPECT_TRUE(LogContains("run clGaussianR4H failed!"));

    DestroyOpencl();
    EXPECT_EQ(run(96, 48, 96, 96, 9).first, QX_ERR_TENSOR);
    EXPECT_TRUE(LogContains("create param failed!"));
}

/* The reduction and enlargement operators on their own, odd reduced sizes
 * included (the last work item of a row takes the odd column). */
TEST_F(GpuGaussianTest, ScaleOperatorsMatchCpu)
{
    struct Case {
        int w;
        int h;
        int ss;
    };
    for (const Case& c : {Case{256, 100, 256}, Case{74, 46, 80}, Case{148, 92, 150}, Case{8, 4, 8}}) {
        Buffer<uint8_t> src(static_cast<size_t>(c.ss) * c.h);
        src.Fill(static_cast<uint32_t>(c.w), 255);
        for (int f : {2, 4}) {
            const int dw = c.w / f;
            const int dh = c.h / f;
            // Rounds up to a multiple of 128: widths 37 and 64 both get a pitch of 128, and 128
            // stays as it is.
            const int pitch = (dw + 127) & ~127;
            Buffer<uint8_t> red(static_cast<size_t>(pitch) * dh);
            red.Set(0x77);
            ZVMat s(src.data(), 1, c.h, c.w, c.ss, MAT_U8);
            ZVMat d(red.data(), 1, dh, dw, pitch, MAT_U8);
            ASSERT_EQ(DownscaleAvgGPU(s, d, c.w, c.h, c.ss, f), 0);
            ASSERT_TRUE(cl_->FinishAndInvalidate(static_cast<const void*>(red.data())));
            std::vector<uint8_t> want(red.size(), 0x77);
            if (f == 2) {
                DownscaleX4Avg(src.data(), want.data(), c.w, c.h, c.ss, pitch);
            } else {
                // The reference for factor 4 is the general mean reduction, whereas CpuStrideBlur
                // uses DownscaleX16Avg for the same factor.
                MeanDownSampleU8(src.data(), want.data(), c.w, c.h, c.ss, pitch, 4);
            }
            EXPECT_EQ(red.Copy(), want) << c.w << " f " << f;
            // The enlargement needs at least two source columns; the end of this test shows a
            // width of 1 being refused with -30.
            if (dw < 2) {
                continue;
            }
            /* Enlarge the reduced plane back, at a padded pitch. */
            const int ds = f * dw + 5;
            Buffer<uint8_t> up(static_cast<size_t>(ds) * f * dh);
            up.Set(0x55);
            ZVMat u(up.data(), 1, f * dh, f * dw, ds, MAT_U8);
            ASSERT_EQ(UpscaleBlinearGPU(d, u, dw, dh, pitch, ds, f), 0);
            ASSERT_TRUE(cl_->FinishAndInvalidate(static_cast<const void*>(up.data())));
            std::vector<uint8_t> wantUp(up.size(), 0x55);
            if (f == 2) {
                // The CPU enlargement starts from want, which the check above has just compared
                // with the GPU's reduced plane, so both sides enlarge the same pixels.
                UpscaleX4Blinear(want.data(), wantUp.data(), dw, dh, pitch, ds);
            } else {
                UpscaleX16Blinear(want.data(), wantUp.data(), dw, dh, pitch, ds);
            }
            EXPECT_EQ(up.Copy(), wantUp) << c.w << " f " << f;
        }
    }
    /* The global sizes of the edge case: 256 x 100 by 2 is 16 x 52 items,
     * by 4 16 x 28, with the 4 x 4 kernel named. */
    Buffer<uint8_t> src(256 * 100);
    Buffer<uint8_t> dst(128 * 50);
    ZVMat s(src.data(), 1, 100, 256, 256, MAT_U8);
    ZVMat d(dst.data(), 1, 50, 128, 128, MAT_U8);
    ASSERT_EQ(DownscaleAvgGPU(s, d, 256, 100, 256, 4), 0);
    EXPECT_TRUE(LogContains("kernel name:clMeanDownSample"));
    EXPECT_EQ(DownscaleAvgGPU(s, d, 256, 100, 256, 3), -30);
    EXPECT_EQ(UpscaleBlinearGPU(d, s, 1, 10, 128, 256, 2), -30);
    EXPECT_TRUE(LogContains("failed to set global work size"));
    // Doubling 100 columns takes 200 bytes a row, more than the pitch of 150.
    EXPECT_EQ(UpscaleBlinearGPU(d, s, 100, 50, 128, 150, 2), -30) << "destination too small";
    (void)cl_->Finish();
}

/* The optimised CPU blur hands its 7- and 13-tap members to the GPU once an
 * instance is up: same bytes as the CPU passes; a destination pitch
 * narrower than the source pitch is refused. */
TEST_F(GpuGaussianTest, OptimisedBlurUsesGpuMembers)
{
    const int w = 61;
    const int h = 29;
    const int ss = 64;
    Buffer<uint8_t> src(static_cast<size_t>(ss) * h);
    Buffer<uint8_t> dst(static_cast<size_t>(ss) * h);
    src.Fill(5, 255);
    for (int kl : {6, 7, 12, 13}) {
        dst.Set(0);
        ASSERT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), w, h, ss, ss, kl, 1.2f), 0) << kl;
        // Even lengths move up to the next odd one here, 6 to 7 and 12 to 13. Length 12 is
        // accepted by this function although GaussianBlurStrideGPU refuses it.
        const int n = kl <= 7 ? 7 : 13;
        auto k = Kernel(n, 1.2f);
        auto want = CpuBlur(src.data(), w, h, ss, k.data(), n / 2, std::vector<uint8_t>(dst.size(), 0));
        EXPECT_EQ(FirstDiff(dst.data(), want.data(), w, h, ss), -1) << kl;
    }
    /* Reduced path with a GPU member: 24 -> 13 taps on 40 x 14. */
    {
        Buffer<uint8_t> big(96 * 48);
        Buffer<uint8_t> out(88 * 48);
        big.Fill(8, 255);
        out.Set(0xEE);
        // The image fills 28 of the 48 rows in each buffer. The blur runs on the reduced plane
        // with sigma 4 / 2 = 2.
        ASSERT_EQ(GaussianBlurStrideOpt(big.data(), out.data(), 80, 28, 96, 88, 24, 4.0f), 0);
        EXPECT_EQ(FirstDiff(out.data(), CpuStrideBlur(big.data(), 80, 28, 96, 88, 24, 4.0f, out.size()).data(), 80,
                            28, 88),
                  -1);
    }
    dst.Set(0x42);
    // The pitch of 63 would still hold rows of 61 pixels. It is refused for being below the source
    // pitch, and the marker 0x42 shows that nothing was written.
    EXPECT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), w, h, ss, ss - 1, 7, 0.0f), QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("target pitch 63 is narrower than the plane pitch 64"));
    EXPECT_EQ(dst.Copy(), std::vector<uint8_t>(dst.size(), 0x42));
}

} // namespace
