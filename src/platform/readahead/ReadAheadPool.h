// SPDX-License-Identifier: MIT
// The read-ahead walk: one mutex guards the walks' shared records (the heaps of nodes to read,
// the lists of open folders); reading (the system calls and the date conversions) and publishing
// what was read happen outside it.
//
// A walk is a tree of Node records growing below its root. A node is created Unread when its
// parent's listing is published, with a position key (the indices of its ancestors among their
// siblings), so ordering keys lexicographically is the scan's depth-first order. Unread nodes wait
// in the walk's heap, earliest first; a worker (or the scan's own thread, when it needs a node no
// worker has begun) claims one (its state goes from Unread to Reading: whoever does that reads
// it), opens it relative to its parent, reads it and publishes the outcome, the listing and the
// nodes of its sub-folders by setting its state to Ready. A worker then reads the node's first
// sub-folder, the next in the scan's order, without going back to the heap.
//
// Descriptors: the workers keep a few folders open (most recently used first) for opening their
// sub-folders; a folder that lost its descriptor is opened again by names from its nearest
// ancestor that still has one, checking device and inode on the way. The scan's own descriptors
// are the service's: the read-ahead never hands one over.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/readahead/ReadAheadRecords.h"

namespace bramblet::readahead {

// Folders the workers keep open for their sub-folders when they had to open them again. With
// the folders held for unread sub-folders (below) and the service's own (at most 256), they stay
// under the usual limit of 1024 descriptors.
constexpr std::size_t kKeptFolders = 128;
// Nodes a worker claims at a time: fewer trips through the lock, while the scan may still read
// any of them itself that the worker has not begun.
constexpr std::size_t kClaimBatch = 4;

// A worker reading down a chain of first sub-folders goes back to the lock after this many, so
// that the sub-folders it found meanwhile reach the other workers.
constexpr std::size_t kChain = 16;

// The process-wide pool of workers and the walks they serve, newest last.
//
// The lock is taken briefly and rarely. A worker claims a few nodes at a time; it publishes
// each node it read at once, without the lock (the scan reads published nodes without it too),
// and goes on with the node's first sub-folder, which comes next in the scan's order. The
// node's other sub-folders come right after that one's subtree: they go to the heap first, in a
// short stretch under the lock, so that the other workers read them in the scan's order rather
// than folders further ahead (a worker that kept them to the end of its chain would leave gaps
// just ahead of the scan, which the scan then reads itself while the workers wait on the
// budget). What else the shared records need (the open folders for the lists) waits for its
// next stretch under the lock, where it also claims the next nodes. It allocates and frees
// outside the lock and wakes other threads after letting it go.
class Pool {
 public:
  std::mutex mutex;
  std::condition_variable work;      // workers wait here for something to read
  std::condition_variable finished;  // the scan waits here for a node a worker is reading
  std::vector<std::shared_ptr<Session>> walks;
  std::atomic<std::size_t> peakPrepared{0};
  std::size_t peakAllowed = 0;           // the most workers a walk let read at once; under the lock
  std::atomic<unsigned> scanWaiting{0};  // the scan's thread waits on `finished` (set under lock)
  std::atomic<unsigned> holds{0};  // the scan holds the workers for descriptors (set under lock)
  std::vector<std::vector<std::shared_ptr<Node>>> garbage;  // record batches to free
  // Folders kept open, the oldest replaced first; at most kKeptFolders.
  std::array<std::shared_ptr<SharedFd>, kKeptFolders> kept;

  // Makes sure at least `count` workers exist, as far as the system lets threads start; the
  // number there are. Under the lock.
  unsigned Grow(unsigned count);

  // Keeps a folder open for its sub-folders; the folder it replaces goes to `closing`, to be
  // closed after the lock is let go. Under the lock.
  void Keep(const std::shared_ptr<SharedFd>& dir, std::vector<std::shared_ptr<SharedFd>>& closing);

  // Makes the records of `parent`'s next sub-folders, up to index `upTo` and kMoreChildren at
  // least, puts them in the heap and, while more remain, the entry that makes more.
  // `fromHeap`: called for that entry, which left the heap. Called by the scan (`upTo` the
  // sub-folder it needs) while the workers pause on the budget, it makes only what the scan
  // needs, and outside the heap: the scan reads it itself, and an entry of the heap it read
  // would stay there until the workers come back. Under the lock.
  void MakeMore(Session& session, const std::shared_ptr<Node>& parent, std::size_t upTo,
                bool fromHeap);

