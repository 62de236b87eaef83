// SPDX-License-Identifier: MIT
#include "platform/readahead/ReadAheadPool.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "platform/Thread.h"
#include "platform/readahead/ReadAheadRead.h"

namespace bramblet::readahead {
namespace {

Pool*& PoolPointer() {
  // Never destroyed: detached workers may still use it while the process ends.
  static Pool* pool = nullptr;
  return pool;
}

}  // namespace

Pool& ThePool() {
  static const bool once = [] {
    PoolPointer() = new Pool;
    // A child of fork() has none of the workers: it starts with a pool of its own. The lock is
    // held across fork() so that the records are consistent in both processes. The program
    // starts its own children with posix_spawn (Subprocess.h), which runs no fork handler; a
    // process that forks and scans in the child (as the tests that drop privileges do) needs
    // these, or the child waits for workers it does not have.
    ::pthread_atfork([] { PoolPointer()->mutex.lock(); }, [] { PoolPointer()->mutex.unlock(); },
                     [] {
                       PoolPointer()->mutex.unlock();
                       PoolPointer() = new Pool;
                     });
    return true;
  }();
  (void)once;
  return *PoolPointer();
}

void GiveBackHeld() {
  Pool& pool = ThePool();
  std::vector<std::shared_ptr<SharedFd>> closing;
  const std::lock_guard lock(pool.mutex);
  pool.GiveBack(closing);
  // Closed as `closing` goes, once the lock is let go (destroyed in reverse order).
}

void Discount(Pool& pool, Session& session, Node& node) {
  session.taken += node.accounted.exchange(0);
  // Taken off the walk's count in pieces of a sixty-fourth of the budget: the count is shared
  // with every worker, and one change per folder would pass its cache line to and fro.
  if (session.taken < Budget() / 64 || session.ended.load()) return;
  const std::size_t bytes = std::exchange(session.taken, 0);
  const std::size_t left = session.prepared.fetch_sub(bytes) - bytes;
  if (session.paused.load() && left < Budget() / 4 * 3) pool.Resume(session);
}

bool HasUntakenChild(const Node& node) {
  const State state = node.state.load(std::memory_order_acquire);
  if (state != State::Taken && state != State::Ready) return false;
  if (node.made.load(std::memory_order_acquire) < node.children.size()) return true;
  return node.children.Any([](const std::shared_ptr<Node>& child) {
    return child && child->state.load() != State::Taken;
  });
}

void Abandon(Session& session, Node& top) {
  std::vector<Node*> pending{&top};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    if (node->state.load() != State::Ready) continue;  // no children published
    node->noMore = true;
    node->dirForChildren.reset();  // rare: a folder left half-way with children still to make
    node->children.Any([&](const std::shared_ptr<Node>& child) {
      if (!child || child->state.load() == State::Taken) return false;
      child->abandoned.store(true);
      const std::size_t bytes = child->accounted.exchange(0);
      if (!session.ended.load()) session.prepared.fetch_sub(bytes);
      pending.push_back(child.get());
      return false;
    });
  }
}

// Makes sure at least `count` workers exist, as far as the system lets threads start; the
// number there are. Under the lock.
unsigned Pool::Grow(unsigned count) {
  while (threads_ < count) {
    Thread worker;
    if (!worker.Start("read-ahead", [this] { Work(); })) break;
    worker.Detach();
    ++threads_;
  }
  return threads_;
}

void Pool::Keep(const std::shared_ptr<SharedFd>& dir,
                std::vector<std::shared_ptr<SharedFd>>& closing) {
  if (openFolders.load(std::memory_order_relaxed) >= HeldFolders()) return;  // enough open
  std::shared_ptr<SharedFd>& slot = kept[keptNext_];
  keptNext_ = (keptNext_ + 1) % kept.size();
  if (slot) closing.push_back(std::move(slot));
  slot = dir;
}

void Pool::MakeMore(Session& session, const std::shared_ptr<Node>& parent, std::size_t upTo,
                    bool fromHeap) {
  if (fromHeap) parent->makerQueued = false;
  if (parent->noMore || parent->abandoned.load() || session.ended.load()) return;
  const std::size_t count = parent->children.size();
  const std::size_t made = parent->made.load(std::memory_order_relaxed);
  const bool forScanAlone = !fromHeap && session.prepared.load() >= Budget();
  const std::size_t end =
      std::min(count, forScanAlone ? std::max(upTo, made) : std::max(upTo, made + kMoreChildren));
  std::size_t bytes = 0;
  for (std::size_t i = made; i < end; ++i) {
    std::shared_ptr<Node> child = MakeChild(*parent, i, parent->dirForChildren);
    bytes += child->accounted.load(std::memory_order_relaxed);
    if (!forScanAlone) {
      session.heap.push_back(Waiting{child->place.start, child});
      std::push_heap(session.heap.begin(), session.heap.end(), Later{});
    }
    parent->children.Make(i) = std::move(child);
  }
  parent->made.store(end, std::memory_order_release);
  const std::size_t now = session.prepared.fetch_add(bytes) + bytes;
  std::size_t peak = peakPrepared.load(std::memory_order_relaxed);
  while (peak < now && !peakPrepared.compare_exchange_weak(peak, now)) {
  }
  if (end == count) {
    parent->dirForChildren.reset();
  } else if (!parent->makerQueued) {
    parent->makerQueued = true;
    session.heap.push_back(Waiting{parent->place.Child(end, count).start, parent, true});
    std::push_heap(session.heap.begin(), session.heap.end(), Later{});
  }
}

