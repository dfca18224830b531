// The one hand-over between threads: a count that one thread moves on and one other waits on.
#pragma once

#include "host.h"

#include <atomic>
#include <cstdint>

namespace vel {

// Whether count a is at or past b, counts that wrap.
inline bool reached(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) >= 0;
}

// The word a count lives in, over the host's wait and wake. Tests put a word of their own in its
// place, whose steps they order one by one.
struct HostWord {
    std::atomic<std::uint32_t> value{0};

    std::uint32_t load(std::memory_order order) const { return value.load(order); }
    void store(std::uint32_t to, std::memory_order order) { value.store(to, order); }
    std::uint32_t fetch_add(std::uint32_t by, std::memory_order order) {
        return value.fetch_add(by, order);
    }
    std::uint32_t fetch_or(std::uint32_t bits, std::memory_order order) {
        return value.fetch_or(bits, order);
    }
    std::uint32_t fetch_and(std::uint32_t bits, std::memory_order order) {
        return value.fetch_and(bits, order);
    }
    void wait_while(std::uint32_t seen) const { host::wait_while(value, seen); }
    void wake() { host::wake(value); }
};

// What a change does for a sleeper: wakes it once its target is reached, or at once.
enum class Wake { at_target, now };

// A count that one thread (the mover) moves on and one other (the sleeper) may sleep on until it
// reaches a target. The word holds the count times two; its low bit, the mark, says that the
// sleeper may be asleep. A change no one waits for costs no call into the system, and a sleeper
// is woken once, when its target is reached, however many changes come before that.
//
//   step                  who      atomic step                     order    why
//   count()               either   load                            acquire  the data it shows
//   add(n)                mover    fetch_add(2n), the mark kept    acq_rel  releases the data
//                                                                           handed over, acquires
//                                                                           the target
//     mark set:                    target.load                     relaxed  after that acquire
//     target reached               fetch_and(~mark), the host's    relaxed  hands nothing over;
//     (or Wake::now):              wake                                     the wait compares
//   sleep_while_is(       sleeper  target.store(until)             relaxed  released by fetch_or
//     seen, until)                 fetch_or(mark)                  acq_rel  releases the target
//     count still seen:            the host's wait while the word  -        returns at once when
//                                  is (seen, marked)                        the word changed
//
// No wake is lost. Every change of the word is a read-modify-write, and a read-modify-write
// always reads the last value in the word's one order of changes, so of the mover's fetch_add
// and the sleeper's fetch_or one comes first:
// - the fetch_add first: the sleeper's fetch_or gives back another count, and it does not sleep;
// - the fetch_or first: the fetch_add gives back the mark. Its acquire reads from the fetch_or's
//   release (or from a later change, in its release sequence, as every change is one), so the
//   target stored before the mark is seen, and the mover wakes the sleeper when the count it
//   made has reached that target. Otherwise the mark stays for the next change to look at.
// The wait the host makes compares the whole word, so a wait that begins after any change since
// the sleeper looked (a count moved, a mark cleared) returns at once. Only the mover clears the
// mark, and always wakes after it; so a wake that reaches the host late, after the sleeper has
// begun a later wait, can end that wait early (the caller looks again) but never leave it asleep
// with its target reached: the change that reached it finds the later wait's mark. A mark left
// by a wait that returned early stays until a change clears it; it costs one wake at most. The
// data handed over is written before the count that hands it over (add's release) and read after
// the count that shows it (count's acquire).
template <class Word> struct BasicCount {
    Word word;
    Word target;

    static constexpr std::uint32_t k_mark = 1;

    void reset() {
        word.store(0, std::memory_order_relaxed);
        target.store(0, std::memory_order_relaxed);
    }
    std::uint32_t count() const { return word.load(std::memory_order_acquire) >> 1; }
    // Moves the count on by n; wakes the sleeper once its target is reached, or now.
    void add(std::uint32_t n, Wake wake = Wake::at_target) {
        std::uint32_t was = word.fetch_add(2 * n, std::memory_order_acq_rel);
        if ((was & k_mark) == 0) return;
        if (wake == Wake::at_target &&
            !reached((was >> 1) + n, target.load(std::memory_order_relaxed)))
            return;
        word.fetch_and(~k_mark, std::memory_order_relaxed);
        word.wake();
    }
    // Sleeps while the count is seen, until it reaches until (or at a wake that comes sooner, or
    // a signal): the caller looks again.
    void sleep_while_is(std::uint32_t seen, std::uint32_t until) {
        target.store(until, std::memory_order_relaxed);
        std::uint32_t was = word.fetch_or(k_mark, std::memory_order_acq_rel);
        if ((was >> 1) != seen) return;
        word.wait_while((seen << 1) | k_mark);
    }
};

using Count = BasicCount<HostWord>;

} // namespace vel
