/* Fuzz target of the AE-consistency file: the input is the file. The record
 * read from it is checked against a current shot under a lock that accepts
 * every difference, and written back; the rewritten file must read back
 * with the same integers. */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"
#include "quilex/pipeline/ae_consistency.h"

namespace {

qx_fuzz::MemFile& Input()
{
    static qx_fuzz::MemFile file("ae_consistency");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qx_fuzz::LinkDevicePath(g_aeConsistencyFile, Input().Path());
    qx_fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input().Write(data, size);
    ShotConsist previous{};
    ReadAEConsistencyParams(previous);

    ShotConsist current = previous;
    current.consistent = 0;
    if (previous.timestampUs < INT64_MAX - 1000) {
        current.timestampUs = previous.timestampUs + 1000;
    }
    current.reAeRatio = 1.5f;
    LockReAEParam lock{};
    lock.enAble = 1;
    lock.thTime = lock.thIso = lock.thExpo = lock.thLum = lock.thApertureValue = lock.thAeLv = INFINITY;
    LockReAEStatInfo stat{};
    CheckAEConsistency(current, previous, lock, stat);

    /* What is written reads back as itself. The integers are compared; a
     * float that prints as "nan" or "inf" is no number to the reader and
     * ends the line, so records holding one are not compared. */
    WriteAEConsistencyParams(current);
    if (!std::isfinite(current.apertureValue) || !std::isfinite(current.reachableLuma) ||
        !std::isfinite(current.sceneLuma) || !std::isfinite(current.reAeRatio)) {
        return 0;
    }
    ShotConsist again{};
    ReadAEConsistencyParams(again);
    const bool same = again.timestampUs == current.timestampUs && again.consistent == current.consistent &&
                      again.cameraId == current.cameraId && again.iso == current.iso &&
                      again.exposure == current.exposure && again.aeLv == current.aeLv &&
                      again.ensureFace == current.ensureFace;
    if (!same) {
        std::fprintf(stderr, "ae_consistency_fuzz: the rewritten record does not read back\n");
        std::abort();
    }
    return 0;
}
