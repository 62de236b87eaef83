// SPDX-License-Identifier: MIT
// How many threads may read a walk, driven with a clock of the test's own: one per CPU while the
// reads come from the caches, and the number the device rewards while they wait for it, found on
// simulated devices whatever their "rotational" flag says.
#include "platform/readahead/ReaderGovernor.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace bramblet {
namespace {

constexpr unsigned kMost = 64;
constexpr unsigned kCpus = 8;
constexpr unsigned kRun = ReaderGovernor::kCachedRun;
constexpr unsigned kDeviceReads = ReaderGovernor::kDeviceReads;
constexpr unsigned kSpun = ReaderGovernor::kRotationalStart;  // where a rotational disk starts

ReaderGovernor::Limits LimitsFor(bool rotational) {
  return {kMost, kCpus, rotational ? kSpun : kCpus};
}

std::int64_t Nanoseconds(double seconds) { return static_cast<std::int64_t>(seconds * 1e9); }

// A device as the readers see it: the seconds one read takes while `k` reads are in flight,
// all of them served side by side (each progresses at 1 / Latency(k) reads a second). Reads from
// the caches are a device too, one that the CPUs limit and that never waits.
struct Device {
  std::function<double(unsigned)> latency;
  bool waits = true;
};

// One spinning disk: every read in flight beside another costs a seek, so more readers read
// more slowly (125 reads a second alone, 100 with two, 84 with 64).
const Device kSeeking{[](unsigned k) { return 0.008 * (1.5 * k - 0.5); }};
// One queue that serves one read at a time, with no seek: the same rate with any number.
const Device kOneQueue{[](unsigned k) { return 0.008 * k; }};
// Flash: many reads at once at almost the time of one.
const Device kFlash{[](unsigned k) { return 0.0001 * (1 + k / 128.0); }};
// A virtual disk whose host serves about 24 reads at once: faster up to there, flat beyond.
const Device kVirtual{[](unsigned k) { return 0.00013 * std::max(1.0, k / 24.0); }};
// The kernel's caches on kCpus CPUs.
const Device kCaches{[](unsigned k) { return 0.00002 * std::max(1.0, k / double{kCpus}); }, false};

struct Stretch {
  double seconds;
  Device device;
};

// The readers allowed over time: (seconds, allowed from then on).
class Trace {
 public:
  void Add(double at, unsigned allowed) {
    if (points_.empty() || points_.back().second != allowed) points_.emplace_back(at, allowed);
  }
  // The share of [from, to) during which the readers allowed were within [lo, hi].
  [[nodiscard]] double ShareWithin(double from, double to, unsigned lo, unsigned hi) const {
    double inside = 0;
    for (std::size_t i = 0; i < points_.size(); ++i) {
      const double start = std::max(from, points_[i].first);
      const double end = std::min(to, i + 1 < points_.size() ? points_[i + 1].first : to);
      if (end > start && points_[i].second >= lo && points_[i].second <= hi) {
        inside += end - start;
      }
    }
    return inside / (to - from);
  }
  [[nodiscard]] std::string Text() const {
    std::string text;
    for (const auto& [when, value] : points_) {
      if (text.size() > 2000) break;
      text += std::to_string(when).substr(0, 5) + "s:" + std::to_string(value) + " ";
    }
    return text;
  }

