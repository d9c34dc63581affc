#ifndef QUILEX_TESTS_SUPPORT_API_SHOT_H
#define QUILEX_TESTS_SUPPORT_API_SHOT_H
/* The host side of the API, as a camera service drives it: the engine
 * brought up on the sysroot's configuration and program, one still capture
 * (image, output, skin mask, statistics, ISP gamma) and one NV12 frame, all
 * image memory from the camera-host allocator. Used by the API fuzz target
 * and the long-run program. Link with `camerahost`. */
#include <cstdint>
#include <cstring>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/engine/host_records.h"
#include "quilex/engine/tone_param.h"
#include "quilex/engine/vignetting_param.h"
#include "quilex/quilex_api.h"

namespace quilex {
namespace test {

/* QX_Init with the configuration and the program of the sysroot (both
 * directories are device paths, mapped by the library). */
inline int ApiInit(ToneEngineContext** handle)
{
    static const char kConfig[] = "/chip_prod/etc/camera/quilex/";
    static const char kProgram[] = "/chip_prod/etc/camera/libcl/";
    QxInitPara para{};
    std::memcpy(para.xmlPath, kConfig, sizeof(kConfig));
    std::memcpy(para.clProgramDir, kProgram, sizeof(kProgram));
    para.memAllocator = const_cast<zva_algo_mem_allocator_t*>(CameraHostAllocator());
    return QX_Init(handle, &para);
}

/* A camera-host buffer, given back when the owner goes. */
class HostBuffer {
public:
    explicit HostBuffer(size_t bytes)
    {
        zva_mem_attr_t attr{0, 1};
        data_ = CameraHostAllocator()->mem_alloc(static_cast<uint32_t>(bytes), "api_shot", &attr);
        if (data_ != nullptr) {
            std::memset(data_, 0, bytes);
        }
    }
    ~HostBuffer()
    {
        if (data_ != nullptr) {
            CameraHostAllocator()->mem_free(data_, "api_shot", nullptr);
        }
    }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;
    template <typename T>
    T* As() const
    {
        return static_cast<T*>(data_);
    }
    zva_ibuf* Ibuf() const { return data_ != nullptr ? CameraHostAllocator()->get_ibuf(data_) : nullptr; }

private:
    void* data_ = nullptr;
};

/* One still capture of width x height in the given scene: the host fields
 * as a camera service fills them (neutral camera data, a smooth image, an
 * identity ISP gamma curve, a skin mask of two planes marked valid). Call
 * Prepare (common block and shot set-up through the engine), then hand `p`
 * to QX_Tone2Process. */
class ApiShot {
public:
    static constexpr int kMaskSize = 64;

    ApiShot(int width, int height, int scene)
        : image_(sizeof(half) * 3 * width * height),
          output_(sizeof(uint16_t) * 3 * width * height),
          skinMask_(2 * kMaskSize * kMaskSize),
          gammaTable_(1024)
    {
        std::memset(&p, 0, sizeof(p));
        for (int i = 0; i < 3; i++) {
            p.cam2std[4 * i] = 1.0f;
            p.ccm[4 * i] = 1.0f;
        }
        p.awbGain[0] = 2.0f;
        p.awbGain[1] = 1.0f;
        p.awbGain[2] = 12.0f;
        p.gain = 1.0f;
        p.aeLv = 100;
        p.iso = 400;
        p.exposure = 10000;
        p.apertureValue = 1.8f;
        p.lightLevDivisor = 100;
        p.liteLevel = 100;
        p.toneFlag = static_cast<uint8_t>(scene);
        p.ensureFace = 1;
        mask = StTone2MaskInfo{};
        mask.skinMask = skinMask_.As<uint8_t>();
        mask.skinWidth = kMaskSize;
        mask.skinHeight = kMaskSize;
        mask.skinMaskValid = mask.skinMask != nullptr ? 1 : 0;
        for (int y = 0; y < kMaskSize && mask.skinMask != nullptr; y++) {
            for (int x = 0; x < kMaskSize; x++) {
                const int dx = x - kMaskSize / 2;
                const int dy = y - kMaskSize / 2;
                mask.skinMask[y * kMaskSize + x] = dx * dx + dy * dy < 200 ? 255 : 0;
            }
        }
        p.maskInfo = &mask;
        for (int i = 0; i < 1024; i++) {
            gammaTable_[i] = static_cast<int16_t>(i);
        }
        half* image = image_.As<half>();
        for (int y = 0; y < height && image != nullptr; y++) {
            for (int x = 0; x < width; x++) {
                for (int c = 0; c < 3; c++) {
                    image[(y * width + x) * 3 + c] =
                        static_cast<half>(0.1f + 0.5f * x / width + 0.2f * y / height + 0.05f * c);
                }
            }
        }
        width_ = width;
        height_ = height;
    }

    /* The common block and the shot set-up, then the fields the host fills
     * after them. The status of the first call that fails, else 0. */
    int Prepare(ToneEngineContext** handle)
    {
        int status = QX_Tone2GetCommonCfg(handle, &p);
        if (status == QX_SUCCESS) {
            status = QX_Tone2ParamInit(handle, &p);
        }
        FillAfterSetup();
        return status;
    }

    /* The host fields that do not take part in the set-up. */
    void FillAfterSetup()
    {
        p.gammaDef = GammaDef{10, 10, 1024, gammaTable_.data()};
        p.statInfo = &stat;
        p.timeString = timeString_;
        std::memcpy(p.modelSuffix, "nnx", 4);
        p.fullWidth = width_;
        p.fullHeight = height_;
        p.fullStride = width_;
        p.netResultF16 = image_.As<half>();
        p.netResultF16IBuf = image_.Ibuf();
        p.outputRgb = output_.As<uint16_t>();
    }

    /* False when a host buffer could not be had. */
    bool Ok() const
    {
        return image_.As<void>() != nullptr && output_.As<void>() != nullptr && skinMask_.As<void>() != nullptr;
    }

    StTone2Param p{};
    StTone2MaskInfo mask{};
    StTone2StatInfo stat{};

private:
    HostBuffer image_;
    HostBuffer output_;
    HostBuffer skinMask_;
    std::vector<int16_t> gammaTable_;
    char timeString_[32] = "20260101_000000";
    int width_ = 0;
    int height_ = 0;
};

/* One NV12 frame of width x height (stride = width) of the given scene. */
class ApiFrame {
public:
    ApiFrame(int width, int height, int scene) : frame_(static_cast<size_t>(width) * height * 3 / 2)
    {
        std::memset(&v, 0, sizeof(v));
        v.scene = static_cast<uint8_t>(scene);
        v.frame = frame_.As<uint8_t>();
        v.frameIbuf = frame_.Ibuf();
        v.width = width;
        v.height = height;
        v.stride = width;
        for (int i = 0; i < width * height * 3 / 2 && v.frame != nullptr; i++) {
            v.frame[i] = static_cast<uint8_t>(i < width * height ? 64 + (i % width) * 128 / width : 128);
        }
    }
    bool Ok() const { return v.frame != nullptr; }

    StVignettingParam v{};

private:
    HostBuffer frame_;
};

}  // namespace test
}  // namespace quilex
#endif
