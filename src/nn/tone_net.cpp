/*
 * Runs a model on the NPU through a handle that holds its shapes, model names, engine and tensors.
 * The wrappers check their arguments, copy half-precision input into zeroed working buffers, let
 * ToneTransferModelCreate set up the engine and tensors, run the model and turn the result back
 * into half. Platform 1 works in float and keeps the value order; other platforms stay in half and
 * get planar data, except in the one-channel path, which copies in order. Creation must come
 * before a run, because the run fills the tensors that creation stored in the handle.
 */
#include "quilex/nn/tone_net.h"

#include <cstddef>

#include "nn/nn_timing.h"
#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/platform_info.h"
#include "quilex/status.h"

namespace {

// Platform value 1 exchanges float values with the NPU, other values half. ToneTransferModelCreate
// makes the same comparison when it picks the tensor type, so the two must change together, or the
// byte counts used in Process would no longer match the tensors.
bool FloatPlatform()
{
    return static_cast<int>(GetPlatformType()) == 1;
}

/* Bytes of one NPU-side element on the current platform. */
size_t NpuElementSize()
{
    return FloatPlatform() ? sizeof(float) : sizeof(half);
}

// Widens before multiplying, so the product is formed in size_t. A negative dimension would turn
// into a huge count, which is why the wrappers check the shapes before they call this.
size_t Count(int32_t c, int32_t h, int32_t w)
{
    return static_cast<size_t>(c) * static_cast<size_t>(h) * static_cast<size_t>(w);
}

// The limit is 2^28 elements; at four bytes per float that makes a buffer of at most 2^30 bytes.
bool ShapeValid(int32_t c, int32_t h, int32_t w)
{
    /* Positive and small enough that every element count fits the NPU tensors. */
    return c > 0 && h > 0 && w > 0 && static_cast<int64_t>(c) * h * w <= (int64_t{1} << 28);
}

// Passing a null pointer to a %s conversion is undefined, so the optional model strings go through
// here before they are logged.
const char* Text(const char* s)
{
    return s != nullptr ? s : "";
}

/* Interleaved half (h rows of w pixels of c values) to the NPU side. */
void ToNpu(const half* src, void* dst, int32_t c, int32_t h, int32_t w)
{
    size_t n = Count(c, h, w);
    // Float platforms get the values in their interleaved order; only the type changes. The planar
    // reordering below is for the half platforms.
    if (FloatPlatform()) {
        float* f = static_cast<float*>(dst);
        for (size_t i = 0; i < n; ++i) {
            f[i] = static_cast<float>(src[i]);
        }
        return;
    }
    half* p = static_cast<half*>(dst);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const half* px = src + (static_cast<size_t>(y) * w + x) * c;
            for (int32_t ch = 0; ch < c; ++ch) {
                // Planar position of one value. With c = 3, h = 2, w = 4, channel 1 of the pixel
                // at x = 2, y = 1 is read from (1 * 4 + 2) * 3 + 1 = 19 and stored at (1 * 2 + 1)
                // * 4 + 2 = 14.
                p[(static_cast<size_t>(ch) * h + y) * w + x] = px[ch];
            }
        }
    }
}

/* The NPU-side output back to interleaved half. */
void FromNpu(const void* src, half* dst, int32_t c, int32_t h, int32_t w)
{
    // Mirrors ToNpu: the float result is already interleaved and is only narrowed, while a half
    // result is planar and has to be reordered.
    if (FloatPlatform()) {
        size_t n = Count(c, h, w);
        const float* f = static_cast<const float*>(src);
        for (size_t i = 0; i < n; ++i) {
            dst[i] = static_cast<half>(f[i]);
        }
        return;
    }
    // The converter takes width, height, channels, the reverse of the c, h, w order used by the
    // helpers here.
    ToneCvtNchwToNhwc(static_cast<const half*>(src), dst, w, h, c);
}

