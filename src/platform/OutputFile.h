// SPDX-License-Identifier: MIT
// Files written whole or not at all, and standard output checked to its end.
//
// A program that reports success after a write failed (a full disk, an I/O error, a closed pipe)
// loses data without a word; one that writes a file in place leaves a truncated file behind when
// it fails half-way. These helpers give every output one rule: each write is checked, a file's
// new content goes to a temporary file in the target's folder that is synced and renamed over the
// target only when it is complete, and a failure leaves the old file (or no file) as it was.
//
// Only regular files are replaced: a name that exists as something else (a device such as
// /dev/full or /dev/null, a pipe) is opened and written in place, every write still checked.
// Nothing here throws; errno-style codes are kept for the messages.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace bramblet {

// A new content for one regular file. Open() creates "NAME.XXXXXX" in the target's folder with
// the mode of the file it replaces (0666 less the umask for a new file; the owner kept too when
// running as root); Write() writes every byte or fails; Commit() syncs the file, renames it over
// the target and syncs the folder. Destroying an uncommitted object removes the temporary file.
// The target path is used as given: a symbolic link there is replaced, not followed (callers that
// follow links resolve them first).
class AtomicFile {
 public:
  explicit AtomicFile(std::string target) : target_(std::move(target)) {}
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  [[nodiscard]] bool Open();
  [[nodiscard]] bool Write(std::string_view bytes);
  [[nodiscard]] bool Commit();
  // Removes the temporary file; the target stays as it was.
  void Abandon();

  // The errno of the first failure (0 while none).
  [[nodiscard]] int Error() const { return error_; }
  [[nodiscard]] const std::string& Target() const { return target_; }

 private:
  bool Fail(int error);

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int error_ = 0;
};

// An output named on the command line: a regular file (followed through links) or a new name
// gets an AtomicFile; anything else that exists is written in place.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  [[nodiscard]] bool Open();
  [[nodiscard]] bool Write(std::string_view bytes);
  // True when every byte is in place (renamed over the target, or written and closed).
  [[nodiscard]] bool Finish();

  [[nodiscard]] int Error() const;

 private:
  std::string path_;
  std::string resolved_;
  std::unique_ptr<AtomicFile> atomic_;  // null when writing in place
  int fd_ = -1;                         // in place
  int error_ = 0;
};

// Writes all of `bytes` to an open descriptor, retrying short writes and interruptions. False
// (errno set) on the first failure.
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);

// Standard output through stdio, checked: false once any write or the final flush failed.
// Every headless mode prints through these, so a full disk or a closed output is never success.
[[nodiscard]] bool WriteStandardOutput(std::string_view bytes);
[[nodiscard]] bool FinishStandardOutput();

// A short reason for an errno value ("No space left on device").
[[nodiscard]] std::string ErrorText(int error);

}  // namespace bramblet
