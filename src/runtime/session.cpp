/*
 * Creates and configures the shared runtime session, and holds the bodies of a small timer and two
 * string tests. GetMySession makes the session on first use, and InitSession and UnInitSession
 * both reach it through that call. A Timer measures from Start to End and either logs the result
 * at once or keeps it for sorting, trimming and printing in the destructor.
 */
#include "quilex/runtime/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "quilex/runtime/logger.h"
#include "quilex/runtime/string_ext.h"
#include "quilex/runtime/timer.h"

namespace {
std::mutex g_sessionMutex;
// Set once the session exists, so that later calls skip the mutex.
std::atomic<bool> g_sessionMade{false};

// The steady clock does not jump when the wall time is changed, so differences between two
// readings stay meaningful.
int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

std::shared_ptr<VQF::ISession>& GetMySession()
{
    static std::shared_ptr<VQF::ISession> session;
    if (!g_sessionMade.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_sessionMutex);
        // Tested again under the lock, since another thread may have made the session while this
        // one waited.
        if (session == nullptr) {
            session = VQF::CreateSession();
        }
        // After a failed creation this stores false, so the next call tries again. The release
        // store pairs with the acquire load above and makes the finished pointer visible to
        // readers that take no lock.
        g_sessionMade.store(session != nullptr, std::memory_order_release);
    }
    return session;
}

// The settings are applied before InitRuntime, and their results are ignored; just a missing
// session or a failing InitRuntime makes this return false.
bool InitSession(const char* name)
{
    if (name == nullptr) {
        return false;
    }
    std::shared_ptr<VQF::ISession>& session = GetMySession();
    if (session == nullptr) {
        std::printf("runtime init failed!\n");
        std::fflush(stdout);
        return false;
    }
    (void)session->SetName(name);
    (void)session->SetWorkerCount(6);
    (void)session->SetPriority(1);
    (void)session->SetSchedStrategy(4);
    if (VQF::InitRuntime(session) != 0) {
        std::printf("runtime init failed!\n");
        std::fflush(stdout);
        return false;
    }
    return true;
}

int UnInitSession()
{
    return VQF::UninitRuntime(GetMySession());
}

namespace QRX {

Timer::Timer(const std::string& name, Rep rep, bool keep) : tag_(name + ".Timer"), rep_(rep), keep_(keep) {}

Timer::~Timer()
{
    if (keep_) {
        PrintAll();
    }
}

void Timer::Start(const std::string& label)
{
    label_ = label;
    start_ = MonotonicNs();
}

// Integer division drops the remainder: 1999999 ns gives 1 ms. An unknown rep counts as seconds,
// which matches the suffix from RepToString.
long long Timer::ToUnit(long long nanoseconds, int rep)
{
    switch (rep) {
        case NANOSECONDS: return nanoseconds;
        case MICROSECONDS: return nanoseconds / 1000;
        case MILLISECONDS: return nanoseconds / 1000000;
        default: return nanoseconds / 1000000000;
    }
}

void Timer::End()
{
    // The clock is read first so that conversion and logging are not part of the measured time.
    end_ = MonotonicNs();
    long long elapsed = ToUnit(end_ - start_, rep_);
    if (keep_) {
        records_.emplace_back(label_, elapsed);
    } else {
        Print(label_, elapsed);
    }
}

void Timer::Print(const std::string& label, const long long& elapsed) const
{
    Logger::D(tag_.c_str(), "%-40s: %lld %s", label.c_str(), elapsed, RepToString().c_str());
}

void Timer::PrintAll() const
{
    for (const auto& r : records_) {
        Print(r.first, r.second);
    }
}

// Shortest first, so Head(n) after Sort keeps the n shortest records.
void Timer::Sort()
{
    std::sort(records_.begin(), records_.end(),
              [](const std::pair<std::string, long long>& a, const std::pair<std::string, long long>& b) {
                  return a.second < b.second;
              });
}

void Timer::Head(unsigned int n)
{
    if (n < records_.size()) {
        records_.resize(n);
    }
}

std::string Timer::RepToString() const
{
    switch (rep_) {
        case MILLISECONDS: return "ms";
        case MICROSECONDS: return "us";
        case NANOSECONDS: return "ns";
        default: return "s";
    }
}

bool StringExt::StartsWith(const std::string& text, const std::string& part)
{
    return part.empty() || text.find(part) == 0;
}

bool StringExt::EndsWith(const std::string& text, const std::string& part)
{
    if (part.empty()) {
        return true;
    }
    if (text.size() < part.size()) {
        return false;
    }
    // The last occurrence is the one that counts: in "abab" the part "ab" is found at 2, which
    // equals 4 - 2, while a forward search would stop at 0.
    size_t pos = text.rfind(part);
    return pos != std::string::npos && pos == text.size() - part.size();
}

}  // namespace QRX
