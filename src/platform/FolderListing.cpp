// SPDX-License-Identifier: MIT
#include "platform/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/NameMapping.h"
#include "platform/UniqueFd.h"

namespace bramblet {

EntryFacts FactsFromStat(const struct stat& info) {
  EntryFacts facts;
  facts.allocated = static_cast<std::uint64_t>(info.st_blocks) * 512;
  facts.device = info.st_dev;
  facts.inode = info.st_ino;
  facts.links = info.st_nlink;
  facts.size = static_cast<std::uint64_t>(info.st_size);
  facts.modifiedSeconds = info.st_mtim.tv_sec;
  facts.accessedSeconds = info.st_atim.tv_sec;
  facts.regular = S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
  return facts;
}

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::size_t kListingBufferSize = std::size_t{16} * 1024;

// What the reading of a folder gathers before its listing keeps it, in one block of its own.
// Each thread keeps its own from one folder to the next, so that reading a folder allocates
// nothing but that block. A thread keeps what a large folder took while all threads together
// keep little (growing the lists anew for each large folder costs more than reading it), and
// otherwise lets it go again.
struct Gathered {
  static constexpr std::size_t kKeptEach = std::size_t{16} * 1024;  // kept whatever the others keep
  static constexpr std::size_t kKeptByAll = 4u << 20;

  std::string names;
  std::vector<FolderListing::Name> subFolders;
  std::vector<FolderListing::File> files;
  std::size_t counted = 0;  // what this thread counts among what all keep

  Gathered() = default;
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;
  ~Gathered() { LetGo(); }

  void Clear() {
    names.clear();
    subFolders.clear();
    files.clear();
    const std::size_t held = names.capacity() +
                             subFolders.capacity() * sizeof(FolderListing::Name) +
                             files.capacity() * sizeof(FolderListing::File);
    if (held <= kKeptEach || held == counted) return;
    // The lists only grow while kept: `held` is more than what was counted.
    const std::size_t more = held - counted;
    counted = held;
    if (keptByAll.fetch_add(more) + more > kKeptByAll) LetGo();
  }

 private:
  void LetGo() {
    keptByAll.fetch_sub(counted);
    counted = 0;
    names = std::string();
    subFolders = std::vector<FolderListing::Name>();
    files = std::vector<FolderListing::File>();
  }

  // What the threads that keep more than kKeptEach keep, all together.
  static inline std::atomic<std::size_t> keptByAll{0};
};

bool AddName(Gathered& gathered, std::string_view name, FolderListing::Name& out) {
  if (gathered.names.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  out.offset = static_cast<std::uint32_t>(gathered.names.size());
  out.length = static_cast<std::uint32_t>(name.size());
  gathered.names.append(name);
  return true;
}

std::atomic<bool> entryFactsWanted{false};

void SetReadings(FolderListing::File& file, const struct stat& info) {
  file.readable = true;
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.modifiedSeconds = info.st_mtim.tv_sec;
  file.modifiedNanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  file.accessedSeconds = info.st_atim.tv_sec;
  file.accessedNanoseconds = static_cast<std::uint32_t>(info.st_atim.tv_nsec);
}

// Files one entry under its name; false when the names no longer fit the listing's offsets.
// "." and "..": in every listing, never an entry of it.
bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

bool AddEntry(FolderListing& listing, Gathered& gathered, int folderFd, const dirent64& entry) {
  if (IsDots(entry.d_name)) return true;
  const std::string_view name(entry.d_name);
  // Filled by fstatat and read only when it succeeded: clearing it first, once per entry, costs
  // more than anything else here does.
  struct stat info;
  bool stated = false;
  bool folder = entry.d_type == DT_DIR;
  const bool wantFacts = entryFactsWanted.load(std::memory_order_relaxed);
  if (!folder || wantFacts) {
    stated = ::fstatat(folderFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!folder) folder = stated && S_ISDIR(info.st_mode);
  }
  if (stated && wantFacts) {
    listing.facts.push_back(
        {static_cast<std::uint32_t>(gathered.names.size()), FactsFromStat(info)});
  }
  if (folder) {
    FolderListing::Name stored;
    if (!AddName(gathered, name, stored)) return false;
    gathered.subFolders.push_back(stored);
    return true;
  }
  FolderListing::File file;
  if (!AddName(gathered, name, file.name)) return false;
  if (stated) SetReadings(file, info);
  gathered.files.push_back(file);
  if (NeedsMapping(name)) listing.mappedFileNames = true;
  return true;
}

// Room for `more` items beyond the current ones, and at least twice the room there was, so that
// a huge folder is not copied over once per piece.
template <typename Container>
void ReserveMore(Container& items, std::size_t more) {
  const std::size_t wanted = items.size() + more;
  if (wanted > items.capacity()) items.reserve(std::max(wanted, 2 * items.capacity()));
}

}  // namespace

bool FolderNameLess(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // char_traits<char> compares as unsigned bytes
}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
  if (this == &other) return *this;
  names = std::exchange(other.names, {});
  facts = std::move(other.facts);
  subFolders = std::exchange(other.subFolders, {});
  files = std::exchange(other.files, {});
  complete = other.complete;
  mappedFileNames = other.mappedFileNames;
  datesConverted = other.datesConverted;
  block_ = std::move(other.block_);
  blockBytes_ = std::exchange(other.blockBytes_, 0);
  return *this;
}

