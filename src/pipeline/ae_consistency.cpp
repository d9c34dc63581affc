/*
 * Carries one shot's exposure record to the next through a small text file, so that a shot taken
 * under nearly the same conditions can reuse the earlier ratio. The reader fills a record, the
 * check compares it with the current shot's and on a match copies the earlier ratio across, and
 * the writer then replaces the file with the current record. Reader and writer share one format
 * string, so field order and types must change together in both. The functions take no lock
 * themselves; the caller has to keep read, check and write together.
 */
#include "quilex/pipeline/ae_consistency.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "quilex/bounded/securec.h"
#include "quilex/device_path.h"
#include "quilex/runtime/logger.h"

const std::string g_aeConsistencyFile = "/data/vendor/camera/ae_consistency.txt";

namespace {

// Used for scanning and printing alike: %f takes a float pointer when scanning but a double when
// printing, hence the casts to double in the writer.
const char* const kRecordFormat = "%d %lld %d %d %d %d %f %d %d %d %f %f %f %d";

/* |a - b| of two 32-bit values, exact for every pair. */
int64_t AbsDiff(int64_t a, int64_t b)
{
    return a >= b ? a - b : b - a;
}

}  // namespace

void ReadAEConsistencyParams(ShotConsist& record)
{
    // If the file cannot be opened the record is left untouched, so the caller's initial values
    // act as the previous shot.
    FILE* fp = std::fopen(QRX::DevicePath(g_aeConsistencyFile).c_str(), "r");
    if (fp == nullptr) {
        QX_LOGW("not open file");
        return;
    }
    // %lld needs a long long, which int64_t need not be. Starting from the record's own value
    // keeps it unchanged when the scan stops before this field.
    long long timestamp = record.timestampUs;
    (void)fscanf_s(fp, kRecordFormat, &record.consistent, &timestamp, &record.cameraId, &record.faceDetected,
                   &record.iso, &record.exposure, &record.apertureValue, &record.aeLv, &record.liteLevel,
                   &record.reserved, &record.reachableLuma, &record.sceneLuma, &record.reAeRatio,
                   &record.ensureFace);
    record.timestampUs = static_cast<int64_t>(timestamp);
    std::fclose(fp);
}

void WriteAEConsistencyParams(ShotConsist& record)
{
    char line[512] = {0};
    int n = sprintf_s(line, sizeof(line), kRecordFormat, record.consistent,
                      static_cast<long long>(record.timestampUs), record.cameraId, record.faceDetected, record.iso,
                      record.exposure, static_cast<double>(record.apertureValue), record.aeLv, record.liteLevel,
                      record.reserved, static_cast<double>(record.reachableLuma),
                      static_cast<double>(record.sceneLuma), static_cast<double>(record.reAeRatio),
                      record.ensureFace);
    // Mode "w" empties the file, so it holds one record at most. After a failed format it stays
    // empty, and the next read then keeps its initial values.
    FILE* fp = std::fopen(QRX::DevicePath(g_aeConsistencyFile).c_str(), "w");
    if (fp == nullptr) {
        QX_LOGW("not open file");
        return;
    }
    if (n > 0) {
        (void)std::fwrite(line, 1, static_cast<size_t>(n), fp);
    } else {
        QX_LOGW("sprintf_s failed");
    }
    std::fclose(fp);
}

void CheckAEConsistency(ShotConsist& current, ShotConsist& previous, LockReAEParam& lock, LockReAEStatInfo& stat)
{
    ShotConsist& c = current;
    const ShotConsist& p = previous;
    // This exit comes before any write to stat or the current record, so both keep what the caller
    // put in them.
    if (c.cameraId != p.cameraId || lock.enAble == 0) {
        QX_LOGI("cameraID difference: %d %d; lockReAE enAble: %d", p.cameraId, c.cameraId, lock.enAble);
        return;
    }
    /* Differences are formed in 64 bits so that no pair of recorded values
     * overflows; within the 32-bit range the results are the same. */
    const double diffTimeD =
        std::fabs(static_cast<double>(c.timestampUs) - static_cast<double>(p.timestampUs)) / 1000000.0;
    // Differences are relative to the current shot: ISO 100 now against 110 before gives 10 / 100
    // = 0.1.
    const float diffIso = static_cast<float>(AbsDiff(c.iso, p.iso)) / static_cast<float>(c.iso);
    const float diffExpo = static_cast<float>(AbsDiff(c.exposure, p.exposure)) / static_cast<float>(c.exposure);
    // The product shows when ISO and exposure merely traded places: 200 x 5000 against 100 x 10000
    // gives diffIso 0.5 but diffLum 0.
    const int64_t lumC = static_cast<int64_t>(c.iso) * c.exposure;
    const int64_t lumP = static_cast<int64_t>(p.iso) * p.exposure;
    const float diffLum = static_cast<float>(AbsDiff(lumC, lumP)) / static_cast<float>(lumC);
    const float diffAeLv = static_cast<float>(AbsDiff(c.aeLv, p.aeLv)) / static_cast<float>(c.aeLv);
    const float diffAperture = std::fabs(c.apertureValue - p.apertureValue) / c.apertureValue;
    const int64_t diffFace = static_cast<int64_t>(c.ensureFace) - p.ensureFace;

    stat.diffTime = static_cast<float>(diffTimeD);
    stat.diffIso = diffIso;
    stat.diffExpo = diffExpo;
    stat.diffLum = diffLum;
    stat.diffAeLv = diffAeLv;
    stat.diffApertureValue = diffAperture;
    // Taken before the lock decision, so it keeps the current shot's own ratio even if the lock
    // below replaces it.
    stat.reAeRatio = c.reAeRatio;

    QX_LOGD("aeLock diffTime: %lf; diffIso: %f; diffExpo: %f; diffLum: %f; diffAeLv: %f; diffApetureValue: %f; "
            "diffEnsureFace: %d",
            diffTimeD, static_cast<double>(diffIso), static_cast<double>(diffExpo), static_cast<double>(diffLum),
            static_cast<double>(diffAeLv), static_cast<double>(diffAperture), static_cast<int>(diffFace));
    QX_LOGD("aeLock th: %f %f %f %f %f %f", static_cast<double>(lock.thTime), static_cast<double>(lock.thIso),
            static_cast<double>(lock.thExpo), static_cast<double>(lock.thLum), static_cast<double>(lock.thAeLv),
            static_cast<double>(lock.thApertureValue));

    /* Strict comparisons: a NaN difference compares false and never locks,
     * an infinite one is never below a threshold. */
    const bool locked = diffTimeD < static_cast<double>(lock.thTime) && diffIso < lock.thIso &&
                        diffExpo < lock.thExpo && diffLum < lock.thLum && diffAeLv < lock.thAeLv &&
                        diffAperture < lock.thApertureValue && std::isfinite(diffTimeD) && std::isfinite(diffIso) &&
                        std::isfinite(diffExpo) && std::isfinite(diffLum) && std::isfinite(diffAeLv) &&
                        std::isfinite(diffAperture) && diffFace == 0;
    if (locked) {
        // c refers to the caller's record, which is written to the file afterwards. A locked ratio
        // therefore passes on from shot to shot, while the time difference is measured from the
        // latest one.
        c.consistent = 1;
        c.reAeRatio = p.reAeRatio;
    }
    stat.aeLock = c.consistent;
}