void Pool::GiveBack(std::vector<std::shared_ptr<SharedFd>>& closing) {
  for (auto& dir : kept) {
    if (dir) closing.push_back(std::move(dir));
  }
  for (const auto& walk : walks) {
    for (const Waiting& entry : walk->heap) {
      std::shared_ptr<SharedFd>& dir =
          entry.makesChildren ? entry.node->dirForChildren : entry.node->parentDir;
      if (dir) closing.push_back(std::move(dir));
    }
  }
}

std::size_t Pool::KeptCount() const {
  return static_cast<std::size_t>(
      std::count_if(kept.begin(), kept.end(), [](const auto& dir) { return dir != nullptr; }));
}

std::shared_ptr<Node> Pool::Publish(Session& session, const std::shared_ptr<Node>& record,
                                    Found found, Deferred& later, bool mayContinue) {
  Node& node = *record;
  Outcome& outcome = node.outcome;
  if (session.ended.load() || node.abandoned.load()) outcome.prepared = false;  // the scan reads it
  std::shared_ptr<Node> next;
  if (outcome.prepared) {
    if (found.reopenedParent && node.up) {
      later.dirs.emplace_back(node.up, std::move(found.reopenedParent));
    }
    const std::size_t count = found.children.size();
    node.made.store(found.made, std::memory_order_relaxed);
    if (found.made < count) {
      if (found.holdOpen) node.dirForChildren = found.dir;
      node.makerQueued = true;
      later.waiting.push_back(Waiting{node.place.Child(found.made, count).start, record, true});
    }
    if (found.dir) later.dirs.emplace_back(outcome.self, std::move(found.dir));
    const std::size_t bytes = found.bytes + found.childBytes;
    node.accounted.fetch_add(found.bytes);
    const std::size_t now = session.prepared.fetch_add(bytes) + bytes;
    std::size_t peak = peakPrepared.load(std::memory_order_relaxed);
    while (peak < now && !peakPrepared.compare_exchange_weak(peak, now)) {
    }
    std::size_t first = 0;
    if (mayContinue && found.made != 0 && now < Budget()) {
      next = *found.children.Find(0);
      first = 1;
    }
    for (std::size_t i = first; i < found.made; ++i) {
      const std::shared_ptr<Node>& child = *found.children.Find(i);
      later.waiting.push_back(Waiting{child->place.start, child});
    }
    node.children = std::move(found.children);
  }
  // Otherwise nothing more is published: what was found goes with `found`.
  const bool prepared = outcome.prepared;
  // Sequentially consistent, paired with the scan's count of waits: either the scan sees the
  // node ready, or this thread sees it waiting and wakes it.
  node.state.store(State::Ready);
  if (scanWaiting.load() > 0) {
    { const std::lock_guard lock(mutex); }  // the scan is inside its wait, or past its check
    finished.notify_all();
  }
  if (prepared && node.abandoned.load()) {
    // Left by the scan while it was being read: its bytes and its sub-folders' go off again.
    const std::lock_guard lock(mutex);
    const std::size_t bytes = node.accounted.exchange(0);
    if (!session.ended.load()) session.prepared.fetch_sub(bytes);
    Abandon(session, node);
    next.reset();
  }
  return next;
}

Found Pool::ReadWatched(Session& session, Node& node, Route route) {
  constexpr unsigned kWatchEvery = 8;
  thread_local unsigned unwatched = 0;
  ReaderGovernor& governor = session.governor;
  if (!governor.Watching() || (governor.FromCaches() && ++unwatched < kWatchEvery)) {
    return Read(node, std::move(route), session.pseudo);
  }
  const unsigned reads = unwatched + 1;
  unwatched = 0;
  const ReadMark before = MarkNow();
  Found out = Read(node, std::move(route), session.pseudo);
  const ReadMark after = MarkNow();
  if (governor.Observe(WaitedForDevice(before, after), after.nanoseconds, reads)) {
    {
      // Also: no worker is between its look at the walk and its wait.
      const std::lock_guard lock(mutex);
      Grow(governor.Allowed());
      peakAllowed = std::max<std::size_t>(peakAllowed, governor.Allowed());
    }
    work.notify_all();
  }
  return out;
}

