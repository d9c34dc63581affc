/* Host stand-in of the NN model runtime: loads model files of the small
 * format described in MODEL_FORMAT.md and runs them deterministically on the
 * CPU. Once the test hook has been reset, every call is recorded for it
 * (nnx/nnx_test.h). */
#include "nnx/nnx.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

#include "model.h"
#include "nnx/nnx_test.h"

// A run copies the model's shared pointer under the mutex and computes after letting go of it.
// Replacing or clearing map entries therefore frees a model only once the last run using it has
// ended, and long runs do not hold up each other.
struct NNModelManager {
    NpuManagerConfig config;
    std::mutex mutex; /* guards models and options */
    std::map<std::string, std::shared_ptr<const nnx::Model>> models;
    std::map<std::string, std::string> options;
};

// Carries its own release function and no link to its manager, which is what lets a tensor outlive
// the manager it was made on.
struct NNTensorBuffer {
    nnx::TensorView view;
    size_t bytes = 0;
    int (*freeFn)(const void*) = nullptr; /* null: the heap */
};

namespace {

// State behind the test hook, one per process and guarded by its own mutex. When both locks are
// needed, the manager's mutex is taken first and this one second, as in SyncLoaded; taking them
// the other way round could deadlock.
struct HookState {
    std::mutex mutex;
    bool recording = false; /* from the first Reset on: a process that never resets keeps no log */
    std::vector<nnx_test::Call> calls;
    // Kept up even while recording is off, because injected failures are matched against these
    // counts.
    std::map<std::string, int> counts;                      /* calls per function since Reset */
    std::map<std::string, std::map<int, int>> failures;     /* function -> nth -> code */
    std::string lastError;
    bool recordInputs = false;
    // Names are copied here so that LoadedModels can answer from the pointer value alone, without
    // touching the manager.
    std::map<const void*, std::vector<std::string>> loaded; /* models per live manager */
    int liveManagers = 0;
    int liveTensors = 0;
};

HookState& Hook()
{
    // Initialisation of a local static is thread safe, so the first calls may come from several
    // threads at once.
    static HookState* state = new HookState(); /* never destroyed: usable from exit handlers */
    return *state;
}

// Reads the flag under the lock and lets go, so that copying large inputs in NNModelRun does not
// block other threads on the hook.
bool RecordingInputs()
{
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.recordInputs;
}

/* Counts the call and returns the injected failure code for it, or 0. */
int Injected(const char* function)
{
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    // A new entry starts at 0, so the first call is number 1, matching the 1-based nth of
    // FailCall.
    int n = ++h.counts[function];
    auto f = h.failures.find(function);
    if (f == h.failures.end()) {
        return 0;
    }
    // The entry need not be removed after use: the count only grows until Reset, which clears both
    // maps, so a number is met once.
    auto c = f->second.find(n);
    return c == f->second.end() ? 0 : c->second;
}

// Called as the last step of an API function, when the result is known. Calls that overlap on
// different threads are therefore logged in the order they finish.
void Record(nnx_test::Call call)
{
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.recording) {
        h.calls.push_back(std::move(call));
    }
}

// Hands the code back so that a caller can store the text and set its status in one statement. The
// text stays until the next refusal or Reset; a later success does not clear it.
int Refuse(int code, const std::string& text)
{
    {
        HookState& h = Hook();
        std::lock_guard<std::mutex> lock(h.mutex);
        h.lastError = text;
    }
    // Printed after the lock is released, so slow output does not hold up other calls.
    std::fprintf(stderr, "libnnx: %s\n", text.c_str());
    return code;
}

