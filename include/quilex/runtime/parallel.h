#ifndef QUILEX_RUNTIME_PARALLEL_H
#define QUILEX_RUNTIME_PARALLEL_H
/* Parallel loops on the task runtime of the session (GetMySession). */
#include <functional>
#include <memory>

#include "vqf/vqf.h"

/* Runs body over the range through the partitioner that the guider's
 * strategy selects (3 heuristic, 1 static, 0 serial, any other dynamic);
 * returns when every index has been covered once. */
void RunParallelFor(const std::function<void(const VQF::Range<int>&)>& body, const VQF::Range<int>& range,
                    const std::shared_ptr<VQF::Guider>& guider);

/* Splits [begin, end) into ranges [first, last) that the session's workers
 * and the calling thread run, each index exactly once, inside a task of the
 * runtime run on the calling thread; returns when all have run. The body
 * must give the same result in whatever order and on whatever thread the
 * ranges run. */
void ParallelRows(int begin, int end, const std::function<void(int first, int last)>& body);

#endif
