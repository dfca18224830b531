// The hand-over count: a sleeper is woken once its target is reached, whatever order the two
// threads' steps take and however late a wake reaches the host; a change no one waits for calls
// no wake.
#include "host_fake.h"
#include "support.h"

#include "common/error.h"
#include "common/handover.h"
#include "common/host.h"
#include "common/readers.h"
#include "common/textfile.h"
#include "common/writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vel {
namespace {

// Two threads that take one step on the count at a time, in an order the test chooses: every
// order of the sleeper's and the mover's steps is run, one run each. A wait in which no thread
// can go on while the sleeper sleeps is a lost wake.
class Model {
  public:
    static constexpr int k_sleeper = 0;
    static constexpr int k_mover = 1;

    struct Options {
        std::uint32_t adds = 2;      // the mover's changes, one each
        std::uint32_t until = 2;     // the count the sleeper sleeps until (adds at most,
                                     // unless the last change wakes it now)
        Wake wake = Wake::at_target; // how the mover's last change wakes
        int early_returns = 0;       // waits that may return before a wake, as a host's may
    };

    // One step of the thread that calls it, when its turn comes.
    template <class Step> auto step(Step&& what) {
        await(t_self);
        if constexpr (std::is_void_v<decltype(what())>) {
            what();
            pass();
        } else {
            auto result = what();
            pass();
            return result;
        }
    }

    // The host's wait as a step: it sleeps while the word holds seen, until a wake.
    void wait_while(const std::uint32_t& value, std::uint32_t seen) {
        await(t_self);
        if (value != seen || (m_early_returns > 0 && choose() == 1 && m_early_returns-- > 0)) {
            pass();
            return;
        }
        m_asleep[t_self] = true;
        pass();
        while (m_turn.load(std::memory_order_acquire) != t_self || m_asleep[t_self])
            std::this_thread::yield();
        pass();
    }
    // The host's wake as a step: it ends the other thread's wait.
    void wake() {
        step([&] {
            ++m_wakes;
            for (bool& asleep : m_asleep) asleep = false;
        });
    }

    // Runs every order; gives the first order that lost a wake ("" for none), and the most
    // wakes one run called.
    struct Outcome {
        std::string lost;
        int most_wakes = 0;
        int runs = 0;
    };
    static Outcome every_order(const Options& options);

  private:
    // A choice between two threads that can both go on (or between sleeping and returning).
    int choose() {
        int choice = m_made.size() < m_forced.size() ? m_forced[m_made.size()] : 0;
        m_made.push_back(choice);
        return choice;
    }
    // Gives the turn to a thread that can go on; with none but a sleeper, the wake is lost.
    // Only the thread whose turn it is looks at the model's state.
    void pass() {
        bool can[2];
        for (int i = 0; i < 2; ++i) can[i] = !m_finished[i] && !m_asleep[i];
        int turn = -1;
        if (can[0] && can[1])
            turn = choose();
        else if (can[0] || can[1])
            turn = can[0] ? 0 : 1;
        else if (m_asleep[0] || m_asleep[1]) {
            m_lost = true;
            turn = m_asleep[0] ? 0 : 1;
            m_asleep[turn] = false;
        }
        m_turn.store(turn, std::memory_order_release);
    }
    void await(int self) const {
        while (m_turn.load(std::memory_order_acquire) != self) std::this_thread::yield();
    }
    void finish() {
        await(t_self);
        m_finished[t_self] = true;
        pass();
    }
    void begin(int self) {
        t_self = self;
        await(self);
    }

    std::vector<int> m_forced, m_made;
    std::atomic<int> m_turn{-1};
    bool m_finished[2] = {};
    bool m_asleep[2] = {};
    bool m_lost = false;
    int m_wakes = 0;
    int m_early_returns = 0;
    static thread_local int t_self;
};

thread_local int Model::t_self = -1;
Model* g_model = nullptr;

// A word whose every step is one of the model's.
struct ModelWord {
    std::uint32_t value = 0;

