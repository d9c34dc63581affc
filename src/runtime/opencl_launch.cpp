/*
 * Launches OpenCL kernels: it derives and checks work-group sizes, packs arguments into tagged
 * records, binds them to cached kernels, enqueues the work and keeps CPU caches in step with the
 * device. A WorkGroup gets its global sizes first, which also derives local sizes, and may then
 * have the local ones replaced. Call binds each record, lets a tuning entry override the sizes,
 * and waits only when profiling or syncEnabled asks for it. Otherwise results are ready only after
 * the queue has been finished, so reading them belongs after one of the Finish functions.
 */
#include <algorithm>
#include <climits>
#include <new>

#include "quilex/runtime/logger.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/zvmat.h"

namespace QRX {
namespace {
#define LLOG_E(...) Logger::E("QUILEX_AP", __VA_ARGS__)
#define LLOG_W(...) Logger::W("QUILEX_AP", __VA_ARGS__)
#define LLOG_D(...) Logger::D("QUILEX_AP", __VA_ARGS__)

// The prefix brings the opening bracket and this adds the closing one, so "GWS[" with sizes 64 and
// 32 gives GWS[64,32]. A null array prints one "-" per dimension.
std::string SizesText(const char* prefix, const size_t* sizes, size_t count)
{
    std::string text = prefix;
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ",";
        }
        text += (sizes != nullptr) ? std::to_string(sizes[i]) : std::string("-");
    }
    text += "]";
    return text;
}

/* The argument checks of the work-size choice and check, logged under the
 * caller's name. */
bool WorkSizeArgumentsValid(const char* func, const size_t* globalWorkSizes, const size_t* localWorkSizes,
                            size_t workDim)
{
    if (globalWorkSizes == nullptr) {
        LLOG_E("%s: globalWorkSizes is null", func);
        return false;
    }
    if (localWorkSizes == nullptr) {
        LLOG_E("%s: localWorkSizes is null", func);
        return false;
    }
    if (workDim == 0) {
        LLOG_E("%s: workDim is 0", func);
        return false;
    }
    return true;
}

/* An argument record of the given type tag with `value` in `field`; the rest
 * of the record zero. */
template <typename Field, typename T>
OpenCL::Arg TaggedArg(int32_t type, Field OpenCL::Arg::*field, const T& value)
{
    OpenCL::Arg arg{};
    arg.type = type;
    arg.*field = value;
    return arg;
}
}  // namespace

/* ---- WorkGroup ---- */

OpenCL::WorkGroup::~WorkGroup()
{
    delete[] globalOffset;
    delete[] globalSize;
    delete[] localSize;
}

// Copies the global sizes and has cl derive matching local sizes, so it must run before
// SetLocalSizes, which needs workDim and globalSize. Calling it again overwrites local sizes
// chosen earlier. A zero count is refused because workDim - 1 would wrap around.
bool OpenCL::WorkGroup::SetGlobalSizes(OpenCL* cl, const size_t* sizes, size_t count)
{
    if (cl == nullptr || count == 0) {
        return false;
    }
    workDim = count;
    size_t* global = new (std::nothrow) size_t[count]();
    if (global == nullptr) {
        return false;
    }
    delete[] globalSize;
    globalSize = global;
    for (size_t i = 0; i < count; ++i) {
        globalSize[i] = sizes[i];
    }
    // localCount_ is the capacity of localSize and may exceed workDim: going from 3 dimensions to
    // 2 keeps the 3-slot array and uses its first two entries.
    if (localSize == nullptr || localCount_ < count) {
        size_t* local = new (std::nothrow) size_t[count]();
        if (local == nullptr) {
            return false;
        }
        delete[] localSize;
        localSize = local;
        localCount_ = count;
    }
    // The preferred dimension must be a valid index: fixedDim 2 with workDim 2 becomes 1. The
    // lowered value is stored, so later calls start from it.
    fixedDim = std::min(workDim - 1, fixedDim);
    return cl->GetLocalWorkSizes(globalSize, localSize, workDim, fixedDim);
}

