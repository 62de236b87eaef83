// SPDX-License-Identifier: MIT
// The records of read-ahead walks (see ReadAheadPool.h for how they are shared): the folders
// the workers hold open, the nodes of a walk's tree in the scan's order, and the walk itself.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FolderListing.h"
#include "platform/readahead/ReadAhead.h"
#include "platform/readahead/ReadAheadConfig.h"
#include "platform/readahead/ReaderGovernor.h"

namespace bramblet::readahead {

// Live walks and records, and the folders the scan had to read on its own thread.
inline std::atomic<std::size_t> liveNodes{0};
inline std::atomic<std::size_t> liveWalks{0};
inline std::atomic<std::size_t> readByScan{0};

// What the scan's thread and the workers each write is kept this far apart.
constexpr std::size_t kCacheLine = 64;

// A folder a worker has open.
inline std::atomic<std::size_t> openFolders{0};

struct SharedFd {
  explicit SharedFd(int descriptor) : fd(descriptor) { openFolders.fetch_add(1); }
  ~SharedFd() {
    ::close(fd);
    openFolders.fetch_sub(1);
  }
  SharedFd(const SharedFd&) = delete;
  SharedFd& operator=(const SharedFd&) = delete;
  const int fd;
  std::uint64_t lastUse = 0;  // under the pool's lock
};

// Which folders a chain of folders holds, as a few bits per folder taken from its device and
// inode: a folder whose bits are not all among a chain's holds none of the chain's folders, and
// a read tells that without going up the chain; the others are looked for one by one.
class Lineage {
 public:
  Lineage() = default;
  Lineage(const Lineage& above, dev_t device, ino_t inode) : bits_(above.bits_) {
    const Lineage own = Of(device, inode);
    for (std::size_t i = 0; i < bits_.size(); ++i) bits_[i] |= own.bits_[i];
  }
  [[nodiscard]] static Lineage Of(dev_t device, ino_t inode) {
    const std::uint64_t hash =
        (static_cast<std::uint64_t>(inode) ^ (static_cast<std::uint64_t>(device) << 40)) *
        0x9E3779B97F4A7C15ull;
    Lineage one;
    for (const unsigned bit :
         {static_cast<unsigned>(hash >> 56), static_cast<unsigned>(hash >> 48) & 255u}) {
      one.bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    return one;
  }
  // False when the folder of `one` is certainly not in the chain.
  [[nodiscard]] bool MayHold(const Lineage& one) const {
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      if ((bits_[i] & one.bits_[i]) != one.bits_[i]) return false;
    }
    return true;
  }

 private:
  std::array<std::uint64_t, 4> bits_{};
};

// A folder that was read: its identity, its name, its ancestors (parent first), and its
// descriptor while the workers keep it open.
struct Identity {
  Identity(dev_t d, ino_t i, std::string nativeName, std::shared_ptr<const Identity> parent)
      : device(d),
        inode(i),
        depth(parent ? parent->depth + 1 : 0),
        lineage(parent ? parent->lineage : Lineage(), d, i),
        name(std::move(nativeName)),
        up(std::move(parent)) {}
  ~Identity() {
    // Release a chain as deep as the tree without recursing once per level.
    std::shared_ptr<const Identity> next = std::move(up);
    while (next && next.use_count() == 1) {
      auto after = std::move(const_cast<Identity&>(*next).up);
      next = std::move(after);
    }
  }
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;
  const dev_t device;
  const ino_t inode;
  const std::size_t depth;  // levels below the walk's root
  const Lineage lineage;    // this folder and those above it
  const std::string name;   // native name within the parent; empty for the root
  std::shared_ptr<const Identity> up;
  mutable std::weak_ptr<SharedFd> dir;  // under the pool's lock
};

// A node's life: created Unread; claimed (Reading) by a worker or by the scan's thread; Ready
// once published; Taken when the scan has its listing or is done with it. Published data is
// immutable and read by the scan's thread alone, so the scan checks the state without the lock.
enum class State : std::uint8_t { Unread, Reading, Ready, Taken };

// A read folder's slots for the records of its sub-folders, one per sub-folder in order, kept in
// chunks of at most kChunk: a chunk is made with the first record in it and freed with its last
// slot, once the scan let go of that one, so a folder of a million sub-folders holds slots only
// near the walk. The table of chunks is sized once, before the folder is published, and never
// moves; each chunk is made and freed by one thread at a time (see Node::children). Most folders
// need one chunk: it stands in the place of the table, which is not made then.
class ChildSlots {
 public:
  static constexpr std::size_t kChunk = 256;

  ChildSlots() = default;
  explicit ChildSlots(std::size_t count)
      : count_(count), chunk_(std::min(count, kChunk)), tableSize_(Chunks(count, chunk_)) {
    if (tableSize_ > 1) table_ = std::make_unique<Chunk[]>(tableSize_);
  }

  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] std::size_t Bytes() const {
    return (tableSize_ > 1 ? tableSize_ * sizeof(Chunk) : 0) +
           chunk_ * sizeof(std::shared_ptr<Node>);
  }

