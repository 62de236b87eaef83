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
#include "platform/ReadAhead.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/Clock.h"
#include "platform/Mounts.h"
#include "platform/ReaderGovernor.h"
#include "platform/Thread.h"

namespace bramblet {
namespace readahead {
namespace {

// Large enough that the workers keep a lead on the scan through folders slower to read than the
// rest (on a tree of a million files, 3 MiB made the scan 10 % slower, 2 MiB 20 %); more costs
// memory and buys little speed.
constexpr std::size_t kStandardBudget = 4u << 20;
constexpr unsigned kMaxThreads = 64;
// Folders the workers keep open for their sub-folders when they had to open them again. With
// the folders held for unread sub-folders (below) and the service's own (at most 256), they stay
// under the usual limit of 1024 descriptors.
constexpr std::size_t kKeptFolders = 128;
// A folder being read stays open for its sub-folders until each of them is read, and one opened
// again is kept, as long as the workers hold fewer folders open than this; beyond it,
// sub-folders reopen it by name.
constexpr std::size_t kHeldFolders = 384;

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

// kHeldFolders, or a quarter of the limit of descriptors where that is lower: the service's own
// folders and the reads in progress must fit beside them, or a folder could not be opened.
std::size_t HeldFolders() { return std::min(kHeldFolders, DescriptorLimit() / 4); }
// Nodes a worker claims at a time: fewer trips through the lock, while the scan may still read
// any of them itself that the worker has not begun.
constexpr std::size_t kClaimBatch = 4;
constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::atomic<std::size_t> budgetOverride{0};
std::atomic<std::size_t> liveNodes{0};
std::atomic<std::size_t> liveWalks{0};
std::atomic<std::uint64_t> walkEpoch{0};
std::atomic<std::size_t> readByScan{0};
std::atomic<int> rotationalOverride{-1};  // tests: 0 or 1 replaces what the disk says

std::size_t Budget() {
  const std::size_t forced = budgetOverride.load(std::memory_order_relaxed);
  return forced != 0 ? forced : kStandardBudget;
}

// A folder a worker has open.
std::atomic<std::size_t> openFolders{0};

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

// A folder that was read: its identity, its name, its ancestors (parent first), and its
// descriptor while the workers keep it open.
struct Identity {
  Identity(dev_t d, ino_t i, std::string nativeName, std::shared_ptr<const Identity> parent)
      : device(d),
        inode(i),
        depth(parent ? parent->depth + 1 : 0),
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
  const std::string name;  // native name within the parent; empty for the root
  std::shared_ptr<const Identity> up;
  mutable std::weak_ptr<SharedFd> dir;  // under the pool's lock
};

// ---- local dates ------------------------------------------------------------------------

// y/m/d of a day count from 1970-01-01 (proleptic Gregorian calendar).
void CivilFromUnixDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// DateFromPosixTime without a call into the C library's time-zone code for most files: the
// offset from UTC is looked up once per UTC day and kept while it is the same all day long
// (checked at its start, middle and end, and only where the zone has no leap seconds). Days with
// a change of offset take DateFromPosixTime itself. Same inputs to DateFromCivil, so the same
// bits. One table for all workers (localtime_r takes a process-wide lock, so each day is looked
// up about once): a direct-mapped cache of 45 years of days, each slot one atomic word holding
// the day, its offset, whether it is uniform and the walk that filled it, so that a time zone
// changed between two walks is never answered from the first.
class LocalDates {
 public:
  // A new walk: what was looked up before may belong to another time zone.
  void Forget() {
    for (auto& slot : slots_) slot.store(0, std::memory_order_relaxed);
  }

  double Convert(std::int64_t seconds, std::uint32_t nanoseconds) {
    constexpr std::int64_t kRange = std::int64_t{1} << 40;
    if (seconds <= -kRange || seconds >= kRange) return DateFromPosixTime(seconds, nanoseconds);
    const auto day = static_cast<std::int32_t>(FloorDiv(seconds, 86400));
    const std::uint64_t epoch = walkEpoch.load(std::memory_order_relaxed) & kEpochMask;
    std::atomic<std::uint64_t>& slot = slots_[static_cast<std::uint32_t>(day) & (kSlots - 1)];
    std::uint64_t word = slot.load(std::memory_order_relaxed);
    if ((word & kFilled) == 0 ||
        static_cast<std::uint32_t>(word) != static_cast<std::uint32_t>(day) ||
        (word >> kEpochShift) != epoch) {
      word = Fill(day, epoch);
      slot.store(word, std::memory_order_relaxed);
    }
    if ((word & kUniform) == 0) return DateFromPosixTime(seconds, nanoseconds);
    const auto offset =
        static_cast<std::int64_t>((word >> kOffsetShift) & kOffsetMask) - kOffsetBias;
    const std::int64_t local = seconds + offset;
    const std::int64_t localDay = FloorDiv(local, 86400);
    const auto second = static_cast<int>(local - localDay * 86400);
    return DateFromUnixDay(localDay, second / 3600, second / 60 % 60,
                           second % 60 + static_cast<double>(nanoseconds) / 1e9);
  }