// Replaces the derived local sizes with the caller's, provided count equals the workDim set by
// SetGlobalSizes. The candidate sits in a separate array and is swapped in only after
// CheckLocalWorkSizes accepts it, so a rejected set leaves the previous sizes in force.
bool OpenCL::WorkGroup::SetLocalSizes(OpenCL* cl, const size_t* sizes, size_t count)
{
    if (cl == nullptr || workDim != count || globalSize == nullptr) {
        return false;
    }
    size_t* local = new (std::nothrow) size_t[count]();
    if (local == nullptr) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        local[i] = sizes[i];
    }
    if (!cl->CheckLocalWorkSizes(globalSize, local, count)) {
        delete[] local;
        return false;
    }
    delete[] localSize;
    localSize = local;
    localCount_ = count;
    return true;
}

/* ---- argument packing ---- */

OpenCL::Arg OpenCL::MakeArg(const MemArg& value)
{
    // The tag decides how Call binds the record. Mem is resolved to a cl_mem only at launch, so
    // nothing is created on the device here.
    return TaggedArg(Mem, &Arg::mem, value);
}

OpenCL::Arg OpenCL::MakeArg(const ClImageArg& value)
{
    return TaggedArg(Image, &Arg::image, value);
}

OpenCL::Arg OpenCL::MakeArg(int value)
{
    // Int, UInt and Float are bound as 4 raw bytes and UShort as 2. The kernel parameter must have
    // the same size, or clSetKernelArg rejects it.
    return TaggedArg(Int, &Arg::i, value);
}

OpenCL::Arg OpenCL::MakeArg(unsigned int value)
{
    return TaggedArg(UInt, &Arg::u, value);
}

OpenCL::Arg OpenCL::MakeArg(float value)
{
    return TaggedArg(Float, &Arg::f, value);
}

OpenCL::Arg OpenCL::MakeArg(unsigned short value)
{
    return TaggedArg(UShort, &Arg::us, value);
}

OpenCL::Arg OpenCL::MakeArg(cl_mem value)
{
    return TaggedArg(ClMem, &Arg::clMem, value);
}

/* ---- launch ---- */

cl_kernel OpenCL::GetKernelByName(cl_program program, const std::string& kernelName, int* status)
{
    if (kernelName.empty()) {
        LLOG_E("kernelName is empty");
        if (status != nullptr) {
            *status = CL_INVALID_KERNEL_NAME;
        }
        return nullptr;
    }
    // The lock covers both lookup and creation, so two threads asking for the same new name cannot
    // each create a kernel and overwrite one another in the map.
    std::lock_guard<std::mutex> lock(kernelMutex);
    // The name alone is the key, so program matters only on a miss. The map keeps the handle, and
    // Call uses it without releasing it.
    auto it = kernels.find(kernelName);
    if (it != kernels.end()) {
        if (status != nullptr) {
            *status = CL_SUCCESS;
        }
        return it->second;
    }
    cl_int err = CL_SUCCESS;
    cl_kernel kernel = loader->clCreateKernel(program, kernelName.c_str(), &err);
    if (status != nullptr) {
        *status = err;
    }
    if (err != CL_SUCCESS || kernel == nullptr) {
        LLOG_E("Error: clCreateKernel %s status=%d", kernelName.c_str(), err);
        if (kernel != nullptr) {
            loader->clReleaseKernel(kernel);
        }
        if (status != nullptr && err == CL_SUCCESS) {
            *status = CL_INVALID_KERNEL;
        }
        return nullptr;
    }
    kernels[kernelName] = kernel;
    return kernel;
}

/* A tuning entry is used only when it has one size per dimension and every
 * size is a usable local size: 0, or a negative number read from the file
 * (which becomes an enormous size), would make the rounding divide by 0 or
 * overflow, so such an entry is ignored. */
