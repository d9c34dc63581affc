/*
 * Checks the record one shot leaves for the next and the decision to reuse its exposure ratio. The
 * fixture tests write, read and damage the text file, with the log captured to see the warnings.
 * The check tests leave the file out: they build two shots with Shot and thresholds with Lock,
 * pass them to CheckAEConsistency, and look at the current shot, the statistics and the log. The
 * file tests share one path, so they depend on the fixture clearing it around them.
 */
#include "quilex/pipeline/ae_consistency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "hilog/log_capture.h"
#include "pipeline/stage_sysroot.h"

namespace {

using quilex::test::ReadWholeFile;
using quilex::test::StagePath;
using quilex::test::WriteWholeFile;

std::string FilePath()
{
    return StagePath("/data/vendor/camera/ae_consistency.txt");
}

// Removes the record before and after a test, so one that writes nothing starts with no file. The
// results are ignored because the file may not exist. GoogleTest builds a new fixture object for
// each test, so the captured log starts afresh too.
class AeConsistencyFile : public ::testing::Test {
protected:
    void SetUp() override { (void)std::remove(FilePath().c_str()); }
    void TearDown() override { (void)std::remove(FilePath().c_str()); }
    hilog_test::Capture capture_;
};

ShotConsist SampleRecord()
{
    // Value initialisation leaves reserved at 0, which the expected file text relies on.
    ShotConsist r{};
    r.timestampUs = 1234567890123LL;
    r.consistent = 1;
    r.cameraId = 2;
    r.faceDetected = 1;
    r.iso = 100;
    r.exposure = 10000;
    r.apertureValue = 1.8f;
    r.aeLv = 90;
    r.liteLevel = 3;
    r.reachableLuma = 120.5f;
    r.sceneLuma = 60.25f;
    r.reAeRatio = 1.5f;
    r.ensureFace = 1;
    return r;
}

TEST_F(AeConsistencyFile, PathIsTheDevicePath)
{
    EXPECT_EQ(g_aeConsistencyFile, "/data/vendor/camera/ae_consistency.txt");
}

TEST_F(AeConsistencyFile, WritesOneLineWithoutLineEndAndReadsItBack)
{
    ShotConsist r = SampleRecord();
    WriteAEConsistencyParams(r);
    // The file order is not the assignment order: consistent comes before the timestamp, and the 0
    // after liteLevel 3 is reserved. Floats have six decimals. Comparing the whole text also shows
    // that no line end follows.
    EXPECT_EQ(ReadWholeFile(FilePath()), "1 1234567890123 2 1 100 10000 1.800000 90 3 0 120.500000 60.250000 1.500000 1");

    ShotConsist back{};
    ReadAEConsistencyParams(back);
    EXPECT_EQ(back.timestampUs, r.timestampUs);
    EXPECT_EQ(back.consistent, 1);
    EXPECT_EQ(back.cameraId, 2);
    EXPECT_EQ(back.faceDetected, 1);
    EXPECT_EQ(back.iso, 100);
    EXPECT_EQ(back.exposure, 10000);
    EXPECT_FLOAT_EQ(back.apertureValue, 1.8f);
    EXPECT_EQ(back.aeLv, 90);
    EXPECT_EQ(back.liteLevel, 3);
    EXPECT_EQ(back.reserved, 0);
    EXPECT_FLOAT_EQ(back.reachableLuma, 120.5f);
    EXPECT_FLOAT_EQ(back.sceneLuma, 60.25f);
    EXPECT_FLOAT_EQ(back.reAeRatio, 1.5f);
    EXPECT_EQ(back.ensureFace, 1);

    /* Overwritten whole by a shorter record. */
    ShotConsist small{};
    WriteAEConsistencyParams(small);
    EXPECT_EQ(ReadWholeFile(FilePath()), "0 0 0 0 0 0 0.000000 0 0 0 0.000000 0.000000 0.000000 0");
}

TEST_F(AeConsistencyFile, MissingFileWarnsAndKeepsTheRecord)
{
    // Starts from a filled record, so a reader that cleared it before opening the file would fail
    // here.
    ShotConsist r = SampleRecord();
    ReadAEConsistencyParams(r);
    EXPECT_EQ(r.cameraId, 2);
    EXPECT_EQ(r.timestampUs, 1234567890123LL);
    EXPECT_TRUE(capture_.HasPart("ae_consistency.cpp, ReadAEConsistencyParams,"));
    EXPECT_TRUE(capture_.HasPart(", not open file"));
}

TEST_F(AeConsistencyFile, MalformedContentKeepsTheFieldsNotRead)
{
    // Reading stops at the x in the fourth place. The 5 behind it must not slip into iso, so
    // faceDetected and iso hold 9 and 8 beforehand to show they were left alone.
    WriteWholeFile(FilePath(), "1 77 3 x 5");
    ShotConsist r{};
    r.faceDetected = 9;
    r.iso = 8;
    ReadAEConsistencyParams(r);
    EXPECT_EQ(r.consistent, 1);
    EXPECT_EQ(r.timestampUs, 77);
    EXPECT_EQ(r.cameraId, 3);
    EXPECT_EQ(r.faceDetected, 9);
    EXPECT_EQ(r.iso, 8);
}

TEST_F(AeConsistencyFile, UnwritableFolderWarns)
{
    const std::string dir = StagePath("/data/vendor/camera");
    // Moving the folder away makes the open fail for a root user as well, whom permission bits
    // would not stop.
    ASSERT_EQ(std::rename(dir.c_str(), (dir + ".away").c_str()), 0);
    ShotConsist r = SampleRecord();
    WriteAEConsistencyParams(r);
    // The folder has to be back before the file is looked for: only then does "<missing>" show
    // that no record was written. Later tests need the folder too.
    ASSERT_EQ(std::rename((dir + ".away").c_str(), dir.c_str()), 0);
    EXPECT_TRUE(capture_.HasPart("WriteAEConsistencyParams, "));
    EXPECT_TRUE(capture_.HasPart(", not open file"));
    EXPECT_EQ(ReadWholeFile(FilePath()), "<missing>");
}

/* The lock: thresholds as the configuration gives them (integers / 1000). */
LockReAEParam Lock()
{
    LockReAEParam l{};
    l.enAble = 1;
    // In seconds, although the shots carry microseconds. The other thresholds are fractions of the
    // current shot's value.
    l.thTime = 1.0f;
    l.thIso = 0.1f;
    l.thExpo = 0.1f;
    l.thLum = 0.1f;
    l.thApertureValue = 0.1f;
    l.thAeLv = 0.1f;
    return l;
}

// Two such shots differ only in time and ratio, and their product of iso and exposure is 1000000.
// consistent stays 0, so a 1 seen later was set by the check.
ShotConsist Shot(int64_t ts, float ratio)
{
    ShotConsist s{};
    s.timestampUs = ts;
    s.cameraId = 1;
    s.iso = 200;
    s.exposure = 5000;
    s.apertureValue = 1.8f;
    s.aeLv = 80;
    s.reAeRatio = ratio;
    s.ensureFace = 0;
    return s;
}

struct LockCase {
    const char* name;
    // Changes an otherwise lockable pair; the current shot comes first, as in CheckAEConsistency.
    std::function<void(ShotConsist& cur, ShotConsist& prev, LockReAEParam& lock)> change;
    bool locked;
};

TEST(AeConsistencyCheck, LockDecisionTable)
{
    // Unchanged, the pair is 0.5 s apart with no other difference, so it locks. Limits are strict:
    // 0.5 s against 0.5 fails, and a difference of 0 fails against a threshold of 0. Iso 180
    // against 200 is 0.1, exactly at its limit. Rows that move iso or exposure may raise thLum, as
    // the product moves with them and would refuse the lock as well.
    const LockCase cases[] = {
        {"identical 0.5 s apart", [](ShotConsist&, ShotConsist&, LockReAEParam&) {}, true},
        {"different ensureFace", [](ShotConsist& c, ShotConsist&, LockReAEParam&) { c.ensureFace = 1; }, false},
        {"time at the threshold", [](ShotConsist&, ShotConsist&, LockReAEParam& l) { l.thTime = 0.5f; }, false},
        {"time just inside", [](ShotConsist&, ShotConsist&, LockReAEParam& l) { l.thTime = 0.5001f; }, true},
        {"iso 5 percent off", [](ShotConsist& c, ShotConsist& p, LockReAEParam&) { c.iso = 200; p.iso = 190; }, true},
        {"iso 10 percent off", [](ShotConsist&, ShotConsist& p, LockReAEParam& l) { p.iso = 180; l.thLum = 1.0f; },
         false},
        {"exposure off", [](ShotConsist&, ShotConsist& p, LockReAEParam& l) { p.exposure = 6000; l.thLum = 1.0f; },
         false},
        {"product off", [](ShotConsist&, ShotConsist& p, LockReAEParam& l) {
             // Iso is off by 0.05 and exposure by 0.048, but the product 1100400 is off by 0.1004,
             // just over 0.1. Opening the two single thresholds leaves the product as the sole
             // reason.
             p.iso = 210; p.exposure = 5240; l.thIso = 1.0f; l.thExpo = 1.0f; }, false},
        {"aperture off", [](ShotConsist& c, ShotConsist&, LockReAEParam&) { c.apertureValue = 2.2f; }, false},
        {"light value off", [](ShotConsist&, ShotConsist& p, LockReAEParam&) { p.aeLv = 100; }, false},
        {"current iso 0", [](ShotConsist& c, ShotConsist& p, LockReAEParam& l) {
             // With iso 0 in both shots nothing differs and the limits are wide, yet a current
             // value of 0 cannot serve as the divisor and must not lock.
             c.iso = 0; p.iso = 0; l.thIso = 10.0f; l.thLum = 10.0f; }, false},
        {"zero thresholds", [](ShotConsist&, ShotConsist&, LockReAEParam& l) { l.thIso = 0.0f; }, false},
    };
    for (const LockCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        ShotConsist prev = Shot(10000000, 1.25f);
        ShotConsist cur = Shot(10500000, 2.0f);
        LockReAEParam lock = Lock();
        tc.change(cur, prev, lock);
        LockReAEStatInfo stat{};
        // A value the check never gives, so an expected 0 has to be written and cannot be left
        // over.
        stat.aeLock = 7;
        CheckAEConsistency(cur, prev, lock, stat);
        EXPECT_EQ(cur.consistent, tc.locked ? 1 : 0);
        // A locked shot takes over the previous ratio; otherwise it keeps its own.
        EXPECT_FLOAT_EQ(cur.reAeRatio, tc.locked ? 1.25f : 2.0f);
        EXPECT_EQ(stat.aeLock, cur.consistent);
        // The statistics keep the shot's own ratio even when the lock has replaced it in the
        // record.
        EXPECT_FLOAT_EQ(stat.reAeRatio, 2.0f);
        EXPECT_FLOAT_EQ(stat.diffTime, 0.5f);
    }
}

TEST(AeConsistencyCheck, DifferencesAreRelativeToTheCurrentShot)
{
    // The previous shot has the later time, so a diffTime of 2.0 shows that the sign is dropped.
    ShotConsist prev = Shot(3000000, 1.0f);
    ShotConsist cur = Shot(1000000, 1.0f);
    // Dividing by the previous iso would give 0.333 instead of 0.25.
    prev.iso = 150;        /* |200 - 150| / 200 */
    prev.exposure = 4000;  /* 1000 / 5000 */
    prev.aeLv = 60;        /* 20 / 80 */
    prev.apertureValue = 1.44f;
    LockReAEParam lock = Lock();
    LockReAEStatInfo stat{};
    hilog_test::Capture capture;
    CheckAEConsistency(cur, prev, lock, stat);
    EXPECT_FLOAT_EQ(stat.diffTime, 2.0f);
    EXPECT_FLOAT_EQ(stat.diffIso, 0.25f);
    EXPECT_FLOAT_EQ(stat.diffExpo, 0.2f);
    EXPECT_FLOAT_EQ(stat.diffLum, 0.4f); /* |1000000 - 600000| / 1000000 */
    EXPECT_FLOAT_EQ(stat.diffAeLv, 0.25f);
    EXPECT_FLOAT_EQ(stat.diffApertureValue, (1.8f - 1.44f) / 1.8f);
    EXPECT_EQ(stat.aeLock, 0);
    EXPECT_TRUE(capture.HasPart("aeLock diffTime: 2.000000; diffIso: 0.250000; diffExpo: 0.200000; diffLum: "
                                "0.400000; diffAeLv: 0.250000; diffApetureValue: 0.200000; diffEnsureFace: 0"));
    /* Thresholds in the order of the first line: time, iso, exposure, product, light value, aperture. */
    lock.thAeLv = 0.5f;
    // Lock gives the light value and the aperture the same 0.1; unequal values make a swap in the
    // log line visible.
    lock.thApertureValue = 0.25f;
    CheckAEConsistency(cur, prev, lock, stat);
    EXPECT_TRUE(capture.HasPart("aeLock th: 1.000000 0.100000 0.100000 0.100000 0.500000 0.250000"));
}

TEST(AeConsistencyCheck, LargeProductsDoNotOverflow)
{
    // A previous timestamp of 0 is taken as a real time: the shots are 0.1 s apart and lock.
    ShotConsist prev = Shot(0, 1.0f);
    ShotConsist cur = Shot(100000, 3.0f);
    cur.iso = prev.iso = 100000;
    cur.exposure = prev.exposure = 100000; /* the product exceeds 32 bits */
    LockReAEParam lock = Lock();
    LockReAEStatInfo stat{};
    CheckAEConsistency(cur, prev, lock, stat);
    EXPECT_FLOAT_EQ(stat.diffLum, 0.0f);
    EXPECT_EQ(cur.consistent, 1);
}

TEST(AeConsistencyCheck, CameraSwitchOrDisabledLockLeavesStatUntouched)
{
    for (int variant = 0; variant < 2; ++variant) {
        // The pair would lock as it stands, so the refusal comes from the camera or the switch
        // alone.
        ShotConsist prev = Shot(0, 1.0f);
        ShotConsist cur = Shot(100000, 3.0f);
        LockReAEParam lock = Lock();
        if (variant == 0) {
            prev.cameraId = 4;
        } else {
            lock.enAble = 0;
        }
        LockReAEStatInfo stat{};
        // A byte pattern shows up a write of 0, which a cleared struct would hide.
        std::memset(&stat, 0x5A, sizeof(stat));
        LockReAEStatInfo before = stat;
        hilog_test::Capture capture;
        CheckAEConsistency(cur, prev, lock, stat);
        EXPECT_EQ(std::memcmp(&stat, &before, sizeof(stat)), 0);
        EXPECT_EQ(cur.consistent, 0);
        EXPECT_FLOAT_EQ(cur.reAeRatio, 3.0f);
        // The previous camera is logged before the current one, hence 4 1.
        EXPECT_TRUE(capture.HasPart(variant == 0 ? "cameraID difference: 4 1; lockReAE enAble: 1"
                                                 : "cameraID difference: 1 1; lockReAE enAble: 0"));
    }
}

}  // namespace