 private:
  // Bits 0-31 the day, 32-49 the offset plus kOffsetBias, 50 uniform, 51 filled, 52-63 the walk.
  static constexpr std::size_t kSlots = 16384;
  static constexpr int kOffsetShift = 32;
  static constexpr std::uint64_t kOffsetMask = (1u << 18) - 1;
  static constexpr std::int64_t kOffsetBias = 1 << 17;
  static constexpr std::uint64_t kUniform = std::uint64_t{1} << 50;
  static constexpr std::uint64_t kFilled = std::uint64_t{1} << 51;
  static constexpr int kEpochShift = 52;
  static constexpr std::uint64_t kEpochMask = (1u << 12) - 1;

  // Whether localtime_r at `t` says what UTC plus `offset` says (false in zones with leap
  // seconds, or when the offset differs).
  static bool Agrees(std::int64_t t, long offset) {
    std::tm tm{};
    const auto value = static_cast<std::time_t>(t);
    if (::localtime_r(&value, &tm) == nullptr || tm.tm_gmtoff != offset) return false;
    const std::int64_t local = t + offset;
    const std::int64_t localDay = FloorDiv(local, 86400);
    const auto second = static_cast<int>(local - localDay * 86400);
    int year = 0, month = 0, day = 0;
    CivilFromUnixDays(localDay, year, month, day);
    return tm.tm_year + 1900 == year && tm.tm_mon + 1 == month && tm.tm_mday == day &&
           tm.tm_hour == second / 3600 && tm.tm_min == second / 60 % 60 && tm.tm_sec == second % 60;
  }

  static std::uint64_t Fill(std::int32_t day, std::uint64_t epoch) {
    std::uint64_t word = static_cast<std::uint32_t>(day) | kFilled | (epoch << kEpochShift);
    const std::int64_t start = std::int64_t{day} * 86400;
    std::tm tm{};
    const auto value = static_cast<std::time_t>(start);
    if (::localtime_r(&value, &tm) == nullptr) return word;
    const long offset = tm.tm_gmtoff;
    if (offset <= -kOffsetBias || offset >= kOffsetBias) return word;  // not uniform: the slow way
    word |= static_cast<std::uint64_t>(offset + kOffsetBias) << kOffsetShift;
    if (Agrees(start, offset) && Agrees(start + 43200, offset) && Agrees(start + 86399, offset)) {
      word |= kUniform;
    }
    return word;
  }

  std::array<std::atomic<std::uint64_t>, kSlots> slots_{};
};

LocalDates& SharedDates() {
  // Never destroyed: detached workers may convert while the process ends.
  static LocalDates* const dates = new LocalDates();
  return *dates;
}

// ---- configuration ------------------------------------------------------------------------

unsigned CpusAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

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

// How a walk rooted on `device` reads: no threads (off), or so many, and whether they read one
// at a time while the reads go to a disk that spins.
// Each reading thread may hold a few descriptors at once (the folders of its claimed batch and
// the one it reads): under a low limit of descriptors, fewer threads.
struct Readers {
  unsigned threads = 0;
  bool rotational = false;
};

Readers ReadersFor(dev_t device) {
  const auto most =
      static_cast<unsigned>(std::clamp<std::size_t>(DescriptorLimit() / 32, 1, kMaxThreads));
  if (const char* text = std::getenv("BRAMBLET_READAHEAD"); text != nullptr && *text != 0) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end == 0 && value >= 0) return {static_cast<unsigned>(std::min<long>(value, most)), false};
  }
  const int forced = rotationalOverride.load();
  const bool rotational = forced >= 0 ? forced == 1 : OnRotationalDisk(device);
  return {std::min(CpusAvailable(), most), rotational};
}

// Where a thread's reading stands: the blocks it has read from devices, the times it went to
// sleep in the kernel, and the time.
struct ReadMark {
  long blocks = 0;
  long sleeps = 0;
  std::int64_t nanoseconds = 0;
};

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

// Whether a read between two marks of the same thread waited for a device: it read blocks from
// one, or it slept in the kernel and took longer than a read from the caches ever does (it
// waited for a read another thread had started, or the kernel does not count blocks). A read
// that only took long because other threads had the CPU did not sleep: that is no sign of a disk.
bool WaitedForDevice(const ReadMark& before, const ReadMark& after) {
  constexpr std::int64_t kSlowRead = 10000000;  // 10 ms
  return after.blocks > before.blocks ||
         (after.sleeps > before.sleeps && after.nanoseconds - before.nanoseconds > kSlowRead);
}

}  // namespace