/* One-channel data copied value by value in row order (float on platform 1). */
void CopyToNpu(const half* src, void* dst, size_t n)
{
    // Here n counts elements, not bytes. No reordering is needed for one channel, since planar and
    // interleaved order are then the same; data with more channels would reach a half platform
    // still interleaved.
    if (FloatPlatform()) {
        float* f = static_cast<float*>(dst);
        for (size_t i = 0; i < n; ++i) {
            f[i] = static_cast<float>(src[i]);
        }
        return;
    }
    half* p = static_cast<half*>(dst);
    for (size_t i = 0; i < n; ++i) {
        p[i] = src[i];
    }
}

void CopyFromNpu(const void* src, half* dst, size_t n)
{
    if (FloatPlatform()) {
        const float* f = static_cast<const float*>(src);
        for (size_t i = 0; i < n; ++i) {
            dst[i] = static_cast<half>(f[i]);
        }
        return;
    }
    const half* p = static_cast<const half*>(src);
    for (size_t i = 0; i < n; ++i) {
        dst[i] = p[i];
    }
}

/* NPU-side working buffers of one call, zeroed, released on every exit. */
class NpuBuffers {
public:
    ~NpuBuffers()
    {
        for (void* b : buf_) {
            (void)FreeAlign(b);
        }
    }
    /* Allocates the buffers of the given element counts; false if one fails. */
    bool Allocate(const size_t* counts, int n)
    {
        // At most three counts may be given, the size of buf_, and an object is meant to be filled
        // once, because a second call would overwrite the pointers it owns.
        bool ok = true;
        for (int i = 0; i < n; ++i) {
            // The counts are in elements; the platform decides whether one takes four bytes or the
            // size of a half.
            size_t bytes = counts[i] * NpuElementSize();
            buf_[i] = MallocAlign(bytes);
            if (buf_[i] == nullptr) {
                ok = false;
            } else {
                (void)memset_s(buf_[i], bytes, 0, bytes);
            }
        }
        // The loop goes on after a failed allocation, so the clean-up releases whatever was
        // obtained. Setting the pointers to null keeps the destructor from releasing the same
        // memory again.
        if (!ok) {
            for (void*& b : buf_) {
                (void)FreeAlign(b);
                b = nullptr;
            }
        }
        return ok;
    }
    void* operator[](int i) const { return buf_[i]; }

private:
    void* buf_[3] = {nullptr, nullptr, nullptr};
};

bool EngineReady(const QuilexHandel& handle)
{
    return handle.engine != nullptr;
}

// The size limit handed to memcpy_s is the copy size itself, so it says nothing about the tensor's
// real capacity. The tensor must have been created with the shape and element type from which
// bytes was computed.
int CopyIn(void* tensor, const void* src, size_t bytes)
{
    if (memcpy_s(tensor, bytes, src, bytes) != EOK) {
        QX_LOGE("TONE ToneTransferModelProcess memcpy_s error!");
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}

}  // namespace

// Tensors are destroyed whether or not the engine is borrowed. The engine is deleted only when the
// handle owns it; a borrowed one stays with its lender.
QuilexHandel::~QuilexHandel()
{
    NNTensorBuffer** tensors[3] = {&inTensor1, &inTensor2, &outTensor};
    for (NNTensorBuffer** t : tensors) {
        if (*t != nullptr) {
            (void)NNTensorBufferDestroy(*t);
            *t = nullptr;
        }
    }
    if (!engineBorrowed && engine != nullptr) {
        delete engine;
        engine = nullptr;
    }
}

// Here a is the row width, b the number of rows and c the number of planes. The two buffers must
// not overlap, because a value would be overwritten before it is read. Invalid arguments are only
// logged, so the caller gets no sign that dst was left untouched.
void ToneCvtNchwToNhwc(const half* src, half* dst, int a, int b, int c)
{
    QX_LOGD("Enter TONE %s\n", __FUNCTION__);
    if (src == nullptr || dst == nullptr || a <= 0 || b <= 0 || c <= 0) {
        QX_LOGE("Input params is invalid.");
        return;
    }
    /* c planes of b rows of a values become b rows of a pixels of c values. */
    for (int i = 0; i < c; ++i) {
        const half* plane = src + static_cast<size_t>(i) * a * b;
        for (int y = 0; y < b; ++y) {
            for (int x = 0; x < a; ++x) {
                // With a = 4, b = 2, c = 3, the value of plane 1 at x = 2, y = 1 moves from 1 * 4
                // * 2 + 1 * 4 + 2 = 14 to (1 * 4 + 2) * 3 + 1 = 19, which undoes the reordering in
                // ToNpu.
                dst[(static_cast<size_t>(y) * a + x) * c + i] = plane[static_cast<size_t>(y) * a + x];
            }
        }
    }
}

