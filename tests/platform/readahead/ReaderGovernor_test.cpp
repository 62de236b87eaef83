// SPDX-License-Identifier: MIT
// How many threads may read a walk: all of them off spinning disks; on one, a single thread while
// reads go to the disk, all after a long enough run of reads from the caches.
#include "platform/readahead/ReaderGovernor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bramblet {
namespace {

constexpr unsigned kRun = ReaderGovernor::kCachedRun;

struct Step {
  bool fromDevice;
  unsigned reads;     // this many reads in a row, all of the same kind
  unsigned allowed;   // readers allowed after them
  bool raisedAtLast;  // whether the last of them raised the number
};

struct Case {
  const char* name;
  unsigned most;
  bool rotational;
  unsigned allowedAtFirst;
  std::vector<Step> steps;
};

TEST(ReaderGovernor, LetsThreadsReadTogetherOnlyWhileTheDiskTakesNoPart) {
  const std::vector<Case> cases = {
      {"not rotational: all, whatever the reads",
       8,
       false,
       8,
       {{true, 5, 8, false}, {false, 5, 8, false}}},
      {"rotational, cold: one", 8, true, 1, {{true, 1000, 1, false}}},
      {"rotational, warm: one until a run, then all",
       8,
       true,
       1,
       {{false, kRun - 1, 1, false}, {false, 1, 8, true}, {false, 10, 8, false}}},
      {"a read from the disk breaks the run",
       8,
       true,
       1,
       {{false, kRun - 1, 1, false},
        {true, 1, 1, false},
        {false, kRun - 1, 1, false},
        {false, 1, 8, true}}},
      {"back to one at the next read from the disk, and up again",
       8,
       true,
       1,
       {{false, kRun, 8, true}, {true, 1, 1, false}, {false, kRun, 8, true}}},
      {"one thread in all: nothing to govern", 1, true, 1, {{false, 2 * kRun, 1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderGovernor governor(c.most, c.rotational);
    EXPECT_EQ(governor.Allowed(), c.allowedAtFirst);
    EXPECT_EQ(governor.Watching(), c.rotational && c.most > 1);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      bool raised = false;
      for (unsigned n = 0; n < step.reads; ++n) raised = governor.Observe(step.fromDevice);
      EXPECT_EQ(governor.Allowed(), step.allowed);
      EXPECT_EQ(raised, step.raisedAtLast);
    }
  }
}

}  // namespace
}  // namespace bramblet
