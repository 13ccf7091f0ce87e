#pragma once

// The system log: plain lines, no levels. Lines go to syslog and, when asked,
// to stderr; tests capture them.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// Writes one line to the system log.
void NSLog(std::string_view line);
// Whether a line logged now would reach anyone (the system log, stderr or a
// capture): lines made often and at some cost are made only then.
[[nodiscard]] bool isLogHeard();

// Mirrors every line to stderr. Also on when QUILLBOX_LOG_STDERR is set to a
// value other than "0" at the first line logged.
void setLogToStderr(bool on);

// Collects every line logged while it lives, in order. Captures nest.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const;
    [[nodiscard]] bool contains(std::string_view fragment) const;
    void clear();

private:
    friend void NSLog(std::string_view line);
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

} // namespace foundation
