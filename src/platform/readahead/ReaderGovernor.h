// SPDX-License-Identifier: MIT
// How many threads may read one walk of the read-ahead at a time: as many as the device
// rewards, found while the walk reads.
//
// A read from the kernel's caches costs CPU only: while the reads come from there, one thread
// per CPU reads (`cached`). A read that waits for the device costs the device's time, and how a
// device takes several reads at once cannot be told beforehand: a spinning disk seeks between
// them and serves many more slowly than one, while flash, a RAID and most virtual disks serve
// them side by side and are fastest with many in flight, more than there are CPUs (a thread
// waiting for the device uses no CPU). A disk's "rotational" flag says little: virtual,
// USB-bridged and RAID disks report themselves rotational too.
//
// So while reads wait for the device the governor measures the rate of folders read, over
// windows of at least kWindow and kWindowReads reads, and climbs. From the level it holds, it
// probes: it doubles the readers (halves them at the top) and keeps the step when the next
// window's rate beats the last one by kGain, then goes on in that direction; a step up that gains
// nothing brings it back and it tries a step down; a step down is kept while the rate stays
// within kKeep of the best of the probe (the same rate with fewer readers is better: fewer seeks,
// descriptors and memory). When neither way helps it holds for kHold windows, twice as long after
// each probe that found nothing (up to kHoldMost), and probes again; it probes at once when the
// rate held moves by kMoved either way, so that it follows a device whose speed changes (another
// disk below a mount, a sub-tree already cached). The reads that were in flight when the level
// changed are left out of the next window.
//
// A run of kCachedRun reads in a row that waited for no device lets `cached` threads read (more
// would only take turns on the CPUs); kDeviceReads reads that wait for the device before the
// next such run bring back the level reached before, which is measured again and probed at once.
//
// The walk starts at `start` readers (kRotationalStart on a disk that reports itself rotational,
// one per CPU otherwise): a hint that saves the first windows of a climb, never the outcome. Two
// on a spinning disk are as good as one, or nearly, so a climb from there costs little on a disk
// that reports itself rotational and is none (most virtual disks).
//
// Threads: Observe from any thread. A read from the caches while all may read takes no lock;
// other reads take the governor's own mutex, briefly. Time is whatever monotonic clock the
// caller passes, in nanoseconds (the tests drive it with a clock of their own).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace bramblet {

class ReaderGovernor {
 public:
  static constexpr unsigned kCachedRun = 64;
  static constexpr unsigned kRotationalStart = 2;
  static constexpr std::int64_t kWindow = 20'000'000;  // 20 ms
  static constexpr unsigned kWindowReads = 16;
  static constexpr double kGain = 1.1;
  static constexpr double kKeep = 0.97;
  static constexpr unsigned kHold = 16;
  static constexpr unsigned kHoldMost = 128;
  static constexpr double kMoved = 3;
  static constexpr unsigned kDeviceReads = 4;

  struct Limits {
    unsigned most = 1;    // readers at most, while reads wait for the device
    unsigned cached = 1;  // readers while reads come from the caches (at most `most`)
    unsigned start = 1;   // readers at first
  };

  explicit ReaderGovernor(Limits limits);

  // Whether reads need watching (Observe) at all.
  [[nodiscard]] bool Watching() const { return most_ > 1; }
  // Whether the last reads came from the caches: then watching one read in a few is enough.
  [[nodiscard]] bool FromCaches() const { return fromCaches_.load(std::memory_order_relaxed); }
  [[nodiscard]] unsigned Allowed() const { return allowed_.load(std::memory_order_relaxed); }
  [[nodiscard]] unsigned Most() const { return most_; }

  // `reads` reads have ended by `now`, the last of them watched: `fromDevice` when it waited for
  // the device. True when this raised the number of threads allowed (the caller wakes those
  // waiting). Any thread.
  bool Observe(bool fromDevice, std::int64_t now, unsigned reads = 1);

 private:
  // The next level after a window measured `rate` folders a second. Under the mutex.
  void Decide(double rate);
  void Hold(bool found);
  void MoveTo(unsigned level);
  [[nodiscard]] unsigned Step(unsigned level, int direction) const;
  // Makes `level_` (or the cached level) the number allowed; true when it rose. Under the mutex.
  bool Publish();

  const unsigned most_;
  const unsigned cached_;
  std::atomic<unsigned> allowed_;
  std::atomic<bool> fromCaches_{false};
  std::atomic<unsigned> run_{0};  // reads from the caches in a row

  std::mutex mutex_;  // guards what follows
  unsigned level_;
  bool climbing_ = false;
  int direction_ = 1;
  bool turned_ = false;      // the probe has gone both ways, or found its way
  double reference_ = 0;     // the rate a step must beat (up) or keep (down)
  unsigned referenceLevel_;  // where the probe goes back to
  unsigned probeFrom_;       // the level the probe started from
  double holdRate_ = 0;      // the rate of the first window held; 0 before there was one
  unsigned held_ = 0;
  unsigned holdFor_ = kHold;
  unsigned skip_ = 0;         // reads still to leave out after a change
  unsigned deviceReads_ = 0;  // reads from the device since the last run from the caches
  std::int64_t windowStart_ = -1;
  unsigned windowReads_ = 0;
};

}  // namespace bramblet
