/* The GPU image operators at 12 MP against their CPU forms and OpenCV's
 * equivalents. GPU timings include waiting for the queue. */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "camerahost/camera_host_mem.h"
#include "imgproc/gaussian_sep_internal.h"
#include "quilex/half.h"
#include "quilex/imgproc/blur_gpu.h"
#include "quilex/imgproc/crop_gpu.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/gaussian_gpu.h"
#include "quilex/imgproc/morphology.h"
#include "quilex/imgproc/morphology_gpu.h"
#include "quilex/imgproc/resize.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
// Held as size_t, so sizes built from it, such as kPixels * 3, are computed in size_t as well.
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

/* The allocator and the OpenCL instance, once per process. */
QRX::OpenCL* Gpu()
{
    // The initialiser of a function-local static runs once, even if several threads arrive
    // together. A failure is remembered too: a null result is returned on every later call without
    // another attempt.
    static QRX::OpenCL* cl = [] {
        // The last argument 0 means an existing QUILEX_SYSROOT is kept, so the environment can
        // override the built-in path. It has to be set before InitOpencl runs.
        setenv("QUILEX_SYSROOT", QX_BENCH_SYSROOT, 0);
        // Installed before OpenCL starts and whether or not that succeeds. The CPU benchmarks
        // depend on this: they call Gpu() ahead of their first Buf and ignore the result.
        SetMemAllocator(CameraHostAllocator());
        if (!InitOpencl(CameraHostAllocator(), QX_BENCH_PROGRAM,
                        "/chip_prod/etc/camera/libcl/quilex_opencl_optimized.conf")) {
            return static_cast<QRX::OpenCL*>(nullptr);
        }
        return GetOpenCL();
    }();
    return cl;
}

// Owns one MallocAlign block, filled with repeatable values and released with FreeAlign. It must
// not be copied, because both copies would free the same pointer. Create it only after Gpu() has
// run, so the allocator is in place.
template <typename T>
struct Buf {
    explicit Buf(size_t count) : n(count), p(static_cast<T*>(MallocAlign(count * sizeof(T))))
    {
        std::mt19937 rng(17);
        for (size_t i = 0; i < n; ++i) {
            // Values are 0 to 255 whatever T is, so 16-bit buffers do not use their full range,
            // and half elements hold whole numbers. The fixed seed gives every buffer the same
            // sequence, and the writes touch all pages before timing starts.
            p[i] = static_cast<T>(rng() % 256);
        }
    }
    ~Buf() { FreeAlign(p); }
    size_t n;
    T* p;
};

// Marks the run as skipped when there is no device. The caller still has to return on false,
// before it allocates buffers or enters the loop.
bool NeedGpu(benchmark::State& state)
{
    if (Gpu() == nullptr) {
        state.SkipWithError("no OpenCL device");
        return false;
    }
    return true;
}

// Returns n weights as 16-bit integers. The blurs receive a bare pointer to them, so the vector
// must be kept in a local until the loop ends.
std::vector<uint16_t> Kernel(int n)
{
    std::vector<uint16_t> k(static_cast<size_t>(n));
    GetGaussianKernel(n, 0.0f, k.data());
    return k;
}

/* ---- separable Gaussians, 7 and 13 taps ---- */