  // Lets go of every folder held open for later reads: those kept, and those held for the
  // nodes waiting in the heaps. They go to `closing`, to be closed after the lock is let go.
  // Under the lock.
  void GiveBack(std::vector<std::shared_ptr<SharedFd>>& closing);

  [[nodiscard]] std::size_t KeptCount() const;

  // Whether a worker waits for work that may read for `session` now: only then is one worth
  // waking, or a read's sub-folder worth leaving to another (the pool has more workers than a
  // walk reading from the caches lets read). Any thread.
  [[nodiscard]] bool SpareReader(const Session& session) const {
    return idle_.load(std::memory_order_relaxed) > 0 &&
           session.readers.load(std::memory_order_relaxed) < session.governor.Allowed();
  }

  // Makes a read node's outcome visible to the scan, with its sub-folders' records from `found`;
  // what the shared records need goes to `later`. Returns the node's first sub-folder when
  // `mayContinue` and the budget allows: the caller reads it next, and it does not go into the
  // heap. Without the lock.
  std::shared_ptr<Node> Publish(Session& session, const std::shared_ptr<Node>& record, Found found,
                                Deferred& later, bool mayContinue);

  // Reads a claimed node, telling the walk's governor whether the read waited for the disk where
  // that matters; wakes the workers when it lets more of them read. While the reads come from
  // the caches, a worker watches one read in kWatchEvery only: telling costs two system calls.
  // Workers only, without the lock.
  Found ReadWatched(Session& session, Node& node, Route route);

  // Gives the shared records what `later` holds. Under the lock; true when nodes to read were
  // added.
  bool Apply(Session& session, Deferred& later, std::vector<std::shared_ptr<SharedFd>>& closing);

  // Where to start reading a node: its nearest open ancestor. Under the lock, by the thread
  // that claimed the node.
  [[nodiscard]] Route RouteTo(const Session& session, Node& node);

  // The scan's thread reads an unread node itself; returns with the lock held again.
  void ReadHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Session>& session,
                const std::shared_ptr<Node>& node);

  // The scan's thread reads the earliest unread node of `session` itself, while the budget
  // allows and the walk may have more than one reader at the time. Returns
  // with the lock held again; false when there was none to read.
  bool ReadNextHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Session>& session);

  // Hands records the scan is done with to the workers, who free them between reads: the
  // scan's thread then spends no time on it. When the workers have fallen behind with that
  // (their CPUs are busy elsewhere), the scan's thread frees them itself, so that records done
  // with never pile up. Without the lock.
  void Bury(std::vector<std::shared_ptr<Node>>&& records);

  // Wakes the workers of a walk that paused on its budget, all at once: woken one by one, each
  // waking the next, they would come back a scheduling delay apart while the scan eats into
  // their lead. Any thread, without the lock.
  void Resume(Session& session);

  // Ends a walk: no more reading for it, its records and kept folders go. Under the lock.
  void End(const std::shared_ptr<Session>& session);

  // ReadAheadHoldForDescriptors and ReadAheadGoOn (ReadAhead.h). Without the lock.
  void HoldForDescriptors();
  void GoOn();

 private:
  void Work();

  // Up to kClaimBatch of the earliest unread nodes of the newest walk that may read more now,
  // and that walk in `session`. Under the lock. Sets `wakeNext` when more remain for another
  // worker.
  bool ClaimSome(std::vector<std::shared_ptr<Node>>& batch, std::shared_ptr<Session>& session,
                 bool& wakeNext);

  unsigned threads_ = 0;
  std::atomic<unsigned> idle_{0};  // workers waiting for work; changed under the lock
  std::size_t keptNext_ = 0;
  Deferred scanLater_;  // the scan's thread's, for the nodes it reads itself
  std::vector<std::shared_ptr<SharedFd>> scanClosing_;
};

// The pool of the process (a child of fork() gets its own).
[[nodiscard]] Pool& ThePool();

// Takes a node's bytes off its walk's count; wakes the walk's paused workers once a quarter of
// the budget is free again, so that they read in batches rather than one folder per folder
// taken. The scan's thread.
void Discount(Pool& pool, Session& session, Node& node);

// Whether a node has sub-folders the scan has not taken yet.
[[nodiscard]] bool HasUntakenChild(const Node& node);

// Marks the unconsumed part of a subtree abandoned and takes its bytes off the count. Under the
// lock.
void Abandon(Session& session, Node& top);

}  // namespace bramblet::readahead