bool Pool::Apply(Session& session, Deferred& later,
                 std::vector<std::shared_ptr<SharedFd>>& closing) {
  if (later.Empty()) return false;
  const bool live = !session.ended.load();
  for (auto& [identity, dir] : later.dirs) {
    if (live && identity->dir.expired()) {
      identity->dir = dir;
      Keep(dir, closing);
    }
    closing.push_back(std::move(dir));  // a kept copy holds it open
  }
  later.dirs.clear();
  const bool added = live && !later.waiting.empty();
  if (live) {
    for (Waiting& entry : later.waiting) {
      session.heap.push_back(std::move(entry));
      std::push_heap(session.heap.begin(), session.heap.end(), Later{});
    }
  }
  // The last references to nodes of an ended walk may go here: their destructors never lock.
  later.waiting.clear();
  return added;
}

Route Pool::RouteTo(const Session& session, Node& node) {
  Route route;
  if (node.parentDir) {
    route.base = std::move(node.parentDir);
    return route;
  }
  for (const Identity* level = node.up.get(); level != nullptr; level = level->up.get()) {
    route.base = level->dir.lock();
    if (route.base) break;
    route.down.push_back(level);
  }
  if (!route.base) {
    // Up to the root, whose folder the walk keeps open: its own listing comes from there.
    route.base = session.rootDir;
    if (!route.down.empty()) route.down.pop_back();
  }
  return route;
}

void Pool::ReadHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Session>& session,
                    const std::shared_ptr<Node>& node) {
  State expected = State::Unread;
  if (!node->state.compare_exchange_strong(expected, State::Reading)) return;
  Route route = RouteTo(*session, *node);
  lock.unlock();
  node->readHere = true;
  Found found = Read(*node, std::move(route), session->pseudo, true);
  node->readHere = false;
  Publish(*session, node, std::move(found), scanLater_, false);
  lock.lock();
  const bool added = Apply(*session, scanLater_, scanClosing_);
  lock.unlock();
  scanClosing_.clear();
  if (added && SpareReader(*session)) work.notify_one();
  lock.lock();
}

bool Pool::ReadNextHere(std::unique_lock<std::mutex>& lock,
                        const std::shared_ptr<Session>& session) {
  if (session->governor.Allowed() < 2 || session->prepared.load() >= Budget()) return false;
  while (!session->heap.empty()) {
    std::pop_heap(session->heap.begin(), session->heap.end(), Later{});
    Waiting entry = std::move(session->heap.back());
    session->heap.pop_back();
    std::shared_ptr<Node> node = std::move(entry.node);
    if (entry.makesChildren) {
      MakeMore(*session, node, 0, true);
      continue;
    }
    if (node->state.load() != State::Unread || node->abandoned.load()) {
      if (node->abandoned.load() && node->state.load() == State::Unread) node->parentDir.reset();
      continue;
    }
    ReadHere(lock, session, node);
    // The last reference may go here, under the lock, which a node's destructor never takes.
    return true;
  }
  return false;
}

void Pool::Bury(std::vector<std::shared_ptr<Node>>&& records) {
  constexpr std::size_t kMostWaiting = 4;
  {
    const std::lock_guard lock(mutex);
    if (garbage.size() < kMostWaiting) {
      garbage.push_back(std::move(records));
      records = {};
    }
  }
  if (records.empty()) {
    // A busy worker comes to them between two reads.
    if (idle_.load() > 0) work.notify_one();
  } else {
    records.clear();
  }
}

void Pool::Resume(Session& session) {
  {
    const std::lock_guard lock(mutex);
    session.paused.store(false);
  }
  work.notify_all();
}

void Pool::End(const std::shared_ptr<Session>& session) {
  session->ended.store(true);
  session->heap.clear();
  session->prepared.store(0);
  std::erase(walks, session);
  if (!session->graveyard.empty()) {
    garbage.push_back(std::exchange(session->graveyard, {}));
    work.notify_one();
  }
  if (walks.empty()) {
    for (auto& dir : kept) dir.reset();
  }
}

void Pool::HoldForDescriptors() {
  std::vector<std::shared_ptr<SharedFd>> closing;
  std::unique_lock lock(mutex);
  holds.fetch_add(1);
  // A worker leaves its batch only after giving the shared records what it read, and closes
  // what it no longer needs before it waits for work again.
  finished.wait(lock, [this] { return idle_.load() == threads_; });
  GiveBack(closing);
  lock.unlock();
  // Closed as `closing` goes.
}