bool OpenCL::GetLocalWorkSizeFromMap(const std::string& kernelName, const WorkGroup& workGroup, size_t* localSizes,
                                     size_t* globalSizes)
{
    // Both output arrays need workDim slots. They are written only after the whole entry has
    // passed the checks; on false, Call keeps the sizes of the work group.
    auto it = optimisedLws.find(kernelName);
    if (it == optimisedLws.end()) {
        return false;
    }
    const std::vector<size_t>& entry = it->second;
    if (entry.empty() || entry.size() != workGroup.workDim || workGroup.globalSize == nullptr) {
        return false;
    }
    for (size_t value : entry) {
        if (value == 0 || value > static_cast<size_t>(INT32_MAX)) {
            LLOG_W("%s: tuning entry of %s is unusable, ignored", __FUNCTION__, kernelName.c_str());
            return false;
        }
    }
    for (size_t i = 0; i < entry.size(); ++i) {
        localSizes[i] = entry[i];
        // Rounds the global size up to a multiple of the local size, so that the groups divide it
        // evenly: 100 items with a local size of 16 become 16 * ((100 + 15) / 16) = 112. The
        // kernel then also runs for indices past the requested size and must tolerate them.
        globalSizes[i] = entry[i] * ((workGroup.globalSize[i] + entry[i] - 1) / entry[i]);
    }
    LLOG_D("%s: kernel %s, workDim %zu, %s", __FUNCTION__, kernelName.c_str(), workGroup.workDim,
           SizesText("LWS[", localSizes, workGroup.workDim).c_str());
    return true;
}

