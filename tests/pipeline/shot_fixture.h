#ifndef QUILEX_TESTS_PIPELINE_SHOT_FIXTURE_H
#define QUILEX_TESTS_PIPELINE_SHOT_FIXTURE_H
/* Whole shots through QX_Tone2Process as a camera service makes them: the
 * engine brought up on a configuration directory, a record filled the way the
 * host program fills it, 8-bit photographs as the half input and the 14-bit
 * output read back. */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quilex/half.h"
#include "quilex/ops/gamma.h"
#include "quilex/quilex_api.h"
#include "support/allocator_fixture.h"

namespace shottest {

/* The sample configuration as installed in the sysroot. */
constexpr const char* kSampleConfigDir = "/chip_prod/etc/camera/quilex/";
/* What the output holds where nothing was written: above any 14-bit value. */
constexpr uint16_t kUnwritten = 0xBEEF;

/* An 8-bit RGB photograph. */
struct Photo {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

/* A PNG of samples/images. */
Photo ReadPhoto(const std::string& name);

/* A colourful synthetic picture: hue around the centre, brightness rising to
 * the right, one saturated corner. */
Photo SyntheticPhoto(int w, int h);

/* Channel means (0..1) and saturation (mean of |R - G| + |G - B|) of 8-bit
 * pixels. */
struct Stats {
    double mean[3] = {0, 0, 0};
    double saturation = 0;
};
Stats StatsOf(const std::vector<uint8_t>& rgb);

/* The 8-bit preview of a value 0..1 written as 14 bits: rounded to 14 bits,
 * the upper eight kept (the host program's preview). */
uint8_t Preview(double v);

/* The identity as ISP gamma: 1024 10-bit values. */
std::vector<int32_t> IdentityGamma();

/* Writes 8-bit RGB pixels as a PNG (for looking at a shot). */
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

class ShotTest : public quilex::test::AllocatorTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Device path of the configuration directory QX_Init reads. */
    virtual std::string ConfigDir() const { return kSampleConfigDir; }
    /* Host fields a test adds before the set-up calls (faces, masks). */
    virtual void AddHostFields(StTone2Param& /* param */) {}

    /* The host's ISP gamma: `table` of 1024 10-bit values. */
    void SetIspGamma(const std::vector<int32_t>& table);

    /* The shot of scene `scene` as the host program describes it, over the
     * w x h block of `photo` at (x0, y0), output rows `stride` pixels apart. */
    void PrepareShot(int scene, const Photo& photo, int x0, int y0, int w, int h, int stride);

    /* The 14-bit output, w x h x 3 values in rows of w pixels; every value
     * inside the image written, the padding of the rows left alone. */
    std::vector<uint16_t> Output();
    /* Its 8-bit preview. */
    std::vector<uint8_t> OutputPreview();

    void* HostAlloc(size_t bytes);

    ToneEngineContext* handle_ = nullptr;
    StTone2Param p_{};
    StTone2MaskInfo mask_{};
    StTone2StatInfo stat_{};
    GammaDef gamma_{};
    half* image_ = nullptr;
    std::vector<uint8_t> input8_;
    std::vector<float> input_; /* the half image as floats */
    char timeString_[16] = "shot_pixels";

private:
    void FreeHostBuffers();
    std::vector<void*> hostBuffers_;
};

/* Mean absolute difference per channel of 8-bit pixels at most 1, and the
 * saturation within 1%. */
void ExpectClose(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const std::string& what);

}  // namespace shottest
#endif
