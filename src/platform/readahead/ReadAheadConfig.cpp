// SPDX-License-Identifier: MIT
#include "platform/readahead/ReadAheadConfig.h"

#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/Thread.h"
#include "platform/readahead/ReadAhead.h"

namespace bramblet {
namespace readahead {
namespace {

// Large enough that the workers keep a lead on the scan through folders slower to read than the
// rest (on a tree of a million files, 3 MiB made the scan 10 % slower, 2 MiB 20 %; on a deeper
// one with longer names 4 MiB was 2-7 % slower than 6); more costs memory and buys little speed
// (8 MiB gained nothing more).
constexpr std::size_t kStandardBudget = 6u << 20;
// Readers while reads wait for the device: a thread blocked in a read uses no CPU, and devices
// that serve reads side by side go faster with more in flight than there are CPUs. Twice the
// CPUs, at least kLeastThreads (a device's queue is as deep on a small machine) and at most
// kMaxThreads: on a virtual disk here (15 CPUs), a parallel walk of a cold tree of a million
// files took 12.2 s with one thread, 1.5-1.6 s with 15, 1.3-1.5 s with 32, 1.2-1.4 s with 64
// and 1.3-1.4 s with 128, but the scan itself no longer gains beyond about 24 (medians of
// three, cold: 1.38 s with 24 readers, 1.46 s with 32, 1.42 s with 40, 1.38 s with 48, 1.56 s
// with 60), its thread being the slower part, while each reader adds about 0.25 MiB to the peak
// (45, 47, 49, 51 and 53 MiB).
constexpr unsigned kMaxThreads = 32;
constexpr unsigned kLeastThreads = 16;
constexpr unsigned kThreadsPerCpu = 2;

std::atomic<std::size_t> budgetOverride{0};
std::atomic<int> rotationalOverride{-1};  // tests: 0 or 1 replaces what the disk says

bool ReadsOne(const char* path) {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  const int c = std::fgetc(file);
  std::fclose(file);
  return c == '1';
}

bool OnRotationalDisk(dev_t device) {
  char path[96];
  std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/queue/rotational", major(device),
                minor(device));
  if (::access(path, F_OK) == 0) return ReadsOne(path);
  // A partition has no queue of its own: ask the disk holding it.
  std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/../queue/rotational", major(device),
                minor(device));
  return ReadsOne(path);
}

}  // namespace

// The process's limit of open descriptors, read once.
std::size_t DescriptorLimit() {
  static const std::size_t limit = [] {
    struct rlimit value {};
    if (::getrlimit(RLIMIT_NOFILE, &value) != 0 || value.rlim_cur == RLIM_INFINITY) {
      return std::size_t{1} << 20;
    }
    return static_cast<std::size_t>(value.rlim_cur);
  }();
  return limit;
}

std::size_t HeldFolders() { return std::min(kHeldFolders, DescriptorLimit() / 4); }

std::size_t Budget() {
  const std::size_t forced = budgetOverride.load(std::memory_order_relaxed);
  return forced != 0 ? forced : kStandardBudget;
}

Readers ReadersFor(dev_t device) {
  const unsigned cpus = CpusAvailable();
  const unsigned wanted = std::clamp(kThreadsPerCpu * cpus, kLeastThreads, kMaxThreads);
  auto most = static_cast<unsigned>(std::clamp<std::size_t>(DescriptorLimit() / 32, 1, wanted));
  if (const char* text = std::getenv("BRAMBLET_READAHEAD"); text != nullptr && *text != 0) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end == 0 && value >= 0) {
      if (value == 0) return {};
      most = static_cast<unsigned>(std::min<long>(value, most));
    }
  }
  const int forced = rotationalOverride.load();
  const bool rotational = forced >= 0 ? forced == 1 : OnRotationalDisk(device);
  return {most, std::min(cpus, most), rotational};
}

}  // namespace readahead

void SetReadAheadBudgetForTests(std::optional<std::size_t> bytes) {
  readahead::budgetOverride.store(bytes.value_or(0));
}

void SetReadAheadRotationalForTests(std::optional<bool> rotational) {
  readahead::rotationalOverride.store(rotational ? (*rotational ? 1 : 0) : -1);
}

}  // namespace bramblet
