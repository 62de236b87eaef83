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

#include "platform/NativePaths.h"

namespace bramblet {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::size_t kListingBufferSize = 16 * 1024;

bool AddName(FolderListing& listing, std::string_view name, FolderListing::Name& out) {
  if (listing.names.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  out.offset = static_cast<std::uint32_t>(listing.names.size());
  out.length = static_cast<std::uint32_t>(name.size());
  listing.names.append(name);
  return true;
}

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

bool AddEntry(FolderListing& listing, int folderFd, const dirent64& entry) {
  if (IsDots(entry.d_name)) return true;
  const std::string_view name(entry.d_name);
  struct stat info {};
  bool stated = false;
  bool folder = entry.d_type == DT_DIR;
  const bool wantFacts = entryFactsWanted.load(std::memory_order_relaxed);
  if (!folder || wantFacts) {
    stated = ::fstatat(folderFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!folder) folder = stated && S_ISDIR(info.st_mode);
  }
  if (stated && wantFacts) {
    listing.facts.push_back(
        {static_cast<std::uint32_t>(listing.names.size()), FactsFromStat(info)});
  }
  if (folder) {
    FolderListing::Name stored;
    if (!AddName(listing, name, stored)) return false;
    listing.subFolders.push_back(stored);
    return true;
  }
  FolderListing::File file;
  if (!AddName(listing, name, file.name)) return false;
  if (stated) SetReadings(file, info);
  listing.files.push_back(file);
  if (posix::NeedsMapping(name)) listing.mappedFileNames = true;
  return true;
}

// Room for `more` items beyond the current ones: exactly that for a folder read in one piece,
// and at least twice the room there was for one read in many, so that a huge folder is not
// copied over once per piece.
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

const EntryFacts* FolderListing::FactsOf(Name name) const {
  const auto it = std::lower_bound(
      facts.begin(), facts.end(), name.offset,
      [](const Facts& entry, std::uint32_t offset) { return entry.nameOffset < offset; });
  return it != facts.end() && it->nameOffset == name.offset ? &it->facts : nullptr;
}

FolderListing ReadFolderListing(int folderFd, bool freshlyOpened) {
  FolderListing listing;
  thread_local const std::unique_ptr<char[]> buffer(new char[kListingBufferSize]);
  bool reading = freshlyOpened || ::lseek(folderFd, 0, SEEK_SET) == 0;
  listing.complete = reading;
  while (reading) {
    const ssize_t filled = ::getdents64(folderFd, buffer.get(), kListingBufferSize);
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
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + offset);
      offset += entry->d_reclen;
      if (IsDots(entry->d_name)) continue;
      ++entries;
      nameBytes += std::strlen(entry->d_name);
      if (entry->d_type == DT_DIR) ++folders;
    }
    ReserveMore(listing.names, nameBytes);
    if (entries != folders) ReserveMore(listing.files, entries - folders);
    if (folders != 0) ReserveMore(listing.subFolders, folders);
    for (ssize_t offset = 0; offset < filled && reading;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + offset);
      offset += entry->d_reclen;
      reading = AddEntry(listing, folderFd, *entry);
    }
    if (!reading) listing.complete = false;
  }
  std::sort(listing.subFolders.begin(), listing.subFolders.end(),
            [&listing](FolderListing::Name a, FolderListing::Name b) {
              return FolderNameLess(listing.NameOf(a), listing.NameOf(b));
            });
  return listing;
}

void SetEntryFactsWanted(bool wanted) { entryFactsWanted.store(wanted); }

bool EntryFactsWanted() { return entryFactsWanted.load(); }

}  // namespace bramblet