// Runs one kernel of the program registered under currentProgramPath: args[i] is bound to
// parameter i, then the sizes are settled and the work is enqueued and flushed. The first failure
// ends it with false. A launch without arguments is refused. Unless profiling or syncEnabled is
// set, true means only that the work was submitted.
bool OpenCL::Call(const std::string& kernelName, WorkGroup& workGroup, Arg* args, size_t argCount)
{
    if (argCount == 0 || args == nullptr || kernelName.empty()) {
        return false;
    }
    auto programIt = programs.find(currentProgramPath);
    if (programIt == programs.end()) {
        LLOG_E("%s: failed to find program for %s", "Call", currentProgramPath.c_str());
        return false;
    }
    int status = CL_SUCCESS;
    cl_kernel kernel = GetKernelByName(programIt->second, kernelName, &status);
    if (status != CL_SUCCESS || kernel == nullptr) {
        LLOG_E("%s, clCreateKernel: %s, %s", "Call", kernelName.c_str(), OpenCLErrToString(status).c_str());
        return false;
    }

    for (size_t i = 0; i < argCount; ++i) {
        Arg& arg = args[i];
        cl_int err = CL_SUCCESS;
        switch (arg.type) {
            case Mem: {
                if (!allocator) {
                    LLOG_E("%s: allocator is null", "Call");
                    return false;
                }
                cl_mem mem = nullptr;
                // Null data is a legal argument: mem stays null and the kernel receives a null
                // buffer pointer. With data present, failing to get a memory object ends the
                // launch.
                if (arg.mem.data != nullptr) {
                    if (arg.mem.mat != nullptr) {
                        mem = arg.mem.mat->GetClMem();
                        if (mem == nullptr && arg.mem.mat->CreateClMem(false)) {
                            mem = arg.mem.mat->GetClMem();
                        }
                    } else {
                        mem = allocator->GetMemObj(context, arg.mem.data, arg.mem.size, arg.mem.flags, arg.mem.ion);
                    }
                    if (mem == nullptr) {
                        LLOG_E("%s: memory object %d is null", "Call", static_cast<int>(i));
                        return false;
                    }
                }
                err = loader->clSetKernelArg(kernel, static_cast<cl_uint>(i), sizeof(cl_mem), &mem);
                break;
            }
            case IBuf: {
                if (!allocator) {
                    LLOG_E("%s: allocator is null", "Call");
                    return false;
                }
                cl_mem mem = nullptr;
                // For IBuf the data pointer is the address of a zva_ibuf object rather than of
                // plain memory, so the tag must match what was stored.
                zva_ibuf* ibuf = static_cast<zva_ibuf*>(arg.mem.data);
                if (ibuf != nullptr) {
                    mem = allocator->GetMemObj(context, *ibuf, arg.mem.size, arg.mem.flags, arg.mem.ion);
                    if (mem == nullptr) {
                        LLOG_E("%s: memory object %d is null", "Call", static_cast<int>(i));
                        return false;
                    }
                }
                err = loader->clSetKernelArg(kernel, static_cast<cl_uint>(i), sizeof(cl_mem), &mem);
                break;
            }
            case Int:
            case UInt:
            case Float:
                err = loader->clSetKernelArg(kernel, static_cast<cl_uint>(i), 4, arg.raw);
                break;
            case UShort:
                err = loader->clSetKernelArg(kernel, static_cast<cl_uint>(i), 2, arg.raw);
                break;
            case Value64:
            case ClMem:
                err = loader->clSetKernelArg(kernel, static_cast<cl_uint>(i), 8, arg.raw);
                break;
            case Image: {
                const ClImageArg& im = arg.image;
                if (im.inputBuf == nullptr) {
                    LLOG_E("%s: inputBuf is null", "Call");
                    return false;
                }
                cl_image_desc desc{};
                desc.image_type = im.imageType;
                desc.image_width = static_cast<size_t>(static_cast<int64_t>(im.width));
                desc.image_height = static_cast<size_t>(static_cast<int64_t>(im.height));
                desc.image_depth = 0;
                desc.image_array_size = im.arraySize;
                desc.image_row_pitch = static_cast<size_t>(static_cast<int64_t>(im.rowPitch));
                desc.image_slice_pitch = 0;
                desc.num_mip_levels = 0;
                desc.num_samples = 0;
                desc.buffer = im.inputBuf;
                cl_mem image = allocator ? allocator->GetClImage(context, im.hostPtr, im.imageFormat, desc, im.flags)
                                         : nullptr;
                if (image == nullptr) {
                    LLOG_E("%s: clCreateImage Failed!", "Call");
                    return false;
                }
                err = loader->clSetKernelArg(kernel, static_cast<cl_uint>(i), sizeof(cl_mem), &image);
                break;
            }
            default:
                // An unknown tag becomes an error instead of being skipped. Kernels are cached, so
                // a skipped parameter could keep the value of an earlier launch.
                err = CL_INVALID_ARG_VALUE;
                break;
        }
        if (err != CL_SUCCESS) {
            LLOG_E("%s, clSetKernelArg: %d, %s", "Call", static_cast<int>(i), OpenCLErrToString(err).c_str());
            return false;
        }
    }

    // Scratch sizes for a tuning entry. They must live until the end of Call, because global and
    // local may point into them for the enqueue and again for Profiling.
    std::unique_ptr<size_t[]> localWorkSz(new (std::nothrow) size_t[workGroup.workDim]());
    std::unique_ptr<size_t[]> globalWorkSz(new (std::nothrow) size_t[workGroup.workDim]());
    if (!localWorkSz || !globalWorkSz) {
        LLOG_E("%s, Allocate localWorkSz and globalWorkSz is failed!", "Call");
        return false;
    }
    const size_t* global = workGroup.globalSize;
    const size_t* local = workGroup.localSize;
    if (GetLocalWorkSizeFromMap(kernelName, workGroup, localWorkSz.get(), globalWorkSz.get())) {
        global = globalWorkSz.get();
        local = localWorkSz.get();
    }
    bool wait = profiling || syncEnabled;
    cl_event event = nullptr;
    cl_int err = loader->clEnqueueNDRangeKernel(queue, kernel, static_cast<cl_uint>(workGroup.workDim),
                                                workGroup.globalOffset, global, local, 0, nullptr,
                                                wait ? &event : nullptr);
    if (err != CL_SUCCESS) {
        LLOG_E("%s, clEnqueueNDRangeKernel: %s", "Call", OpenCLErrToString(err).c_str());
        return false;
    }
    // clFlush hands the queued command to the device; without it, a launch nobody waits for could
    // sit in the queue until a later flush or blocking call.
    err = loader->clFlush(queue);
    if (err != CL_SUCCESS) {
        LLOG_E("%s, clFlush: %s", "Call", OpenCLErrToString(err).c_str());
        if (event != nullptr) {
            loader->clReleaseEvent(event);
        }
        return false;
    }
    // Profiling switches syncEnabled on and Call does not switch it off again, so later launches
    // keep waiting even once profiling is false.
    if (profiling) {
        syncEnabled = true;
    }
    if (!wait) {
        return true;
    }
    err = loader->clWaitForEvents(1, &event);
    if (err != CL_SUCCESS) {
        LLOG_E("%s, clWaitForEvents: %s", "Call", OpenCLErrToString(err).c_str());
        loader->clReleaseEvent(event);
        return false;
    }
    // The timestamps are complete only once the command has finished, hence after the wait and
    // before the event is released.
    if (profiling) {
        Profiling(kernelName, workGroup, global, local, event);
    }
    loader->clReleaseEvent(event);
    return true;
}