void BM_GaussianOptGpu(benchmark::State& state)
{
    if (!NeedGpu(state)) {
        return;
    }
    const int n = static_cast<int>(state.range(0));
    Buf<uint8_t> src(kPixels), dst(kPixels), tmp(kPixels);
    auto k = Kernel(n);
    for (auto _ : state) {
        // Everything other than 7 takes the 13-tap path, which reads a 13-entry kernel, so only 7
        // and 13 may be registered.
        int r = n == 7 ? GaussianBlur7x7U8Opt(src.p, dst.p, tmp.p, kWidth, kHeight, kWidth, kWidth, k.data())
                       : GaussianBlur13x13U8Opt(src.p, dst.p, tmp.p, kWidth, kHeight, kWidth, kWidth, k.data());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_GaussianOptGpu)->Arg(7)->Arg(13)->Unit(benchmark::kMillisecond);

void BM_GaussianSepCpu(benchmark::State& state)
{
    // Called for its side effect, the allocator; a missing device does not stop this run.
    Gpu();
    const int n = static_cast<int>(state.range(0));
    Buf<uint8_t> src(kPixels), dst(kPixels), tmp(kPixels);
    auto k = Kernel(n);
    for (auto _ : state) {
        // The last argument is the radius: 7 / 2 = 3 and 13 / 2 = 6. The blur returns nothing that
        // could be kept alive, so ClobberMemory makes the compiler treat its writes as observed.
        QXImg::SepGaussBlur(src.p, dst.p, tmp.p, kWidth, kHeight, kWidth, kWidth, k.data(), n / 2);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GaussianSepCpu)->Arg(7)->Arg(13)->Unit(benchmark::kMillisecond);

void BM_GaussianOpenCV(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    cv::Mat in(kHeight, kWidth, CV_8U, cv::Scalar(0)), out;
    // The upper bound of randu is exclusive, so bytes cover 0 to 255. No thread count is set here,
    // so OpenCV runs with its default threading.
    cv::randu(in, 0, 256);
    for (auto _ : state) {
        cv::GaussianBlur(in, out, cv::Size(n, n), 0.0, 0.0, cv::BORDER_REFLECT_101);
    }
}
// 7 and 13 go with the separable blurs above, 7, 27 and 55 with the large-kernel blurs below.
BENCHMARK(BM_GaussianOpenCV)->Arg(7)->Arg(13)->Arg(27)->Arg(55)->Unit(benchmark::kMillisecond);

/* ---- large-kernel blur ---- */

void BM_StrideBlurGpu(benchmark::State& state)
{
    if (!NeedGpu(state)) {
        return;
    }
    const int kl = static_cast<int>(state.range(0));
    Buf<uint8_t> src(kPixels), dst(kPixels);
    // ZVMat takes the height before the width, then the row pitch, the reverse of the width-first
    // order of the plain blur functions.
    ZVMat s(src.p, 1, kHeight, kWidth, kWidth, MAT_U8);
    ZVMat d(dst.p, 1, kHeight, kWidth, kWidth, MAT_U8);
    for (auto _ : state) {
        U8GaussianBlurParams p;
        p.width = kWidth;
        p.height = kHeight;
        p.srcStride = kWidth;
        p.dstStride = kWidth;
        p.kLength = kl;
        int r = GaussianBlurStrideGPU(s, d, p);
        // Waits for the queued work inside the timed loop. Without it an iteration could end once
        // the commands were queued, and later ones would carry the backlog.
        Gpu()->Finish();
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StrideBlurGpu)->Arg(7)->Arg(27)->Arg(55)->Unit(benchmark::kMillisecond);

void BM_StrideBlurOpt(benchmark::State& state)
{
    // Needed for the allocator, as in the other runs that do not call NeedGpu.
    Gpu();
    const int kl = static_cast<int>(state.range(0));
    Buf<uint8_t> src(kPixels), dst(kPixels);
    for (auto _ : state) {
        benchmark::DoNotOptimize(GaussianBlurStrideOpt(src.p, dst.p, kWidth, kHeight, kWidth, kWidth, kl, 0.0f));
    }
}
BENCHMARK(BM_StrideBlurOpt)->Arg(7)->Arg(27)->Arg(55)->Unit(benchmark::kMillisecond);

/* ---- reductions and enlargements ---- */

void BM_DownscaleGpu(benchmark::State& state)
{
    if (!NeedGpu(state)) {
        return;
    }
    const int f = static_cast<int>(state.range(0));
    const int dw = kWidth / f;
    // Rounds the output pitch up to a multiple of 128: a width of 2000 gives 2048 and 1000 gives
    // 1024. The mask works only because 128 is a power of two. dst is sized by this pitch, not by
    // dw.
    const int pitch = (dw + 127) & ~127;
    Buf<uint8_t> src(kPixels), dst(static_cast<size_t>(pitch) * (kHeight / f));
    ZVMat s(src.p, 1, kHeight, kWidth, kWidth, MAT_U8);
    ZVMat d(dst.p, 1, kHeight / f, dw, pitch, MAT_U8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DownscaleAvgGPU(s, d, kWidth, kHeight, kWidth, f));
        Gpu()->Finish();
    }
}
BENCHMARK(BM_DownscaleGpu)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_DownscaleCpu(benchmark::State& state)
{
    Gpu();
    const int f = static_cast<int>(state.range(0));
    // The factor applies to both sides, so the output has 1 / f^2 of the pixels: a quarter for 2,
    // a sixteenth for 4.
    Buf<uint8_t> src(kPixels), dst(kPixels / static_cast<size_t>(f * f));
    for (auto _ : state) {
        // The library names its reductions by area, so f = 2 selects X4 and f = 4 selects X16. Any
        // other factor would fall into the X16 branch with a buffer of the wrong size.
        if (f == 2) {
            DownscaleX4Avg(src.p, dst.p, kWidth, kHeight, kWidth, kWidth / 2);
        } else {
            DownscaleX16Avg(src.p, dst.p, kWidth, kHeight, kWidth, kWidth / 4);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DownscaleCpu)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_DownscaleOpenCV(benchmark::State& state)
{
    const int f = static_cast<int>(state.range(0));
    cv::Mat in(kHeight, kWidth, CV_8U, cv::Scalar(0)), out;
    cv::randu(in, 0, 256);
    for (auto _ : state) {
        // For a whole-number factor INTER_AREA is the plain mean of each f x f block, the same
        // averaging as in the runs above.
        cv::resize(in, out, cv::Size(kWidth / f, kHeight / f), 0, 0, cv::INTER_AREA);
    }
}
BENCHMARK(BM_DownscaleOpenCV)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_UpscaleGpu(benchmark::State& state)
{
    if (!NeedGpu(state)) {
        return;
    }
    const int f = static_cast<int>(state.range(0));
    // 4000 and 3000 divide evenly by 2 and 4, so f times the source size is exactly the 12 MP
    // destination: 1000 x 750 for f = 4.
    const int w = kWidth / f;
    const int h = kHeight / f;
    Buf<uint8_t> src(static_cast<size_t>(w) * h), dst(kPixels);
    ZVMat s(src.p, 1, h, w, w, MAT_U8);
    ZVMat d(dst.p, 1, kHeight, kWidth, kWidth, MAT_U8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(UpscaleBlinearGPU(s, d, w, h, w, kWidth, f));
        Gpu()->Finish();
    }
}
BENCHMARK(BM_UpscaleGpu)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_UpscaleCpu(benchmark::State& state)
{
    Gpu();
    const int f = static_cast<int>(state.range(0));
    const int w = kWidth / f;
    const int h = kHeight / f;
    Buf<uint8_t> src(static_cast<size_t>(w) * h), dst(kPixels);
    for (auto _ : state) {
        // As with the reductions, X4 and X16 count area, and only the factors 2 and 4 are handled.
        if (f == 2) {
            UpscaleX4Blinear(src.p, dst.p, w, h, w, kWidth);
        } else {
            UpscaleX16Blinear(src.p, dst.p, w, h, w, kWidth);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UpscaleCpu)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_UpscaleOpenCV(benchmark::State& state)
{
    const int f = static_cast<int>(state.range(0));
    // The source shrinks with f while the output stays at 12 MP, so the times for the two factors
    // compare per output pixel.
    cv::Mat in(kHeight / f, kWidth / f, CV_8U, cv::Scalar(0)), out;
    cv::randu(in, 0, 256);
    for (auto _ : state) {
        cv::resize(in, out, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
    }
}
BENCHMARK(BM_UpscaleOpenCV)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

/* ---- crop of a 1000 x 1000 box out of a 12 MP colour image ---- */

const TagRect kBox = {1500, 1000, 1000, 1000};

void BM_CropColorGpu(benchmark::State& state)
{
    if (!NeedGpu(state)) {
        return;
    }
    Buf<uint16_t> src(kPixels * 3), dst(static_cast<size_t>(kBox.width) * kBox.height * 3);
    for (auto _ : state) {
        // The image size is passed height first, then width.
        benchmark::DoNotOptimize(CropColorOPT(src.p, dst.p, kHeight, kWidth, kBox));
    }
}
BENCHMARK(BM_CropColorGpu)->Unit(benchmark::kMillisecond);

void BM_CropColorCpu(benchmark::State& state)
{
    Gpu();
    Buf<uint16_t> src(kPixels * 3), dst(static_cast<size_t>(kBox.width) * kBox.height * 3);
    for (auto _ : state) {
        for (int y = 0; y < kBox.height; ++y) {
            // Finds the first sample of row y of the box: pixel index times 3 channels. From one
            // row to the next the source moves 12000 samples and the destination 3000, because the
            // crop is packed tightly. The cast makes the multiplication run in size_t.
            const uint16_t* s = src.p + (static_cast<size_t>(kBox.top + y) * kWidth + kBox.left) * 3;
            std::copy(s, s + kBox.width * 3, dst.p + static_cast<size_t>(y) * kBox.width * 3);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CropColorCpu)->Unit(benchmark::kMillisecond);

void BM_CropColorOpenCV(benchmark::State& state)
{
    cv::Mat in(kHeight, kWidth, CV_16UC3, cv::Scalar(1, 2, 3)), out;
    for (auto _ : state) {
        // Selecting the rectangle only creates a header into the large image; copyTo moves the
        // pixels. out is allocated on the first iteration and reused after that.
        in(cv::Rect(kBox.left, kBox.top, kBox.width, kBox.height)).copyTo(out);
    }
}
BENCHMARK(BM_CropColorOpenCV)->Unit(benchmark::kMillisecond);

/* ---- high-bit interpolation of a 12 MP half image to 2000 x 1500 ---- */

void BM_HighBitGpu(benchmark::State& state)
{
    if (!NeedGpu(state)) {
        return;
    }
    Buf<half> src(kPixels * 3);
    Buf<uint16_t> dst(static_cast<size_t>(2000) * 1500 * 3);
    // The diagonal of 1024 is the counterpart of the identity matrix in BM_HighBitOpenCV. Both
    // sides apply the colour matrix even though it leaves the colours as they are.
    int32_t coef[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
    for (auto _ : state) {
        // The output size goes in as width, height, but the source size as height, width, followed
        // by the source stride.
        benchmark::DoNotOptimize(OutputHighBitDataOPT(src.p, dst.p, coef, 2000, 1500, kHeight, kWidth, kWidth,
                                                      16383, 16383, 10, 0));
    }
}
BENCHMARK(BM_HighBitGpu)->Unit(benchmark::kMillisecond);

void BM_HighBitOpenCV(benchmark::State& state)
{
    cv::Mat in(kHeight, kWidth, CV_32FC3, cv::Scalar(0.2, 0.5, 0.7)), small, mixed, out;
    cv::Matx33f m = cv::Matx33f::eye();
    for (auto _ : state) {
        // Three passes stand in for the single library call: shrink, apply the matrix, then scale
        // to 14 bits. The 0.2 channel ends at 0.2 * 16383 = 3276.6, rounded to 3277.
        cv::resize(in, small, cv::Size(2000, 1500), 0, 0, cv::INTER_LINEAR);
        cv::transform(small, mixed, m);
        mixed.convertTo(out, CV_16UC3, 16383.0);
    }
}
BENCHMARK(BM_HighBitOpenCV)->Unit(benchmark::kMillisecond);

/* ---- 16-bit plane resize 12 MP to 2000 x 1500 ---- */

void BM_ResizeU16Gpu(benchmark::State& state)
{
    if (!NeedGpu(state)) {
        return;
    }
    Buf<uint16_t> src(kPixels), dst(static_cast<size_t>(2000) * 1500);
    // The pitch is given in samples, not bytes: src holds kPixels 16-bit values, so a row of 4000
    // takes 8000 bytes.
    ZVMat s(src.p, 1, kHeight, kWidth, kWidth, MAT_U16);
    ZVMat d(dst.p, 1, 1500, 2000, 2000, MAT_U16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ResizeImageSingleNewU16GPU(s, d, kWidth, kHeight, kWidth, 2000, 1500, 2000, 0.5f));
        Gpu()->Finish();
    }
}
BENCHMARK(BM_ResizeU16Gpu)->Unit(benchmark::kMillisecond);

void BM_ResizeU16Cpu(benchmark::State& state)
{
    Gpu();
    Buf<uint16_t> src(kPixels), dst(static_cast<size_t>(2000) * 1500);
    for (auto _ : state) {
        // Takes the same sizes, pitches and final 0.5f as the GPU run, so the two timings cover
        // the same resize.
        ResizeImageSingleNewU16(src.p, dst.p, kWidth, kHeight, kWidth, 2000, 1500, 2000, 0.5f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ResizeU16Cpu)->Unit(benchmark::kMillisecond);

void BM_ResizeU16OpenCV(benchmark::State& state)
{
    cv::Mat in(kHeight, kWidth, CV_16U, cv::Scalar(0)), out;
    // The exclusive bound 65536 covers the full 16-bit range, whereas Buf fills its planes with 0
    // to 255 only.
    cv::randu(in, 0, 65536);
    for (auto _ : state) {
        cv::resize(in, out, cv::Size(2000, 1500), 0, 0, cv::INTER_LINEAR);
    }
}
BENCHMARK(BM_ResizeU16OpenCV)->Unit(benchmark::kMillisecond);

/* ---- grey dilation and erosion, radius 3 ---- */

void BM_MorphGpu(benchmark::State& state)
{
    if (!NeedGpu(state)) {
        return;
    }
    // The argument picks the operator: 0 is erosion, 1 is dilation. BM_MorphOpenCV uses the same
    // coding, so rows with equal arguments belong together.
    const bool dilate = state.range(0) != 0;
    Buf<uint8_t> src(kPixels), dst(kPixels);
    for (auto _ : state) {
        // Source and destination are separate planes, so every iteration filters the same input
        // and no reset is needed.
        benchmark::DoNotOptimize(dilate ? DilMax(src.p, dst.p, kWidth, kHeight, kWidth, 3)
                                        : EroMin(src.p, dst.p, kWidth, kHeight, kWidth, 3));
    }
}
BENCHMARK(BM_MorphGpu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DilationMaxCpu(benchmark::State& state)
{
    Gpu();
    Buf<uint8_t> src(kPixels);
    for (auto _ : state) {
        // Works on one plane in place. The two radii of 3 give the same 7 x 7 window as the other
        // runs of this group.
        benchmark::DoNotOptimize(DilationMax(src.p, kWidth, kHeight, kWidth, 3, 3));
    }
}
BENCHMARK(BM_DilationMaxCpu)->Unit(benchmark::kMillisecond);

void BM_MorphOpenCV(benchmark::State& state)
{
    const bool dilate = state.range(0) != 0;
    cv::Mat in(kHeight, kWidth, CV_8U, cv::Scalar(0)), out;
    cv::randu(in, 0, 256);
    // Radius 3 in window form: 2 * 3 + 1 = 7.
    cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7));
    for (auto _ : state) {
        if (dilate) {
            // The anchor (-1, -1), meaning the kernel centre, and the single pass are OpenCV's
            // defaults. They are spelled out only because the border mode comes after them in the
            // parameter list.
            cv::dilate(in, out, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        } else {
            cv::erode(in, out, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        }
    }
}
BENCHMARK(BM_MorphOpenCV)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
