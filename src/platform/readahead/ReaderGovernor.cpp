// SPDX-License-Identifier: MIT
#include "platform/readahead/ReaderGovernor.h"

#include <algorithm>

namespace bramblet {

ReaderGovernor::ReaderGovernor(Limits limits)
    : most_(std::max(1u, limits.most)),
      cached_(std::clamp(limits.cached, 1u, most_)),
      allowed_(std::clamp(limits.start, 1u, most_)),
      level_(allowed_.load()),
      referenceLevel_(level_),
      probeFrom_(level_),
      held_(kHold - 1) {}  // the first window measures where the walk starts, then it probes

bool ReaderGovernor::Observe(bool fromDevice, std::int64_t now, unsigned reads) {
  if (!Watching()) return false;
  if (!fromDevice) {
    if (run_.fetch_add(reads, std::memory_order_relaxed) + reads >= kCachedRun) {
      const std::lock_guard lock(mutex_);
      run_.store(0, std::memory_order_relaxed);
      deviceReads_ = 0;
      if (fromCaches_.load()) return false;
      fromCaches_.store(true);
      return Publish();
    }
    if (fromCaches_.load(std::memory_order_relaxed)) return false;  // no lock while all read
  } else {
    run_.store(0, std::memory_order_relaxed);
  }
  const std::lock_guard lock(mutex_);
  if (fromCaches_.load()) {
    // One read that seemed to wait may have slept for another reason (a busy machine): back
    // to the device at the kDeviceReads-th before the next run of reads from the caches.
    if (!fromDevice || ++deviceReads_ < kDeviceReads) return false;
    // Back to the device, maybe another one: measure the level held before, then probe.
    fromCaches_.store(false);
    climbing_ = false;
    held_ = kHold - 1;
    holdFor_ = kHold;
    holdRate_ = 0;  // not known yet
    skip_ = 0;
    windowStart_ = now;
    windowReads_ = 0;
    return Publish();
  }
  if (skip_ > 0) {
    skip_ -= std::min(skip_, reads);
    if (skip_ == 0) {
      windowStart_ = now;
      windowReads_ = 0;
    }
    return false;
  }
  if (windowStart_ < 0) {
    windowStart_ = now;
    return false;
  }
  windowReads_ += reads;
  const std::int64_t elapsed = now - windowStart_;
  if (elapsed < kWindow || windowReads_ < kWindowReads) return false;
  const double rate = static_cast<double>(windowReads_) * 1e9 / static_cast<double>(elapsed);
  windowStart_ = now;
  windowReads_ = 0;
  Decide(rate);
  return Publish();
}

void ReaderGovernor::Decide(double rate) {
  if (!climbing_) {
    if (held_ == 0) holdRate_ = rate;
    if (held_ > 0 && holdRate_ > 0 && (rate * kMoved < holdRate_ || rate > holdRate_ * kMoved)) {
      // The device changed under the walk: this window saw some of both, the next one the new
      // device alone, and the probe starts from there.
      holdRate_ = rate;
      holdFor_ = kHold;
      held_ = kHold - 1;
      return;
    }
    if (++held_ < holdFor_) return;
    climbing_ = true;
    reference_ = rate;
    referenceLevel_ = probeFrom_ = level_;
    direction_ = level_ < most_ ? 1 : -1;
    turned_ = level_ == 1 || level_ == most_;  // one way only
    MoveTo(Step(level_, direction_));
    return;
  }
  const bool kept = direction_ > 0 ? rate >= reference_ * kGain : rate >= reference_ * kKeep;
  if (kept) {
    reference_ = std::max(reference_, rate);
    referenceLevel_ = level_;
    turned_ = true;  // the way is found: no turning back
    const unsigned next = Step(level_, direction_);
    if (next == level_) {
      Hold(true);
    } else {
      MoveTo(next);
    }
  } else if (!turned_) {
    turned_ = true;
    direction_ = -direction_;
    MoveTo(Step(referenceLevel_, direction_));
  } else {
    MoveTo(referenceLevel_);
    Hold(referenceLevel_ != probeFrom_);
  }
}

void ReaderGovernor::Hold(bool found) {
  climbing_ = false;
  held_ = 0;
  holdFor_ = found ? kHold : std::min(holdFor_ * 2, kHoldMost);
}

void ReaderGovernor::MoveTo(unsigned level) {
  if (level == level_) return;
  skip_ = level_;  // the reads in flight at the old level, about
  level_ = level;
}

unsigned ReaderGovernor::Step(unsigned level, int direction) const {
  return direction > 0 ? std::min(most_, level * 2) : std::max(1u, level / 2);
}

bool ReaderGovernor::Publish() {
  const unsigned target = fromCaches_.load() ? cached_ : level_;
  return allowed_.exchange(target, std::memory_order_relaxed) < target;
}

}  // namespace bramblet