// Reads four timestamps of a completed event, in nanoseconds, and logs their differences in
// microseconds: a run of 2,500,000 ns is stored in kernelDurationUs as 2500. OpenCL supplies them
// only for a queue created with profiling enabled.
void OpenCL::Profiling(const std::string& kernelName, const WorkGroup& workGroup, const size_t* globalSizes,
                       const size_t* localSizes, cl_event event)
{
    cl_ulong start = 0;
    cl_ulong end = 0;
    cl_ulong queued = 0;
    cl_ulong submit = 0;
    loader->clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof(cl_ulong), &start, nullptr);
    loader->clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof(cl_ulong), &end, nullptr);
    loader->clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_QUEUED, sizeof(cl_ulong), &queued, nullptr);
    loader->clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_SUBMIT, sizeof(cl_ulong), &submit, nullptr);
    kernelDurationUs = (end - start) / 1000;
    /* A launch without local sizes shows "-" for each of them. */
    std::string gws = SizesText("GWS[", globalSizes, workGroup.workDim);
    std::string lws = SizesText("LWS[", localSizes, workGroup.workDim);
    LLOG_D("kernel %-48s %-16s %-16s: %6lu us submit:%6lu us submit to kernelStart:%6lu", kernelName.c_str(),
           gws.c_str(), lws.c_str(), static_cast<unsigned long>(kernelDurationUs),
           static_cast<unsigned long>((submit - queued) / 1000), static_cast<unsigned long>((start - submit) / 1000));
}

/* ---- local work sizes ---- */

std::vector<size_t> OpenCL::GetFactors(size_t value, size_t upperBound)
{
    // Walks i only up to the square root and takes i and value / i as a pair. For value 12 and
    // upperBound 4 it finds 1 (12 is too big), 2 (6 is too big), then 3 with 4, and returns 4, 3,
    // 2, 1. A zero value or bound gives an empty list.
    std::vector<size_t> factors;
    for (size_t i = 1; i <= upperBound && i * i <= value; ++i) {
        if (value % i == 0) {
            factors.push_back(i);
            size_t other = value / i;
            if (other != i && other <= upperBound) {
                factors.push_back(other);
            }
        }
    }
    std::sort(factors.begin(), factors.end(), [](size_t a, size_t b) { return a > b; });
    return factors;
}

// Returns the device limit of one dimension, or 0 if none is known for it. With 0, GetFactors
// finds nothing and CheckLocalWorkSizes refuses a non-zero local size.
size_t OpenCL::GetMaxWorkItemSizes(size_t index) const
{
    if (index >= maxWorkItemDims || !maxWorkItemSizes) {
        return 0;
    }
    return maxWorkItemSizes[index];
}

std::vector<std::vector<size_t>> OpenCL::GetAllFactors(const size_t* globalWorkSizes, size_t workDim)
{
    std::vector<std::vector<size_t>> all;
    for (size_t i = 0; i < workDim; ++i) {
        std::vector<size_t> factors = GetFactors(globalWorkSizes[i], GetMaxWorkItemSizes(i));
        // Each dimension needs at least one entry, since callers read front() or combine the
        // lists. The list is empty when the limit or the global size is 0, and 1 then stands in.
        if (factors.empty()) {
            factors.push_back(1);
        }
        all.push_back(std::move(factors));
    }
    return all;
}