// May be called again on the same handle: an owned engine and the tensors in use are replaced.
// After a failure the handle can be partly set up, and its destructor releases what it holds. An
// inputCount other than 2 is treated as one input when the tensors are made.
int ToneTransferModelCreate(QuilexHandel& handle, int inputCount, const char* suffix)
{
    QX_LOGV("Enter TONE %s\n", __FUNCTION__);
    QX_LOGV("TONE ToneTransferModelCreate using NNadapter.");
    double start = QXNN::NowMs();
    if (suffix == nullptr) {
        QX_LOGE("Input params is invalid.");
        return QX_ERR_PARAM;
    }
    QX_LOGV("suffix:%s", suffix);

    // The second input's shape is filled in even for a one-input model; srcTensorNum carries the
    // number of inputs.
    tagNetWorkParams params{};
    params.inHeight[0] = handle.inHeight1;
    params.inWidth[0] = handle.inWidth1;
    params.inChannel[0] = handle.inCh1;
    params.inHeight[1] = handle.inHeight2;
    params.inWidth[1] = handle.inWidth2;
    params.inChannel[1] = handle.inCh2;
    params.outWidth = handle.outWidth;
    params.outHeight = handle.outHeight;
    params.outChannel = handle.outCh;
    params.srcTensorNum = inputCount;
    params.suffix = suffix;
    params.modelName = handle.modelName;
    params.modelPath = handle.modelPath;
    QX_LOGD("TONE ToneTransferModelCreate handle.modelName is : %s", Text(handle.modelName));
    QX_LOGD("TONE ToneTransferModelCreate handle.modelPath is : %s", Text(handle.modelPath));

    int platform = static_cast<int>(GetPlatformType());
    NNDataType type = NN_DATA_FP16;
    // Kinds 0 and 1 differ on platform 1 only in the two parameter flags. Both get FP32 tensors,
    // because the working buffers hold floats there whatever enableFp16 says.
    if (platform == 1 && handle.kind == 0) {
        params.enableFp16 = 1;
        params.userBufferType = 0;
        type = NN_DATA_FP32;
    } else if (platform == 1 && handle.kind == 1) {
        params.enableFp16 = 0;
        params.userBufferType = 1;
        type = NN_DATA_FP32;
    } else if (platform == 1) {
        /* Half tensors would be half the size of the float buffers this
         * platform copies into them. */
        QX_LOGE("TONE ToneTransferModelCreate model kind %d is not supported on this platform.", handle.kind);
        // This return comes before the old engine and tensors are touched, so a handle set up
        // earlier keeps them.
        return QX_ERR_PARAM;
    }

    // Only an owned engine is replaced and initialised. A borrowed engine is used as it stands,
    // and the params built above do not reach it.
    if (!handle.engineBorrowed) {
        delete handle.engine; /* an engine of an earlier call on this handle */
        // The result overwrites the deleted pointer at once, so a failed creation leaves null in
        // the handle and not a dangling engine.
        handle.engine = GetNpuEngine(platform);
        if (handle.engine == nullptr) {
            QX_LOGE("TONE ToneTransferModelCreate Create npu engine fail.");
            return QX_ERR_ALLOC;
        }
        // After a failed initialisation the engine stays in the handle, to be deleted by the next
        // creation or by the destructor.
        if (handle.engine->Initilize(params) != 0) {
            QX_LOGE("TONE ToneTransferModelCreate Initilize npu engine fail.");
            return QX_ERR_NPU_MANAGER;
        }
    } else if (handle.engine == nullptr) {
        QX_LOGE("TONE ToneTransferModelCreate Create npu engine fail.");
        return QX_ERR_ALLOC;
    }

    // Pairs a tensor slot of the handle with its shape, so that one loop can replace the tensors
    // in the same way.
    struct Want {
        NNTensorBuffer** slot;
        int32_t c;
        int32_t h;
        int32_t w;
    };
    Want wants[3] = {{&handle.inTensor1, handle.inCh1, handle.inHeight1, handle.inWidth1},
                     {&handle.inTensor2, handle.inCh2, handle.inHeight2, handle.inWidth2},
                     {&handle.outTensor, handle.outCh, handle.outHeight, handle.outWidth}};
    for (int i = 0; i < 3; ++i) {
        // With one input the second slot is skipped altogether. A tensor left there by an earlier
        // two-input call stays until the next two-input creation or the destructor.
        if (i == 1 && inputCount != 2) {
            continue;
        }
        if (*wants[i].slot != nullptr) {
            (void)NNTensorBufferDestroy(*wants[i].slot); /* a tensor of an earlier call */
        }
        *wants[i].slot = handle.engine->CreateTensorBuffer(1, wants[i].c, wants[i].h, wants[i].w, type);
        // The slot already holds the new result here, so after a failure it is null and the
        // destroyed tensor cannot be released twice.
        if (*wants[i].slot == nullptr) {
            QX_LOGE("TONE ToneTransferModelCreate CreateTensorBuffer malloc is failed!!");
            return QX_ERR_ALLOC;
        }
    }
    QX_LOGD("TONE ToneTransferModelCreate modeNetPath = %s%s.dlc", Text(handle.modelPath), Text(handle.modelName));
    QX_NN_LOG_TIME("__ToneTransferModelCreate", start);
    return QX_SUCCESS;
}