// ---- records ------------------------------------------------------------------------------

// A node's life: created Unread; claimed (Reading) by a worker or by the scan's thread; Ready
// once published; Taken when the scan has its listing or is done with it. Published data is
// immutable and read by the scan's thread alone, so the scan checks the state without the lock.
enum class State : std::uint8_t { Unread, Reading, Ready, Taken };

// What the reading of one folder found; built outside the lock, published under it.
struct Outcome {
  bool prepared = false;  // false: the walk could not tell; the scan reads the folder itself
  ReadAheadFolder::Outcome kind = ReadAheadFolder::Outcome::NotOpened;
  dev_t device = 0;
  ino_t inode = 0;
  FolderListing listing;  // with the files' dates converted
  // One per sub-folder; only the first kFirstChildren made yet, the rest empty (see Node).
  std::vector<std::shared_ptr<Node>> children;
  std::size_t made = 0;                      // children made
  bool holdOpen = false;                     // the folder stays open for all its children
  std::shared_ptr<const Identity> self;      // for the children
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

  const std::string name;                    // native name within the parent; empty for the root
  const Position place;                      // position in the scan's depth-first order
  const std::shared_ptr<const Identity> up;  // the parent; none for the root
  std::atomic<State> state{State::Unread};
  std::atomic<bool> abandoned{false};
  std::unique_ptr<Outcome> outcome;             // once Ready
  // Once Ready: one slot per listed sub-folder, in order. Slots below `made` were filled (and
  // may have been emptied by the scan since); the others are filled under the lock, in order,
  // by a worker that comes to this node's entry in the heap that makes more (`makerQueued`) or
  // by the scan when it comes to them first. The scan reads a slot below `made` without the
  // lock.
  std::vector<std::shared_ptr<Node>> children;
  std::atomic<std::size_t> made{0};
  bool makerQueued = false;  // under the lock once Ready
  bool noMore = false;       // left by the scan: no more children are made; under the lock
  // The folder, open for the children still to be made; under the lock once Ready.
  std::shared_ptr<SharedFd> dirForChildren;
  // The parent, open until this node is read: touched under the lock while the node waits in
  // the heap, and by the thread that claimed it (state Unread to Reading) afterwards.
  std::shared_ptr<SharedFd> parentDir;
  // Bytes counted against the budget until the scan takes the node or leaves it; whoever takes
  // them off the walk's count exchanges them for zero, so they are never taken off twice.
  std::atomic<std::size_t> accounted{0};
};

Node::~Node() {
  // Children may form chains as deep as the tree: release them without recursing.
  std::vector<std::shared_ptr<Node>> pending = std::move(children);
  while (!pending.empty()) {
    std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    if (node && node.use_count() == 1) {
      // The last reference: the thread that published the node's children let go of its own
      // before. The fence pairs with that; the state's load with the publishing itself.
      std::atomic_thread_fence(std::memory_order_acquire);
      (void)node->state.load(std::memory_order_acquire);
      for (auto& child : node->children) pending.push_back(std::move(child));
      node->children.clear();
    }
  }
  liveNodes.fetch_sub(1);
}

std::size_t NodeBytes(const Node& node) {
  std::size_t bytes = sizeof(Node) + 48 + node.place.key.capacity() * sizeof(std::uint32_t);
  if (node.name.capacity() > 15) bytes += node.name.capacity() + 1;
  return bytes;
}

// The record of sub-folder `index` of a read folder.
std::shared_ptr<Node> MakeChild(const Node& parent, const Outcome& out, std::size_t index,
                                const std::shared_ptr<SharedFd>& parentDir) {
  const FolderListing& listing = out.listing;
  auto child =
      std::make_shared<Node>(std::string(listing.NameOf(listing.subFolders[index])),
                             parent.place.Child(index, listing.subFolders.size()), out.self);
  child->parentDir = parentDir;
  child->accounted.store(NodeBytes(*child), std::memory_order_relaxed);
  return child;
}