// Gives one dimension the largest factor its device limit allows and the others 1. With global
// sizes 64 and 32, fixedDim 0 and a limit of 48 per dimension, the result is 32, 1.
bool OpenCL::GetLocalWorkSizes(const size_t* globalWorkSizes, size_t* localWorkSizes, size_t workDim,
                               size_t fixedDim)
{
    if (!WorkSizeArgumentsValid(__FUNCTION__, globalWorkSizes, localWorkSizes, workDim)) {
        return false;
    }
    std::vector<std::vector<size_t>> factors = GetAllFactors(globalWorkSizes, workDim);
    size_t d = std::min(fixedDim, workDim - 1);
    size_t chosen = factors[d].front();
    // If dimension 0 can only take 1, as with a global size of 1 or a prime above the limit,
    // dimension 1 is used instead. Other preferred dimensions have no such fallback.
    if (d == 0 && chosen == 1 && workDim > 1) {
        d = 1;
        chosen = factors[1].front();
    }
    for (size_t i = 0; i < workDim; ++i) {
        localWorkSizes[i] = 1;
    }
    localWorkSizes[d] = chosen;
    return true;
}

bool OpenCL::CheckLocalWorkSizes(const size_t* globalWorkSizes, const size_t* localWorkSizes, size_t workDim)
{
    if (!WorkSizeArgumentsValid(__FUNCTION__, globalWorkSizes, localWorkSizes, workDim)) {
        return false;
    }
    size_t product = 1;
    for (size_t i = 0; i < workDim; ++i) {
        size_t local = localWorkSizes[i];
        size_t global = globalWorkSizes[i];
        if (local > global) {
            LLOG_E("%s: localWorkSizes[%zu]: %zu > globalWorkSizes[%zu]: %zu", __FUNCTION__, i, local, i, global);
            return false;
        }
        size_t limit = GetMaxWorkItemSizes(i);
        if (local > limit) {
            LLOG_E("%s: localWorkSizes[%zu]: %zu > maxWorkItemSizes[%zu]: %zu", __FUNCTION__, i, local, i, limit);
            return false;
        }
        // The zero case is split off to avoid a modulo by 0; a local size of 0 passes only when
        // the global size is 0 too.
        bool divides = (local == 0) ? (global == 0) : (global % local == 0);
        if (!divides) {
            LLOG_E("%s: localWorkSizes[%zu]: %zu cannot be divided by globalWorkSizes[%zu]: %zu", __FUNCTION__, i,
                   local, i, global);
            return false;
        }
        // The product is the number of work items in a group: local sizes 8, 8 and 4 make 256,
        // which a group limit of 128 refuses even if each dimension fits.
        product *= local;
    }
    if (product > maxWorkGroupSize) {
        LLOG_E("%s: workGroupSize: %zu > maxWorkGroupSize: %zu", __FUNCTION__, product,
               static_cast<size_t>(maxWorkGroupSize));
        return false;
    }
    return true;
}

// Lists the combinations of per-dimension factors whose product fits maxWorkGroupSize, flattened
// so that workDim consecutive values form one candidate. Global sizes 4 and 2 with a group limit
// of 4, and dimension limits no smaller than the sizes, give 4,1, 2,2, 2,1, 1,2, 1,1; the pair 4,2
// is dropped because it makes 8.
std::vector<size_t> OpenCL::GetAvailableLocalWorkSizes(const size_t* globalWorkSizes, size_t workDim)
{
    std::vector<size_t> result;
    if (globalWorkSizes == nullptr) {
        LLOG_E("%s: globalWorkSizes is null", __FUNCTION__);
        return result;
    }
    if (workDim == 0) {
        LLOG_E("%s: workDim is 0", __FUNCTION__);
        return result;
    }
    if (workDim > 3) {
        return result;
    }
    std::vector<std::vector<size_t>> f = GetAllFactors(globalWorkSizes, workDim);
    const size_t limit = maxWorkGroupSize;
    if (workDim == 1) {
        for (size_t f0 : f[0]) {
            if (f0 <= limit) {
                result.push_back(f0);
            }
        }
    } else if (workDim == 2) {
        for (size_t f0 : f[0]) {
            for (size_t f1 : f[1]) {
                if (f0 * f1 <= limit) {
                    result.push_back(f0);
                    result.push_back(f1);
                }
            }
        }
    } else {
        for (size_t f0 : f[0]) {
            for (size_t f1 : f[1]) {
                for (size_t f2 : f[2]) {
                    if (f0 * f1 * f2 <= limit) {
                        result.push_back(f0);
                        result.push_back(f1);
                        result.push_back(f2);
                    }
                }
            }
        }
    }
    return result;
}

