// SPDX-License-Identifier: Apache-2.0
// Threads that wait on each other's progress. A waiter first spins a little, for the common case
// of a producer just ahead, and then sleeps (on the futex of std::atomic::wait), so that it never
// holds for long a core its producer needs. The producer pays for a wake-up, a system call, only
// when a thread sleeps and what it waits for has come; otherwise a load or two.
#pragma once

#include <atomic>
#include <climits>
#include <thread>

namespace tav {

// Spins of a wait before it sleeps: a fraction of a millisecond (a pause takes tens of
// nanoseconds), with the core offered to other threads every 256 spins. Long enough for the
// common stall of a producer on a busy machine, short enough that on an idle many-core machine
// the waiters do not burn the cores the producers run on: 2^17 spins tripled the processor time
// of `c` on fifteen idle cores and made it 40% slower; 2^10 to 2^12 ran as fast as spinning
// without end on fifteen idle cores and on four busy ones.
inline constexpr int kProgressSpins = 1 << 12;

// Spin `spin` (from 1) of a wait: tells the processor that this thread is waiting, which saves
// power and lets a thread sharing its core run, and every 256th time offers the core to another
// thread that is ready to run.
inline void progressPause(int spin) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
  if (spin % 256 == 0) std::this_thread::yield();
}

// Lets threads sleep until a condition that other threads make true holds, whatever state it reads
// (a count, flags, several atomics). That state is stored with sequentially consistent stores, and
// read so too, before the storing thread calls notify(): with the count of sleepers, which is kept
// in the same order, that makes sure a notify that counts no sleeper leaves none behind.
class ProgressSignal {
 public:
  // Returns once ready() holds: tried `spins` times with a pause between, then asleep, tried
  // again at each notify.
  template <typename Ready>
  void waitUntil(const Ready& ready, int spins = 0) {
    for (int i = 1; i <= spins; ++i) {
      if (ready()) return;
      progressPause(i);
    }
    if (ready()) return;
    sleepers_.fetch_add(1);
    for (;;) {
      // A notify after this load changes the round, so the wait below does not miss it.
      const unsigned round = round_.load();
      if (ready()) break;
      round_.wait(round);
    }
    sleepers_.fetch_sub(1);
  }

  // Wakes the sleepers, if any, to try their conditions again. Call after storing the state.
  void notify() {
    if (sleepers_.load() == 0) return;
    round_.fetch_add(1);
    round_.notify_all();
  }

 private:
  std::atomic<int> sleepers_{0};
  std::atomic<unsigned> round_{0};  // notifies so far, which sleepers wait to see change
};

// How far one thread has come through work that others wait on: a count that only grows, set by
// that thread alone, that any number of threads wait on. A sleeper notes the count it waits for,
// so that the producer wakes it only once it is there, rather than at every step.
class Progress {
 public:
  int value() const { return count_.load(std::memory_order_acquire); }

  // Makes `count` (not below the current one) known, and wakes the threads it may satisfy.
  void advance(int count) {
    count_.store(count);
    if (count < wakeAt_.load()) return;
    // The sleepers this does not satisfy note their counts again before they sleep on.
    wakeAt_.store(INT_MAX);
    signal_.notify();
  }

  // Waits until the count reaches `needed` and returns the count seen. A wait that has to sleep
  // sleeps until the count reaches `wakeAt` (not below `needed`), so that a waiter close behind
  // does not wake at every small step; the producer must get there.
  int waitFor(int needed, int wakeAt) const {
    int seen = value();
    for (int spins = 1; seen < needed && spins <= kProgressSpins; ++spins) {
      progressPause(spins);
      seen = value();
    }
    if (seen >= needed) return seen;
    signal_.waitUntil([&] {
      // Tried after the signal's round is read, so a producer that clears the note after this
      // also changes the round, and the sleeper notes its count again.
      int noted = wakeAt_.load();
      while (wakeAt < noted && !wakeAt_.compare_exchange_weak(noted, wakeAt)) continue;
      seen = count_.load();
      return seen >= wakeAt;
    });
    return seen;
  }
  int waitFor(int needed) const { return waitFor(needed, needed); }

 private:
  std::atomic<int> count_{0};
  mutable std::atomic<int> wakeAt_{INT_MAX};  // the lowest count a sleeper waits for, or above
  mutable ProgressSignal signal_;
};

}  // namespace tav
