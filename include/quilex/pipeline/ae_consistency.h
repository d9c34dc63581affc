#ifndef QUILEX_PIPELINE_AE_CONSISTENCY_H
#define QUILEX_PIPELINE_AE_CONSISTENCY_H
/* AE consistency: consecutive shots of one scene are brightened alike. The
 * exposure record of the previous shot is kept in a one-line text file; when
 * the current shot is close to it in time and exposure, the previous shot's
 * re-AE ratio is reused (the AE lock). */
#include <cstdint>
#include <string>

#include "quilex/engine/host_records.h"
#include "quilex/engine/tone_cfg.h"

/* One shot's exposure record (all members zero when created). */
struct ShotConsist {
    int64_t timestampUs;  /* wall clock, seconds * 1000000 + microseconds */
    int32_t consistent;   /* 1 when the shot is locked to the previous one */
    int32_t cameraId;
    int32_t faceDetected;
    int32_t iso;
    int32_t exposure;
    float apertureValue;
    int32_t aeLv;
    int32_t liteLevel;
    int32_t reserved;
    float reachableLuma;  /* luma reachable within the gain limit */
    float sceneLuma;      /* target luma divided by the searched ratio */
    float reAeRatio;
    int32_t ensureFace;
};

/* Device path of the record file, "/data/vendor/camera/ae_consistency.txt". */
extern const std::string g_aeConsistencyFile;

/* Reads the record file into `record`; fields that cannot be parsed keep their
 * values. A file that cannot be opened logs a warning and changes nothing. */
void ReadAEConsistencyParams(ShotConsist& record);
/* Rewrites the record file with `record` (one line, no line end). */
void WriteAEConsistencyParams(ShotConsist& record);
/* Compares the current shot with the previous one. When locked, sets
 * current.consistent to 1 and current.reAeRatio to the previous ratio. `stat`
 * receives the differences and the verdict unless the camera changed or the
 * lock is disabled. */
void CheckAEConsistency(ShotConsist& current, ShotConsist& previous, LockReAEParam& lock, LockReAEStatInfo& stat);

#endif
