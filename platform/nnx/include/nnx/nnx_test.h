#ifndef NNX_NNX_TEST_H
#define NNX_NNX_TEST_H
/* Test hook of the NN model runtime stand-in: records every call with the
 * bytes of the records it was given, injects failures, and counts live
 * objects. Recording starts with the first Reset, so the call log of a
 * process that never reads it (the host program, long runs) does not grow.
 * Not part of the device library's interface. */
#include <cstdint>
#include <string>
#include <vector>

namespace nnx_test {

struct Call {
    std::string function;         /* "NNModelRun", ... */
    const void* manager = nullptr; /* manager argument (or the new manager) */
    const void* tensor = nullptr;  /* tensor argument (or the new tensor) */
    std::vector<uint8_t> record;  /* bytes of the configuration or descriptions passed */
    std::vector<std::string> text; /* strings passed: model name, file paths, key and formatted value */
    std::vector<int64_t> values;  /* numbers passed: counts, shape count, timeout */
    int result = 0;               /* status returned (handles: 0 when non-null, else 1) */
    /* NNModelRun with RecordInputs on: each input tensor's shape {c, h, w}
     * and values in planar order (channel, row, column), whatever its
     * layout and type. */
    std::vector<std::vector<int>> inputShapes;
    std::vector<std::vector<float>> inputs;
};

/* Forgets the recorded calls, the injected failures and the last error, and
 * turns the recording of input tensors off; switches the recording of calls
 * on (it stays on for the rest of the process). */
void Reset();

/* Makes NNModelRun record the values of its input tensors (off by default:
 * a network-1 input is 2 M values). */
void RecordInputs(bool on);

/* A copy of the calls recorded since the last Reset, in call order. */
std::vector<Call> Calls();

/* The recorded calls of one function. */
std::vector<Call> CallsOf(const std::string& function);

/* Makes the nth call (1-based, counted from now) of the named function fail
 * with code (handle-returning functions return null instead). */
void FailCall(const std::string& function, int nth, int code = 7);

/* The text of the last refusal (shape check, file error, ...). */
std::string LastError();

/* Number of managers and tensors currently alive. */
int LiveManagers();
int LiveTensors();

/* Names of the models loaded on a manager, sorted. */
std::vector<std::string> LoadedModels(const void* manager);

}  // namespace nnx_test
#endif