// Copies the raw bytes, so pointers inside a record are kept as addresses and not followed. A null
// record gives an empty vector, which lets callers record before they check their arguments.
std::vector<uint8_t> Bytes(const void* p, size_t n)
{
    if (p == nullptr) {
        return {};
    }
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// Replaces the hook's list for this manager with the current names. The map is ordered by key, so
// the names come out sorted. Must follow each change to models, or LoadedModels would report old
// names.
void SyncLoaded(NNModelManager* m)
{
    /* Called with m->mutex held. */
    std::vector<std::string> names;
    for (const auto& kv : m->models) {
        names.push_back(kv.first);
    }
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.loaded[m] = names;
}

// Reads and parses one file without touching a manager. model and name are meant for use only when
// NN_OK is returned.
int LoadOne(const NNModelFileDesc& d, nnx::Model& model, std::string& name)
{
    if (d.modelName == nullptr || d.filePath == nullptr || d.modelName[0] == '\0') {
        return Refuse(NN_ERR_PARAM, "model description without name or path");
    }
    if (d.framework != NN_FRAMEWORK_CAFE) {
        return Refuse(NN_ERR_PARAM, std::string("unknown framework tag for ") + d.modelName);
    }
    // Copied because the description's strings belong to the caller.
    name = d.modelName;
    std::ifstream f(d.filePath, std::ios::binary);
    if (!f) {
        return Refuse(NN_ERR_FILE, std::string("cannot open model file ") + d.filePath);
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string error;
    if (!nnx::ParseModel(ss.str(), model, error)) {
        return Refuse(NN_ERR_FORMAT, std::string(d.filePath) + ": " + error);
    }
    return NN_OK;
}

// Parses all the files before the manager is locked or changed. One bad file returns early and
// leaves the earlier models in place, which makes the load all or nothing; file reading also stays
// outside the lock.
int Load(NNModelManager* manager, const NNModelFileDesc* descs, uint32_t count)
{
    std::vector<std::pair<std::string, std::shared_ptr<nnx::Model>>> loaded;
    for (uint32_t i = 0; i < count; ++i) {
        auto model = std::make_shared<nnx::Model>();
        std::string name;
        int r = LoadOne(descs[i], *model, name);
        if (r != NN_OK) {
            return r;
        }
        loaded.emplace_back(name, model);
    }
    std::lock_guard<std::mutex> lock(manager->mutex);
    for (auto& kv : loaded) {
        // Replaces a model of the same name. If one batch names a model twice, the later
        // description wins.
        manager->models[kv.first] = kv.second;
    }
    SyncLoaded(manager);
    return NN_OK;
}

// Tensor creation admits just the two types, so whatever is not FP32 is FP16 with 2 bytes.
size_t ElementSize(int dataType)
{
    return dataType == NN_DATA_FP32 ? 4 : 2;
}

std::string ShapeText(const nnx::Shape& s)
{
    return std::to_string(s.c) + "x" + std::to_string(s.h) + "x" + std::to_string(s.w);
}

}  // namespace

extern "C" {

NNModelManager* NNModelManagerCreateWithConfig(const NpuManagerConfig* config)
{
    nnx_test::Call call;
    call.function = "NNModelManagerCreateWithConfig";
    call.record = Bytes(config, sizeof(NpuManagerConfig));
    NNModelManager* m = nullptr;
    // The injected failure is asked for before the arguments are checked, so it wins over a
    // refusal and the call is counted even with bad arguments. The other functions that use
    // Injected keep this order.
    int code = Injected(call.function.c_str());
    if (code != 0) {
        Refuse(code, "manager creation failure injected");
    } else if (config == nullptr) {
        Refuse(NN_ERR_PARAM, "null manager configuration");
    } else if (config->engineTag != NN_ENGINE_TAG_KOVA && config->engineTag != NN_ENGINE_TAG_NNX) {
        // An allocator and its release function must come as a pair; with just one, tensor memory
        // would be taken from one place and given back to another.
        Refuse(NN_ERR_PARAM, "unknown engine tag");
    } else if ((config->mallocFn == nullptr) != (config->freeFn == nullptr)) {
        Refuse(NN_ERR_PARAM, "tensor allocator without its release function (or the reverse)");
    } else {
        m = new (std::nothrow) NNModelManager();
        if (m != nullptr) {
            // The whole record is copied, so the caller's may go away after the call.
            m->config = *config;
            HookState& h = Hook();
            std::lock_guard<std::mutex> lock(h.mutex);
            ++h.liveManagers;
            // Registers the manager with no models. The entry lives until NNModelManagerDestroy
            // removes it.
            h.loaded[m] = {};
        }
    }
    call.manager = m;
    call.result = m != nullptr ? 0 : 1;
    Record(std::move(call));
    return m;
}

// Formats the value first, then checks the arguments, so that the call log shows the text even of
// a refused message.
int NNSendExtMessage(NNModelManager* manager, const char* key, const char* fmt, ...)
{
    nnx_test::Call call;
    call.function = "NNSendExtMessage";
    call.manager = manager;
    std::string value;
    if (fmt != nullptr) {
        char buf[256];
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
        va_end(ap);
        if (n >= 0) {
            // vsnprintf returns the length the full text would have, which may exceed the buffer:
            // for 300 characters n is 300, and only the 255 that were stored are copied.
            value.assign(buf, std::min<size_t>(static_cast<size_t>(n), sizeof(buf) - 1));
        }
    }
    call.text = {key != nullptr ? key : "", value};
    int r = Injected(call.function.c_str());
    if (r != 0) {
        Refuse(r, "extension message failure injected");
    } else if (manager == nullptr || key == nullptr || fmt == nullptr) {
        r = Refuse(NN_ERR_PARAM, "null extension message argument");
    } else {
        std::string k = key;
        // Stays false for a key that none of the branches knows, which leads to the refusal below.
        bool ok = false;
        char* end = nullptr;
        if (k == "peakMemorySize") {
            long long v = std::strtoll(value.c_str(), &end, 10);
            // The test for an empty value is needed because strtoll then stops at once on the
            // terminating zero and would look like a full match. "1024" passes; "0", "-5" and
            // "12MB" do not.
            ok = !value.empty() && *end == '\0' && v > 0;
        } else if (k == "useIonBuffer") {
            ok = true;
        } else if (k == "userBufferType") {
            ok = value == "USERBUFFER_FLOAT" || value == "USERBUFFER_TF16";
        } else if (k == "stepEquivalentTo0" || k == "quantizedStepSize") {
            // Called only to see how far the number reaches; the option is stored as text.
            std::strtod(value.c_str(), &end);
            ok = !value.empty() && *end == '\0';
        }
        if (ok) {
            std::lock_guard<std::mutex> lock(manager->mutex);
            manager->options[k] = value;
        } else {
            r = Refuse(NN_ERR_MESSAGE, "extension message " + k + "=" + value + " refused");
        }
    }
    call.result = r;
    Record(std::move(call));
    return r;
}

int NNModelLoadFromFiles(NNModelManager* manager, const NNModelFileDesc* descs, uint32_t count)
{
    nnx_test::Call call;
    call.function = "NNModelLoadFromFiles";
    call.manager = manager;
    call.values = {static_cast<int64_t>(count)};
    // Recording comes before the arguments are checked, so the count is bounded here as well; a
    // larger one would read far past the descriptions. Such a call is logged with its count alone.
    if (descs != nullptr && count <= 16) {
        call.record = Bytes(descs, sizeof(NNModelFileDesc) * count);
        for (uint32_t i = 0; i < count; ++i) {
            // Two strings per model, name then path: model i is at text[2 * i] and text[2 * i +
            // 1]. A null becomes an empty string so the positions hold.
            call.text.push_back(descs[i].modelName != nullptr ? descs[i].modelName : "");
            call.text.push_back(descs[i].filePath != nullptr ? descs[i].filePath : "");
        }
    }
    int r = Injected(call.function.c_str());
    if (r != 0) {
        Refuse(r, "model load failure injected");
    } else if (manager == nullptr || descs == nullptr || count == 0 || count > 16) {
        r = Refuse(NN_ERR_PARAM, "bad model load arguments");
    } else {
        r = Load(manager, descs, count);
    }
    call.result = r;
    Record(std::move(call));
    return r;
}

int NNModelLoadMultiShapeFromDescription(NNModelManager* manager, const NNModelFileDesc* desc, uint32_t shapeCount)
{
    nnx_test::Call call;
    call.function = "NNModelLoadMultiShapeFromDescription";
    call.manager = manager;
    call.values = {static_cast<int64_t>(shapeCount)};
    call.record = Bytes(desc, sizeof(NNModelFileDesc));
    if (desc != nullptr) {
        call.text = {desc->modelName != nullptr ? desc->modelName : "", desc->filePath != nullptr ? desc->filePath : ""};
    }
    int r = Injected(call.function.c_str());
    if (r != 0) {
        Refuse(r, "multi-shape load failure injected");
    } else if (manager == nullptr || desc == nullptr || shapeCount < 1 || shapeCount > 3) {
        r = Refuse(NN_ERR_PARAM, "bad multi-shape load arguments");
    } else {
        // The shape count is checked and recorded but does not affect loading; the input shapes a
        // model takes come from its file.
        r = Load(manager, desc, 1);
    }
    call.result = r;
    Record(std::move(call));
    return r;
}

// Builds the tensor in steps and counts it as alive only when both the object and its memory
// exist. Each failure leaves t null, from which the recorded result follows.
NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager, const NpuTensorConfig* config)
{
    nnx_test::Call call;
    call.function = "NNTensorBufferCreateWithConfig";
    call.manager = manager;
    call.record = Bytes(config, sizeof(NpuTensorConfig));
    NNTensorBuffer* t = nullptr;
    int code = Injected(call.function.c_str());
    if (code != 0) {
        Refuse(code, "tensor creation failure injected");
    } else if (manager == nullptr || config == nullptr) {
        Refuse(NN_ERR_PARAM, "null tensor argument");
    } else if (config->batch != 1 || config->channel <= 0 || config->height <= 0 || config->width <= 0 ||
               (config->dataType != NN_DATA_FP16 && config->dataType != NN_DATA_FP32) ||
               config->layout > NN_LAYOUT_NHWC ||
               static_cast<int64_t>(config->channel) * config->height * config->width > (int64_t{1} << 28)) {
        Refuse(NN_ERR_PARAM, "tensor configuration refused");
    } else {
        t = new (std::nothrow) NNTensorBuffer();
        if (t != nullptr) {
            t->view.shape = {config->channel, config->height, config->width};
            t->view.dataType = config->dataType;
            t->view.layout = config->layout;
            t->bytes = static_cast<size_t>(config->channel) * config->height * config->width *
                       ElementSize(config->dataType);
            /* mallocFn and freeFn are set together (checked at creation); the
             * manager's configuration is not written after creation. */
            if (manager->config.mallocFn != nullptr) {
                t->view.data = manager->config.mallocFn(t->bytes);
                // Copied into the tensor because the manager may be gone by the time the tensor is
                // released.
                t->freeFn = manager->config.freeFn;
            } else {
                t->view.data = std::calloc(1, t->bytes);
            }
            if (t->view.data == nullptr) {
                // Only the object has to be released here, as no data memory was obtained.
                delete t;
                t = nullptr;
                Refuse(NN_ERR_MEMORY, "tensor memory allocation failed");
            } else {
                // Memory from mallocFn may hold anything, while callers are promised a zero-filled
                // tensor.
                std::memset(t->view.data, 0, t->bytes);
                HookState& h = Hook();
                std::lock_guard<std::mutex> lock(h.mutex);
                ++h.liveTensors;
            }
        }
    }
    call.tensor = t;
    call.result = t != nullptr ? 0 : 1;
    Record(std::move(call));
    return t;
}

// Returns the tensor's own memory, not a copy, so the pointer is good only until the tensor is
// destroyed. An injected failure gives null even for a live tensor.
void* NNTensorBufferGetData(NNTensorBuffer* tensor)
{
    nnx_test::Call call;
    call.function = "NNTensorBufferGetData";
    call.tensor = tensor;
    void* data = nullptr;
    int code = Injected(call.function.c_str());
    if (code != 0) {
        Refuse(code, "tensor data failure injected");
    } else if (tensor != nullptr) {
        data = tensor->view.data;
    }
    call.result = data != nullptr ? 0 : 1;
    Record(std::move(call));
    return data;
}

// Checks in stages, each skipped once r is set, so the first problem decides the status and the
// outputs are written only when all checks passed.
int NNModelRun(NNModelManager* manager, const char* modelName, NNTensorBuffer** inputs, uint32_t inputCount,
               NNTensorBuffer** outputs, uint32_t outputCount, int32_t timeoutMs)
{
    nnx_test::Call call;
    call.function = "NNModelRun";
    call.manager = manager;
    call.text = {modelName != nullptr ? modelName : ""};
    call.values = {inputCount, outputCount, timeoutMs};
    int r = Injected(call.function.c_str());
    std::shared_ptr<const nnx::Model> model;
    if (r != 0) {
        Refuse(r, "model run failure injected");
    } else if (manager == nullptr || modelName == nullptr || inputs == nullptr || outputs == nullptr) {
        r = Refuse(NN_ERR_PARAM, "null model run argument");
    } else {
        // The lock covers just the lookup. The copied pointer keeps the model alive for the rest
        // of the call.
        std::lock_guard<std::mutex> lock(manager->mutex);
        auto it = manager->models.find(modelName);
        if (it != manager->models.end()) {
            model = it->second;
        }
    }
    if (r == 0 && model == nullptr) {
        r = Refuse(NN_ERR_NOT_LOADED, std::string("model ") + modelName + " is not loaded");
    }
    if (r == 0) {
        std::string name = modelName;
        // The input count must be settled first: the loops below use i both for the caller's array
        // and for the model's inputs.
        if (inputCount != model->inputs.size() || outputCount != 1) {
            r = Refuse(NN_ERR_SHAPE, name + ": expects " + std::to_string(model->inputs.size()) +
                                         " inputs and 1 output, given " + std::to_string(inputCount) + " and " +
                                         std::to_string(outputCount));
        }
        std::vector<nnx::TensorView> in;
        for (uint32_t i = 0; r == 0 && i < inputCount; ++i) {
            if (inputs[i] == nullptr) {
                r = Refuse(NN_ERR_PARAM, name + ": null input tensor " + std::to_string(i));
            } else if (!model->Accepts(i, inputs[i]->view.shape)) {
                r = Refuse(NN_ERR_SHAPE, name + ": input " + std::to_string(i) + " is " +
                                             ShapeText(inputs[i]->view.shape) + ", the model takes " +
                                             model->InputText(i));
            } else {
                // Copies the view, not the data; the run reads the caller's tensor in place.
                in.push_back(inputs[i]->view);
            }
        }
        if (r == 0 && outputs[0] == nullptr) {
            r = Refuse(NN_ERR_PARAM, name + ": null output tensor");
        } else if (r == 0 && !(outputs[0]->view.shape == model->output)) {
            // Compares the shape only. Layout and element type may differ from those of the
            // inputs, since TensorView converts on each access.
            r = Refuse(NN_ERR_SHAPE, name + ": output is " + ShapeText(outputs[0]->view.shape) +
                                         ", the model gives " + ShapeText(model->output));
        }
        for (uint32_t i = 0; r == 0 && i < inputCount; ++i) {
            // Run writes output elements while it is still reading inputs, so with a shared tensor
            // later block means would be taken over values already overwritten.
            if (inputs[i] == outputs[0]) {
                r = Refuse(NN_ERR_PARAM, name + ": output tensor is also an input");
            }
        }
        // Recorded before the run and by way of Get, so two tensors with equal values give equal
        // records whatever their layout; half values are widened to float.
        if (r == 0 && RecordingInputs()) {
            for (const nnx::TensorView& v : in) {
                call.inputShapes.push_back({v.shape.c, v.shape.h, v.shape.w});
                std::vector<float> values;
                values.reserve(static_cast<size_t>(v.shape.c) * v.shape.h * v.shape.w);
                for (int c = 0; c < v.shape.c; ++c) {
                    for (int y = 0; y < v.shape.h; ++y) {
                        for (int x = 0; x < v.shape.w; ++x) {
                            values.push_back(static_cast<float>(v.Get(c, y, x)));
                        }
                    }
                }
                call.inputs.push_back(std::move(values));
            }
        }
        if (r == 0) {
            model->Run(in, outputs[0]->view);
        }
    }
    call.result = r;
    Record(std::move(call));
    return r;
}

int NNModelUnload(NNModelManager* manager)
{
    nnx_test::Call call;
    call.function = "NNModelUnload";
    call.manager = manager;
    int r = Injected(call.function.c_str());
    if (r != 0) {
        Refuse(r, "unload failure injected");
    } else if (manager == nullptr) {
        r = Refuse(NN_ERR_PARAM, "null manager");
    } else {
        std::lock_guard<std::mutex> lock(manager->mutex);
        // Drops the manager's references only; a model still held by a run is freed when that run
        // lets go. The options are kept.
        manager->models.clear();
        SyncLoaded(manager);
    }
    call.result = r;
    Record(std::move(call));
    return r;
}

// Tensors are not tracked by the manager, so they are neither released nor reported here.
int NNModelManagerDestroy(NNModelManager* manager)
{
    nnx_test::Call call;
    call.function = "NNModelManagerDestroy";
    call.manager = manager;
    int r = 0;
    if (manager == nullptr) {
        r = Refuse(NN_ERR_PARAM, "null manager");
    } else {
        {
            HookState& h = Hook();
            std::lock_guard<std::mutex> lock(h.mutex);
            --h.liveManagers;
            // Done before the delete: once the memory is free, a new manager could get the same
            // address, and erasing afterwards would remove its entry instead.
            h.loaded.erase(manager);
        }
        delete manager;
    }
    call.result = r;
    Record(std::move(call));
    return r;
}

// A null tensor does nothing but is still logged, and the call returns 0.
int NNTensorBufferDestroy(NNTensorBuffer* tensor)
{
    nnx_test::Call call;
    call.function = "NNTensorBufferDestroy";
    call.tensor = tensor;
    if (tensor != nullptr) {
        // Uses the function stored at creation, so the memory goes back to where it came from:
        // freeFn for mallocFn, free for calloc.
        if (tensor->freeFn != nullptr) {
            tensor->freeFn(tensor->view.data);
        } else {
            std::free(tensor->view.data);
        }
        delete tensor;
        HookState& h = Hook();
        std::lock_guard<std::mutex> lock(h.mutex);
        --h.liveTensors;
    }
    Record(std::move(call));
    return 0;
}

}  // extern "C"