  // The slot of record `index`; nullptr where its chunk was not made or was freed.
  [[nodiscard]] std::shared_ptr<Node>* Find(std::size_t index) const {
    const Chunk& chunk = ChunkOf(index);
    return chunk ? &chunk[index % chunk_] : nullptr;
  }
  // The slot of record `index`, its chunk made if need be.
  [[nodiscard]] std::shared_ptr<Node>& Make(std::size_t index) {
    Chunk& chunk = ChunkOf(index);
    if (!chunk) chunk = std::make_unique<std::shared_ptr<Node>[]>(chunk_);
    return chunk[index % chunk_];
  }
  // Empties the slot of record `index`; its chunk goes with its last slot.
  void Release(std::size_t index) {
    Chunk& chunk = ChunkOf(index);
    if (!chunk) return;
    chunk[index % chunk_].reset();
    if (index % chunk_ == chunk_ - 1 || index + 1 == count_) chunk.reset();
  }
  // Calls `visit` for each slot there is, until it returns true; whether one did.
  template <typename Visit>
  bool Any(const Visit& visit) const {
    for (std::size_t c = 0; c < tableSize_; ++c) {
      const Chunk& chunk = ChunkOf(c * chunk_);
      if (!chunk) continue;
      const std::size_t slots = std::min(chunk_, count_ - c * chunk_);
      for (std::size_t i = 0; i < slots; ++i) {
        if (visit(chunk[i])) return true;
      }
    }
    return false;
  }
  // Moves every record there is to `records` and frees the slots.
  void MoveInto(std::vector<std::shared_ptr<Node>>& records) {
    Any([&](std::shared_ptr<Node>& slot) {
      if (slot) records.push_back(std::move(slot));
      return false;
    });
    one_.reset();
    table_.reset();
    tableSize_ = 0;
  }

 private:
  using Chunk = std::unique_ptr<std::shared_ptr<Node>[]>;

  static std::size_t Chunks(std::size_t count, std::size_t chunk) {
    return chunk == 0 ? 0 : (count + chunk - 1) / chunk;
  }
  [[nodiscard]] Chunk& ChunkOf(std::size_t index) {
    return tableSize_ > 1 ? table_[index / chunk_] : one_;
  }
  [[nodiscard]] const Chunk& ChunkOf(std::size_t index) const {
    return tableSize_ > 1 ? table_[index / chunk_] : one_;
  }

  std::size_t count_ = 0;
  std::size_t chunk_ = 0;
  std::size_t tableSize_ = 0;
  Chunk one_;                       // the only chunk, when one holds them all
  std::unique_ptr<Chunk[]> table_;  // otherwise
};

// What the reading of one folder found, kept in its node for the scan once published.
struct Outcome {
  bool prepared = false;  // false: the walk could not tell; the scan reads the folder itself
  ReadAheadFolder::Outcome kind = ReadAheadFolder::Outcome::NotOpened;
  dev_t device = 0;
  ino_t inode = 0;
  FolderListing listing;                 // with the files' dates converted
  std::shared_ptr<const Identity> self;  // for the children
};

// What the reading of one folder brings beside its outcome, for the thread that publishes it.
struct Found {
  // One per sub-folder; only the first kFirstChildren made yet (see Node).
  ChildSlots children;
  std::size_t made = 0;                      // children made
  bool holdOpen = false;                     // the folder stays open for all its children
  std::shared_ptr<SharedFd> dir;             // the folder, open for the children
  std::shared_ptr<SharedFd> reopenedParent;  // the parent, when it had to be opened again
  std::size_t bytes = 0;                     // the listing and the children's slots
  std::size_t childBytes = 0;                // the children's records
};

// Sub-folders whose records a folder's reading makes at once; the records of the others are
// made kMoreChildren at a time as the walk comes to them, so that a folder of a million
// sub-folders does not hold a million records beyond the budget.
constexpr std::size_t kFirstChildren = 64;
constexpr std::size_t kMoreChildren = 64;

// Where a node comes in the scan's order. Each node owns a share of the number line, split evenly
// among its sub-folders in order: the start of a node's share never comes before that of an
// earlier node, and nodes whose shares are not empty start at different points unless one holds
// the other (and an ancestor is never waiting beside its descendants). Only below a node whose
// share was too narrow to split (very deep or wide trees) do shares start at the same point;
// there `key` tells them apart: the indices among their siblings from that node down, compared
// lexicographically. Elsewhere `key` stays empty and costs nothing.
__extension__ typedef unsigned __int128 Line;

struct Position {
  Line start = 0;
  Line width = ~Line{0};
  std::vector<std::uint32_t> key;

  [[nodiscard]] Position Child(std::size_t index, std::size_t count) const {
    Position child;
    const Line share = width / count;
    child.start = start + share * index;
    child.width = share;
    if (share == 0) {
      child.key.reserve(key.size() + 1);
      child.key = key;
      child.key.push_back(static_cast<std::uint32_t>(index));
    }
    return child;
  }
  [[nodiscard]] bool After(const Position& other) const {
    if (start != other.start) return start > other.start;
    return key > other.key;
  }
};

