// Two pipelines at once with one user context: the guide pipeline on a worker
// thread beside the tone curve on the calling thread, as the network-2 stage
// runs them. Each result must equal the same pipeline's result run alone.
#include <memory>
#include <thread>
#include <vector>

#include "pipeline_test_util.h"

namespace {

using pipeline_test::DevBuf;
using pipeline_test::HalfBits;
using pipeline_test::PipelineTest;
using pipeline_test::Rng;

class PipelineThreadsTest : public PipelineTest {
protected:
  struct GuideSet {
    DevBuf in{{3, 128, 16}};
    DevBuf ccm{{12}};
    DevBuf shift{{48}};
    DevBuf slopes{{48}};
    DevBuf mix{{4}};
    DevBuf out{{128, 16}};
  };
  void FillGuide(GuideSet& g)
  {
    Rng rng(11);
    for (DevBuf* b : {&g.in, &g.ccm, &g.shift, &g.slopes, &g.mix}) {
      for (half& v : b->data) {
        v = static_cast<half>(rng.Next(0.0f, 0.5f));
      }
    }
    for (DevBuf* b : {&g.in, &g.ccm, &g.shift, &g.slopes, &g.mix, &g.out}) {
      b->Attach(ctx);
    }
  }
  int RunGuide(GuideSet& g)
  {
    return GuideGenerateHalideGPU(&ctx, g.in.get(), g.ccm.get(), g.shift.get(), g.slopes.get(), g.mix.get(),
                                  g.out.get());
  }
  void FillPlane(DevBuf& p)
  {
    Rng rng(5);
    for (half& v : p.data) {
      v = static_cast<half>(rng.Next(0.0f, 1.0f));
    }
    p.Attach(ctx);
  }
};

TEST_F(PipelineThreadsTest, GuideBesideToneCurveOnOneContext)
{
  // The launch record of the fixture is not for threads: real entry points.
  HalideClApiReset();
  GuideSet alone;
  FillGuide(alone);
  ASSERT_EQ(RunGuide(alone), 0);
  alone.out.Read();
  DevBuf planeAlone({256, 32});
  DevBuf outAlone({256, 32});
  FillPlane(planeAlone);
  outAlone.Attach(ctx);
  ASSERT_EQ(ToneMappingHalideGPU(&ctx, planeAlone.get(), 256, 32, outAlone.get(), -0.3f, 0.2f, 1.1f), 0);
  outAlone.Read();

  GuideSet together;
  FillGuide(together);
  std::vector<std::unique_ptr<DevBuf>> planes;
  std::vector<std::unique_ptr<DevBuf>> outs;
  for (int i = 0; i < 4; ++i) {
    planes.push_back(std::make_unique<DevBuf>(std::vector<int>{256, 32}));
    outs.push_back(std::make_unique<DevBuf>(std::vector<int>{256, 32}));
    FillPlane(*planes.back());
    outs.back()->Attach(ctx);
  }
  int guideResult = -1;
  std::thread worker([&] { guideResult = RunGuide(together); });
  for (size_t i = 0; i < planes.size(); ++i) {
    EXPECT_EQ(ToneMappingHalideGPU(&ctx, planes[i]->get(), 256, 32, outs[i]->get(), -0.3f, 0.2f, 1.1f), 0);
  }
  worker.join();
  EXPECT_EQ(guideResult, 0);
  together.out.Read();
  for (size_t i = 0; i < together.out.data.size(); ++i) {
    ASSERT_EQ(HalfBits(together.out.data[i]), HalfBits(alone.out.data[i])) << i;
  }
  for (size_t k = 0; k < outs.size(); ++k) {
    outs[k]->Read();
    for (size_t i = 0; i < outAlone.data.size(); ++i) {
      ASSERT_EQ(HalfBits(outs[k]->data[i]), HalfBits(outAlone.data[i])) << k << " " << i;
    }
  }
}

}  // namespace
