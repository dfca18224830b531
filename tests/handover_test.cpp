// The bell of the hand-over between the program and its writer: a sleeper is woken by the first
// change after its wait began, however late the waker's wake reaches the host, and by one call.
#include "host_fake.h"

#include "common/handover.h"
#include "common/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vel {
namespace {

// A point one thread reaches and another waits for (by looking, so that the test's own waits
// are not the host's).
struct Point {
    std::atomic<bool> reached{false};
    void reach() { reached.store(true); }
    void await() const {
        while (!reached.load()) std::this_thread::yield();
    }
};

// A thread that waits on the bell for every change until the count is last.
struct Sleeper {
    Signal& bell;
    std::uint32_t last;
    std::atomic<bool> done{false};
    std::thread thread{[this] {
        for (std::uint32_t seen; (seen = bell.count()) != last;) bell.wait_while_is(seen, 0);
        done.store(true);
    }};

    // Whether it got there in good time; if not, it is woken until it does, and joined.
    bool ends() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bool in_time = done.load();
        fake::on_wait(nullptr);
        while (!done.load()) {
            host::wake(bell.word);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread.join();
        return in_time;
    }
};

class HandoverTest : public ::testing::Test {
  protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override { fake::reset(); }
};

// The waker is held up inside its wake while the sleeper, whose wait ended early, waits again;
// the held wake then reaches the host before the second wait does. The next change must still
// wake the sleeper.
TEST_F(HandoverTest, AWakeThatArrivesLateLeavesTheNextOne) {
    Signal bell;
    Point first_wait, wake_held, second_wait, held_wake_done;
    std::atomic<int> waits{0}, wakes{0};
    fake::on_wait([&](const std::atomic<std::uint32_t>&, std::uint32_t) {
        int n = ++waits;
        if (n == 1) {
            first_wait.reach();
            wake_held.await();
            return true; // ends early, as a wait may
        }
        if (n == 2) {
            second_wait.reach();
            held_wake_done.await();
        }
        return false;
    });
    fake::on_wake([&](std::atomic<std::uint32_t>&) {
        if (++wakes == 1) {
            wake_held.reach();
            second_wait.await();
        }
    });
    Sleeper sleeper{bell, 2};
    first_wait.await();
    bell.add(1);
    held_wake_done.reach();
    bell.add(1);
    EXPECT_TRUE(sleeper.ends()) << "the second change did not wake the sleeper";
    EXPECT_EQ(waits.load(), 2);
    EXPECT_EQ(wakes.load(), 2);
}

// Changes no one waits for call no wake; a sleeper takes one, however many changes come before
// it runs (here all of them come after it marked its wait and before it reaches the host).
TEST_F(HandoverTest, OneWakePerSleep) {
    Signal bell;
    bell.add(1);
    bell.add(1);
    Point asleep, rung;
    std::atomic<int> waits{0}, wakes{0};
    fake::on_wait([&](const std::atomic<std::uint32_t>&, std::uint32_t) {
        ++waits;
        asleep.reach();
        rung.await();
        return false;
    });
    fake::on_wake([&](std::atomic<std::uint32_t>&) { ++wakes; });
    Sleeper sleeper{bell, 5};
    asleep.await();
    for (int i = 0; i < 3; ++i) bell.add(1);
    rung.reach();
    EXPECT_TRUE(sleeper.ends());
    EXPECT_EQ(waits.load(), 1);
    EXPECT_EQ(wakes.load(), 1);
}

} // namespace
} // namespace vel
