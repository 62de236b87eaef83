// SPDX-License-Identifier: MIT
// The scan's handle on a read-ahead walk. The walk itself: ReadAheadPool.h (the workers and
// their lock), ReadAheadRead.h (reading one folder), ReadAheadRecords.h (the records),
// ReadAheadConfig.h (threads, disks, budget).
#include "platform/readahead/ReadAhead.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "platform/EventPump.h"
#include "platform/LocalDates.h"
#include "platform/readahead/ReadAheadPool.h"
#include "platform/readahead/ReadAheadRead.h"

namespace bramblet {

// ---- the scan's handle --------------------------------------------------------------------

using readahead::Node;
using readahead::Session;
using readahead::State;

ReadAheadFolder::ReadAheadFolder(std::shared_ptr<Session> session, std::shared_ptr<Node> node,
                                 std::shared_ptr<Node> parent, std::size_t index)
    : session_(std::move(session)),
      node_(std::move(node)),
      parent_(std::move(parent)),
      index_(index) {}

ReadAheadFolder::~ReadAheadFolder() { Release(); }

ReadAheadFolder::ReadAheadFolder(ReadAheadFolder&& other) noexcept
    : session_(std::move(other.session_)),
      node_(std::move(other.node_)),
      parent_(std::move(other.parent_)),
      index_(other.index_) {}

ReadAheadFolder& ReadAheadFolder::operator=(ReadAheadFolder&& other) noexcept {
  if (this != &other) {
    Release();
    session_ = std::move(other.session_);
    node_ = std::move(other.node_);
    parent_ = std::move(other.parent_);
    index_ = other.index_;
  }
  return *this;
}

ReadAheadFolder ReadAheadFolder::Begin(int folderFd, PseudoFileSystemCheck pseudo) {
  struct stat info {};
  if (::fstat(folderFd, &info) != 0) return {};
  readahead::Readers readers = readahead::ReadersFor(info.st_dev);
  if (readers.threads == 0) return {};
  readahead::Pool& pool = readahead::ThePool();
  {
    // Without a thread to read ahead, the scan reads every folder itself. The threads beyond
    // one per CPU start when the governor first lets them read (Pool::ReadWatched); where the
    // system starts fewer than one per CPU, the walk reads with those.
    const std::lock_guard lock(pool.mutex);
    const unsigned first = std::min(readers.cached, readers.threads);
    const unsigned started = pool.Grow(first);
    if (started == 0) return {};
    if (started < first) readers.threads = readers.cached = started;
  }
  // A descriptor of its own, so that the service may close its one whenever it likes.
  const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  LocalDates::Shared().Forget();
  auto session =
      std::make_shared<Session>(readers, std::make_shared<readahead::SharedFd>(fd), pseudo);
  auto root = std::make_shared<Node>(std::string(), readahead::Position(), nullptr);
  {
    const std::lock_guard lock(pool.mutex);
    pool.peakAllowed = std::max<std::size_t>(pool.peakAllowed, session->governor.Allowed());
    pool.walks.push_back(session);
    // The root is not in the heap: the scan reads it at once and the workers start below it.
  }
  return ReadAheadFolder(std::move(session), std::move(root), nullptr, 0);
}

namespace {
// How long the scan waits for a worker at a time before it sees whether a yield is due.
constexpr std::chrono::milliseconds kWaitSlice{10};
}  // namespace

bool ReadAheadFolder::Ready() {
  if (!node_) return false;
  // Most folders are ready when the scan comes to them: no lock then.
  switch (node_->state.load(std::memory_order_acquire)) {
    case State::Ready:
      return node_->outcome.prepared;
    case State::Taken:
      return false;
    default:
      break;
  }
  readahead::Pool& pool = readahead::ThePool();
  std::unique_lock lock(pool.mutex);
  for (;;) {
    if (session_->ended.load() || node_->abandoned.load()) return false;
    switch (node_->state.load()) {
      case State::Unread:
        readahead::readByScan.fetch_add(1);
        pool.ReadHere(lock, session_, node_);
        break;
      case State::Reading:
        // This thread reads it, further down its stack: a scan started inside one of that
        // read's yields, which would wait for ever. It reads the folder itself.
        if (node_->readHere) return false;
        // Rather than wait, the scan reads the next folder no worker has begun, if any: the
        // workers are behind, and one more reader brings them on.
        if (pool.ReadNextHere(lock, session_)) break;
        // Workers publish without the lock: count the wait first, then look again (see
        // Pool::Publish), so that a node published in between is not waited for.
        ++pool.scanWaiting;
        if (node_->state.load() == State::Reading) pool.finished.wait_for(lock, kWaitSlice);
        --pool.scanWaiting;
        if (node_->state.load() == State::Reading) {
          // A worker is still on it (a huge folder): the windows go on meanwhile. Whatever runs
          // in the yield may start and end walks of its own; this one is looked at again after.
          lock.unlock();
          YieldIfDue(kReadingYieldSeconds);
          lock.lock();
        }
        break;
      case State::Ready:
        return node_->outcome.prepared;
      case State::Taken:
        return false;
    }
  }
}

ReadAheadFolder::Outcome ReadAheadFolder::Result() const { return node_->outcome.kind; }
dev_t ReadAheadFolder::Device() const { return node_->outcome.device; }
ino_t ReadAheadFolder::Inode() const { return node_->outcome.inode; }

const FolderListing& ReadAheadFolder::TakeListing() {
  node_->state.store(State::Taken, std::memory_order_release);
  readahead::Discount(readahead::ThePool(), *session_, *node_);
  return node_->outcome.listing;
}

ReadAheadFolder ReadAheadFolder::SubFolder(std::size_t index) const {
  // The children's slots were published before the listing was taken; a slot below `made` is
  // filled, and only this thread changes it afterwards.
  if (!node_ || index >= node_->children.size()) return {};
  if (index >= node_->made.load(std::memory_order_acquire)) {
    readahead::Pool& pool = readahead::ThePool();
    bool added = false;
    {
      const std::lock_guard lock(pool.mutex);
      const std::size_t before = session_->heap.size();
      pool.MakeMore(*session_, node_, index + 1, false);
      added = session_->heap.size() > before;
    }
    if (added) pool.work.notify_one();
    if (index >= node_->made.load(std::memory_order_acquire)) return {};
  }
  const std::shared_ptr<readahead::Node>* slot = node_->children.Find(index);
  if (slot == nullptr || !*slot) return {};
  return ReadAheadFolder(session_, *slot, node_, index);
}

void ReadAheadFolder::Release() {
  if (!node_) return;
  readahead::Pool& pool = readahead::ThePool();
  std::shared_ptr<Node> node = std::move(node_);
  std::shared_ptr<Node> parent = std::move(parent_);
  std::shared_ptr<Session> session = std::move(session_);
  if (!parent) {
    // The root: the walk ends. Workers finish the read in progress and find nothing more.
    const std::lock_guard lock(pool.mutex);
    node->abandoned.store(true);
    pool.End(session);
    return;  // the rest goes with the last reference, outside the lock
  }
  if (node->state.load(std::memory_order_acquire) == State::Ready) {
    node->state.store(State::Taken);
    readahead::Discount(pool, *session, *node);
  }
  if (readahead::HasUntakenChild(*node) || node->state.load() != State::Taken) {
    // Left half-way: what the workers prepared below it is of no use any more.
    const std::lock_guard lock(pool.mutex);
    if (node->state.load() != State::Taken) node->abandoned.store(true);
    readahead::Abandon(*session, *node);
  }
  if (index_ < parent->children.size()) parent->children.Release(index_);
  session->graveyard.push_back(std::move(node));
  if (session->graveyard.size() >= 256) pool.Bury(std::exchange(session->graveyard, {}));
}

void ReadAheadGiveBackDescriptors() { readahead::GiveBackHeld(); }

void ReadAheadHoldForDescriptors() { readahead::ThePool().HoldForDescriptors(); }

void ReadAheadGoOn() { readahead::ThePool().GoOn(); }

ReadAheadStats ReadAheadStatsForTests() {
  readahead::Pool& pool = readahead::ThePool();
  const std::lock_guard lock(pool.mutex);
  ReadAheadStats stats;
  stats.walks = readahead::liveWalks.load();
  stats.nodes = readahead::liveNodes.load();
  for (const auto& walk : pool.walks) {
    stats.preparedBytes += walk->prepared.load();
    const bool mayClaim =
        !walk->heap.empty() && !walk->paused.load() && walk->prepared.load() < readahead::Budget();
    if (walk->readers > 0 || mayClaim) stats.workersAtRest = false;
  }
  stats.peakPreparedBytes = pool.peakPrepared.load();
  stats.keptFolders = pool.KeptCount();
  stats.foldersReadByScan = readahead::readByScan.load();
  stats.peakAllowedReaders = pool.peakAllowed;
  return stats;
}

void ResetReadAheadPeakForTests() {
  readahead::Pool& pool = readahead::ThePool();
  const std::lock_guard lock(pool.mutex);
  pool.peakPrepared.store(0);
  pool.peakAllowed = 0;
  readahead::readByScan.store(0);
}

}  // namespace bramblet