// A node in a walk's heap, with the start of its share beside it: ordering the heap touches
// only the heap itself, mostly. An entry that `makesChildren` stands for the node's children
// not yet made, at the place of the next one.
struct Waiting {
  Line start;
  std::shared_ptr<Node> node;
  bool makesChildren = false;
};

struct Session {
  Session(Readers readers, std::shared_ptr<SharedFd> root)
      : governor(readers.threads, readers.rotational), rootDir(std::move(root)) {
    liveWalks.fetch_add(1);
  }
  ~Session() { liveWalks.fetch_sub(1); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ReaderGovernor governor;  // how many workers may read it at once
  const std::shared_ptr<SharedFd> rootDir;  // open for the whole walk
  std::vector<Waiting> heap;                // unread nodes, earliest in scan order on top
  std::atomic<std::size_t> prepared{0};     // bytes published and not yet taken
  std::atomic<bool> paused{false};          // workers found the budget spent
  unsigned readers = 0;                     // workers reading for this walk now
  std::atomic<bool> ended{false};           // set on the scan's thread, under lock
  std::vector<std::shared_ptr<Node>> graveyard;  // the scan's thread only: records done with
};

namespace {

// Orders the heap: the earliest node in the scan's order on top.
struct Later {
  bool operator()(const Waiting& a, const Waiting& b) const {
    if (a.start != b.start) return a.start > b.start;
    return a.node->place.After(b.node->place);
  }
};

bool Transient(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR || error == EAGAIN;
}

// What a claimed node needs to be read: an open ancestor and the names from it down to the
// parent (empty when the parent itself is open).
struct Route {
  std::shared_ptr<SharedFd> base;
  std::vector<const Identity*> down;  // nearest the base last
};

void GiveBackHeld();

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

// Reads one claimed node. Touches nothing shared but the immutable parts of the records.
std::unique_ptr<Outcome> Read(const Node& node, Route route) {
  using Kind = ReadAheadFolder::Outcome;
  auto result = std::make_unique<Outcome>();
  Outcome& out = *result;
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
      return result;  // moved or replaced meanwhile: the scan sees for itself
    }
    auto opened = std::make_shared<SharedFd>(next);
    parentFd = next;
    route.base = std::move(opened);  // keeps the level open while the next one is opened
  }
  if (!route.down.empty()) out.reopenedParent = route.base;

  int fd = -1;
  if (root) {
    fd = OpenAt(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return result;
  } else {
    fd = OpenAt(parentFd, node.name.c_str(), kWalkFlags);
    if (fd < 0) {
      // The scan looks for itself why (gone, not a folder, not allowed), as it opens it anyway.
      out.prepared = !Transient(errno);
      out.kind = Kind::NotOpened;
      return result;
    }
  }
  out.prepared = true;

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    out.kind = Kind::NotOpened;
    return result;
  }
  out.device = info.st_dev;
  out.inode = info.st_ino;

  bool skipped = false;
  if (!root) {
    const Identity* parent = node.up.get();
    skipped = parent->device != info.st_dev && IsPseudoFileSystem(fd, info.st_dev);
    for (const Identity* above = parent; above != nullptr && !skipped; above = above->up.get()) {
      skipped = above->device == info.st_dev && above->inode == info.st_ino;
    }
  }
  if (skipped) {
    ::close(fd);
    out.kind = Kind::Skipped;
    return result;
  }

  out.kind = Kind::Listed;
  out.listing = ReadFolderListing(fd, true);
  LocalDates& dates = SharedDates();
  for (FolderListing::File& file : out.listing.files) {
    if (!file.readable) continue;
    file.modifiedDate = dates.Convert(file.modifiedSeconds, file.modifiedNanoseconds);
    file.accessedDate = dates.Convert(file.accessedSeconds, file.accessedNanoseconds);
  }
  out.listing.datesConverted = true;