void FolderListing::Keep(const std::vector<File>& fileList, const std::vector<Name>& folderList,
                         std::string_view nameBytes) {
  const std::size_t fileBytes = fileList.size() * sizeof(File);
  const std::size_t folderBytes = folderList.size() * sizeof(Name);
  blockBytes_ = fileBytes + folderBytes + nameBytes.size();
  if (blockBytes_ == 0) return;
  // Files first, then sub-folders, then names: each starts aligned as its type needs.
  static_assert(sizeof(File) % alignof(Name) == 0);
  block_ = std::make_unique_for_overwrite<std::byte[]>(blockBytes_);
  std::byte* at = block_.get();
  if (!fileList.empty()) std::memcpy(at, fileList.data(), fileBytes);
  files = std::span<File>(reinterpret_cast<File*>(at), fileList.size());
  at += fileBytes;
  if (!folderList.empty()) std::memcpy(at, folderList.data(), folderBytes);
  subFolders = std::span<Name>(reinterpret_cast<Name*>(at), folderList.size());
  at += folderBytes;
  if (!nameBytes.empty()) std::memcpy(at, nameBytes.data(), nameBytes.size());
  names = std::string_view(reinterpret_cast<const char*>(at), nameBytes.size());
}

const EntryFacts* FolderListing::FactsOf(Name name) const {
  const auto it = std::lower_bound(
      facts.begin(), facts.end(), name.offset,
      [](const Facts& entry, std::uint32_t offset) { return entry.nameOffset < offset; });
  return it != facts.end() && it->nameOffset == name.offset ? &it->facts : nullptr;
}

const EntryFacts* FolderListing::FactsOf(Name name, std::size_t& cursor) const {
  std::size_t at = cursor;
  if (at > facts.size() || (at > 0 && facts[at - 1].nameOffset >= name.offset)) {
    return FactsOf(name);
  }
  while (at < facts.size() && facts[at].nameOffset < name.offset) ++at;
  cursor = at;
  if (at == facts.size() || facts[at].nameOffset != name.offset) return nullptr;
  cursor = at + 1;
  return &facts[at].facts;
}

namespace {

// A read that yields reads on a descriptor of its own from its first yield on: whatever runs in
// the yield (a nested scan giving back descriptors) may close the caller's. The copy shares the
// open folder and its place in the listing.
class YieldingRead {
 public:
  YieldingRead(int& folderFd, bool yields) : folderFd_(folderFd), yields_(yields) {}

  // After each entry: every few entries, yields when a reading yield is due.
  void Step() {
    ++entries_;
    if (!yields_ || ++sinceCheck_ < kCheckEvery) return;
    Check();
  }

  // The same before the last steps of a read that looked at the clock at all (sorting and
  // copying millions of entries into the listing's block take a while of their own).
  void CheckIfLarge() {
    if (entries_ >= kCheckEvery) Check();
  }

