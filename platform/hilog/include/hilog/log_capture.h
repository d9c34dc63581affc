#ifndef HILOG_LOG_CAPTURE_H
#define HILOG_LOG_CAPTURE_H
/* Test hook of the system-log stand-in: while a Capture object lives, every
 * message passed to OH_LOG_Print is recorded in it (after the privacy markers
 * were removed and the message formatted). A quiet capture also keeps the
 * messages off standard error. Captures may be nested and used from any
 * thread. */
#include <cstddef>
#include <string>
#include <vector>

namespace hilog_test {

struct Record {
    int type;
    int level;
    unsigned int domain;
    std::string tag;
    std::string text;
};

class Capture {
public:
    explicit Capture(bool quiet = true);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> Records() const;
    /* The texts of the recorded messages, in order. */
    std::vector<std::string> Texts() const;
    /* Number of recorded messages. */
    size_t Count() const;
    /* True when some recorded text equals `text` exactly. */
    bool Has(const std::string& text) const;
    /* True when some recorded text contains `part`. */
    bool HasPart(const std::string& part) const;
    void Clear();

    /* Internal: called by the system log for each message. */
    void Add(const Record& r);
    bool Quiet() const { return quiet_; }

private:
    bool quiet_;
    struct State;
    State* state_;
};

}  // namespace hilog_test
#endif
