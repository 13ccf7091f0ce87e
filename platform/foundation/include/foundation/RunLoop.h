#pragma once

// The main thread's run loop: timers, a queue of posted work, and nested
// modal sessions. Time comes from a Clock, so tests run on virtual time and a
// 300-second timer fires without waiting.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace foundation {

// Seconds since 1970-01-01 UTC, as a double (the platform's time interval).
using TimeInterval = double;

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual TimeInterval now() const = 0;
    // A virtual clock moves only when the run loop moves it.
    [[nodiscard]] virtual bool isVirtual() const = 0;
    // Lets time pass until t, where the clock can do that without waiting.
    // False for a real clock: the caller has to wait.
    virtual bool advanceTo(TimeInterval t) = 0;
};

class RealClock final : public Clock {
public:
    [[nodiscard]] TimeInterval now() const override;
    [[nodiscard]] bool isVirtual() const override { return false; }
    bool advanceTo(TimeInterval) override { return false; }
};

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(TimeInterval start = 1'000'000'000.0)
        : now_(start) {}
    [[nodiscard]] TimeInterval now() const override { return now_; }
    [[nodiscard]] bool isVirtual() const override { return true; }
    // Moves time forward; never backward.
    void setNow(TimeInterval t) {
        if (t > now_) {
            now_ = t;
        }
    }
    bool advanceTo(TimeInterval t) override {
        setNow(t);
        return true;
    }

private:
    TimeInterval now_;
};

class RunLoop;

class Timer {
public:
    [[nodiscard]] TimeInterval fireDate() const { return fireDate_; }
    [[nodiscard]] TimeInterval interval() const { return interval_; }
    [[nodiscard]] bool repeats() const { return repeats_; }
    [[nodiscard]] bool isValid() const { return valid_; }
    // Stops the timer; it never fires again.
    void invalidate() { valid_ = false; }

private:
    friend class RunLoop;
    Timer(TimeInterval fireDate, TimeInterval interval, bool repeats, std::uint64_t sequence,
          std::function<void(Timer&)> action)
        : fireDate_(fireDate)
        , interval_(interval)
        , repeats_(repeats)
        , sequence_(sequence)
        , action_(std::move(action)) {}
    TimeInterval fireDate_;
    TimeInterval interval_;
    bool repeats_;
    std::uint64_t sequence_;
    bool valid_ = true;
    std::function<void(Timer&)> action_;
};

// Answer of a modal session that ended because a virtual clock had nothing
// left to run (nobody could ever stop it).
inline constexpr std::int64_t kModalResponseAbort = -1001;

class RunLoop {
public:
    // The process's main run loop (real clock until told otherwise).
    static RunLoop& main();

    RunLoop();
    explicit RunLoop(std::shared_ptr<Clock> clock);
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    [[nodiscard]] Clock& clock() const { return *clock_; }
    [[nodiscard]] TimeInterval now() const { return clock_->now(); }
    void setClock(std::shared_ptr<Clock> clock);

    // Schedules a timer. A repeating timer's next fire date is its last one
    // plus the interval; due timers fire in order of fire date, then of
    // creation. Intervals below a millisecond are raised to one.
    std::shared_ptr<Timer> scheduleTimer(TimeInterval interval, bool repeats,
                                         std::function<void(Timer&)> action);

    // Queues work for the loop's thread; safe from any thread.
    void post(std::function<void()> work);
    // Work another thread does for this loop, announced before it starts:
    // while some is awaited, the loop waits for it (a virtual clock does not
    // jump past it, and run() does not end). fulfil posts what ends it.
    // Both are safe from any thread.
    void expect();
    void fulfil(std::function<void()> work);

    // Runs posted work and due timers until the date is reached. On a virtual
    // clock, time jumps from one timer to the next.
    void runUntil(TimeInterval date);
    void runFor(TimeInterval seconds) { runUntil(now() + seconds); }
    // Runs what is ready now without letting time pass.
    void runPending();
    // Runs the work posted so far and what it posts, but no timer: for a
    // caller that waits inside other work and must not have due timers
    // (retries, syncs) fire in the middle of it.
    void runPosted();
    // Runs posted work and timers until no one-shot timer is left waiting
    // (repeating ones may be) or the limit has passed: start-up work that is
    // scheduled for later has then been done, however late it was scheduled.
    void runUntilOneShotTimersFired(TimeInterval limit);
    // Runs until stop(); on a virtual clock also ends when nothing is left.
    void run();
    // Ends the innermost run(); without one running, nothing happens.
    void stop();

    // A modal session: runs the loop (timers and posted work included) until
    // stopModal is called for it, and returns the code given there.
    std::int64_t runModal();
    // Ends the innermost modal session. Without one, nothing happens.
    void stopModal(std::int64_t code);
    [[nodiscard]] int modalDepth() const { return static_cast<int>(modalStack_.size()); }
    // True when the innermost modal session has been asked to stop (it
    // returns once the work now running has finished).
    [[nodiscard]] bool modalStopping() const {
        return !modalStack_.empty() && modalStack_.back()->stopped;
    }

    [[nodiscard]] std::size_t pendingTimerCount() const;

private:
    struct ModalSession {
        bool stopped = false;
        std::int64_t code = 0;
    };

    // Runs one piece of posted work or one due timer. False when none was ready.
    bool runOne();
    bool runOnePosted();
    std::shared_ptr<Timer> nextTimer() const;
    // Waits for posted work or until the deadline (a virtual clock jumps
    // there); with wakeOnStop, also for a stop request.
    void waitUntil(TimeInterval deadline, bool wakeOnStop = false);
    bool hasPosted() const;
    bool awaiting() const;
    void pruneTimers();

    std::shared_ptr<Clock> clock_;
    std::vector<std::shared_ptr<Timer>> timers_;
    std::uint64_t nextSequence_ = 0;
    mutable std::mutex queueLock_;
    std::condition_variable queueSignal_;
    std::deque<std::function<void()>> posted_;
    std::vector<std::shared_ptr<ModalSession>> modalStack_;
    bool stopRequested_ = false;
    int runDepth_ = 0;        // run() calls under way; a stop outside them is dropped
    std::size_t awaited_ = 0; // expected work not yet fulfilled
};

} // namespace foundation
