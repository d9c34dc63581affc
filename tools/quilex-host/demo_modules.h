#ifndef QUILEX_HOST_DEMO_MODULES_H
#define QUILEX_HOST_DEMO_MODULES_H
/* The host program's own soft-colour and HDR-display modules: small
 * demonstrations of the callback records the library calls, each with a
 * simple effect that shows in the pictures.
 *
 * Soft colour (SoftColorInfo):
 * - CCM callback, in place of the library's GPU colour correction of the
 *   network-1 input: the plain 3 x 3 (or HD 3 x 6) colour matrix of the shot
 *   and, when asked, the blend with the desaturation matrix, as the library's
 *   own operators compute them; the marks plane is 1 where over-exposure
 *   protection is open and the brightest channel times the gain exceeds the
 *   protection threshold. It also compares the host image it is handed with
 *   the image the host put into the shot, so it sees what the colour clip
 *   (which runs just before it) changed.
 * - DRC callback, in place of the library's network-1 finish: every pixel of
 *   the network-1 input RGB times its gain gray / Y (Y its luma with the
 *   shot's luma weights; the gain kept between minGain and maxGain), and then
 *   the module's own effect, softer colours: the chroma of every pixel scaled
 *   by `kSoftColour` (0.75) about its luma. Written as 14-bit RGB, rows of
 *   `width` pixels.
 * HDR display (HdrDisInfo): a display-headroom layer in the host's HDR
 *   buffer, one half value a pixel: 1 up to a luma of 0.6 of the network-1
 *   plane, rising smoothly to `kHdrPeak` (4) at luma 1, i.e. how much brighter
 *   an HDR display could show the highlights. */
#include <cstdint>
#include <vector>

#include "quilex/engine/host_modules.h"
#include "quilex/half.h"

class DemoSoftColour {
public:
    static constexpr float kSoftColour = 0.75f;

    DemoSoftColour();
    DemoSoftColour(const DemoSoftColour&) = delete;
    DemoSoftColour& operator=(const DemoSoftColour&) = delete;

    SoftColorInfo* Info() { return &info_; }
    /* Enables the module for the next shot, whose host image is `original`
     * (3 x width x height halves, rows `stride` pixels apart). */
    void Arm(const half* original, int stride);

    int CcmCalls() const { return ccmCalls_; }
    int DrcCalls() const { return drcCalls_; }
    /* Pixels of the host image that differed from the original when the CCM
     * callback saw them. */
    int64_t ChangedBeforeCcm() const { return changedBeforeCcm_; }
    /* Pixels the CCM callback marked for over-exposure protection. */
    int64_t Marked() const { return marked_; }

private:
    static int Ccm(SoftColorCcmInput* input, void* imagePair, SoftColorContext* context);
    static int Drc(SoftColorDrcInput* input, void** output, SoftColorContext* context);
    static DemoSoftColour* Of(SoftColorContext* context);

    SoftColorInfo info_{};
    SoftColorResult result_{};
    const half* original_ = nullptr;
    int originalStride_ = 0;
    int ccmCalls_ = 0;
    int drcCalls_ = 0;
    int64_t changedBeforeCcm_ = 0;
    int64_t marked_ = 0;
};

class DemoHdrDisplay {
public:
    static constexpr float kHdrPeak = 4.0f;

    DemoHdrDisplay();
    DemoHdrDisplay(const DemoHdrDisplay&) = delete;
    DemoHdrDisplay& operator=(const DemoHdrDisplay&) = delete;

    /* Clears the call count and the layer's record for the next shot. */
    void Arm();
    HdrDisInfo* Info() { return &info_; }
    HdrDisplayHandler* Handler() { return &handler_; }
    HdrDisplayMeta* Meta() { return &meta_; }
    int Calls() const { return calls_; }
    /* The parameter block as the library filled it for the last call. */
    const HdrDisplayHandler& Seen() const { return seen_; }

private:
    static int Process(HdrDisplayHandler* handler, HdrDisplayMeta* meta);

    HdrDisInfo info_{};
    HdrDisplayHandler handler_{};
    HdrDisplayHandler seen_{};
    HdrDisplayMeta meta_{};
    int calls_ = 0;
};

#endif