// Stores a tuning entry for GetLocalWorkSizeFromMap. emplace keeps an existing entry, so the first
// one for a kernel wins and a repeat returns false. Values are checked on lookup, not here, and
// their count must then equal workDim.
bool OpenCL::InsertOpenCLProfiling2DInfo(const std::string& kernelName, const std::vector<int>& sizes)
{
    std::vector<size_t> values;
    for (int v : sizes) {
        values.push_back(static_cast<size_t>(static_cast<uint64_t>(static_cast<int64_t>(v))));
    }
    return optimisedLws.emplace(kernelName, std::move(values)).second;
}

/* ---- cache maintenance ---- */

bool OpenCL::Flush(const void* address)
{
    // A null address has nothing to flush and counts as success, even without an allocator.
    if (address == nullptr) {
        return true;
    }
    if (!allocator) {
        LLOG_E("%s: allocator is null", __FUNCTION__);
        return false;
    }
    if (!allocator->Flush(address)) {
        LLOG_E("%s: allocator failed to flush", __FUNCTION__);
        return false;
    }
    return true;
}

bool OpenCL::Flush(zva_ibuf& ibuf)
{
    if (!allocator) {
        LLOG_E("%s: allocator is null", __FUNCTION__);
        return false;
    }
    // The buffer is flushed through its own flush member, which is handed the object; only the
    // lowest bit of the result tells success.
    if ((ibuf.flush(&ibuf) & 1) != 0) {
        return true;
    }
    LLOG_E("%s: allocator failed to flush", __FUNCTION__);
    return false;
}

bool OpenCL::Invalidate(const void* address)
{
    if (address == nullptr) {
        return true;
    }
    if (!allocator) {
        LLOG_E("%s: allocator is null", __FUNCTION__);
        return false;
    }
    if (!allocator->Invalidate(address)) {
        LLOG_E("%s: allocator failed to invalidate", __FUNCTION__);
        return false;
    }
    return true;
}

bool OpenCL::Invalidate(zva_ibuf& ibuf)
{
    if (!allocator) {
        LLOG_E("%s: allocator is null", __FUNCTION__);
        return false;
    }
    if ((ibuf.invalidate(&ibuf) & 1) != 0) {
        return true;
    }
    LLOG_E("%s: allocator failed to invalidate", __FUNCTION__);
    return false;
}

bool OpenCL::Flush(ZVMat& mat)
{
    if (!allocator) {
        LLOG_E("%s: allocator is null", __FUNCTION__);
        return false;
    }
    return mat.FlushCache();
}

bool OpenCL::Invalidate(ZVMat& mat)
{
    if (!allocator) {
        LLOG_E("%s: allocator is null", __FUNCTION__);
        return false;
    }
    return mat.InvalidateCache();
}

// Flushes the mats in order and stops at the first failure, leaving the rest unflushed. count must
// be at least 1, as the last mat is handled outside the loop and its result returned directly.
bool OpenCL::FlushEach(ZVMat* const* mats, size_t count)
{
    for (size_t i = 0; i + 1 < count; ++i) {
        if (!Flush(*mats[i])) {
            QX_LOGE("FlushCache ptr:%p failed!", mats[i]->rawData);
            return false;
        }
    }
    return Flush(*mats[count - 1]);
}

// Needs a count of at least 1 as well. After false, the mats behind the failing one have not been
// invalidated, so the CPU may still see old data in them.
bool OpenCL::InvalidateEach(ZVMat* const* mats, size_t count)
{
    for (size_t i = 0; i + 1 < count; ++i) {
        if (!Invalidate(*mats[i])) {
            QX_LOGE("InvalidateCache ptr:%p failed!", mats[i]->rawData);
            return false;
        }
    }
    return Invalidate(*mats[count - 1]);
}

/* ---- completion ---- */