  // Once the listing is whole: a read long enough to have yielded yields once more, so that
  // what follows (the walk of its files, with a spacing of its own) starts from a fresh yield
  // rather than from one made a while before the read's last steps.
  void Finish() {
    if (yielded_) Yield();
  }

 private:
  // As YieldIfDue, with the read moved to a descriptor of its own before its first yield.
  void Check() {
    if (!yields_) return;
    sinceCheck_ = 0;
    if (!YieldDue(MonotonicSecondsCoarse(), kReadingYieldSeconds)) return;
    if (!own_) {
      own_ = UniqueFd(::fcntl(folderFd_, F_DUPFD_CLOEXEC, 0));
      if (!own_) return;  // no descriptor to spare: read on without yielding this time
      folderFd_ = own_.Get();
    }
    Yield();
    yielded_ = true;
  }

  // The clock is read once per this many entries: a few microseconds from the caches, and on a
  // cold disk still well within the spacing.
  static constexpr unsigned kCheckEvery = 16;
  int& folderFd_;
  bool yields_;
  unsigned sinceCheck_ = 0;
  std::size_t entries_ = 0;
  bool yielded_ = false;
  UniqueFd own_;
};

FolderListing ReadInto(int folderFd, bool freshlyOpened, bool yields, Gathered& gathered,
                       char* buffer) {
  FolderListing listing;
  YieldingRead pace(folderFd, yields);
  gathered.Clear();
  bool reading = freshlyOpened || ::lseek(folderFd, 0, SEEK_SET) == 0;
  listing.complete = reading;
  while (reading) {
    const ssize_t filled = ::getdents64(folderFd, buffer, kListingBufferSize);
    if (filled == 0) break;
    if (filled < 0) {
      if (errno == EINTR) continue;
      listing.complete = false;
      break;
    }
    // Room for every entry of this piece at once: a folder costs a few allocations, not one
    // per doubling.
    std::size_t entries = 0, folders = 0, nameBytes = 0;
    for (ssize_t offset = 0; offset < filled;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      if (IsDots(entry->d_name)) continue;
      ++entries;
      nameBytes += std::strlen(entry->d_name);
      if (entry->d_type == DT_DIR) ++folders;
    }
    ReserveMore(gathered.names, nameBytes);
    if (entries != folders) ReserveMore(gathered.files, entries - folders);
    if (folders != 0) ReserveMore(gathered.subFolders, folders);
    for (ssize_t offset = 0; offset < filled && reading;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      reading = AddEntry(listing, gathered, folderFd, *entry);
      pace.Step();
    }
    if (!reading) listing.complete = false;
  }
  pace.CheckIfLarge();
  const std::string_view names = gathered.names;
  std::sort(gathered.subFolders.begin(), gathered.subFolders.end(),
            [names](FolderListing::Name a, FolderListing::Name b) {
              return FolderNameLess(names.substr(a.offset, a.length),
                                    names.substr(b.offset, b.length));
            });
  if (!gathered.subFolders.empty()) pace.CheckIfLarge();
  listing.Keep(gathered.files, gathered.subFolders, gathered.names);
  pace.Finish();
  return listing;
}

}  // namespace

FolderListing ReadFolderListing(int folderFd, bool freshlyOpened, bool yields) {
  thread_local const std::unique_ptr<char[]> buffer(new char[kListingBufferSize]);
  thread_local Gathered gathered;
  thread_local bool inUse = false;
  if (inUse) {
    // A read inside a yield of another read on this thread: the thread's own lists are that
    // read's until it ends.
    Gathered own;
    const std::unique_ptr<char[]> ownBuffer(new char[kListingBufferSize]);
    return ReadInto(folderFd, freshlyOpened, yields, own, ownBuffer.get());
  }
  inUse = true;
  struct Done {
    ~Done() { inUse = false; }
  } done;
  return ReadInto(folderFd, freshlyOpened, yields, gathered, buffer.get());
}

void SetEntryFactsWanted(bool wanted) { entryFactsWanted.store(wanted); }

bool EntryFactsWanted() { return entryFactsWanted.load(); }

}  // namespace bramblet