void Pool::GoOn() {
  {
    const std::lock_guard lock(mutex);
    holds.fetch_sub(1);
  }
  work.notify_all();
}

void Pool::Work() {
  std::vector<std::shared_ptr<Node>> batch;
  std::shared_ptr<Session> session;  // the walk of the last batch
  Deferred later;
  std::vector<std::shared_ptr<SharedFd>> closing;  // closed once the lock is let go
  std::unique_lock lock(mutex);
  for (;;) {
    const bool added = session && Apply(*session, later, closing);
    if (!garbage.empty()) {
      std::vector<std::shared_ptr<Node>> records = std::move(garbage.back());
      garbage.pop_back();
      lock.unlock();
      records.clear();
      closing.clear();
      if (added && SpareReader(*session)) work.notify_one();
      lock.lock();
      continue;
    }
    bool wakeNext = false;
    if (!ClaimSome(batch, session, wakeNext)) {
      if (!closing.empty()) {
        lock.unlock();
        closing.clear();
        lock.lock();
        continue;
      }
      session.reset();  // its destructor never takes the lock
      ++idle_;
      if (holds.load() > 0) finished.notify_all();  // the scan may be waiting for the last one
      work.wait(lock);
      --idle_;
      continue;
    }
    const bool notify = wakeNext || (added && SpareReader(*session));
    lock.unlock();
    closing.clear();
    if (notify) work.notify_one();
    // What was read so far goes to the shared records in a short stretch under the lock.
    const auto applyLater = [&] {
      lock.lock();
      const bool more = Apply(*session, later, closing);
      lock.unlock();
      closing.clear();
      if (more && SpareReader(*session)) work.notify_one();
    };
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // The sub-folders found so far come before the rest of the batch in the scan's order:
      // they go to the heap first, where other workers (and the scan) find them.
      if (i > 0 && !later.Empty()) applyLater();
      std::shared_ptr<Node> node = std::move(batch[i]);
      for (std::size_t chain = 1; node; ++chain) {
        if (node->abandoned.load()) break;  // left by the scan: its records go with it
        State expected = State::Unread;
        if (!node->state.compare_exchange_strong(expected, State::Reading)) break;
        Route route;
        if (node->parentDir) {
          route.base = std::move(node->parentDir);  // this thread claimed it: no other looks
        } else {
          lock.lock();
          route = RouteTo(*session, *node);
          lock.unlock();
        }
        Found found = ReadWatched(*session, *node, std::move(route));
        // A worker beyond the number now allowed stops at the end of this read.
        const bool mayContinue =
            chain < kChain && !SpareReader(*session) && holds.load() == 0 &&
            session->readers.load(std::memory_order_relaxed) <= session->governor.Allowed();
        node = Publish(*session, node, std::move(found), later, mayContinue);
        // The folder's other sub-folders come next in the scan's order after the one read
        // next here: they go to the heap now, rather than at the end of the chain while the
        // workers read further ahead.
        if (node && !later.waiting.empty()) applyLater();
      }
    }
    batch.clear();
    lock.lock();
    --session->readers;
  }
}

bool Pool::ClaimSome(std::vector<std::shared_ptr<Node>>& batch, std::shared_ptr<Session>& session,
                     bool& wakeNext) {
  if (holds.load() > 0) return false;  // the scan needs the descriptors reads would take
  for (auto it = walks.rbegin(); it != walks.rend(); ++it) {
    Session& walk = **it;
    if (walk.readers >= walk.governor.Allowed()) continue;
    // Nodes read meanwhile by the scan, or left by it, are told apart after the lock is let go:
    // looking at them here would keep the lock while their records come from other caches.
    while (!walk.heap.empty() && batch.size() < kClaimBatch) {
      const std::size_t prepared = walk.prepared.load();
      if (prepared >= Budget()) {
        walk.paused.store(true);
        break;
      }
      // A few at a time only while the workers are well ahead of the scan and well within
      // the budget; otherwise one: the folders after it would wait in this worker's batch
      // while the scan comes near.
      if (!batch.empty() && (prepared < Budget() / 8 || prepared >= Budget() / 2)) break;
      std::pop_heap(walk.heap.begin(), walk.heap.end(), Later{});
      Waiting entry = std::move(walk.heap.back());
      walk.heap.pop_back();
      if (entry.makesChildren) {
        MakeMore(walk, entry.node, 0, true);
        continue;
      }
      batch.push_back(std::move(entry.node));
    }
    if (batch.empty()) continue;
    if (session != *it) session = *it;
    ++walk.readers;
    // Each worker that finds work wakes the next, as long as there is more to read.
    wakeNext = idle_.load() > 0 && !walk.heap.empty() && walk.readers < walk.governor.Allowed();
    return true;
  }
  return false;
}

}  // namespace bramblet::readahead