  const FolderListing& listing = out.listing;
  out.bytes = listing.names.capacity() +
              listing.subFolders.capacity() * sizeof(FolderListing::Name) +
              listing.files.capacity() * sizeof(FolderListing::File);
  // Below a certain depth the scan reads by itself: a chain of folders gains nothing from
  // reading ahead, and the check for a repeated ancestor above costs a step per level.
  const std::size_t depth = root ? 0 : node.up->depth + 1;
  if (listing.subFolders.empty() || depth >= kDeepestReadAhead) {
    ::close(fd);
    return result;
  }
  out.dir = std::make_shared<SharedFd>(fd);
  out.self = std::make_shared<Identity>(info.st_dev, info.st_ino, node.name, node.up);
  const std::size_t count = listing.subFolders.size();
  out.children.resize(count);
  out.holdOpen = openFolders.load(std::memory_order_relaxed) < HeldFolders();
  out.bytes += out.children.capacity() * sizeof(std::shared_ptr<Node>);
  out.made = std::min(count, kFirstChildren);
  const std::shared_ptr<SharedFd> none;
  for (std::size_t i = 0; i < out.made; ++i) {
    out.children[i] = MakeChild(node, out, i, out.holdOpen ? out.dir : none);
    out.childBytes += out.children[i]->accounted.load(std::memory_order_relaxed);
  }
  return result;
}

// Marks the unconsumed part of a subtree abandoned and takes its bytes off the count. Under the
// lock.
void Abandon(Session& session, Node& top) {
  std::vector<Node*> pending{&top};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    if (node->state.load() != State::Ready) continue;  // no children published
    node->noMore = true;
    node->dirForChildren.reset();  // rare: a folder left half-way with children still to make
    for (const auto& child : node->children) {
      if (!child || child->state.load() == State::Taken) continue;
      child->abandoned.store(true);
      const std::size_t bytes = child->accounted.exchange(0);
      if (!session.ended.load()) session.prepared.fetch_sub(bytes);
      pending.push_back(child.get());
    }
  }
}

// What a thread published without the lock that the walk's shared records still need: the
// sub-folders to read, for the heap, and the folders now open, for the lists of open folders.
// Given to them at the thread's next stretch under the lock.
struct Deferred {
  std::vector<Waiting> waiting;
  std::vector<std::pair<std::shared_ptr<const Identity>, std::shared_ptr<SharedFd>>> dirs;
  [[nodiscard]] bool Empty() const { return waiting.empty() && dirs.empty(); }
};

// A worker reading down a chain of first sub-folders goes back to the lock after this many, so
// that the sub-folders it found meanwhile reach the other workers.
constexpr std::size_t kChain = 16;

// The process-wide pool of workers and the walks they serve, newest last.
//
// The lock is taken briefly and rarely. A worker claims a few nodes at a time; it publishes
// each node it read at once, without the lock (the scan reads published nodes without it too),
// and goes on with the node's first sub-folder, which comes next in the scan's order, without
// the lock either. What the shared records need (the other sub-folders for the heap, the open
// folders for the lists) waits for its next stretch under the lock, where it also claims the
// next nodes. It allocates and frees outside the lock and wakes other threads after letting it
// go.
class Pool {
 public:
  std::mutex mutex;
  std::condition_variable work;      // workers wait here for something to read
  std::condition_variable finished;  // the scan waits here for a node a worker is reading
  std::vector<std::shared_ptr<Session>> walks;
  std::atomic<std::size_t> peakPrepared{0};
  std::size_t peakAllowed = 0;  // the most workers a walk let read at once; under the lock
  std::atomic<unsigned> scanWaiting{0};  // the scan's thread waits on `finished` (set under lock)
  std::vector<std::vector<std::shared_ptr<Node>>> garbage;  // record batches to free
  // Folders kept open, the oldest replaced first; at most kKeptFolders.
  std::array<std::shared_ptr<SharedFd>, kKeptFolders> kept;

  // Makes sure at least `count` workers exist, as far as the system lets threads start; the
  // number there are. Under the lock.
  unsigned Grow(unsigned count) {
    while (threads_ < count) {
      Thread worker;
      if (!worker.Start("read-ahead", [this] { Work(); })) break;
      worker.Detach();
      ++threads_;
    }
    return threads_;
  }

  // Keeps a folder open for its sub-folders; the folder it replaces goes to `closing`, to be
  // closed after the lock is let go. Under the lock.
  void Keep(const std::shared_ptr<SharedFd>& dir, std::vector<std::shared_ptr<SharedFd>>& closing) {
    if (openFolders.load(std::memory_order_relaxed) >= HeldFolders()) return;  // enough open
    std::shared_ptr<SharedFd>& slot = kept[keptNext_];
    keptNext_ = (keptNext_ + 1) % kept.size();
    if (slot) closing.push_back(std::move(slot));
    slot = dir;
  }

