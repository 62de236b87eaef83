// SPDX-License-Identifier: MIT
// Reading the exchange format of terminal disk-usage tools (ncdu -o, gdu -o, bramblet --export):
// a JSON array [1, minor, {metadata}, root], where a folder is an array whose first element is
// its own entry and whose other elements are its files (objects) and sub-folders (arrays).
//
// The document is streamed through RapidJSON's iterative SAX reader, so neither its size nor its
// nesting depth is limited by anything but memory, and it is never held whole. Names keep the
// bytes the file holds. What is kept is what the file-system service answers with: per folder
// its name, its sub-folders sorted by FolderNameLess, and its files (name, size, dates). A
// folder's own sizes are not kept: scans count no folder's own size.
//
// An export never makes anything happen on this machine: names are only names, and anything
// that does not read as the format asks (a syntax error, the file ending early or its zstd data
// cut short, a major version other than 1, a name below the root that is empty, ".", "..", or
// holds "/" or a NUL byte, a name longer than 4096 bytes or any string longer than 64 KiB, a size
// or count that is negative, not whole, beyond 64 bits or not a number at all, a date that is not
// a number) rejects the whole file with the byte offset where reading stopped. Unknown keys are
// ignored.
//
// Dates are read as the peers write them: a negative number (gdu) is a date before 1970, and one
// above 2^63 the same date wrapped to an unsigned number (ncdu). A date that is a number but still
// no date (a fraction, beyond 64 bits, beyond the years a date holds) is unknown for that entry
// alone, as a failed reading of a live scan.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bramblet {

// One export, read whole and never changed afterwards.
struct ExportTree {
  static constexpr std::uint32_t kNoParent = UINT32_MAX;

  struct Folder {
    std::uint32_t nameOffset = 0;  // in `names`; the root's name is its recorded path
    std::uint32_t nameLength = 0;
    std::uint32_t parent = kNoParent;
    std::uint32_t firstChild = 0;  // in `children`
    std::uint32_t childCount = 0;
    std::uint32_t fileCount = 0;
    std::uint64_t firstFile = 0;  // in `files`
  };
  struct File {
    std::uint64_t size = 0;
    double modified = NAN;  // local day-count date; NaN when the export gives none
    std::uint32_t nameOffset = 0;
    std::uint32_t nameLength = 0;
  };

  std::string names;                    // native bytes, back to back
  std::vector<Folder> folders;          // folders[0] is the root
  std::vector<std::uint32_t> children;  // per folder, its sub-folders sorted by name
  std::vector<File> files;              // per folder, its files in the export's order
  std::vector<double> accessed;         // per file, when any file has an access date (else empty)
  std::optional<std::uint64_t> timestamp;  // when the export was made (POSIX seconds)

  [[nodiscard]] std::string_view NameOf(const Folder& folder) const {
    return std::string_view(names).substr(folder.nameOffset, folder.nameLength);
  }
  [[nodiscard]] std::string_view NameOf(const File& file) const {
    return std::string_view(names).substr(file.nameOffset, file.nameLength);
  }
};

struct ExportError {
  std::uint64_t offset = 0;  // bytes of the document read (of its decompressed content for zstd)
  std::string reason;
};

// Whether the open file `fd` holds an export, told from its start: after an optional UTF-8 byte
// order mark and white space "[", a major version number, "," (white space between, of any
// length, as the reader takes it), or zstd frames whose content begins so (skippable frames
// first too, as pzstd writes them), decompressed as far as it takes. Versions other than 1 open
// to be refused with a message. Moves the file's offset.
[[nodiscard]] bool LooksLikeExport(int fd);

// Reads the export held by the open file `fd` from its start (the descriptor stays the
// caller's).
[[nodiscard]] std::variant<ExportTree, ExportError> ReadExport(int fd);

class ExportSource;
// Reads the export `source` hands over as it arrives (a pipe, a process's output); the offsets
// of errors count the bytes it handed over. The export's closing bracket ends the reading: what
// may follow is never waited for (the process may keep its output open). `entries`, when given,
// holds the count of entries (files and folders) read so far, for another thread to show as
// progress.
[[nodiscard]] std::variant<ExportTree, ExportError> ReadExport(
    ExportSource& source, std::atomic<std::uint64_t>* entries = nullptr);

}  // namespace bramblet
