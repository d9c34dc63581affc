/* Parallel loops on the session's task runtime. */
#include "quilex/runtime/parallel.h"

#include "quilex/runtime/session.h"

namespace {

/* The task the loop runs in: never submitted, run on the calling thread. */
class RowsTask : public VQF::CTaskBase {
public:
    // The null argument goes to the task base.
    RowsTask() : VQF::CTaskBase(nullptr) {}
    // Do and OnFinish bracket the loop, so it runs between the start and the finish of this task.
    void Run(const std::function<void(const VQF::Range<int>&)>& body, const VQF::Range<int>& range,
             const std::shared_ptr<VQF::Guider>& guider)
    {
        VQF::CTaskBase::Do();
        RunParallelFor(body, range, guider);
        VQF::CTaskBase::OnFinish();
    }
};

}  // namespace

// Without a guider the strategy is 0 and the range takes the serial partitioner. A number with no
// case of its own, such as 2, goes to the dynamic one.
void RunParallelFor(const std::function<void(const VQF::Range<int>&)>& body, const VQF::Range<int>& range,
                    const std::shared_ptr<VQF::Guider>& guider)
{
    using Partitioner = VQF::CParallelForPartitioner<int>;
    const int strategy = guider != nullptr ? guider->GetParallelSchedStrategy() : 0;
    switch (strategy) {
        case 3:
            Partitioner::HeuristicPartitioner(body, range, guider);
            break;
        case 1:
            Partitioner::StaticPartitioner(body, range, guider);
            break;
        case 0:
            Partitioner::SerialPartitioner(body, range, guider);
            break;
        default:
            Partitioner::DynamicPartitioner(body, range, guider);
            break;
    }
}

void ParallelRows(int begin, int end, const std::function<void(int first, int last)>& body)
{
    // An empty or reversed range, such as 5 to 5, ends here before a session is looked up or
    // created.
    if (end <= begin) {
        return;
    }
    const std::shared_ptr<VQF::ISession>& session = GetMySession();
    // Holding a shared pointer keeps the guider alive through the loop; a null session gives a
    // null guider and so the serial path.
    const std::shared_ptr<VQF::Guider> guider = session != nullptr ? session->GetGuider() : nullptr;
    RowsTask task;
    // body is captured by reference, so it must not be called once this function has returned.
    task.Run([&body](const VQF::Range<int>& r) { body(r.begin, r.end); }, VQF::Range<int>{begin, end, 1}, guider);
}