namespace {

/* The run shared by the one- and two-input forms. */
int Process(QuilexHandel& handle, void* input1, void* input2, void* output, int inputs)
{
    // Both inputs and the output must already be in the working layout and element type: this
    // function moves raw bytes and converts nothing. The tensors must come from a successful
    // creation with the same number of inputs.
    void* d1 = NNTensorBufferGetData(handle.inTensor1);
    void* d2 = inputs == 2 ? NNTensorBufferGetData(handle.inTensor2) : nullptr;
    void* dOut = NNTensorBufferGetData(handle.outTensor);
    if (d1 == nullptr || (inputs == 2 && d2 == nullptr) || dOut == nullptr || !EngineReady(handle)) {
        QX_LOGE("TONE ToneTransferModelProcess CreateTensorBuffer Fail!");
        return QX_ERR_TENSOR;
    }
    size_t elem = NpuElementSize();
    int ret = CopyIn(d1, input1, Count(handle.inCh1, handle.inHeight1, handle.inWidth1) * elem);
    if (ret == QX_SUCCESS && inputs == 2) {
        ret = CopyIn(d2, input2, Count(handle.inCh2, handle.inHeight2, handle.inWidth2) * elem);
    }
    if (ret != QX_SUCCESS) {
        return ret;
    }
    // The second entry may be null or left over from an earlier call when there is one input; the
    // count passed to RunModel keeps it out of the run.
    NNTensorBuffer* in[2] = {handle.inTensor1, handle.inTensor2};
    NNTensorBuffer* out[1] = {handle.outTensor};
    ret = handle.engine->RunModel(handle.modelName, in, static_cast<uint32_t>(inputs), out, 1);
    // Only a negative result counts as failure, and the run is not repeated here. The output
    // buffer has not been written at this point.
    if (ret < 0) {
        QX_LOGE("TONE ToneTransferModelProcess runModel Fail! ret=%d, restart model try once \n", ret);
        return QX_ERR_TENSOR;
    }
    size_t outBytes = Count(handle.outCh, handle.outHeight, handle.outWidth) * elem;
    if (memcpy_s(output, outBytes, dOut, outBytes) != EOK) {
        QX_LOGE("TONE ToneTransferModelProcess memcpy_s error!");
        return QX_ERR_SECUREC;
    }
    return ret;
}

// The second shape is ignored for one input, so a handle that leaves those fields at zero is still
// accepted.
bool HandleShapesValid(const QuilexHandel& handle, int inputs)
{
    return ShapeValid(handle.inCh1, handle.inHeight1, handle.inWidth1) &&
           (inputs != 2 || ShapeValid(handle.inCh2, handle.inHeight2, handle.inWidth2)) &&
           ShapeValid(handle.outCh, handle.outHeight, handle.outWidth);
}

}  // namespace