bool OpenCL::Finish()
{
    // A missing loader or entry point is reported as CL_INVALID_COMMAND_QUEUE instead of being
    // called through null, so Finish may run before the library is loaded.
    cl_int err = (loader && loader->clFinish != nullptr) ? loader->clFinish(queue) : CL_INVALID_COMMAND_QUEUE;
    if (err != CL_SUCCESS) {
        LLOG_E("%s, clFinish: %s", "Finish", OpenCLErrToString(err).c_str());
        return false;
    }
    // Cleared only once the queue is drained, since launched kernels may still be using memory
    // objects that Call got from the allocator.
    if (allocator) {
        allocator->Clear();
    }
    return true;
}

// Waits first and invalidates second: the other way round, the CPU could cache old data again
// before the kernel has written its results. A null address returns true at once, without draining
// the queue.
bool OpenCL::FinishAndInvalidate(const void* address)
{
    if (address == nullptr) {
        return true;
    }
    if (!Finish()) {
        LLOG_E("%s: failed to finish", "FinishAndInvalidate");
        return false;
    }
    return Invalidate(address);
}

bool OpenCL::FinishAndInvalidate(zva_ibuf& ibuf)
{
    if (!Finish()) {
        LLOG_E("%s: failed to finish", "FinishAndInvalidate");
        return false;
    }
    return Invalidate(ibuf);
}

bool OpenCL::FinishAndInvalidate(ZVMat& mat)
{
    if (!Finish()) {
        LLOG_E("%s: failed to finish", "FinishAndInvalidate");
        return false;
    }
    return Invalidate(mat);
}

// Drains the queue, then copies size bytes from the start of mem into hostPtr. The read is
// blocking, so on success hostPtr is filled on return.
bool OpenCL::FinishAndReadBuffer(void* hostPtr, size_t size, cl_mem mem)
{
    cl_int err = (loader && loader->clFinish != nullptr) ? loader->clFinish(queue) : CL_INVALID_COMMAND_QUEUE;
    if (err != CL_SUCCESS) {
        LLOG_E("%s, clFinish: %s", "FinishAndReadBuffer", OpenCLErrToString(err).c_str());
        return false;
    }
    err = loader->clEnqueueReadBuffer(queue, mem, CL_TRUE, 0, size, hostPtr, 0, nullptr, nullptr);
    bool ok = (err == CL_SUCCESS);
    if (!ok) {
        LLOG_E("Read from gpu for %p fail. errinfo:%s", hostPtr, OpenCLErrToString(err).c_str());
        QX_LOGE("Read buffer(%p) fail.", hostPtr);
    }
    // Also reached after a failed read: the queue was drained before it, so clearing does not
    // depend on ok.
    if (allocator) {
        allocator->Clear();
    }
    return ok;
}

// Passes the request to the driver and turns the status into a bool. With blocking false, hostPtr
// must stay valid until the read completes, and an event handed out is the caller's to release.
// The loader must be loaded, as it is not tested here.
bool OpenCL::clEnqueueReadBuffer(cl_bool blocking, size_t offset, size_t size, void* hostPtr, cl_mem mem,
                                 cl_uint waitCount, const cl_event* waitList, cl_event* event)
{
    cl_int err = loader->clEnqueueReadBuffer(queue, mem, blocking, offset, size, hostPtr, waitCount, waitList, event);
    if (err != CL_SUCCESS) {
        LLOG_E("Read from gpu for %p fail. errinfo:%s", hostPtr, OpenCLErrToString(err).c_str());
        return false;
    }
    return true;
}

/* ---- memory objects ---- */

cl_mem OpenCL::GetMemObj(const void* address, int32_t size, cl_mem_flags flags, bool ion)
{
    // Without an allocator the result is null and nothing is logged, so the caller has to test it.
    if (!allocator) {
        return nullptr;
    }
    return allocator->GetMemObjInterface(context, address, size, flags, ion);
}

cl_mem OpenCL::GetMemObj(zva_ibuf* ibuf, int32_t size, cl_mem_flags flags)
{
    if (!allocator) {
        return nullptr;
    }
    return allocator->GetMemObjInterface(context, ibuf, size, flags);
}

bool OpenCL::ReleaseMemObj(cl_mem mem)
{
    if (!allocator) {
        return false;
    }
    return allocator->ReleaseMemObj(mem);
}
}  // namespace QRX
