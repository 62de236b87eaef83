// SPDX-License-Identifier: MIT
// Writing an export in the exchange format that ncdu and gdu read (major version 1, minor 2):
// [1,2,{metadata},[{root},entries...]], a folder as an array whose first element is its own
// entry, a file as an object. Entries are written as they are given, so a tree of any size or
// depth streams through a buffer of fixed size.
//
// The export goes to standard output ("-"), or to a file written under a temporary name in the
// target's folder and renamed over the target only when it is complete (OutputFile.h); a name
// ending in ".zst" is compressed with zstd. Any failure leaves no new file behind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ZSTD_CCtx_s;

namespace bramblet {

class OutputFile;

// One entry as written. Names are native bytes: JSON escapes for '"', '\' and control
// characters, every other byte as it is.
struct ExportEntry {
  std::string_view name;
  std::optional<std::uint64_t> asize, dsize;
  std::optional<std::int64_t> mtime, atime;
  std::optional<std::uint64_t> device;        // written on the root and where the device changes
  std::optional<std::uint64_t> inode, links;  // with more than one link: ino, nlink, hlnkc
  bool notRegular = false;
  bool readError = false;
  bool pseudoFileSystem = false;  // excluded "kernfs": listed, not entered
};

class ExportWriter {
 public:
  // Starts an export to `target` ("-" for standard output). None, with `error` set, when the
  // temporary file cannot be made.
  [[nodiscard]] static std::unique_ptr<ExportWriter> Open(const std::string& target,
                                                          std::string& error);
  ~ExportWriter();  // removes the temporary file unless Finish succeeded
  ExportWriter(const ExportWriter&) = delete;
  ExportWriter& operator=(const ExportWriter&) = delete;

  // The metadata; first, once.
  void Begin(std::string_view progname, std::string_view progver, std::int64_t timestamp);
  // A folder's own entry; its files and sub-folders follow until EndFolder.
  void BeginFolder(const ExportEntry& entry);
  void EndFolder();
  void File(const ExportEntry& entry);

  // Ends the document and makes it the target. False with `error` set when anything written so
  // far failed, or the end did (nothing is left behind then).
  [[nodiscard]] bool Finish(std::string& error);
  // Whether a write has failed already: nothing more can come of the export, and Finish says why.
  [[nodiscard]] bool Failed() const { return !failure_.empty(); }

 private:
  ExportWriter() = default;
  void Entry(const ExportEntry& entry);
  void Name(std::string_view name);
  void Number(std::uint64_t value);
  void Signed(std::int64_t value);
  void Put(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt) Flush(false);
  }
  void Flush(bool end);
  void WriteOut(const char* data, std::size_t size);

  static constexpr std::size_t kFlushAt = 256 << 10;

  std::unique_ptr<OutputFile> file_;  // none for standard output
  std::string target_;
  std::string buffer_;
  std::string packed_;
  ::ZSTD_CCtx_s* zstd_ = nullptr;
  std::string failure_;
};

}  // namespace bramblet
