// SPDX-License-Identifier: MIT
#include "platform/posix/FolderDescriptors.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/readahead/ReadAhead.h"

namespace bramblet::posix {
namespace {

constexpr std::size_t kKeptDepth = 128;
constexpr std::size_t kPooledFds = 128;

// The process's limit of open descriptors now.
std::size_t DescriptorLimit() {
  struct rlimit value {};
  if (::getrlimit(RLIMIT_NOFILE, &value) != 0 || value.rlim_cur == RLIM_INFINITY) {
    return std::size_t{1} << 20;
  }
  return static_cast<std::size_t>(value.rlim_cur);
}

// kKeptDepth or kPooledFds, or an eighth of the limit where that is lower, at least one.
std::size_t WithinLimit(std::size_t most) {
  return std::clamp<std::size_t>(DescriptorLimit() / 8, 1, most);
}

}  // namespace

FolderState::~FolderState() {
  if (descriptors != nullptr) {
    descriptors->ReleaseDescriptor(*this);
    descriptors->Forget(*this);
  }
  // Release the ancestors this state alone kept alive without recursing once per level.
  std::shared_ptr<FolderState> up = std::move(parent);
  while (up && up.use_count() == 1) {
    std::shared_ptr<FolderState> next = std::move(up->parent);
    up.reset();
    up = std::move(next);
  }
}

FolderDescriptors::FolderDescriptors()
    : keptDepth_(WithinLimit(kKeptDepth)), pooledFds_(WithinLimit(kPooledFds)) {}

int FolderDescriptors::DescriptorOf(FolderState& state) {
  if (state.fd >= 0) {
    Touch(state);
    return state.fd;
  }
  std::vector<FolderState*> down;
  FolderState* base = &state;
  while (base != nullptr && base->fd < 0) {
    down.push_back(base);
    base = base->parent.get();
  }
  if (base == nullptr) return -1;
  Touch(*base);
  int fd = base->fd;
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    FolderState& level = **it;
    const FolderState* from = it == down.rbegin() ? base : *std::prev(it);
    UniqueFd next(
        OpenGivingBack([&] { return ::openat(fd, level.nativeName.c_str(), kWalkFlags); }, from));
    struct stat info {};
    if (!next || ::fstat(next.Get(), &info) != 0 || info.st_dev != level.device ||
        info.st_ino != level.inode) {
      return -1;
    }
    fd = next.Get();
    Adopt(level, next.Release());
  }
  return state.fd;
}

void FolderDescriptors::Adopt(FolderState& state, int fd) {
  state.fd = fd;
  Touch(state);
  holders_.push_back(&state);
  if (state.depth < keptDepth_) return;
  state.pooled = true;
  pool_.push_back(&state);
  TrimPool();
}

void FolderDescriptors::TrimPool() {
  while (pool_.size() > pooledFds_) {
    const auto oldest = std::min_element(pool_.begin(), pool_.end(),
                                         [](auto* a, auto* b) { return a->lastUse < b->lastUse; });
    ReleaseDescriptor(**oldest);
  }
}

void FolderDescriptors::ReleaseDescriptor(FolderState& state) {
  if (state.fd >= 0) {
    ::close(state.fd);
    holders_.erase(std::find(holders_.begin(), holders_.end(), &state));
  }
  state.fd = -1;
  if (state.pooled) {
    state.pooled = false;
    pool_.erase(std::find(pool_.begin(), pool_.end(), &state));
  }
}

bool FolderDescriptors::GiveBackOne(const FolderState* inUse) {
  FolderState* oldest = nullptr;
  for (FolderState* state : holders_) {
    // A root has no parent to be opened again from.
    if (state == inUse || !state->parent) continue;
    if (oldest == nullptr || state->lastUse < oldest->lastUse) oldest = state;
  }
  if (oldest == nullptr) return false;
  ReleaseDescriptor(*oldest);
  return true;
}

bool FolderDescriptors::MakeRoom(const FolderState* inUse, Attempt& attempt) {
  // After the service's own and the read-ahead's, descriptors held a moment by the read-ahead's
  // reads in progress: the read-ahead is held until those end, unless that came to nothing the
  // last time (descriptors held elsewhere for good would hold it up at every folder).
  if (GiveBackOne(inUse)) return true;
  if (!attempt.readAheadAsked) {
    attempt.readAheadAsked = true;
    ReadAheadGiveBackDescriptors();
    return true;
  }
  if (!attempt.readAheadHeld && !heldInVain_) {
    attempt.readAheadHeld = true;
    ReadAheadHoldForDescriptors();
    return true;
  }
  if (attempt.readAheadHeld) heldInVain_ = true;
  return false;
}

void FolderDescriptors::EndAttempt(const Attempt& attempt) {
  if (attempt.readAheadHeld) ReadAheadGoOn();
}

}  // namespace bramblet::posix
