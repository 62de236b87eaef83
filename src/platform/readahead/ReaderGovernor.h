// SPDX-License-Identifier: MIT
// How many threads may read one walk of the read-ahead at a time.
//
// On a disk that spins, reads from several threads at once make its head seek back and forth,
// and the walk is slower than with one thread: there the walk reads with one thread as long as
// its reads go to the disk. When the folders are in the kernel's caches (a second scan, a tree
// written a moment ago), the disk takes no part and the walk reads with all its threads: after a
// run of kCachedRun reads in a row that waited for no device, until a read waits for one again.
// Elsewhere the walk always reads with all its threads.
#pragma once

#include <atomic>

namespace bramblet {

class ReaderGovernor {
 public:
  static constexpr unsigned kCachedRun = 64;

  ReaderGovernor(unsigned most, bool rotational)
      : most_(most < 1 ? 1 : most), rotational_(rotational), allowed_(rotational ? 1 : most_) {}

  // Whether reads need watching (Observe) at all.
  [[nodiscard]] bool Watching() const { return rotational_ && most_ > 1; }
  [[nodiscard]] unsigned Allowed() const { return allowed_.load(std::memory_order_relaxed); }
  [[nodiscard]] unsigned Most() const { return most_; }

  // One read has finished: `fromDevice` when it waited for the disk. True when this read raised
  // the number of threads allowed (the caller wakes those waiting). Any thread.
  bool Observe(bool fromDevice) {
    if (!Watching()) return false;
    if (fromDevice) {
      run_.store(0, std::memory_order_relaxed);
      allowed_.store(1, std::memory_order_relaxed);
      return false;
    }
    if (run_.fetch_add(1, std::memory_order_relaxed) + 1 < kCachedRun) return false;
    return allowed_.exchange(most_, std::memory_order_relaxed) != most_;
  }

 private:
  const unsigned most_;
  const bool rotational_;
  std::atomic<unsigned> allowed_;
  std::atomic<unsigned> run_{0};
};

}  // namespace bramblet
