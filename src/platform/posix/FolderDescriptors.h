// SPDX-License-Identifier: MIT
// The descriptors of the POSIX service's open folders.
//
// Open folders form chains (FolderState, parent first). Descriptors stay bounded however deep a
// chain grows: the first levels keep theirs while open, deeper levels share a pool closed least
// recently used first (both at most 128, and an eighth of the process's limit of descriptors
// where that is lower), and a level that lost its descriptor gets it back by opening names down
// from the nearest ancestor that still holds one (checking device and inode on the way, so a
// folder replaced meanwhile is not mistaken for the one that was listed). When an open fails for
// want of descriptors (the process's limit, or the system's), the service gives back the ones it
// keeps, least recently used first, then the ones the read-ahead keeps, and last holds the
// read-ahead until its reads in progress have given back theirs, and opens again after each: a
// folder that can be read is never shown empty for that, however the threads are scheduled.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"

namespace bramblet::posix {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kWalkFlags = kFolderFlags | O_NOFOLLOW;
constexpr int kPathFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

[[nodiscard]] inline bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

class FolderDescriptors;

// One open folder in a chain. Held by its folder and by the states of its open children, so a
// chain stays intact whatever order its folders are closed in.
struct FolderState {
  FolderDescriptors* descriptors = nullptr;  // non-owning; the folders keep them alive
  std::shared_ptr<FolderState> parent;       // the open folder this one was opened relative to
  std::string nativeName;                    // name within `parent`
  std::size_t depth = 0;
  dev_t device = 0;
  ino_t inode = 0;
  int fd = -1;
  bool pooled = false;  // the descriptor counts against the shared pool
  std::uint64_t lastUse = 0;

  ~FolderState();
};

// The descriptors held for the open folders of one service, and which folders are open.
// User-interface thread only.
class FolderDescriptors {
 public:
  FolderDescriptors();
  FolderDescriptors(const FolderDescriptors&) = delete;
  FolderDescriptors& operator=(const FolderDescriptors&) = delete;

  // The folder's descriptor, reopened by names from its nearest holding ancestor when the pool
  // closed it. -1 when the folder cannot be reached any more.
  [[nodiscard]] int DescriptorOf(FolderState& state);
  void ReleaseDescriptor(FolderState& state);
  // Gives `state` the descriptor `fd` to hold.
  void Adopt(FolderState& state, int fd);

  // The folders (device, inode) of every open folder state, counted, so that the check for a
  // folder repeating one of its ancestors walks the ancestors only when one may.
  void Remember(const FolderState& state) { ++identities_[{state.device, state.inode}]; }
  void Forget(const FolderState& state) {
    const auto it = identities_.find({state.device, state.inode});
    if (it != identities_.end() && --it->second == 0) identities_.erase(it);
  }
  [[nodiscard]] bool AnyOpenIs(dev_t device, ino_t inode) const {
    return identities_.contains({device, inode});
  }

  // Calls `open` (an open(2) of some kind) until it succeeds or fails for another reason than
  // a want of descriptors, giving kept ones back in between; `inUse` holds the descriptor that
  // `open` opens relative to, if any, and keeps it.
  template <typename Open>
  int OpenGivingBack(const Open& open, const FolderState* inUse) {
    Attempt attempt;
    for (;;) {
      const int fd = open();
      if (fd >= 0 || !OutOfDescriptors(errno)) {
        const int error = errno;
        if (fd >= 0) heldInVain_ = false;
        EndAttempt(attempt);
        errno = error;
        return fd;
      }
      if (!MakeRoom(inUse, attempt)) {
        EndAttempt(attempt);
        errno = EMFILE;
        return -1;
      }
    }
  }

 private:
  struct Attempt {
    bool readAheadAsked = false;
    bool readAheadHeld = false;
  };
  // After an open failed for want of descriptors: gives one back; false when there is nothing
  // more to try.
  bool MakeRoom(const FolderState* inUse, Attempt& attempt);
  // Lets the read-ahead go on when the attempt held it.
  static void EndAttempt(const Attempt& attempt);
  void Touch(FolderState& state) { state.lastUse = ++useClock_; }
  void TrimPool();
  // Closes the least recently used descriptor kept for a folder that is not a root and not
  // `inUse`; false when there is none.
  bool GiveBackOne(const FolderState* inUse);

  const std::size_t keptDepth_;        // levels that keep their descriptors while open
  const std::size_t pooledFds_;        // descriptors shared by the deeper levels
  std::vector<FolderState*> pool_;     // states at keptDepth_ or deeper that hold a descriptor
  std::vector<FolderState*> holders_;  // every state that holds a descriptor
  bool heldInVain_ = false;            // the last hold of the read-ahead freed no descriptor
  std::uint64_t useClock_ = 0;
  struct IdentityHash {
    std::size_t operator()(const std::pair<dev_t, ino_t>& id) const {
      return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.second) *
                                            0x9E3779B97F4A7C15ull ^
                                        static_cast<std::uint64_t>(id.first));
    }
  };
  std::unordered_map<std::pair<dev_t, ino_t>, std::size_t, IdentityHash> identities_;
};

}  // namespace bramblet::posix