  // Makes the records of `parent`'s next sub-folders, up to index `upTo` and kMoreChildren at
  // least, puts them in the heap and, while more remain, the entry that makes more.
  // `fromHeap`: called for that entry, which left the heap. Called by the scan (`upTo` the
  // sub-folder it needs) while the workers pause on the budget, it makes only what the scan
  // needs, and outside the heap: the scan reads it itself, and an entry of the heap it read
  // would stay there until the workers come back. Under the lock.
  void MakeMore(Session& session, const std::shared_ptr<Node>& parent, std::size_t upTo,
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
      std::shared_ptr<Node> child = MakeChild(*parent, *parent->outcome, i, parent->dirForChildren);
      bytes += child->accounted.load(std::memory_order_relaxed);
      if (!forScanAlone) {
        session.heap.push_back(Waiting{child->place.start, child});
        std::push_heap(session.heap.begin(), session.heap.end(), Later{});
      }
      parent->children[i] = std::move(child);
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

  // Lets go of every folder held open for later reads: those kept, and those held for the
  // nodes waiting in the heaps. They go to `closing`, to be closed after the lock is let go.
  // Under the lock.
  void GiveBack(std::vector<std::shared_ptr<SharedFd>>& closing) {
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

  [[nodiscard]] std::size_t KeptCount() const {
    return static_cast<std::size_t>(
        std::count_if(kept.begin(), kept.end(), [](const auto& dir) { return dir != nullptr; }));
  }

  // Makes a read node's outcome visible to the scan; what the shared records need goes to
  // `later`. Returns the node's first sub-folder when `mayContinue` and the budget allows: the
  // caller reads it next, and it does not go into the heap. Without the lock.
  std::shared_ptr<Node> Publish(Session& session, const std::shared_ptr<Node>& record,
                                std::unique_ptr<Outcome> out, Deferred& later, bool mayContinue) {
    Node& node = *record;
    if (session.ended.load() || node.abandoned.load()) out->prepared = false;  // the scan reads here
    std::shared_ptr<Node> next;
    if (!out->prepared) {
      // Freed here by whoever lets go of the node last; nothing else is published.
      out->children.clear();
      out->dir.reset();
      out->reopenedParent.reset();
    } else {
      if (out->reopenedParent && node.up) {
        later.dirs.emplace_back(node.up, std::move(out->reopenedParent));
      }
      const std::size_t count = out->children.size();
      node.made.store(out->made, std::memory_order_relaxed);
      if (out->made < count) {
        if (out->holdOpen) node.dirForChildren = out->dir;
        node.makerQueued = true;
        later.waiting.push_back(Waiting{node.place.Child(out->made, count).start, record, true});
      }
      if (out->dir) later.dirs.emplace_back(out->self, std::move(out->dir));
      const std::size_t bytes = out->bytes + out->childBytes;
      node.accounted.fetch_add(out->bytes);
      const std::size_t now = session.prepared.fetch_add(bytes) + bytes;
      std::size_t peak = peakPrepared.load(std::memory_order_relaxed);
      while (peak < now && !peakPrepared.compare_exchange_weak(peak, now)) {
      }
      std::size_t first = 0;
      if (mayContinue && out->made != 0 && now < Budget()) {
        next = out->children.front();
        first = 1;
      }
      for (std::size_t i = first; i < out->made; ++i) {
        later.waiting.push_back(Waiting{out->children[i]->place.start, out->children[i]});
      }
      node.children = std::move(out->children);
    }
    const bool prepared = out->prepared;
    node.outcome = std::move(out);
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

  // Reads a claimed node, telling the walk's governor whether the read waited for the disk where
  // that matters; wakes the workers when it lets more of them read. While all may read, a worker
  // watches one read in kWatchEvery only: telling costs two system calls. Workers only, without
  // the lock.
  std::unique_ptr<Outcome> ReadWatched(Session& session, const Node& node, Route route) {
    constexpr unsigned kWatchEvery = 8;
    thread_local unsigned reads = 0;
    if (!session.governor.Watching() ||
        (session.governor.Allowed() == session.governor.Most() && ++reads % kWatchEvery != 0)) {
      return Read(node, std::move(route));
    }
    const ReadMark before = MarkNow();
    std::unique_ptr<Outcome> out = Read(node, std::move(route));
    if (session.governor.Observe(WaitedForDevice(before, MarkNow()))) {
      {
        // Also: no worker is between its look at the walk and its wait.
        const std::lock_guard lock(mutex);
        peakAllowed = std::max<std::size_t>(peakAllowed, session.governor.Allowed());
      }
      work.notify_all();
    }
    return out;
  }

  // Gives the shared records what `later` holds. Under the lock; true when nodes to read were
  // added.
  bool Apply(Session& session, Deferred& later, std::vector<std::shared_ptr<SharedFd>>& closing) {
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

  // Where to start reading a node: its nearest open ancestor. Under the lock, by the thread
  // that claimed the node.
  [[nodiscard]] Route RouteTo(const Session& session, Node& node) {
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

  // The scan's thread reads an unread node itself; returns with the lock held again.
  void ReadHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Session>& session,
                const std::shared_ptr<Node>& node) {
    State expected = State::Unread;
    if (!node->state.compare_exchange_strong(expected, State::Reading)) return;
    Route route = RouteTo(*session, *node);
    lock.unlock();
    std::unique_ptr<Outcome> out = Read(*node, std::move(route));
    Publish(*session, node, std::move(out), scanLater_, false);
    lock.lock();
    const bool added = Apply(*session, scanLater_, scanClosing_);
    lock.unlock();
    scanClosing_.clear();
    if (added && idle_.load() > 0) work.notify_one();
    lock.lock();
  }

  // The scan's thread reads the earliest unread node of `session` itself, while the budget
  // allows and the walk may have more than one reader (never on a rotational disk). Returns
  // with the lock held again; false when there was none to read.
  bool ReadNextHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Session>& session) {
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

  // Hands records the scan is done with to the workers, who free them between reads: the
  // scan's thread then spends no time on it. When the workers have fallen behind with that
  // (their CPUs are busy elsewhere), the scan's thread frees them itself, so that records done
  // with never pile up. Without the lock.
  void Bury(std::vector<std::shared_ptr<Node>>&& records) {
    constexpr std::size_t kMostWaiting = 4;
    {
      const std::lock_guard lock(mutex);
      if (garbage.size() < kMostWaiting) {
        garbage.push_back(std::move(records));
        records = {};
      }
    }
    if (records.empty()) {
      work.notify_one();
    } else {
      records.clear();
    }
  }

  // Wakes the workers of a walk that paused on its budget, all at once: woken one by one, each
  // waking the next, they would come back a scheduling delay apart while the scan eats into
  // their lead. Any thread, without the lock.
  void Resume(Session& session) {
    {
      const std::lock_guard lock(mutex);
      session.paused.store(false);
    }
    work.notify_all();
  }

  // Ends a walk: no more reading for it, its records and kept folders go. Under the lock.
  void End(const std::shared_ptr<Session>& session) {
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

 private:
  void Work() {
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
        if (added && idle_.load() > 0) work.notify_one();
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
        work.wait(lock);
        --idle_;
        continue;
      }
      const bool notify = (wakeNext || added) && idle_.load() > 0;
      lock.unlock();
      closing.clear();
      if (notify) work.notify_one();
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i > 0 && !later.Empty()) {
          // The sub-folders found so far come before the rest of the batch in the scan's order:
          // they go to the heap first, where other workers (and the scan) find them.
          lock.lock();
          const bool more = Apply(*session, later, closing);
          lock.unlock();
          closing.clear();
          if (more && idle_.load() > 0) work.notify_one();
        }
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
          std::unique_ptr<Outcome> out = ReadWatched(*session, *node, std::move(route));
          const bool mayContinue = chain < kChain && idle_.load(std::memory_order_relaxed) == 0;
          node = Publish(*session, node, std::move(out), later, mayContinue);
        }
      }
      batch.clear();
      lock.lock();
      --session->readers;
    }
  }

