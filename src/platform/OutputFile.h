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
//
// Nothing is left behind: a temporary file is removed when its object is destroyed, and when the
// process ends by SIGINT, SIGTERM, SIGHUP or SIGPIPE while it exists (where those signals have
// their default action; the action is taken after the removal). A process killed outright leaves
// its temporary, named after the process (see AtomicFile), for RemoveStaleTemporaries.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/OutputPath.h"
#include "platform/UniqueFd.h"

namespace bramblet {

// Where a symbolic link may lead a write: followed only when the link and the folder that holds
// it belong to the user the process runs as, and it ends at a regular file of that user (or, for
// no link at all, at a name that does not exist yet). A user's own link to a dotfile works; a link
// someone else planted in a shared folder (a sticky /tmp) that a root run was pointed at does not.
struct LinkedTarget {
  enum Kind { kAbsent, kRegular, kRefused } kind = kRefused;
  std::string target;  // the regular file (or the new name) that a write replaces
};
[[nodiscard]] LinkedTarget FollowOwnLinks(const std::string& path);

// A new content for one regular file. Open() creates "NAME.bramblet-PID-HOST.XXXXXX" in the
// target's folder with the mode of the file it replaces (0666 less the umask for a new file; the
// owner kept too when running as root) and holds a lock on it (flock) until it is renamed, so
// that no other process takes it for one left behind; Write() writes every byte or fails;
// Commit() syncs the file, renames it over the target and syncs the folder. Destroying an
// uncommitted object removes the temporary file.
// The target is used as given: a symbolic link there is replaced, not followed (callers that
// follow links resolve them first). Everything happens relative to the folder's descriptor, so
// a folder renamed or replaced meanwhile changes nothing about where the file goes.
class AtomicFile {
 public:
  explicit AtomicFile(std::string target);
  // `name` in the open `folder` (an O_PATH descriptor is enough); `target` names it in messages.
  AtomicFile(UniqueFd folder, std::string name, std::string target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  [[nodiscard]] bool Open();
  [[nodiscard]] bool Write(std::string_view bytes);
  [[nodiscard]] bool Commit();
  // Removes the temporary file; the target stays as it was.
  void Abandon();
  // RemoveStaleTemporaries for this target.
  void RemoveStaleTemporaries() const;

  // The errno of the first failure (0 while none).
  [[nodiscard]] int Error() const { return error_; }
  [[nodiscard]] const std::string& Target() const { return target_; }

 private:
  bool Fail(int error);

  std::string target_;
  UniqueFd folder_;
  std::string name_;
  std::string temporary_;  // its name in folder_
  UniqueFd file_;
  int error_ = 0;
};

// Removes the temporaries of AtomicFile for `target` that a process of this host left behind
// when it ended without removing them (killed outright, the machine stopped): regular files of
// the user, named for this host and for a process that no longer runs here, whose lock no one
// holds (a live writer in another PID namespace holds it, whatever its pid says here), and that
// were written to (a writer takes its lock right after it creates the file). Another program's
// files, and those of other hosts, are never touched.
void RemoveStaleTemporaries(const std::string& target);
void RemoveStaleTemporaries(int folder, const std::string& name);

// An output named on the command line, found under FindOutputPlace's rule: a regular file or a
// new name gets an AtomicFile (and the temporaries that killed runs left for it are removed once
// it is in place); a device, pipe or terminal is written in place; anything else is refused.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  [[nodiscard]] bool Open();
  [[nodiscard]] bool Write(std::string_view bytes);
  // True when every byte is in place (renamed over the target, or written and closed).
  [[nodiscard]] bool Finish();

  [[nodiscard]] int Error() const;
  // Why the output failed, for "Cannot write ...: REASON".
  [[nodiscard]] std::string Reason() const;

 private:
  std::string path_;
  std::unique_ptr<AtomicFile> atomic_;  // null when writing in place
  UniqueFd fd_;                         // in place
  int error_ = 0;
  std::string refusedLink_;
};

// Writes all of `bytes` to an open descriptor, retrying short writes and interruptions. False
// (errno set) on the first failure.
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);

// Standard output through stdio, checked: false once any write or the final flush failed.
// Every headless mode prints through these, so a full disk or a closed output is never success.
[[nodiscard]] bool WriteStandardOutput(std::string_view bytes);
[[nodiscard]] bool FinishStandardOutput();

// A stream of many megabytes between two processes (an export on its way through ssh) crosses a
// pipe of 64 KiB by default, which makes the writer and the reader take turns in pieces of that
// size: each waits on the other far more often than either has to. This much lets each go on
// while the other catches up; it is the most an unprivileged process may ask for by default
// (/proc/sys/fs/pipe-max-size), and more measured slower on the remote benchmark, not faster.
inline constexpr int kStreamPipeBytes = 1 << 20;
// When `fd` is a pipe that holds less than kStreamPipeBytes, asks the kernel to make it hold
// that much; nothing otherwise, and nothing when the kernel refuses (a lower limit, or the
// user's pipes at their quota): the pipe then works as it was.
void WidenPipe(int fd);

// A short reason for an errno value ("No space left on device").
[[nodiscard]] std::string ErrorText(int error);

}  // namespace bramblet
