/* The exported engine functions. */
#include "quilex/quilex_api.h"

#include <cstring>
#include <new>
#include <string>
#include <sys/time.h>

#include "quilex/bounded/securec.h"
#include "quilex/device_path.h"
#include "quilex/engine/engine_context.h"
#include "quilex/engine/tone_setup.h"
#include "quilex/engine/tone_xml.h"
#include "quilex/pipeline/quilex2.h"
#include "quilex/pipeline/vignetting.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/runtime/session.h"
#include "quilex/runtime/test.h"

namespace {

// Entry points through which a caller creates an engine, fills shot records from its
// configuration, runs the processing and shuts down. QX_Init parses the XML configuration into a
// new ToneEngineContext, then starts OpenCL and the session. For a tone shot, QX_Tone2ParamInit
// must fill the record before QX_Tone2Process runs on it, while QX_VignettingProcess copies its
// configuration and runs in one call. QX_Uninit deletes the context and shuts down OpenCL and the
// session.
constexpr const char* kProgramFile = "quilex.bin";
constexpr const char* kTuningFile = "/chip_prod/etc/camera/libcl/quilex_opencl_optimized.conf";
constexpr const char* kSessionName = "Morva2.0";
constexpr int kLevelDebug = 30; /* debug, info, warning, error */
constexpr int kLevelError = 16;

/* Debug logging is allowed unless the device is a user build (user type 1
 * or 6) whose log switch is off. */
bool DebugLogAllowed()
{
    // The static is evaluated on the first call only, so a property changed later has no effect
    // until the process restarts.
    static const bool allowed = [] {
        const int userType = QRX::GetIntProperty("ro.logsystem.usertype");
        if (userType == 1 || userType == 6) {
            return QRX::GetIntProperty("vendor.debug.morva.openlog") == 1;
        }
        return true;
    }();
    return allowed;
}

}  // namespace

// Ownership of the new context passes to the caller only after the last step has succeeded. A
// failed call deletes whatever context it made and leaves *handle as it was. A successful call
// overwrites *handle without deleting what it pointed to, so an earlier engine has to go through
// QX_Uninit first.
extern "C" int QX_Init(ToneEngineContext** handle, const QxInitPara* initPara)
{
    QX_LOGD("start call QX_Init");
    // The level is chosen before the parameter checks, so their error messages already follow it.
    QRX::Logger::SetLevel(DebugLogAllowed() ? kLevelDebug : kLevelError);
    if (handle == nullptr || initPara == nullptr) {
        QX_LOGE("[QUILEX] QX_Init: param invalid: handle[%p], initPara[%p]", static_cast<void*>(handle),
                static_cast<const void*>(initPara));
        return QX_ERR_PARAM;
    }
    if (initPara->memAllocator == nullptr) {
        QX_LOGE("[QUILEX] QX_Init: param invalid: memAllocator[%p]", static_cast<void*>(initPara->memAllocator));
        return QX_ERR_PARAM;
    }
    SetMemAllocator(initPara->memAllocator);

    /* Value-initialised: every byte of the handle starts at zero. */
    ToneEngineContext* ctx = new (std::nothrow) ToneEngineContext();
    // The nothrow form of new reports exhaustion as null, which lets this function answer with an
    // error code instead of throwing through the C interface.
    if (ctx == nullptr) {
        QX_LOGE("Malloc fail.");
        return QX_ERR_ALLOC;
    }
    // Copies a fixed count, one byte less than the field, whatever the length of the string. The
    // last byte keeps its zero from the initialisation, so xmlPath stays terminated even when the
    // source fills all the copied bytes.
    if (memcpy_s(ctx->xmlPath, sizeof(ctx->xmlPath) - 1, initPara->xmlPath, sizeof(ctx->xmlPath) - 1) != 0) {
        QX_LOGE("memcpy_s is failed.");
        delete ctx;
        return QX_ERR_SECUREC;
    }
    QX_LOGD("[QUILEX] xml_file_name = %s \n", ctx->xmlPath);

    int ret = QuilexGetXmlConfig(ctx->xmlPath, &ctx->toneCfg);
    // Only negative results are failures here, and the loader's own code is passed on to the
    // caller.
    if (ret < 0) {
        QX_LOGE("[QUILEX] QuilexGetXmlConfig Error: xml is error!\n");
        delete ctx;
        return ret;
    }

    /* The program directory is read up to its terminator, never beyond its
     * 256 bytes. Like the configuration directory it is a device path. */
    const std::string programPath = QRX::DevicePath(
        std::string(initPara->clProgramDir, strnlen(initPara->clProgramDir, sizeof(initPara->clProgramDir))) +
        kProgramFile);
    const std::string tuningPath = kTuningFile;
    struct timeval start {};
    (void)gettimeofday(&start, nullptr);
    // kProgramFile is appended to the program directory with no separator, so clProgramDir must
    // end in a slash: "/a/" gives "/a/quilex.bin", but "/a" gives "/aquilex.bin".
    if (!InitOpencl(initPara->memAllocator, programPath, tuningPath)) {
        QX_LOGE("InitOpencl is failed.");
        delete ctx;
        return QX_ERR_GPU;
    }
    struct timeval end {};
    (void)gettimeofday(&end, nullptr);
    // The microsecond difference may be negative and is balanced by the seconds: from 10 s 900000
    // us to 12 s 100000 us is 2000000 - 800000 = 1200000 us, logged as 1200 ms.
    const long long us = (static_cast<long long>(end.tv_sec) - start.tv_sec) * 1000000LL +
                         (static_cast<long long>(end.tv_usec) - start.tv_usec);
    QX_LOGD("[MORVA_TIME]===%-35s=== cost: %lf ms\n", "__InitOpencl",
            static_cast<double>(static_cast<float>(us) / 1000.0f));

    if (!InitSession(kSessionName)) {
        QX_LOGE("Init VQF is failed.");
        delete ctx;
        return QX_ERR_UNSUPPORTED;
    }
    *handle = ctx;
    return QX_SUCCESS;
}