    std::uint32_t load(std::memory_order) const {
        return g_model->step([&] { return value; });
    }
    void store(std::uint32_t to, std::memory_order) {
        g_model->step([&] { value = to; });
    }
    std::uint32_t fetch_add(std::uint32_t by, std::memory_order) {
        return g_model->step([&] { return std::exchange(value, value + by); });
    }
    std::uint32_t fetch_or(std::uint32_t bits, std::memory_order) {
        return g_model->step([&] { return std::exchange(value, value | bits); });
    }
    std::uint32_t fetch_and(std::uint32_t bits, std::memory_order) {
        return g_model->step([&] { return std::exchange(value, value & bits); });
    }
    void wait_while(std::uint32_t seen) const { g_model->wait_while(value, seen); }
    void wake() { g_model->wake(); }
};

Model::Outcome Model::every_order(const Options& options) {
    Outcome outcome;
    for (std::vector<int> forced;;) {
        Model model;
        g_model = &model;
        model.m_forced = forced;
        model.m_early_returns = options.early_returns;
        BasicCount<ModelWord> count;
        std::thread sleeper([&] {
            model.begin(k_sleeper);
            // It sleeps until its target, and goes on once the mover is done.
            for (std::uint32_t seen; !reached(seen = count.count(), options.adds);)
                count.sleep_while_is(seen, options.until);
            model.finish();
        });
        std::thread mover([&] {
            model.begin(k_mover);
            for (std::uint32_t i = 1; i <= options.adds; ++i)
                count.add(1, i == options.adds ? options.wake : Wake::at_target);
            model.finish();
        });
        model.pass();
        sleeper.join();
        mover.join();
        g_model = nullptr;
        ++outcome.runs;
        if (model.m_lost && outcome.lost.empty())
            for (int choice : model.m_made) outcome.lost += static_cast<char>('0' + choice);
        if (model.m_wakes > outcome.most_wakes) outcome.most_wakes = model.m_wakes;
        // The next order: the last choice that took the first way takes the other.
        std::vector<int> made = model.m_made;
        while (!made.empty() && made.back() == 1) made.pop_back();
        if (made.empty()) break;
        made.back() = 1;
        forced = made;
    }
    return outcome;
}

// In every order of the two threads' steps the sleeper is woken once the count it waits for is
// reached, and by one wake: the mover that looks at the mark before its own change (and finds
// none, while the sleeper marks and sleeps in between) is one of these orders.
TEST(HandoverModel, NoOrderLosesAWake) {
    struct Case {
        const char* what;
        Model::Options options;
        int most_wakes;
    };
    const Case cases[] = {
        {"one change, woken at its target", {1, 1, Wake::at_target, 0}, 1},
        {"two changes, woken at the second", {2, 2, Wake::at_target, 0}, 1},
        {"woken at once, before its target", {2, 5, Wake::now, 0}, 1},
        {"a wait that returns early", {2, 2, Wake::at_target, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model::Outcome outcome = Model::every_order(c.options);
        EXPECT_GT(outcome.runs, 10);
        EXPECT_EQ(outcome.lost, "") << "the order of choices that lost the wake";
        EXPECT_LE(outcome.most_wakes, c.most_wakes);
    }
}

// A point one thread reaches and another waits for (by looking, so that the test's own waits
// are not the host's).
struct Point {
    std::atomic<bool> reached{false};
    void reach() { reached.store(true); }
    void await() const {
        while (!reached.load()) std::this_thread::yield();
    }
};

// A thread that sleeps on the count until it reaches last.
struct Sleeper {
    Count& count;
    std::uint32_t last;
    std::atomic<bool> done{false};
    std::thread thread{[this] {
        for (std::uint32_t seen; (seen = count.count()) != last;) count.sleep_while_is(seen, last);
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
            host::wake(count.word.value);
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

// On the host: the mover is held up inside its wake while the sleeper, whose wait ended early,
// waits again; the held wake then reaches the host before the second wait does. The change that
// reaches the target must still wake the sleeper.
TEST_F(HandoverTest, AWakeThatArrivesLateLeavesTheNextOne) {
    Count count;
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
    Sleeper sleeper{count, 2};
    first_wait.await();
    count.add(1, Wake::now);
    held_wake_done.reach();
    count.add(1);
    EXPECT_TRUE(sleeper.ends()) << "the second change did not wake the sleeper";
    EXPECT_EQ(waits.load(), 2);
    EXPECT_EQ(wakes.load(), 2);
}

// Changes no one waits for call no wake; a sleeper takes one, at its target, however many
// changes come before it (here all of them come after it marked its wait and before it reaches
// the host).
TEST_F(HandoverTest, OneWakePerSleep) {
    Count count;
    count.add(1);
    count.add(1);
    Point asleep, moved;
    std::atomic<int> waits{0}, wakes{0};
    fake::on_wait([&](const std::atomic<std::uint32_t>&, std::uint32_t) {
        ++waits;
        asleep.reach();
        moved.await();
        return false;
    });
    fake::on_wake([&](std::atomic<std::uint32_t>&) { ++wakes; });
    Sleeper sleeper{count, 5};
    asleep.await();
    EXPECT_EQ(wakes.load(), 0);
    for (int i = 0; i < 3; ++i) count.add(1);
    moved.reach();
    EXPECT_TRUE(sleeper.ends());
    EXPECT_EQ(waits.load(), 1);
    EXPECT_EQ(wakes.load(), 1);
}

// Each use of the count, on the host, with every wake late (the waker held up before its wake
// reaches the host, so that the sleeper may have begun a later wait) and every third wait ending
// early: the run hands everything over, in order, and ends.
void late_wakes_and_early_waits() {
    static std::atomic<int> s_waits{0};
    s_waits = 0;
    fake::on_wait(
        [](const std::atomic<std::uint32_t>&, std::uint32_t) { return ++s_waits % 3 == 0; });
    fake::on_wake([](std::atomic<std::uint32_t>&) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
}

struct Seen {
    std::uint64_t offset;
    std::size_t size;
    std::string bytes;
};
Seen g_seen[k_most_findings];

TEST_F(HandoverTest, TheReadersHandOverWithLateWakes) {
    test::TempDir dir;
    std::string bytes;
    for (int i = 0; bytes.size() < 300000; ++i) bytes += std::to_string(i) + "\r\n";
    test::write_file(dir / "R.VEL", bytes);
    const ReadPlan before = g_read_plan;
    g_read_plan = {997, 1, 3};
    fake::set_processors(3);
    late_wakes_and_early_waits();
    int handle = host::open((dir / "R.VEL").c_str(), host::Access::read, nullptr);
    ASSERT_GE(handle, 0);
    auto scan = [](const Stretch& stretch, void*) {
        std::size_t slot = finding_slot(stretch);
        if (slot == k_no_slot) return;
        g_seen[slot] = {stretch.offset, stretch.size, std::string(stretch.data, stretch.size)};
        finding_done(stretch, true);
    };
    ASSERT_TRUE(readers_start(handle, scan, nullptr));
    std::string read;
    for (bool last = false; !last;) {
        const Seen& seen = g_seen[readers_next()];
        ASSERT_EQ(g_pending_error, 0);
        EXPECT_EQ(seen.offset, read.size());
        read += seen.bytes;
        last = seen.size < 997;
        readers_release();
    }
    readers_stop();
    host::close(handle);
    g_read_plan = before;
    EXPECT_TRUE(test::same_bytes(read, bytes));
}

TEST_F(HandoverTest, TheWriterHandsOverWithLateWakes) {
    test::TempDir dir;
    late_wakes_and_early_waits();
    ASSERT_TRUE(writer_start());
    static TextFile file;
    assign(file, dir / "W.VEL");
    create_for_writing(file);
    ASSERT_EQ(g_pending_error, 0);
    write_behind(file);
    ASSERT_TRUE(file.behind);
    std::string bytes;
    // Forty buffers and a part: rooms taken and given back five times over.
    for (int i = 0; bytes.size() < 40 * sizeof file.buffer + 1000; ++i) {
        std::string line = std::to_string(i) + " a line of the file written behind\r\n";
        write_text(file, line);
        bytes += line;
    }
    close(file);
    EXPECT_EQ(g_pending_error, 0);
    EXPECT_TRUE(test::same_bytes(test::read_file(dir / "W.VEL"), bytes));
}

// How many threads a run takes: the processors it may use that nothing else runs on, its own
// among them, and at least one.
TEST(FreeProcessors, TakeWhatNothingElseRunsOn) {
    struct Row {
        const char* what;
        int usable, running, free;
    };
    const Row rows[] = {
        {"an idle machine", 8, 1, 8},
        {"a batch, one run per processor", 8, 8, 1},
        {"half the machine busy", 8, 5, 4},
        {"a narrower affinity set, nothing else running", 2, 1, 2},
        {"a batch kept to four processors of a larger machine", 4, 4, 1},
        {"a busy loop on one of two processors", 2, 2, 1},
        {"more running than there are", 4, 20, 1},
        {"the running count unknown", 4, 0, 4},
    };
    for (const Row& row : rows)
        EXPECT_EQ(host::free_processors(row.usable, row.running), row.free) << row.what;
    EXPECT_GE(host::processors(), 1);
}

} // namespace
} // namespace vel
