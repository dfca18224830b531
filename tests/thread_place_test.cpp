// Where the host runs a thread of the program's: apart from the main thread, each on processors
// of its own that together are all the run may use, or anywhere.
#include "host_fake.h"

#include "common/host.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

namespace vel {
namespace {

#if defined(__linux__)

struct Seen {
    cpu_set_t processors;
    int on = -1;
};

void look(void* context) {
    auto* seen = static_cast<Seen*>(context);
    CPU_ZERO(&seen->processors);
    sched_getaffinity(0, sizeof seen->processors, &seen->processors);
    seen->on = sched_getcpu();
}

cpu_set_t own_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}

class ThreadPlaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        before_ = own_processors();
        if (CPU_COUNT(&before_) < 2) GTEST_SKIP() << "this run may use one processor only";
    }
    void TearDown() override { sched_setaffinity(0, sizeof before_, &before_); }

    Seen start(host::Place place) {
        Seen seen;
        int thread = host::thread_start(look, &seen, place);
        EXPECT_GE(thread, 0);
        host::thread_join(thread);
        return seen;
    }

    cpu_set_t before_;
};

TEST_F(ThreadPlaceTest, ApartShareOutTheProcessorsInTurn) {
    int here = sched_getcpu();
    Seen thread = start(host::Place::apart);
    cpu_set_t main = own_processors();

    cpu_set_t both, either;
    CPU_AND(&both, &main, &thread.processors);
    CPU_OR(&either, &main, &thread.processors);
    EXPECT_EQ(CPU_COUNT(&both), 0);
    EXPECT_TRUE(CPU_EQUAL(&either, &before_));
    EXPECT_TRUE(CPU_ISSET(thread.on, &thread.processors));
    // The main thread keeps the processor it ran on, and of the processors in order, each
    // next one goes to the other thread.
    EXPECT_TRUE(CPU_ISSET(here, &main));
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &before_)) continue;
        if (last >= 0) {
            EXPECT_NE(CPU_ISSET(cpu, &main) != 0, CPU_ISSET(last, &main) != 0) << cpu;
        }
        last = cpu;
    }
}

TEST_F(ThreadPlaceTest, AnywhereLeavesBothAllTheProcessors) {
    Seen thread = start(host::Place::anywhere);
    cpu_set_t main = own_processors();
    EXPECT_TRUE(CPU_EQUAL(&thread.processors, &before_));
    EXPECT_TRUE(CPU_EQUAL(&main, &before_));
}

TEST(ThreadPlace, OneProcessorIsNotShared) {
    cpu_set_t before = own_processors();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    Seen seen;
    int thread = host::thread_start(look, &seen, host::Place::apart);
    ASSERT_GE(thread, 0);
    host::thread_join(thread);
    cpu_set_t main = own_processors();
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_TRUE(CPU_EQUAL(&seen.processors, &one));
    EXPECT_TRUE(CPU_EQUAL(&main, &one));
}

#endif

} // namespace
} // namespace vel
