#ifndef QUILEX_RUNTIME_TIMER_H
#define QUILEX_RUNTIME_TIMER_H
/* A named stopwatch on the monotonic clock. Measurements are printed at
 * debug level under the tag "<name>.Timer", or kept and printed together. */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QRX {

class Timer {
public:
    enum Rep : int { SECONDS = 0, MILLISECONDS = 1, MICROSECONDS = 2, NANOSECONDS = 3 };

    Timer(const std::string& name, Rep rep, bool keep);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void Start(const std::string& label);
    void End();
    void Print(const std::string& label, const long long& elapsed) const;
    void PrintAll() const;
    /* Records by elapsed time, smallest first. */
    void Sort();
    /* Keeps the first n records. */
    void Head(unsigned int n);
    std::string RepToString() const;

    const std::vector<std::pair<std::string, long long>>& Records() const { return records_; }
    /* Nanoseconds in the given unit, truncated towards zero. */
    static long long ToUnit(long long nanoseconds, int rep);

private:
    std::string tag_;
    std::string label_;
    int64_t start_ = 0;
    int64_t end_ = 0;
    std::vector<std::pair<std::string, long long>> records_;
    Rep rep_;
    bool keep_;
};

}  // namespace QRX
#endif
