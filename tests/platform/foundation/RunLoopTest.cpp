#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <thread>
#include <time.h>

using namespace foundation;

namespace {

struct VirtualLoop : testing::Test {
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(1000.0);
    RunLoop loop{clock};
    std::vector<std::string> fired;

    auto record(std::string label) {
        return [this, label](Timer&) {
            fired.push_back(label + "@" + std::to_string(int(loop.now())));
        };
    }
};

} // namespace

TEST_F(VirtualLoop, TimersFireByDueTimeThenByCreation) {
    loop.scheduleTimer(3.5, false, record("update"));
    loop.scheduleTimer(2.0, false, record("welcome"));
    loop.scheduleTimer(2.0, false, record("second-at-2"));
    loop.runFor(10);
    EXPECT_EQ(fired, (std::vector<std::string>{"welcome@1002", "second-at-2@1002", "update@1003"}));
    EXPECT_DOUBLE_EQ(loop.now(), 1010.0) << "virtual time reaches the end of the run";
    EXPECT_EQ(loop.pendingTimerCount(), 0u) << "one-shot timers are done";
}

TEST_F(VirtualLoop, RepeatingTimersKeepTheirCadenceAndStopWhenInvalidated) {
    auto sync = loop.scheduleTimer(600, true, record("sync"));
    loop.scheduleTimer(300, true, record("queue"));
    loop.runFor(1200);
    EXPECT_EQ(fired, (std::vector<std::string>{"queue@1300", "sync@1600", "queue@1600",
                                               "queue@1900", "sync@2200", "queue@2200"}))
        << "at equal times the earlier-created timer fires first";
    sync->invalidate();
    fired.clear();
    loop.runFor(600);
    EXPECT_EQ(fired, (std::vector<std::string>{"queue@2500", "queue@2800"}));
}

TEST_F(VirtualLoop, ATimerCanInvalidateItselfAndScheduleOthers) {
    int count = 0;
    loop.scheduleTimer(1, true, [&](Timer& t) {
        if (++count == 3) {
            t.invalidate();
            loop.scheduleTimer(5, false, record("follow-up"));
        }
    });
    loop.runFor(100);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(fired, (std::vector<std::string>{"follow-up@1008"}));
}

TEST_F(VirtualLoop, PostedWorkRunsInOrderBeforeTimeMoves) {
    std::vector<int> order;
    loop.post([&] { order.push_back(1); });
    loop.post([&] {
        order.push_back(2);
        loop.post([&] { order.push_back(3); });
    });
    loop.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(loop.now(), 1000.0);
}

TEST_F(VirtualLoop, ModalSessionsNestAndReturnTheirCodes) {
    std::vector<std::string> events;
    loop.post([&] {
        events.push_back("outer running");
        loop.post([&] {
            events.push_back("inner running");
            loop.post([&] { loop.stopModal(2); });
            const auto inner = loop.runModal();
            events.push_back("inner returned " + std::to_string(inner));
            EXPECT_EQ(loop.modalDepth(), 1);
            loop.stopModal(1);
        });
    });
    EXPECT_EQ(loop.runModal(), 1);
    EXPECT_EQ(loop.modalDepth(), 0);
    EXPECT_EQ(events,
              (std::vector<std::string>{"outer running", "inner running", "inner returned 2"}));
}

TEST_F(VirtualLoop, TimersKeepFiringInsideAModalSession) {
    loop.scheduleTimer(300, true, record("queue"));
    loop.post([&] {
        loop.runFor(650); // a scripted user who waits before answering
        loop.stopModal(7);
    });
    EXPECT_EQ(loop.runModal(), 7);
    EXPECT_EQ(fired, (std::vector<std::string>{"queue@1300", "queue@1600"}));
}

TEST_F(VirtualLoop, AModalSessionNobodyCanEndIsAborted) {
    loop.scheduleTimer(300, true, record("queue"));
    EXPECT_EQ(loop.runModal(), kModalResponseAbort);
    EXPECT_TRUE(fired.empty()) << "virtual time does not move by itself";
}

TEST_F(VirtualLoop, StopModalWithoutSessionDoesNothing) {
    loop.stopModal(3);
    loop.post([&] { loop.stopModal(4); });
    EXPECT_EQ(loop.runModal(), 4);
}

TEST_F(VirtualLoop, RunEndsWhenNothingIsLeft) {
    loop.scheduleTimer(5, false, record("last"));
    loop.run();
    EXPECT_EQ(fired, (std::vector<std::string>{"last@1005"}));
}

TEST_F(VirtualLoop, AThrowingTimerDoesNotEndTheLoop) {
    loop.scheduleTimer(1, false, [](Timer&) { throw std::runtime_error("bug"); });
    loop.scheduleTimer(2, false, record("after"));
    loop.runFor(3);
    EXPECT_EQ(fired, (std::vector<std::string>{"after@1002"}));
}

TEST(RealRunLoop, WorkPostedFromAnotherThreadWakesAModalSession) {
    RunLoop loop;
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.post([&] { loop.stopModal(42); });
    });
    EXPECT_EQ(loop.runModal(), 42);
    worker.join();
}

TEST(RealRunLoop, ShortTimersFireOnRealTime) {
    RunLoop loop;
    bool fired = false;
    loop.scheduleTimer(0.01, false, [&](Timer&) {
        fired = true;
        loop.stop();
    });
    loop.run();
    EXPECT_TRUE(fired);
}

TEST(RealRunLoop, AStopWithNoRunIsDroppedNotLeftToSpinLaterLoops) {
    RunLoop loop;
    loop.stop(); // nobody is running the loop
    // Measured as this thread's CPU time: a loop that waits uses almost none,
    // one that spins on a stale stop request uses all of the wall time.
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const double before = cpu();
    loop.runFor(0.3);
    EXPECT_LT(cpu() - before, 0.1) << "runFor spun instead of waiting";

    bool ran = false;
    loop.scheduleTimer(0.01, false, [&](Timer&) {
        ran = true;
        loop.stop();
    });
    loop.run();
    EXPECT_TRUE(ran) << "the earlier stop did not end this run before it began";
}
