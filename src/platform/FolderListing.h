// SPDX-License-Identifier: MIT
// A folder's listing: everything a walk needs from one folder, read in a single pass, and the
// order of its sub-folders.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace bramblet {

// Order of sub-folders: names compared with ASCII A-Z folded to lower case, ties by raw bytes.
[[nodiscard]] bool FolderNameLess(std::string_view a, std::string_view b);

// Everything a walk needs from one folder, read in a single pass. Names live back to back in
// `names` (native bytes); entries refer to them by offset. The names, the sub-folders and the
// files share one block of memory, so a folder of any size costs one allocation and no heap
// object per file. Move-only: the views point into the block, which moves with the listing.
struct FolderListing {
  struct Name {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  struct File {
    Name name;
    bool readable = false;  // false when fstatat failed: size and dates are unknown
    std::uint32_t modifiedNanoseconds = 0;
    std::uint32_t accessedNanoseconds = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t accessedSeconds = 0;
    // Local day-count dates as DateFromPosixTime gives them, when `datesConverted`.
    double modifiedDate = 0;
    double accessedDate = 0;
  };

  // Facts of an entry, filed under the offset of its name; kept only while EntryFactsWanted(),
  // in listing order (so by offset).
  struct Facts {
    std::uint32_t nameOffset = 0;
    EntryFacts facts;
  };

  FolderListing() = default;
  FolderListing(FolderListing&& other) noexcept { *this = std::move(other); }
  FolderListing& operator=(FolderListing&& other) noexcept;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing() = default;

  std::string_view names;
  std::vector<Facts> facts;
  std::span<Name> subFolders;    // sorted by FolderNameLess
  std::span<File> files;         // every entry that is not a folder, in the order listed
  bool complete = true;          // false when reading stopped on an error; entries so far kept
  bool mappedFileNames = false;  // a file's name differs as the system's text (NameMapping.h)
  bool datesConverted = false;   // the files' dates are filled in (by the read-ahead)

  [[nodiscard]] std::string_view NameOf(Name name) const {
    return names.substr(name.offset, name.length);
  }
  // The facts filed for a name, if any.
  [[nodiscard]] const EntryFacts* FactsOf(Name name) const;
  // The same for names asked for in listing order (the files, one after the other): `cursor`
  // (0 before the first) keeps the place, so that a folder's files cost one pass over its facts
  // rather than a search each. A name asked for out of order is looked up as above.
  [[nodiscard]] const EntryFacts* FactsOf(Name name, std::size_t& cursor) const;
  // True when anything at all could be read.
  [[nodiscard]] bool Readable() const { return complete || !subFolders.empty() || !files.empty(); }
  // The bytes of the block that holds the names, the sub-folders and the files.
  [[nodiscard]] std::size_t Bytes() const { return blockBytes_; }

  // Takes `files`, `subFolders` and `names` into a block of the listing's own.
  void Keep(const std::vector<File>& fileList, const std::vector<Name>& folderList,
            std::string_view nameBytes);

 private:
  std::unique_ptr<std::byte[]> block_;
  std::size_t blockBytes_ = 0;
};

// What a scan's export records of an entry, from what stat(2) said of it.
[[nodiscard]] EntryFacts FactsFromStat(const struct stat& info);

// Reads the folder open at `folderFd` from its start. Each entry is examined once: its type from
// the listing, and fstatat (never following links) only for files and entries of unknown type.
// Touches nothing but the descriptor it is given, so it may run on worker threads; the caller
// keeps ownership of the descriptor and should not read it again. A descriptor opened just now
// and never read (`freshlyOpened`) is not rewound first. On the user-interface thread a read
// `yields` to the event loop (EventPump.h) whenever a reading yield is due, so that a folder of
// millions of entries does not hold up the windows; whatever runs in those yields may read other
// folders, and may close `folderFd` (the read goes on with a copy of its own).
[[nodiscard]] FolderListing ReadFolderListing(int folderFd, bool freshlyOpened = false,
                                              bool yields = false);

}  // namespace bramblet