  // Up to kClaimBatch of the earliest unread nodes of the newest walk that may read more now,
  // and that walk in `session`. Under the lock. Sets `wakeNext` when more remain for another
  // worker.
  bool ClaimSome(std::vector<std::shared_ptr<Node>>& batch, std::shared_ptr<Session>& session,
                 bool& wakeNext) {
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

  unsigned threads_ = 0;
  std::atomic<unsigned> idle_{0};  // workers waiting for work; changed under the lock
  std::size_t keptNext_ = 0;
  Deferred scanLater_;  // the scan's thread's, for the nodes it reads itself
  std::vector<std::shared_ptr<SharedFd>> scanClosing_;
};

Pool*& PoolPointer() {
  // Never destroyed: detached workers may still use it while the process ends.
  static Pool* pool = nullptr;
  return pool;
}

Pool& ThePool() {
  static const bool once = [] {
    PoolPointer() = new Pool;
    // A child of fork() has none of the workers: it starts with a pool of its own. The lock is
    // held across fork() so that the records are consistent in both processes.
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

// Takes a node's bytes off its walk's count; wakes the walk's paused workers once a quarter of
// the budget is free again, so that they read in batches rather than one folder per folder
// taken. The scan's thread.
void Discount(Pool& pool, Session& session, Node& node) {
  const std::size_t bytes = node.accounted.exchange(0);
  if (session.ended.load()) return;
  const std::size_t left = session.prepared.fetch_sub(bytes) - bytes;
  if (session.paused.load() && left < Budget() / 4 * 3) pool.Resume(session);
}

bool HasUntakenChild(const Node& node) {
  const State state = node.state.load(std::memory_order_acquire);
  if (state != State::Taken && state != State::Ready) return false;
  if (node.made.load(std::memory_order_acquire) < node.children.size()) return true;
  for (const auto& child : node.children) {
    if (child && child->state.load() != State::Taken) return true;
  }
  return false;
}

}  // namespace
}  // namespace readahead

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

ReadAheadFolder ReadAheadFolder::Begin(int folderFd) {
  struct stat info {};
  if (::fstat(folderFd, &info) != 0) return {};
  readahead::Readers readers = readahead::ReadersFor(info.st_dev);
  if (readers.threads == 0) return {};
  readahead::Pool& pool = readahead::ThePool();
  {
    // Without a thread to read ahead, the scan reads every folder itself.
    const std::lock_guard lock(pool.mutex);
    readers.threads = std::min(readers.threads, pool.Grow(readers.threads));
    if (readers.threads == 0) return {};
  }
  // A descriptor of its own, so that the service may close its one whenever it likes.
  const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  readahead::walkEpoch.fetch_add(1);
  readahead::SharedDates().Forget();
  auto session = std::make_shared<Session>(readers, std::make_shared<readahead::SharedFd>(fd));
  auto root = std::make_shared<Node>(std::string(), readahead::Position(), nullptr);
  {
    const std::lock_guard lock(pool.mutex);
    pool.peakAllowed = std::max<std::size_t>(pool.peakAllowed, session->governor.Allowed());
    pool.walks.push_back(session);
    // The root is not in the heap: the scan reads it at once and the workers start below it.
  }
  return ReadAheadFolder(std::move(session), std::move(root), nullptr, 0);
}

bool ReadAheadFolder::Ready() {
  if (!node_) return false;
  // Most folders are ready when the scan comes to them: no lock then.
  switch (node_->state.load(std::memory_order_acquire)) {
    case State::Ready:
      return node_->outcome->prepared;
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
        // Rather than wait, the scan reads the next folder no worker has begun, if any: the
        // workers are behind, and one more reader brings them on.
        if (pool.ReadNextHere(lock, session_)) break;
        // Workers publish without the lock: count the wait first, then look again (see
        // Pool::Publish), so that a node published in between is not waited for.
        ++pool.scanWaiting;
        if (node_->state.load() == State::Reading) pool.finished.wait(lock);
        --pool.scanWaiting;
        break;
      case State::Ready:
        return node_->outcome->prepared;
      case State::Taken:
        return false;
    }
  }
}