int ToneTransferSingleInputModelProcess(QuilexHandel& handle, void* input, void* output)
{
    return Process(handle, input, nullptr, output, 1);
}

int ToneTransferModelProcess(QuilexHandel& handle, void* input1, void* input2, void* output)
{
    QX_LOGI("Enter TONE %s\n", __FUNCTION__);
    QX_LOGD("TONE ToneTransferModelProcess using NNadapter.");
    return Process(handle, input1, input2, output, 2);
}

int ToneTransferSingleInputModel(half* input, half* output, QuilexHandel& handle)
{
    QX_LOGD("Enter %s\n", __FUNCTION__);
    QX_LOGD("handle.inHeight1 is %d handle.inWidth1 is %d handle.inCh1 is %d\n", handle.inHeight1, handle.inWidth1,
            handle.inCh1);
    QX_LOGD("handle.outHeight1 is %d handle.outWidth1 is %d handle.outCh1 is %d\n", handle.outHeight,
            handle.outWidth, handle.outCh);
    // The shapes are checked before the element counts below are computed and used as allocation
    // sizes.
    if (input == nullptr || output == nullptr || !HandleShapesValid(handle, 1)) {
        QX_LOGE("Input params is invalid.");
        return QX_ERR_PARAM;
    }
    size_t counts[2] = {Count(handle.inCh1, handle.inHeight1, handle.inWidth1),
                        Count(handle.outCh, handle.outHeight, handle.outWidth)};
    NpuBuffers buf;
    if (!buf.Allocate(counts, 2)) {
        QX_LOGE("TONE ToneTransferModel malloc inputBuf2 or inputBuf1 failed!");
        return QX_ERR_ALLOC;
    }
    ToNpu(input, buf[0], handle.inCh1, handle.inHeight1, handle.inWidth1);

    double total = QXNN::NowMs();
    // Creation runs on each call, so a handle that owns its engine loads a new one every time,
    // while a borrowed engine is reused and only the tensors are replaced.
    int ret = ToneTransferModelCreate(handle, 1, handle.suffix);
    QX_NN_LOG_TIME("__ToneTransferModelCreate", total);
    if (ret != QX_SUCCESS) {
        QX_LOGE("TONE ToneTransferModel ToneTransferModelCreate func is failed!!");
    } else {
        double start = QXNN::NowMs();
        ret = ToneTransferSingleInputModelProcess(handle, buf[0], buf[1]);
        QX_NN_LOG_TIME("__ToneTransferModelProcess", start);
        if (ret != QX_SUCCESS) {
            QX_LOGE("TONE ToneTransferModel ToneTransferModelProcess func is failed!!");
        }
        // This also runs after a failed process. The output buffer was zeroed on allocation, so if
        // the run failed before its result was copied, the caller's output is filled with zeros.
        FromNpu(buf[1], output, handle.outCh, handle.outHeight, handle.outWidth);
    }
    QX_NN_LOG_TIME("__KOVA_MODE_TOTAL", total);
    return ret;
}