namespace nnx_test {

// Leaves the live counts and the lists of loaded models alone, as they describe objects that still
// exist. Call numbers start again from 1.
void Reset()
{
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.recording = true;
    h.calls.clear();
    h.counts.clear();
    h.failures.clear();
    h.lastError.clear();
    h.recordInputs = false;
}

void RecordInputs(bool on)
{
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.recordInputs = on;
}

// Returns a copy, so the caller can walk it while other threads go on adding calls.
std::vector<Call> Calls()
{
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.calls;
}

std::vector<Call> CallsOf(const std::string& function)
{
    std::vector<Call> out;
    // Works on the copy that Calls returns, which lives until the loop ends, so moving entries out
    // of it does not disturb the log.
    for (Call& c : Calls()) {
        if (c.function == function) {
            out.push_back(std::move(c));
        }
    }
    return out;
}

void FailCall(const std::string& function, int nth, int code)
{
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Stored under the absolute call number: after 3 calls, nth 1 is kept as number 4. Setting the
    // same call again replaces its code, and code 0 lets it go ahead.
    h.failures[function][h.counts[function] + nth] = code;
}

std::string LastError()
{
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.lastError;
}

// Not set back by Reset, so a test that shares the process with others should compare with the
// count it started from.
int LiveManagers()
{
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.liveManagers;
}

int LiveTensors()
{
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.liveTensors;
}

// Only looks the pointer up and never follows it, so a null or destroyed manager gives an empty
// list.
std::vector<std::string> LoadedModels(const void* manager)
{
    HookState& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.loaded.find(manager);
    return it == h.loaded.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace nnx_test
