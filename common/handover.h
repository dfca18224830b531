// A word one thread waits on and another changes, over the host's wait and wake: the hand-over
// between the main thread and the threads that read or write for it.
#pragma once

#include "host.h"

#include <atomic>
#include <cstdint>

namespace vel {

// A count one thread may wait on and another moves on, so that a change no one waits for costs
// no call into the system and a sleeper is woken once: a thread on a virtual machine can take a
// millisecond to run after its wake, and each change meanwhile would call again. The word holds
// the count times two; its low bit marks a sleeper. The sleeper sets the mark on the count it saw
// and the change clears it in the same step, so a wake that is slow to arrive (the waker may be
// held up at any point) belongs to a count the sleeper no longer waits on, and cannot use up the
// wake of a later wait.
struct Signal {
    std::atomic<std::uint32_t> word{0};

    std::uint32_t count() const { return word.load(std::memory_order_acquire) >> 1; }
    void add(std::uint32_t by) {
        std::uint32_t was = word.load(std::memory_order_relaxed);
        while (!word.compare_exchange_weak(was, (was & ~1u) + 2 * by)) {}
        if ((was & 1) != 0) host::wake(word);
    }
    // Waits while the count is seen; returns when it has changed, or sooner (the caller looks
    // again). With processors to spare it looks a while before it sleeps: most waits are short.
    void wait_while_is(std::uint32_t seen, int spins) {
        for (int i = 0; i < spins; ++i) {
            if (count() != seen) return;
            pause();
        }
        std::uint32_t marked = (seen << 1) | 1;
        std::uint32_t was = seen << 1;
        // A mark left by an earlier wait that returned early stays: the next change clears it.
        if (!word.compare_exchange_strong(was, marked) && was != marked) return;
        host::wait_while(word, marked);
    }
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
};

// Whether count a is at or past b, counts that wrap.
inline bool reached(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) >= 0;
}

// A word one side sleeps on until it reaches a target; the other side wakes it only then.
// No wake is lost: the sleeper sets its target and its mark before it looks at the value, and
// the waker looks at them only after it has moved the value on (each side's store before its
// load, so these stay sequentially consistent), so a change the sleeper has not seen finds them.
// Only the sleeper clears its mark: a wake that comes late can end a later wait early, but never
// use up that wait's own wake.
struct Counter {
    std::atomic<std::uint32_t> value{0};
    std::atomic<std::uint32_t> target{0};
    std::atomic<std::uint32_t> waiting{0};

    void reset() {
        value.store(0);
        target.store(0);
        waiting.store(0);
    }
    // Moves the value on; wakes the sleeper when it has reached its target (or at once).
    void add(std::uint32_t count, bool wake_anyway) {
        std::uint32_t now = value.fetch_add(count) + count;
        if (waiting.load() != 0 && (wake_anyway || reached(now, target.load()))) host::wake(value);
    }
    // Sleeps while the value is seen, until it reaches target; returns sooner at a wake
    // or a signal, so the caller looks again.
    void sleep_while_is(std::uint32_t seen, std::uint32_t until) {
        target.store(until);
        waiting.store(1);
        if (value.load() == seen) host::wait_while(value, seen);
        waiting.store(0);
    }
};

} // namespace vel
