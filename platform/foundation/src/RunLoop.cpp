/*
 * Runs posted work items and timers, on either a wall clock or a virtual clock that tests move.
 * Posted work sits in a queue under queueLock_, so any thread may post or fulfil; timers and modal
 * sessions are kept without that lock. Every runner goes through runOne, which runs posted work
 * before any due timer. With a virtual clock, waiting moves the clock to the deadline instead of
 * sleeping. expect and fulfil count work promised by another thread, so the loop waits for that
 * work rather than moving time or giving up.
 */
#include "foundation/RunLoop.h"

#include <optional>

#include "objc/Runtime.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace foundation {

namespace {
constexpr TimeInterval kForever = std::numeric_limits<TimeInterval>::infinity();
// Intervals have a floor of one millisecond: a zero or negative interval becomes 0.001 s, so a
// repeating timer cannot fire again at the same instant.
constexpr TimeInterval kMinimumInterval = 0.001;
} // namespace

TimeInterval RealClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

RunLoop& RunLoop::main() {
    static RunLoop loop;
    return loop;
}

RunLoop::RunLoop()
    : RunLoop(std::make_shared<RealClock>()) {}

RunLoop::RunLoop(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)) {}

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
    if (clock) {
        clock_ = std::move(clock);
    }
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(TimeInterval interval, bool repeats,
                                              std::function<void(Timer&)> action) {
    interval = std::max(interval, kMinimumInterval);
    // The sequence number breaks ties between timers due at the same date, so they fire in the
    // order they were scheduled.
    std::shared_ptr<Timer> timer(
        new Timer(now() + interval, interval, repeats, nextSequence_++, std::move(action)));
    timers_.push_back(timer);
    return timer;
}

void RunLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(queueLock_);
        posted_.push_back(std::move(work));
    }
    queueSignal_.notify_all();
}

bool RunLoop::awaiting() const {
    std::lock_guard lock(queueLock_);
    return awaited_ > 0;
}

void RunLoop::expect() {
    std::lock_guard lock(queueLock_);
    ++awaited_;
}

// Queues the work and counts off one expect in a single locked step, so a waiter never sees the
// promise gone before the work is queued. The count never drops below zero when fulfil calls
// outnumber expect calls.
void RunLoop::fulfil(std::function<void()> work) {
    {
        std::lock_guard lock(queueLock_);
        posted_.push_back(std::move(work));
        if (awaited_ > 0) {
            --awaited_;
        }
    }
    queueSignal_.notify_all();
}

bool RunLoop::hasPosted() const {
    std::lock_guard lock(queueLock_);
    return !posted_.empty();
}

void RunLoop::pruneTimers() {
    std::erase_if(timers_, [](const auto& t) { return !t->isValid(); });
}

std::shared_ptr<Timer> RunLoop::nextTimer() const {
    std::shared_ptr<Timer> best;
    for (const auto& t : timers_) {
        if (!t->isValid()) {
            continue;
        }
        if (!best || t->fireDate_ < best->fireDate_ ||
            (t->fireDate_ == best->fireDate_ && t->sequence_ < best->sequence_)) {
            best = t;
        }
    }
    return best;
}

std::size_t RunLoop::pendingTimerCount() const {
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return t->isValid(); }));
}

bool RunLoop::runOnePosted() {
    std::function<void()> work;
    {
        std::lock_guard lock(queueLock_);
        if (posted_.empty()) {
            return false;
        }
        work = std::move(posted_.front());
        posted_.pop_front();
    }
    objc::guardHostCall("run loop work", work);
    return true;
}

void RunLoop::runPosted() {
    while (runOnePosted()) {
    }
}

// Does at most one thing per call: the oldest posted item, or else the earliest timer that is due.
// It returns false when neither is ready.
bool RunLoop::runOne() {
    if (runOnePosted()) {
        return true;
    }

    pruneTimers();
    std::shared_ptr<Timer> timer = nextTimer();
    const TimeInterval current = now();
    if (!timer || timer->fireDate_ > current) {
        return false;
    }
    if (timer->repeats_) {
        // A loop that was busy past several fire dates fires once, not once
        // per missed date.
        do {
            // With interval 1, fire date 10 and now 12.5, the date steps to 11, 12, then 13. The
            // timer fires once now and is next due at 13.
            timer->fireDate_ += timer->interval_;
        } while (timer->fireDate_ <= current);
    } else {
        timer->valid_ = false;
    }
    // The copied action, together with the shared_ptr held here, keeps the action and the timer
    // alive through the call.
    auto action = timer->action_; // the action may invalidate or drop the timer
    objc::guardHostCall("timer", [&] { action(*timer); });
    return true;
}

