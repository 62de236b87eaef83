// SPDX-License-Identifier: MIT
#include "platform/readahead/ReadAheadRead.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/LocalDates.h"

namespace bramblet::readahead {
namespace {

constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool Transient(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR || error == EAGAIN;
}

// openat(2), once more after the walks gave back the folders they hold when no descriptor was
// free.
int OpenAt(int folderFd, const char* name, int flags) {
  const int fd = ::openat(folderFd, name, flags);
  if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
  GiveBackHeld();
  return ::openat(folderFd, name, flags);
}

// Folders this many levels below the walk's root are listed but their sub-folders not read.
constexpr std::size_t kDeepestReadAhead = 2048;

// A read that yields looks at the clock once per this many files' dates converted.
constexpr std::size_t kConvertedBetweenChecks = 4096;

}  // namespace

Found Read(Node& node, Route route, ReadAheadFolder::PseudoFileSystemCheck pseudo, bool yields) {
  using Kind = ReadAheadFolder::Outcome;
  Found found;
  Outcome& out = node.outcome;
  const bool root = node.up == nullptr;

  // The parent, opened again level by level when the workers had let it go.
  int parentFd = route.base->fd;
  for (std::size_t i = route.down.size(); i-- > 0;) {
    const Identity& level = *route.down[i];
    const int next = OpenAt(parentFd, level.name.c_str(), kWalkFlags);
    struct stat info {};
    if (next < 0 || ::fstat(next, &info) != 0 || info.st_dev != level.device ||
        info.st_ino != level.inode) {
      if (next >= 0) ::close(next);
      return found;  // moved or replaced meanwhile: the scan sees for itself
    }
    auto opened = std::make_shared<SharedFd>(next);
    parentFd = next;
    route.base = std::move(opened);  // keeps the level open while the next one is opened
  }
  if (!route.down.empty()) found.reopenedParent = route.base;

  int fd = -1;
  if (root) {
    fd = OpenAt(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return found;
  } else {
    fd = OpenAt(parentFd, node.name.c_str(), kWalkFlags);
    if (fd < 0) {
      // The scan looks for itself why (gone, not a folder, not allowed), as it opens it anyway.
      out.prepared = !Transient(errno);
      out.kind = Kind::NotOpened;
      return found;
    }
  }
  out.prepared = true;

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    out.kind = Kind::NotOpened;
    return found;
  }
  out.device = info.st_dev;
  out.inode = info.st_ino;

  bool skipped = false;
  if (!root) {
    const Identity* parent = node.up.get();
    skipped = parent->device != info.st_dev && pseudo(fd, info.st_dev);
    const bool mayRepeat = parent->lineage.MayHold(Lineage::Of(info.st_dev, info.st_ino));
    for (const Identity* above = parent; above != nullptr && !skipped && mayRepeat;
         above = above->up.get()) {
      skipped = above->device == info.st_dev && above->inode == info.st_ino;
    }
  }
  if (skipped) {
    ::close(fd);
    out.kind = Kind::Skipped;
    return found;
  }

  out.kind = Kind::Listed;
  out.listing = ReadFolderListing(fd, true, yields);
  LocalDates& dates = LocalDates::Shared();
  std::size_t converted = 0;
  for (FolderListing::File& file : out.listing.files) {
    // Millions of dates take a while too.
    if (yields && ++converted % kConvertedBetweenChecks == 0) YieldIfDue(kReadingYieldSeconds);
    if (!file.readable) continue;
    file.modifiedDate = dates.Convert(file.modifiedSeconds, file.modifiedNanoseconds);
    file.accessedDate = dates.Convert(file.accessedSeconds, file.accessedNanoseconds);
  }
  out.listing.datesConverted = true;
  // As the reading of the listing did (ReadFolderListing): the scan goes on from a fresh yield.
  if (yields && converted >= kConvertedBetweenChecks) Yield();

  const FolderListing& listing = out.listing;
  found.bytes = listing.Bytes();
  // Below a certain depth the scan reads by itself: a chain of folders gains nothing from
  // reading ahead, and the check for a repeated ancestor above costs a step per level.
  const std::size_t depth = root ? 0 : node.up->depth + 1;
  if (listing.subFolders.empty() || depth >= kDeepestReadAhead) {
    ::close(fd);
    return found;
  }
  found.dir = std::make_shared<SharedFd>(fd);
  out.self = std::make_shared<Identity>(info.st_dev, info.st_ino, std::move(node.name), node.up);
  const std::size_t count = listing.subFolders.size();
  found.children = ChildSlots(count);
  found.holdOpen = openFolders.load(std::memory_order_relaxed) < HeldFolders();
  found.bytes += found.children.Bytes();
  found.made = std::min(count, kFirstChildren);
  const std::shared_ptr<SharedFd> none;
  for (std::size_t i = 0; i < found.made; ++i) {
    std::shared_ptr<Node> child = MakeChild(node, i, found.holdOpen ? found.dir : none);
    found.childBytes += child->accounted.load(std::memory_order_relaxed);
    found.children.Make(i) = std::move(child);
  }
  return found;
}

ReadMark MarkNow() {
  ReadMark mark;
  struct rusage usage {};
  if (::getrusage(RUSAGE_THREAD, &usage) == 0) {
    mark.blocks = usage.ru_inblock;
    mark.sleeps = usage.ru_nvcsw;
  }
  mark.nanoseconds = MachineNanoseconds();
  return mark;
}

bool WaitedForDevice(const ReadMark& before, const ReadMark& after) {
  constexpr std::int64_t kSlowRead = 10000000;  // 10 ms
  return after.blocks > before.blocks ||
         (after.sleeps > before.sleeps && after.nanoseconds - before.nanoseconds > kSlowRead);
}

}  // namespace bramblet::readahead