 private:
  std::vector<std::pair<double, unsigned>> points_;
};

// Keeps as many reads in flight as the governor allows and tells it of each as it ends, through
// the stretches one after the other.
Trace Simulate(ReaderGovernor& governor, const std::vector<Stretch>& stretches) {
  Trace trace;
  trace.Add(0, governor.Allowed());
  std::vector<double> inFlight;  // the part of each read still to do
  double now = 0;
  double end = 0;
  for (const Stretch& stretch : stretches) {
    end += stretch.seconds;
    while (now < end) {
      while (inFlight.size() < governor.Allowed()) inFlight.push_back(1.0);
      const double perRead = stretch.device.latency(static_cast<unsigned>(inFlight.size()));
      const double done = *std::min_element(inFlight.begin(), inFlight.end());
      now += done * perRead;
      for (double& left : inFlight) left -= done;
      const auto ended = std::partition(inFlight.begin(), inFlight.end(),
                                        [](double left) { return left > 1e-12; });
      const auto count = static_cast<std::size_t>(inFlight.end() - ended);
      inFlight.erase(ended, inFlight.end());
      for (std::size_t i = 0; i < count; ++i) {
        governor.Observe(stretch.device.waits, Nanoseconds(now));
        trace.Add(now, governor.Allowed());
      }
    }
  }
  return trace;
}

TEST(ReaderGovernor, AllThreadsReadOnceARunOfReadsCameFromTheCaches) {
  struct Step {
    bool fromDevice;
    unsigned reads;     // this many reads in a row, all of the same kind
    unsigned allowed;   // readers allowed after them
    bool raisedAtLast;  // whether the last of them raised the number
  };
  struct Case {
    const char* name;
    ReaderGovernor::Limits limits;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"rotational, warm: two until a run, then one per CPU",
       LimitsFor(true),
       {{false, kRun - 1, kSpun, false}, {false, 1, kCpus, true}, {false, 10, kCpus, false}}},
      {"a read from the device breaks the run",
       LimitsFor(true),
       {{false, kRun - 1, kSpun, false},
        {true, 1, kSpun, false},
        {false, kRun - 1, kSpun, false},
        {false, 1, kCpus, true}}},
      {"back to the level held after a few reads from the device, and up again",
       LimitsFor(true),
       {{false, kRun, kCpus, true},
        {true, kDeviceReads - 1, kCpus, false},
        {true, 1, kSpun, false},
        {false, kRun, kCpus, true}}},
      {"reads that seemed to wait, now and then, while the caches serve",
       LimitsFor(true),
       {{false, kRun, kCpus, true},
        {true, kDeviceReads - 1, kCpus, false},
        {false, kRun, kCpus, false},
        {true, kDeviceReads - 1, kCpus, false}}},
      {"not rotational: one per CPU at first, and from the caches",
       LimitsFor(false),
       {{true, 5, kCpus, false}, {false, kRun, kCpus, false}}},
      {"one thread in all: nothing to govern", {1, 1, 1}, {{false, 2 * kRun, 1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderGovernor governor(c.limits);
    EXPECT_EQ(governor.Allowed(), c.limits.start);
    EXPECT_EQ(governor.Watching(), c.limits.most > 1);
    std::int64_t now = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      bool raised = false;
      // A nanosecond a read: far too short for a window, the device's rate plays no part.
      for (unsigned n = 0; n < step.reads; ++n) raised = governor.Observe(step.fromDevice, ++now);
      EXPECT_EQ(governor.Allowed(), step.allowed);
      EXPECT_EQ(raised, step.raisedAtLast);
    }
  }
}

// Each device, from either starting point that its "rotational" flag could give: after
// `settleBy` seconds the readers allowed stay within [lo, hi] but for short probes.
TEST(ReaderGovernor, SettlesAtTheReadersTheDeviceRewardsWhateverItsFlagSays) {
  struct Case {
    const char* name;
    Device device;
    bool rotational;
    unsigned lo, hi;
    double settleBy;
  };
  const std::vector<Case> cases = {
      {"spinning disk that says so", kSeeking, true, 1, 2, 1.0},
      {"spinning disk behind a bridge that says it is flash", kSeeking, false, 1, 2, 2.0},
      {"one queue, no gain from more", kOneQueue, true, 1, 2, 1.0},
      {"one queue that says it is flash", kOneQueue, false, 1, 2, 2.0},
      // A climb of a window a step: 20 ms each, and the reads in flight at each change.
      {"flash", kFlash, false, kMost, kMost, 0.25},
      {"flash that says it spins", kFlash, true, kMost, kMost, 0.25},
      {"virtual disk that says it spins", kVirtual, true, 32, kMost, 1.0},
      {"virtual disk", kVirtual, false, 32, kMost, 1.0},
  };
  constexpr double kSeconds = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderGovernor governor(LimitsFor(c.rotational));
    const Trace trace = Simulate(governor, {{kSeconds, c.device}});
    SCOPED_TRACE(trace.Text());
    EXPECT_GE(trace.ShareWithin(c.settleBy, kSeconds, c.lo, c.hi), 0.85);
  }
}

// The speed of the device changes half-way: the caches held the first part of the tree, or the
// walk went on below a mount of another device. By `settleBy` seconds after the change, the
// readers allowed are within [lo, hi] but for short probes.
TEST(ReaderGovernor, FollowsADeviceWhoseSpeedChangesHalfWay) {
  struct Case {
    const char* name;
    Device before, after;
    bool rotational;
    unsigned lo, hi;
    double settleBy;
  };
  const std::vector<Case> cases = {
      {"warm, then a cold sub-tree on a spinning disk", kCaches, kSeeking, true, 1, 2, 1.0},
      {"warm, then a cold sub-tree on a spinning disk that says it is flash", kCaches, kSeeking,
       false, 1, 2, 2.0},
      {"warm, then a cold sub-tree on flash", kCaches, kFlash, false, kMost, kMost, 1.0},
      {"warm, then a cold sub-tree on flash that says it spins", kCaches, kFlash, true, kMost,
       kMost, 1.0},
      // 64 reads in flight on a spinning disk end together, every 0.76 s: the windows are that
      // long until the readers are fewer.
      {"flash, then a spinning disk", kFlash, kSeeking, false, 1, 2, 4.5},
      {"a spinning disk, then flash", kSeeking, kFlash, true, kMost, kMost, 1.0},
      {"a spinning disk, then a virtual disk", kSeeking, kVirtual, true, 32, kMost, 1.0},
  };
  constexpr double kHalf = 4;
  constexpr double kSeconds = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderGovernor governor(LimitsFor(c.rotational));
    const Trace trace = Simulate(governor, {{kHalf, c.before}, {kSeconds - kHalf, c.after}});
    SCOPED_TRACE(trace.Text());
    if (!c.before.waits) {
      EXPECT_EQ(trace.ShareWithin(1, kHalf, kCpus, kCpus), 1.0);
    }
    EXPECT_GE(trace.ShareWithin(kHalf + c.settleBy, kSeconds, c.lo, c.hi), 0.85);
  }
}

// Workers tell the governor of their reads at once, some from the device and some from the
// caches; the number allowed stays within its limits throughout and every CPU reads once the
// reads come from the caches only.
TEST(ReaderGovernor, ReadsToldFromManyThreadsAtOnce) {
  ReaderGovernor governor(LimitsFor(true));
  std::atomic<std::int64_t> clock{0};
  std::atomic<bool> outside{false};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (unsigned i = 0; i < 20000; ++i) {
        const bool fromDevice = i < 15000 && (i + t) % 3 == 0;
        governor.Observe(fromDevice, clock.fetch_add(10000) + 10000, 1 + i % 2);
        const unsigned allowed = governor.Allowed();
        if (allowed < 1 || allowed > kMost) outside.store(true);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(outside.load());
  EXPECT_TRUE(governor.FromCaches());
  EXPECT_EQ(governor.Allowed(), kCpus);
}

}  // namespace
}  // namespace bramblet