void RunLoop::waitUntil(TimeInterval deadline, bool wakeOnStop) {
    std::unique_lock lock(queueLock_);
    const auto pred = [this, wakeOnStop] {
        return !posted_.empty() || (wakeOnStop && stopRequested_);
    };
    if (pred()) {
        return;
    }
    // A virtual clock never sleeps. With no promised work, time jumps straight to the deadline,
    // and the caller's next runOne finds the timer due. A deadline of forever leaves the clock
    // where it is.
    if (clock_->isVirtual()) {
        if (awaited_ > 0) {
            // Another thread is still at work for this loop: its answer
            // comes first, whatever time the loop would jump to.
            queueSignal_.wait(lock, [&] { return pred() || awaited_ == 0; });
            return;
        }
        lock.unlock();
        if (deadline != kForever) {
            clock_->advanceTo(deadline);
        }
        return;
    }
    if (deadline == kForever) {
        queueSignal_.wait(lock, pred);
    } else {
        const double seconds = std::max(0.0, deadline - now());
        // Returns early when work is posted or, when wakeOnStop is set, when a stop is requested.
        // Callers loop and check again in every case.
        queueSignal_.wait_for(lock, std::chrono::duration<double>(seconds), pred);
    }
}

void RunLoop::runUntil(TimeInterval date) {
    for (;;) {
        if (runOne()) {
            continue;
        }
        if (now() >= date) {
            return;
        }
        auto timer = nextTimer();
        // Waits only until the earlier of the next timer and the end date, so a timer due before
        // date still fires on time.
        waitUntil(timer ? std::min(timer->fireDate_, date) : date);
    }
}

// Keeps running until no valid one-shot timer is left or limit seconds have passed. Repeating
// timers fire along the way but do not keep this running.
void RunLoop::runUntilOneShotTimersFired(TimeInterval limit) {
    const TimeInterval deadline = now() + limit;
    for (;;) {
        runPending();
        std::optional<TimeInterval> next;
        for (const auto& timer : timers_) {
            if (timer->isValid() && !timer->repeats() && (!next || timer->fireDate_ < *next)) {
                next = timer->fireDate_;
            }
        }
        if (!next || now() >= deadline) {
            return;
        }
        runUntil(std::min(*next, deadline));
    }
}

void RunLoop::runPending() {
    while (runOne()) {
    }
}

void RunLoop::run() {
    {
        std::lock_guard lock(queueLock_);
        stopRequested_ = false;
        ++runDepth_;
    }
    for (;;) {
        {
            std::lock_guard lock(queueLock_);
            if (stopRequested_) {
                break;
            }
        }
        if (runOne()) {
            continue;
        }
        auto timer = nextTimer();
        // With a virtual clock, no timer and no expected work, nothing could ever wake the loop,
        // so run returns instead of waiting forever.
        if (!timer && clock_->isVirtual() && !awaiting()) {
            break;
        }
        waitUntil(timer ? timer->fireDate_ : kForever, true);
    }
    std::lock_guard lock(queueLock_);
    stopRequested_ = false;
    --runDepth_;
}

// A stop is dropped unless a run is in progress. run clears the flag on entry and on exit, so a
// stop never carries over to a later run.
void RunLoop::stop() {
    {
        std::lock_guard lock(queueLock_);
        if (runDepth_ == 0) {
            return;
        }
        stopRequested_ = true;
    }
    queueSignal_.notify_all();
}

std::int64_t RunLoop::runModal() {
    auto session = std::make_shared<ModalSession>();
    modalStack_.push_back(session);
    while (!session->stopped) {
        if (runOne()) {
            continue;
        }
        // Work promised by another thread is waited for first, so virtual time does not move past
        // it.
        if (clock_->isVirtual() && awaiting()) {
            waitUntil(kForever);
            continue;
        }
        if (clock_->isVirtual()) {
            // Virtual time moves only when a test moves it; with nothing ready
            // the session could never end.
            session->code = kModalResponseAbort;
            break;
        }
        auto timer = nextTimer();
        waitUntil(timer ? timer->fireDate_ : kForever);
    }
    std::erase(modalStack_, session);
    return session->code;
}

// Marks the innermost session that is still running, so with nested runModal calls the most recent
// one ends and returns code. Sessions that are already stopped are skipped.
void RunLoop::stopModal(std::int64_t code) {
    for (auto it = modalStack_.rbegin(); it != modalStack_.rend(); ++it) {
        if (!(*it)->stopped) {
            (*it)->stopped = true;
            (*it)->code = code;
            break;
        }
    }
    queueSignal_.notify_all();
}

} // namespace foundation
