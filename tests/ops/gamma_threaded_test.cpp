/* The rows of the forward gamma spread over the session's workers, under
 * every scheduling strategy. */
#include <gtest/gtest.h>

#include <vector>

#include "quilex/ops/gamma.h"
#include "quilex/runtime/session.h"
#include "quilex/status.h"
#include "support/allocator_fixture.h"

namespace {

// Runs one falling curve over the same random plane under four scheduling strategies, with one
// session shared by the suite. The gamma works in place, so a skipped row keeps its source values
// and a row done twice is mapped back towards them; both differ from the expected result.
class GammaThreadedTest : public quilex::test::AllocatorTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(InitSession("Morva2.0")); }
    static void TearDownTestSuite()
    {
        // The test leaves the shared session at strategy 3; it is set to 4 before the release.
        GetMySession()->SetSchedStrategy(4);
        (void)UnInitSession();
    }
};

TEST_F(GammaThreadedTest, EveryStrategyCoversEveryRowOnce)
{
    std::vector<int32_t> samples(1024);
    for (int k = 0; k < 1024; ++k) {
        samples[k] = 1023 - k;
    }
    GammaDef def{};
    ASSERT_EQ(GammaDefInitFromRunInfo(samples.data(), 1024, 10, 10, &def), QX_SUCCESS);
    const int width = 129;
    const int height = 311;
    std::vector<uint16_t> src = quilex::test::RandomPlane<uint16_t>(static_cast<size_t>(width) * height, 0, 16383, 3);
    for (int strategy : {0, 1, 2, 3}) {
        GetMySession()->SetSchedStrategy(strategy);
        // A fresh copy for each strategy, since the call overwrites its input.
        std::vector<uint16_t> plane = src;
        ASSERT_EQ(GammaCorrectIsp(&def, plane.data(), plane.data(), width, height, width, 14), QX_SUCCESS);
        // For example, v = 1 gives 16367 and v = 16367 gives 1.
        for (size_t i = 0; i < plane.size(); ++i) {
            /* Falling identity: 16368 - v for v < 16368, else the last sample 0. */
            const int want = src[i] < 16368 ? 16368 - src[i] : 0;
            ASSERT_EQ(plane[i], want) << "strategy " << strategy << " at " << i;
        }
    }
    GammaDefUninit(&def);
}

}  // namespace