extern "C" int QX_Tone2GetCommonCfg(ToneEngineContext** handle, StTone2Param* param)
{
    QX_LOGV("start call QX_Tone2GetCommonCfg");
    if (handle == nullptr || param == nullptr) {
        QX_LOGE("[QUILEX] QX_Tone2GetCommonCfg: param invalid: handle[%p], param[%p]", static_cast<void*>(handle),
                static_cast<void*>(param));
        return QX_ERR_PARAM;
    }
    // Checked apart from the test above because *handle may be read only once handle itself is
    // known to be non-null.
    if (*handle == nullptr) {
        QX_LOGE("[QUILEX] QX_Tone2GetCommonCfg: handle is null");
        return QX_ERR_PARAM;
    }
    return Tone2CopyCommonCfg(&(*handle)->toneCfg, param);
}

extern "C" int QX_Tone2ParamInit(ToneEngineContext** handle, StTone2Param* param)
{
    QX_LOGV("start call QX_Tone2ParamInit");
    if (handle == nullptr || param == nullptr || *handle == nullptr) {
        QX_LOGE("[QUILEX] QX_Tone2ParamInit: param invalid: handle[%p], param[%p], *handle[%p]",
                static_cast<void*>(handle), static_cast<void*>(param),
                handle != nullptr ? static_cast<void*>(*handle) : nullptr);
        return QX_ERR_PARAM;
    }
    return Tone2ParamSetup(&(*handle)->toneCfg, param);
}

extern "C" int QX_Tone2Process(ToneEngineContext** handle, StTone2Param* param)
{
    QX_LOGV("start call QX_Tone2Process");
    if (handle == nullptr || param == nullptr) {
        QX_LOGE("[QUILEX] QX_Tone2Process: param invalid: handle[%p], param[%p]", static_cast<void*>(handle),
                static_cast<void*>(param));
        return QX_ERR_PARAM;
    }
    /* The shot needs nothing of the engine beyond what QX_Tone2ParamInit
     * copied into the record: the handle itself is not read. */
    const int ret = RunQuilex2(*param);
    // Any value other than QX_SUCCESS counts as an error, positive ones included, unlike the
    // negative-only test in QX_Init.
    if (ret != QX_SUCCESS) {
        QX_LOGE("[QUILEX] call RunQuilex2 error, ret = %d \n", ret);
        return ret;
    }
    return QX_SUCCESS;
}

// Needs a live context, unlike QX_Tone2Process, because the configuration is copied out of it on
// each call.
extern "C" int QX_VignettingProcess(ToneEngineContext** handle, StVignettingParam* param)
{
    QX_LOGD("start call QX_VignettingProcess");
    if (handle == nullptr || param == nullptr) {
        QX_LOGE("[QUILEX] QX_VignettingProcess: param invalid: handle[%p], param[%p]", static_cast<void*>(handle),
                static_cast<void*>(param));
        return QX_ERR_PARAM;
    }
    if (*handle == nullptr) {
        QX_LOGE("[QUILEX] QX_VignettingProcess: handle is null");
        return QX_ERR_PARAM;
    }
    // Has to precede RunVignetting, which receives nothing but the record; a failed copy ends the
    // call before any processing.
    int ret = Tone2CopyVignettingCfg(&(*handle)->toneCfg, param);
    if (ret != QX_SUCCESS) {
        return ret;
    }
    ret = RunVignetting(param);
    if (ret != QX_SUCCESS) {
        QX_LOGE("[QUILEX] call RunVignetting error, ret = %d \n", ret);
        return ret;
    }
    return QX_SUCCESS;
}

// Accepts a null handle or an already cleared one. Resetting *handle to null keeps a second call
// from deleting the context twice.
extern "C" int QX_Uninit(ToneEngineContext** handle)
{
    QX_LOGD("start call QX_Uninit");
    if (handle != nullptr && *handle != nullptr) {
        delete *handle;
        *handle = nullptr;
    }
    // Runs even when there was no context to delete, since neither shutdown call takes the handle.
    // The session's result is discarded, so the caller gets QX_SUCCESS regardless.
    DestroyOpencl();
    (void)UnInitSession();
    return QX_SUCCESS;
}
