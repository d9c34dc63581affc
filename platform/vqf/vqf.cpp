/*
 * Runs tasks and parallel loops on a pool of POSIX threads that takes jobs from one mutex-guarded
 * queue. A session holds the pool and shares it with its guider, which is how both task submission
 * and the partitioners reach it. A submitted task travels through the queue as a small closure,
 * and its own state decides whether a worker or a waiting caller runs it. A parallel loop queues
 * helpers that claim chunks from a shared counter while the calling thread claims chunks too. Work
 * the pool does not accept runs on the caller, so InitRuntime has to come first for anything to
 * run in parallel.
 */
#include "vqf/vqf.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace VQF {

namespace {

/* The worker that Start fails to start (Test::SetWorkerStartFailure). */
std::atomic<int> g_failWorker{-1};

}  // namespace

/* Built without exceptions: threads are POSIX threads, whose failure to
 * start is an error number. */
class WorkerPool {
public:
    ~WorkerPool() { Stop(); }

    /* 0, or the error number of the first worker that could not start; the
     * workers started before it are stopped again. */
    int Start(int count)
    {
        // Held through the whole loop, so workers already created block in Loop until Start has
        // finished or given up.
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_) {
            return 0;
        }
        stopping_ = false;
        threads_.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            pthread_t thread;
            // The default of -1 never equals i, so pthread_create is normally called for each
            // worker.
            const int error = i == g_failWorker.load() ? EAGAIN : pthread_create(&thread, nullptr, Main, this);
            if (error != 0) {
                stopping_ = true;
                std::vector<pthread_t> started;
                started.swap(threads_);
                // The workers need this mutex to wake and see stopping_, so joining them with it
                // held would deadlock.
                lock.unlock();
                cv_.notify_all();
                for (pthread_t t : started) {
                    pthread_join(t, nullptr);
                }
                lock.lock();
                // Cleared so that a later Start can try again with a clean state.
                stopping_ = false;
                return error;
            }
            threads_.push_back(thread);
        }
        running_ = true;
        return 0;
    }

    // Sets stopping_, wakes the workers and joins them. They leave only once the queue is empty,
    // so jobs accepted earlier still run. A pool that is not running gives 0, which makes the
    // repeated call from the destructor harmless.
    int Stop()
    {
        // A worker that got past this point would end up joining itself.
        if (CurrentPool() == this) {
            return -1;
        }
        std::vector<pthread_t> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_) {
                return 0;
            }
            stopping_ = true;
            threads.swap(threads_);
        }
        cv_.notify_all();
        for (pthread_t t : threads) {
            pthread_join(t, nullptr);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        stopping_ = false;
        return 0;
    }

    /* False when the pool does not run: the caller runs the job itself. */
    bool Push(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Refusing jobs once stopping_ is set means the queue can only shrink while Stop waits
            // for it to drain.
            if (!running_ || stopping_) {
                return false;
            }
            queue_.push_back(std::move(job));
        }
        cv_.notify_one();
        return true;
    }

    int Workers()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_ ? static_cast<int>(threads_.size()) : 0;
    }

    // The pool whose Loop runs on this thread, or null on other threads. It is returned by
    // reference so that Loop can set and clear it.
    static WorkerPool*& CurrentPool()
    {
        static thread_local WorkerPool* current = nullptr;
        return current;
    }

private:
    static void* Main(void* pool)
    {
        static_cast<WorkerPool*>(pool)->Loop();
        return nullptr;
    }

    void Loop()
    {
        CurrentPool() = this;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The predicate is tested before sleeping, so a job pushed before this worker got
                // here is not missed.
                cv_.wait(lock, [this] { return !queue_.empty() || stopping_; });
                if (queue_.empty()) {
                    break;  // stopping and drained
                }
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs with the mutex released, so that other workers can take jobs and the job itself
            // may call Push.
            job();
        }
        CurrentPool() = nullptr;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<pthread_t> threads_;
    bool running_ = false;
    bool stopping_ = false;
};

namespace {

std::atomic<bool> g_failInit{false};
std::atomic<int> g_createdSessions{0};

// pool_ is declared before guider_ because members are initialised in that order and the guider is
// built from the pool.
class Session : public ISession {
public:
    Session() : pool_(std::make_shared<WorkerPool>()), guider_(std::make_shared<Guider>(pool_)) {}
    ~Session() override { pool_->Stop(); }