int ToneTransferModel(half* input1, half* input2, half* output, QuilexHandel& handle)
{
    QX_LOGD("Enter %s\n", __FUNCTION__);
    QX_LOGD("handle.inHeight1 is %d handle.inWidth1 is %d handle.inCh1 is %d\n", handle.inHeight1, handle.inWidth1,
            handle.inCh1);
    QX_LOGD("handle.inHeight2 is %d handle.inWidth2 is %d handle.inCh2 is %d\n", handle.inHeight2, handle.inWidth2,
            handle.inCh2);
    QX_LOGD("handle.outHeight is %d handle.outWidth is %d handle.outCh is %d\n", handle.outHeight, handle.outWidth,
            handle.outCh);
    if (input1 == nullptr || input2 == nullptr || output == nullptr || !HandleShapesValid(handle, 2)) {
        QX_LOGE("Input params is invalid.");
        return QX_ERR_PARAM;
    }
    size_t counts[3] = {Count(handle.inCh1, handle.inHeight1, handle.inWidth1),
                        Count(handle.inCh2, handle.inHeight2, handle.inWidth2),
                        Count(handle.outCh, handle.outHeight, handle.outWidth)};
    NpuBuffers buf;
    if (!buf.Allocate(counts, 3)) {
        QX_LOGE("TONE ToneTransferModel malloc inputBuf2 or inputBuf1 failed!");
        return QX_ERR_ALLOC;
    }
    // The input conversion is timed by itself; the total below starts after it and covers
    // creation, run and output conversion.
    double start = QXNN::NowMs();
    ToNpu(input1, buf[0], handle.inCh1, handle.inHeight1, handle.inWidth1);
    ToNpu(input2, buf[1], handle.inCh2, handle.inHeight2, handle.inWidth2);
    QX_NN_LOG_TIME("__quilexPreprocess", start);

    double total = QXNN::NowMs();
    int ret = ToneTransferModelCreate(handle, 2, handle.suffix);
    QX_NN_LOG_TIME("__ToneTransferModelCreate", total);
    if (ret != QX_SUCCESS) {
        QX_LOGE("TONE ToneTransferModel ToneTransferModelCreate func is failed!!");
    } else {
        start = QXNN::NowMs();
        ret = ToneTransferModelProcess(handle, buf[0], buf[1], buf[2]);
        QX_NN_LOG_TIME("__ToneTransferModelProcess", start);
        if (ret != QX_SUCCESS) {
            QX_LOGE("TONE ToneTransferModel ToneTransferModelProcess func is failed!!");
        }
        start = QXNN::NowMs();
        FromNpu(buf[2], output, handle.outCh, handle.outHeight, handle.outWidth);
        QX_NN_LOG_TIME("__tonePostProcess", start);
    }
    QX_NN_LOG_TIME("__KOVA_MODE_TOTAL", total);
    return ret;
}

// Differs from ToneTransferModel in that values are copied in order with no change of layout, so
// it suits shapes with one channel. The channel counts are not checked for this.
int ToneMonoTransferModel(half* input1, half* input2, half* output, QuilexHandel& handle)
{
    QX_LOGD("Enter %s\n", __FUNCTION__);
    QX_LOGD("handle.inHeight1 is %d handle.inWidth1 is %d handle.inCh1 is %d\n", handle.inHeight1, handle.inWidth1,
            handle.inCh1);
    QX_LOGD("handle.inHeight2 is %d handle.inWidth2 is %d handle.inCh2 is %d\n", handle.inHeight2, handle.inWidth2,
            handle.inCh2);
    if (input1 == nullptr || input2 == nullptr || output == nullptr || !HandleShapesValid(handle, 2)) {
        QX_LOGE("Input params is invalid.");
        return QX_ERR_PARAM;
    }
    /* Each input is copied with its own size, so inputs of different sizes
     * stay within their buffers. */
    size_t counts[3] = {Count(handle.inCh1, handle.inHeight1, handle.inWidth1),
                        Count(handle.inCh2, handle.inHeight2, handle.inWidth2),
                        Count(handle.outCh, handle.outHeight, handle.outWidth)};
    NpuBuffers buf;
    if (!buf.Allocate(counts, 3)) {
        QX_LOGE("TONE ToneTransferModel malloc inputBuf2 or inputBuf1 failed!");
        return QX_ERR_ALLOC;
    }
    CopyToNpu(input1, buf[0], counts[0]);
    CopyToNpu(input2, buf[1], counts[1]);
    int ret = ToneTransferModelCreate(handle, 2, handle.suffix);
    // On this exit output keeps its old content; once creation has succeeded, output is written
    // even if the run fails.
    if (ret != QX_SUCCESS) {
        QX_LOGE("TONE ToneMonoTransferModel ToneTransferModelCreate func is failed!!");
        return ret;
    }
    ret = ToneTransferModelProcess(handle, buf[0], buf[1], buf[2]);
    if (ret != QX_SUCCESS) {
        QX_LOGE("TONE ToneMonoTransferModel ToneTransferModelProcess func is failed!!");
    }
    CopyFromNpu(buf[2], output, counts[2]);
    return ret;
}