ReadAheadFolder::Outcome ReadAheadFolder::Result() const { return node_->outcome->kind; }
dev_t ReadAheadFolder::Device() const { return node_->outcome->device; }
ino_t ReadAheadFolder::Inode() const { return node_->outcome->inode; }

const FolderListing& ReadAheadFolder::TakeListing() {
  node_->state.store(State::Taken, std::memory_order_release);
  readahead::Discount(readahead::ThePool(), *session_, *node_);
  return node_->outcome->listing;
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
  if (!node_->children[index]) return {};
  return ReadAheadFolder(session_, node_->children[index], node_, index);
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
  if (index_ < parent->children.size()) parent->children[index_].reset();
  session->graveyard.push_back(std::move(node));
  if (session->graveyard.size() >= 256) pool.Bury(std::exchange(session->graveyard, {}));
}

void ReadAheadGiveBackDescriptors() { readahead::GiveBackHeld(); }

ReadAheadStats ReadAheadStatsForTests() {
  readahead::Pool& pool = readahead::ThePool();
  const std::lock_guard lock(pool.mutex);
  ReadAheadStats stats;
  stats.walks = readahead::liveWalks.load();
  stats.nodes = readahead::liveNodes.load();
  for (const auto& walk : pool.walks) stats.preparedBytes += walk->prepared.load();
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

void SetReadAheadBudgetForTests(std::optional<std::size_t> bytes) {
  readahead::budgetOverride.store(bytes.value_or(0));
}

void SetReadAheadRotationalForTests(std::optional<bool> rotational) {
  readahead::rotationalOverride.store(rotational ? (*rotational ? 1 : 0) : -1);
}

}  // namespace bramblet