    int SetPriority(int priority) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        priority_ = priority;
        return 0;
    }
    int SetName(const char* name) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = name != nullptr ? name : "";
        return 0;
    }
    int SetWorkerCount(int count) override
    {
        if (count < 1 || count > 64) {
            return -1;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Read by InitRuntime when it starts the pool; a pool already running keeps its size.
        workers_ = count;
        return 0;
    }
    int SetSchedStrategy(int strategy) override
    {
        guider_->SetParallelSchedStrategy(strategy);
        return 0;
    }
    const std::shared_ptr<Guider>& GetGuider() override { return guider_; }

    int Workers()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return workers_;
    }
    WorkerPool& Pool() { return *pool_; }

private:
    std::mutex mutex_;
    std::string name_;
    int priority_ = 0;
    int workers_ = 4;
    std::shared_ptr<WorkerPool> pool_;
    std::shared_ptr<Guider> guider_;
};

// The raw pointer stays valid only while something, normally the session, still owns the pool.
WorkerPool* PoolOf(const std::shared_ptr<ISession>& session)
{
    if (session == nullptr) {
        return nullptr;
    }
    const std::shared_ptr<Guider>& guider = session->GetGuider();
    return guider != nullptr ? guider->Pool().get() : nullptr;
}

}  // namespace

std::shared_ptr<ISession> CreateSession()
{
    g_createdSessions++;
    return std::make_shared<Session>();
}

int InitRuntime(const std::shared_ptr<ISession>& session)
{
    if (g_failInit.load() || session == nullptr) {
        return -1;
    }
    // The worker count is not part of ISession, so only sessions made by CreateSession can be
    // started.
    Session* s = dynamic_cast<Session*>(session.get());
    if (s == nullptr) {
        return -1;
    }
    return s->Pool().Start(s->Workers());
}

int UninitRuntime(const std::shared_ptr<ISession>& session)
{
    WorkerPool* pool = PoolOf(session);
    return pool != nullptr ? pool->Stop() : -1;
}

// Strategy 2 is none of 0, 1 and 3, so a new guider reports dynamic.
Guider::Guider(const std::shared_ptr<WorkerPool>& pool) : pool_(pool), strategy_(2) {}

int Guider::GetParallelSchedStrategy() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return strategy_;
}

void Guider::SetParallelSchedStrategy(int strategy)
{
    std::lock_guard<std::mutex> lock(mutex_);
    strategy_ = strategy;
}

CTaskBase::CTaskBase(const std::shared_ptr<ISession>& session) : session_(session) {}

CTaskBase::~CTaskBase() {}

int CTaskBase::Submit()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == kQueued || state_ == kRunning) {
            return -1;
        }
        // Set before Push, because a worker may pick the job up at once and skips a task that is
        // not kQueued.
        state_ = kQueued;
    }
    WorkerPool* pool = PoolOf(session_);
    // Null when no shared pointer owns the task. Otherwise the closure's copy keeps the task alive
    // until the job has run.
    std::shared_ptr<CTaskBase> keep = weak_from_this().lock();
    bool queued = false;
    if (pool != nullptr) {
        if (keep != nullptr) {
            queued = pool->Push([keep] { keep->RunIfQueued(); });
        } else {
            CTaskBase* self = this;
            queued = pool->Push([self] { self->RunIfQueued(); });
        }
    }
    if (!queued) {
        RunIfQueued();
    }
    return 0;
}

// Moving from kQueued to kRunning under the mutex lets exactly one thread claim a run. The lock is
// released before Do, which takes it again.
void CTaskBase::RunIfQueued()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != kQueued) {
            return;
        }
        state_ = kRunning;
    }
    Do();
}

void CTaskBase::Do()
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kRunning;
}

void CTaskBase::OnFinish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = kDone;
    }
    cv_.notify_all();
}

int CTaskBase::WaitFinish()
{
    // Running a still queued task here keeps a worker that waits on another task from blocking on
    // a busy pool. The closure left in the queue then finds the state changed and does nothing.
    RunIfQueued();
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return state_ != kRunning; });
    return 0;
}

void CTask<void>::Do()
{
    CTaskBase::Do();
    // The destructor marks the task done after the body returns, and also when the body is empty.
    struct Finish {
        CTaskBase* task;
        ~Finish() { task->CTaskBase::OnFinish(); }
    } finish{this};
    if (body_) {
        body_();
    }
}

namespace {

// State shared by the threads of one loop. Chunks are claimed through the atomic next, while done
// is guarded by mutex. A helper that starts after all chunks are claimed returns without touching
// body, which may be gone by then.
struct ParallelJob {
    const CParallelForPartitioner<int>::Body* body = nullptr;
    int64_t begin = 0;
    int64_t step = 1;
    int64_t end = 0;
    int64_t count = 0;
    int64_t chunk = 1;
    int64_t chunks = 0;
    std::atomic<int64_t> next{0};
    std::mutex mutex;
    std::condition_variable cv;
    int64_t done = 0;

