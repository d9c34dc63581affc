#ifndef VQF_VQF_H
#define VQF_VQF_H
/* Task runtime: a session owns a pool of worker threads, started by
 * InitRuntime and stopped by UninitRuntime. Tasks run once per Submit on a
 * worker; parallel-for partitioners spread a range over the workers and the
 * calling thread. The runtime is built without exceptions: task and
 * parallel-for bodies must not throw. */
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace VQF {

class Guider;
class WorkerPool;

class ISession {
public:
    virtual ~ISession() {}
    /* Scheduling priority of the workers (kept, not applied). */
    virtual int SetPriority(int priority) = 0;
    virtual int SetName(const char* name) = 0;
    /* Number of worker threads started by InitRuntime (1 to 64). */
    virtual int SetWorkerCount(int count) = 0;
    /* The parallel-for strategy the guider reports. */
    virtual int SetSchedStrategy(int strategy) = 0;
    virtual const std::shared_ptr<Guider>& GetGuider() = 0;
};

std::shared_ptr<ISession> CreateSession();
/* 0 when the session's workers run (also when they already ran); -1 for a
 * null session; the error number of pthread_create when a worker cannot
 * start (the workers started before it are stopped again). */
int InitRuntime(const std::shared_ptr<ISession>& session);
/* Runs what is queued, then stops and joins the workers. 0, or -1 for a null
 * session or a call from one of the session's own workers. */
int UninitRuntime(const std::shared_ptr<ISession>& session);

template <typename T>
struct Range {
    T begin;
    T end;
    T step;
};

class Guider {
public:
    explicit Guider(const std::shared_ptr<WorkerPool>& pool);
    /* 0 serial, 1 static, 3 heuristic, anything else dynamic. */
    int GetParallelSchedStrategy() const;
    void SetParallelSchedStrategy(int strategy);
    const std::shared_ptr<WorkerPool>& Pool() const { return pool_; }

private:
    std::shared_ptr<WorkerPool> pool_;
    int strategy_;
    mutable std::mutex mutex_;
};

class ITask {
public:
    virtual ~ITask() {}
    virtual int Submit() = 0;
    virtual void Do() = 0;
    virtual int WaitFinish() = 0;
};

/* A task submitted while owned by a shared pointer is kept alive by the
 * runtime until it ran; a task not owned that way must outlive its run.
 * Without a running runtime Submit runs the task at once on the caller. */
class CTaskBase : public ITask, public std::enable_shared_from_this<CTaskBase> {
public:
    explicit CTaskBase(const std::shared_ptr<ISession>& session = nullptr);
    ~CTaskBase() override;
    /* Queues one run; -1 when a run is already queued or running. */
    int Submit() override;
    void Do() override;
    /* Blocks until the submitted run has finished (runs it on the calling
     * thread when no worker has started it yet). Returns at once for a task
     * never submitted. */
    int WaitFinish() override;
    virtual void OnFinish();

    /* Runs the task when it is still queued; used by the workers. */
    void RunIfQueued();

private:
    enum State { kIdle, kQueued, kRunning, kDone };
    std::shared_ptr<ISession> session_;
    std::mutex mutex_;
    std::condition_variable cv_;
    State state_ = kIdle;
};

template <typename R>
class CTask;

template <>
class CTask<void> : public CTaskBase {
public:
    CTask(const std::shared_ptr<ISession>& session, std::function<void()> body)
        : CTaskBase(session), body_(std::move(body))
    {
    }
    void Do() override;

private:
    std::function<void()> body_;
};

template <typename T>
class CParallelForPartitioner;

template <>
class CParallelForPartitioner<int> {
public:
    using Body = std::function<void(const Range<int>&)>;
    /* Each covers every index begin, begin + step, ... below end exactly once
     * before it returns; a step of 0 or less covers nothing. The calling
     * thread takes part, so a call from a worker cannot deadlock. */
    static void SerialPartitioner(const Body& body, const Range<int>& range, const std::shared_ptr<Guider>& guider);
    static void StaticPartitioner(const Body& body, const Range<int>& range, const std::shared_ptr<Guider>& guider);
    static void HeuristicPartitioner(const Body& body, const Range<int>& range, const std::shared_ptr<Guider>& guider);
    static void DynamicPartitioner(const Body& body, const Range<int>& range, const std::shared_ptr<Guider>& guider);
};

namespace Test {
/* While set, InitRuntime fails with -1. */
void SetInitRuntimeFailure(bool fail);
/* While set to k >= 0, starting worker k fails with EAGAIN, as
 * pthread_create does when the system has no thread left. */
void SetWorkerStartFailure(int worker);
/* Number of sessions CreateSession has made in this process. */
int CreatedSessions();
/* Number of worker threads the session runs now. */
int RunningWorkers(const std::shared_ptr<ISession>& session);
}  // namespace Test

}  // namespace VQF
#endif