struct Node {
  Node(std::string nativeName, Position position, std::shared_ptr<const Identity> parent)
      : name(std::move(nativeName)), place(std::move(position)), up(std::move(parent)) {
    liveNodes.fetch_add(1);
  }
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // What the scan reads of a node comes first, next to its reference counts, so that it takes
  // few cache lines from the worker that published it; what only the workers use comes last.
  std::atomic<State> state{State::Unread};
  std::atomic<bool> abandoned{false};
  // Bytes counted against the budget until the scan takes the node or leaves it; whoever takes
  // them off the walk's count exchanges them for zero, so they are never taken off twice.
  std::atomic<std::size_t> accounted{0};
  // Once Ready: one slot per listed sub-folder, in order. Slots below `made` were filled (and
  // may have been emptied by the scan since, their chunk freed with the last); the others are
  // filled under the lock, in order, by a worker that comes to this node's entry in the heap
  // that makes more (`makerQueued`) or by the scan when it comes to them first. The scan reads
  // and empties a slot below `made` without the lock.
  std::atomic<std::size_t> made{0};
  ChildSlots children;
  // Written by the thread that claimed the node, read by the scan once Ready.
  Outcome outcome;

  // Native name within the parent; empty for the root. Moved to the folder's Identity when the
  // reading makes one: only that reading uses it.
  std::string name;
  const Position place;                      // position in the scan's depth-first order
  const std::shared_ptr<const Identity> up;  // the parent; none for the root
  // Read by the scan's own thread, which yields while it reads (a huge folder): a scan started
  // in such a yield that comes to this node does not wait for it. The scan's thread alone.
  bool readHere = false;
  bool makerQueued = false;  // under the lock once Ready
  bool noMore = false;       // left by the scan: no more children are made; under the lock
  // The folder, open for the children still to be made; under the lock once Ready.
  std::shared_ptr<SharedFd> dirForChildren;
  // The parent, open until this node is read: touched under the lock while the node waits in
  // the heap, and by the thread that claimed it (state Unread to Reading) afterwards.
  std::shared_ptr<SharedFd> parentDir;
};

[[nodiscard]] std::size_t NodeBytes(const Node& node);

// The record of sub-folder `index` of a read folder.
[[nodiscard]] std::shared_ptr<Node> MakeChild(const Node& parent, std::size_t index,
                                              const std::shared_ptr<SharedFd>& parentDir);

// A node in a walk's heap, with the start of its share beside it: ordering the heap touches
// only the heap itself, mostly. An entry that `makesChildren` stands for the node's children
// not yet made, at the place of the next one.
struct Waiting {
  Line start;
  std::shared_ptr<Node> node;
  bool makesChildren = false;
};

struct Session {
  Session(Readers given, std::shared_ptr<SharedFd> root,
          ReadAheadFolder::PseudoFileSystemCheck pseudoCheck)
      : governor({given.threads, given.cached,
                  given.rotational ? ReaderGovernor::kRotationalStart : given.cached}),
        rootDir(std::move(root)),
        pseudo(pseudoCheck) {
    liveWalks.fetch_add(1);
  }
  ~Session() { liveWalks.fetch_sub(1); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Kept apart by who writes them, so that the scan's thread and the workers do not take each
  // other's cache lines for what only one of them changes (the reference counts of the walk
  // come just before these).
  alignas(kCacheLine) ReaderGovernor governor;          // how many workers may read it at once
  const std::shared_ptr<SharedFd> rootDir;              // open for the whole walk
  const ReadAheadFolder::PseudoFileSystemCheck pseudo;  // the service's: what is not entered
  alignas(kCacheLine) std::vector<Waiting> heap;  // unread nodes, earliest in scan order on top
  std::atomic<unsigned> readers{0};  // workers reading for this walk now; changed under the lock
  alignas(kCacheLine) std::atomic<std::size_t> prepared{0};  // bytes published and not yet taken
  std::atomic<bool> paused{false};                           // workers found the budget spent
  alignas(kCacheLine) std::atomic<bool> ended{false};        // set on the scan's thread, under lock
  // The scan's thread only: records done with, and bytes taken but not yet off `prepared`.
  std::vector<std::shared_ptr<Node>> graveyard;
  std::size_t taken = 0;
};

// Orders the heap: the earliest node in the scan's order on top.
struct Later {
  bool operator()(const Waiting& a, const Waiting& b) const {
    if (a.start != b.start) return a.start > b.start;
    return a.node->place.After(b.node->place);
  }
};

// What a claimed node needs to be read: an open ancestor and the names from it down to the
// parent (empty when the parent itself is open).
struct Route {
  std::shared_ptr<SharedFd> base;
  std::vector<const Identity*> down;  // nearest the base last
};

// What a thread published without the lock that the walk's shared records still need: the
// sub-folders to read, for the heap, and the folders now open, for the lists of open folders.
// Given to them at the thread's next stretch under the lock.
struct Deferred {
  std::vector<Waiting> waiting;
  std::vector<std::pair<std::shared_ptr<const Identity>, std::shared_ptr<SharedFd>>> dirs;
  [[nodiscard]] bool Empty() const { return waiting.empty() && dirs.empty(); }
};

}  // namespace bramblet::readahead