    void Run()
    {
        for (;;) {
            int64_t c = next.fetch_add(1);
            if (c >= chunks) {
                return;
            }
            int64_t first = c * chunk;
            int64_t last = std::min(count, first + chunk);
            // The last chunk ends at the range's own end, since a full step could pass it. For 0
            // to 10 in steps of 3 there are 4 indices, and 0 + 4 * 3 would give 12.
            Range<int> sub{static_cast<int>(begin + first * step),
                           static_cast<int>(last == count ? end : begin + last * step), static_cast<int>(step)};
            (*body)(sub);
            std::lock_guard<std::mutex> lock(mutex);
            if (++done == chunks) {
                cv.notify_all();
            }
        }
    }
};

// Number of indices, rounded up: 0 to 10 in steps of 3 gives (10 + 2) / 3 = 4. The 64-bit span
// keeps a range from a large negative to a large positive int from overflowing.
int64_t CountOf(const Range<int>& r)
{
    if (r.step <= 0 || r.end <= r.begin) {
        return 0;
    }
    int64_t span = static_cast<int64_t>(r.end) - r.begin;
    return (span + r.step - 1) / r.step;
}

/* Splits the range into chunks of `chunksPerThread` per participating thread
 * (the workers and the caller). */
void RunParallel(const CParallelForPartitioner<int>::Body& body, const Range<int>& range,
                 const std::shared_ptr<Guider>& guider, int64_t chunksPerThread)
{
    int64_t count = CountOf(range);
    if (count == 0 || !body) {
        return;
    }
    WorkerPool* pool = guider != nullptr ? guider->Pool().get() : nullptr;
    int workers = pool != nullptr ? pool->Workers() : 0;
    if (workers == 0 || count == 1) {
        body(range);
        return;
    }
    auto job = std::make_shared<ParallelJob>();
    job->body = &body;
    job->begin = range.begin;
    job->step = range.step;
    job->end = range.end;
    job->count = count;
    int64_t pieces = std::min<int64_t>(count, static_cast<int64_t>(workers + 1) * chunksPerThread);
    // Rounding the chunk size up can leave fewer chunks than pieces, so they are counted again.
    // With 6 indices, 4 workers and 1 chunk per thread, pieces is 5, chunk is 2 and chunks is 3.
    // Two helpers are then enough, as the caller takes part.
    job->chunk = (count + pieces - 1) / pieces;
    job->chunks = (count + job->chunk - 1) / job->chunk;
    int64_t helpers = std::min<int64_t>(workers, job->chunks - 1);
    for (int64_t i = 0; i < helpers; ++i) {
        // A refused push only means fewer helpers, as the caller can work through all chunks
        // alone.
        if (!pool->Push([job] { job->Run(); })) {
            break;
        }
    }
    job->Run();
    std::unique_lock<std::mutex> lock(job->mutex);
    // Waits for chunks claimed by helpers that are still running; body is borrowed from the caller
    // and must outlive them.
    job->cv.wait(lock, [&] { return job->done == job->chunks; });
}

}  // namespace

void CParallelForPartitioner<int>::SerialPartitioner(const Body& body, const Range<int>& range,
                                                     const std::shared_ptr<Guider>&)
{
    if (CountOf(range) > 0 && body) {
        body(range);
    }
}

void CParallelForPartitioner<int>::StaticPartitioner(const Body& body, const Range<int>& range,
                                                     const std::shared_ptr<Guider>& guider)
{
    RunParallel(body, range, guider, 1);
}

// More chunks per thread even out bodies of uneven cost but call the body more often. With 4
// workers, the static, heuristic and dynamic partitioners aim for at most 5, 20 and 80 chunks.
void CParallelForPartitioner<int>::HeuristicPartitioner(const Body& body, const Range<int>& range,
                                                        const std::shared_ptr<Guider>& guider)
{
    RunParallel(body, range, guider, 4);
}

void CParallelForPartitioner<int>::DynamicPartitioner(const Body& body, const Range<int>& range,
                                                      const std::shared_ptr<Guider>& guider)
{
    RunParallel(body, range, guider, 16);
}

namespace Test {

void SetInitRuntimeFailure(bool fail)
{
    g_failInit.store(fail);
}

void SetWorkerStartFailure(int worker)
{
    g_failWorker.store(worker);
}

int CreatedSessions()
{
    return g_createdSessions.load();
}

// Gives 0 for a null session as well as for a pool that is not running.
int RunningWorkers(const std::shared_ptr<ISession>& session)
{
    WorkerPool* pool = PoolOf(session);
    return pool != nullptr ? pool->Workers() : 0;
}

}  // namespace Test

}  // namespace VQF
