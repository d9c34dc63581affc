#ifndef QUILEX_NN_TONE_NET_H
#define QUILEX_NN_TONE_NET_H
/* The tone network interface: one call runs one network on half images laid
 * out pixel by pixel with interleaved channels. Inputs are converted to what
 * the NPU takes on the current platform (platform 1: float, interleaved;
 * others: half, planar), the tensors made, the model run synchronously and
 * the output converted back to interleaved half values. */
#include <cstdint>

#include "nnx/nnx.h"
#include "quilex/half.h"
#include "quilex/nn/npu_engine.h"

/* One model run: the caller fills it and destroys it right after the call. */
struct QuilexHandel {
    NpuEngine* engine = nullptr;         /* borrowed from the model manager, or owned */
    NNTensorBuffer* inTensor1 = nullptr; /* made by ToneTransferModelCreate */
    NNTensorBuffer* inTensor2 = nullptr;
    NNTensorBuffer* outTensor = nullptr;
    const char* modelName = nullptr;     /* model name as loaded into the engine */
    const char* modelPath = nullptr;     /* model directory */
    int32_t inCh1 = 0;
    int32_t inHeight1 = 0;
    int32_t inWidth1 = 0;
    int32_t inCh2 = 0;
    int32_t inHeight2 = 0;
    int32_t inWidth2 = 0;
    int32_t outCh = 0;
    int32_t outHeight = 0;
    int32_t outWidth = 0;
    const char* suffix = nullptr;        /* model file extension (used when the handle loads its own engine) */
    bool engineBorrowed = false;         /* true: the engine belongs to the model manager */
    int32_t kind = 0;                    /* model kind: 0 half-float models, 1 float user buffers */

    QuilexHandel() = default;
    QuilexHandel(const QuilexHandel&) = delete;
    QuilexHandel& operator=(const QuilexHandel&) = delete;
    /* Destroys the tensors; deletes the engine unless it is borrowed. */
    ~QuilexHandel();
};

/* Runs a one-input network: input inCh1 x inHeight1 x inWidth1, output
 * outCh x outHeight x outWidth, both interleaved half. */
int ToneTransferSingleInputModel(half* input, half* output, QuilexHandel& handle);
/* Runs a two-input network. */
int ToneTransferModel(half* input1, half* input2, half* output, QuilexHandel& handle);
/* Runs a network on two one-channel inputs of the same size, copied in row order. */
int ToneMonoTransferModel(half* input1, half* input2, half* output, QuilexHandel& handle);

/* Makes the engine (when not borrowed) and the tensors of an inputCount-input run. */
int ToneTransferModelCreate(QuilexHandel& handle, int inputCount, const char* suffix);
/* One run on NPU-side buffers (the platform's element type and layout). */
int ToneTransferSingleInputModelProcess(QuilexHandel& handle, void* input, void* output);
int ToneTransferModelProcess(QuilexHandel& handle, void* input1, void* input2, void* output);

/* Planar to interleaved: src holds c planes of b rows of a values; dst gets
 * b rows of a pixels of c values (the inverse of the input conversion). */
void ToneCvtNchwToNhwc(const half* src, half* dst, int a, int b, int c);

#endif
