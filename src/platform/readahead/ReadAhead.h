// SPDX-License-Identifier: MIT
// Parallel read-ahead behind the POSIX file-system service.
//
// The wing platform/readahead: this handle, the pool of workers (ReadAheadPool.h), the reading
// of one folder (ReadAheadRead.h), the walk's records (ReadAheadRecords.h), its setup
// (ReadAheadConfig.h) and the governor of readers (ReaderGovernor.h). It uses the contracts and
// helpers of platform/ alone (the folder listing, dates, threads); what it must know of mounts
// the service that starts a walk tells it (Begin).
//
// The scan walks folders depth first on the user-interface thread, and that stays the only walk
// anything outside the service can see. A read-ahead walk lets a pool of worker threads read the
// folders below a scan root before the scan comes to them, in the scan's own order (sub-folders
// sorted, each subtree finished before the next sibling), so that the scan finds each folder's
// sorted sub-folders, its files' sizes and its files' local dates ready: the scan then takes a
// listed folder as it is, without a system call of its own.
//
// What the scan sees does not change: every folder is read by ReadFolderListing exactly as the
// service reads it, opened relative to its parent as read just before, with the same checks
// (pseudo file systems and folders that repeat an ancestor are not entered), and dates are
// converted to the same values bit for bit. Each folder is read once, whole, after its parent
// listed it: a tree that changes while it is scanned is seen as a scan that came by each folder
// a little earlier would have seen it, never an entry twice from one reading and never a mix of
// before and after within a folder. A folder the walk could not list (gone, not allowed, a
// pseudo file system, a loop, an error that may pass) is looked up by the scan itself, as it
// finds it then.
//
// Environment: BRAMBLET_READAHEAD=0 turns the read-ahead off (the scan reads every folder
// itself); BRAMBLET_READAHEAD=N, a positive number, reads with at most N threads (1 pins one, for
// a spinning disk). How many of them read at once the walk's governor finds while it reads (see
// ReaderGovernor.h): one per CPU while the folders come from the kernel's caches, and while reads
// wait for the device the number that reads fastest, up to twice the CPUs (ReadAheadConfig.cpp).
// Whether the scan root lies on a disk that reports itself rotational
// (/sys/dev/block/MAJ:MIN/queue/rotational, or that of the whole disk for a partition) chooses
// only where that count starts. The variable is read each time a walk starts.
//
// Memory: folders prepared but not yet taken by the scan are held to a budget of about 6 MiB
// (plus what the reads in progress bring); the workers pause above it and go on as the scan
// consumes. A folder that the scan needs and no worker has begun is read by the scan's own
// thread, so the scan never waits for a paused pool; and while a worker is still reading the
// one it needs, the scan's thread reads the next folder none has begun (unless the walk reads
// with one thread).
//
// Threads: the pool is created with the first walk and lives as long as the process; its
// threads are detached and never hold up the end of the process. A walk ends when the handle of
// its root is released (the scan returned, or gave up half-way): its workers stop after the read
// in progress and its data is freed. Walks may nest (a second scan started inside a pump of the
// first); the newest walk is served first.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/FolderListing.h"

namespace bramblet {

namespace readahead {
struct Node;
struct Session;
}  // namespace readahead

// The scan's handle on one folder of a read-ahead walk. Move-only; user-interface thread only.
// Releasing a handle tells the walk the scan is done with that folder (and, for the root, with
// the whole walk).
class ReadAheadFolder {
 public:
  // How a prepared folder turned out. Only a listed one is of use to the scan; it looks into
  // the others itself.
  enum class Outcome {
    NotOpened,  // gone, not a folder, or not allowed
    Skipped,    // opened, but not entered: a pseudo file system or a repeated ancestor
    Listed,     // opened and read
  };

  ReadAheadFolder() = default;
  ~ReadAheadFolder();
  ReadAheadFolder(ReadAheadFolder&& other) noexcept;
  ReadAheadFolder& operator=(ReadAheadFolder&& other) noexcept;
  ReadAheadFolder(const ReadAheadFolder&) = delete;
  ReadAheadFolder& operator=(const ReadAheadFolder&) = delete;

  // What the walk asks of the service it reads for, which knows the mounts: whether the folder
  // open at `folderFd`, on `device` (not its parent's), lies on a file system that is listed but
  // never entered. Called on any thread.
  using PseudoFileSystemCheck = bool (*)(int folderFd, dev_t device);

  // Starts a walk below the folder open at `folderFd` (the descriptor stays the caller's; the
  // walk opens the folder anew), entering only what `pseudo` lets it enter, as the service does.
  // An empty handle when read-ahead is off.
  [[nodiscard]] static ReadAheadFolder Begin(int folderFd, PseudoFileSystemCheck pseudo);

  [[nodiscard]] explicit operator bool() const { return node_ != nullptr; }

  // Waits until the folder is read, reading it on the calling thread when no worker has begun
  // it, and yielding to the event loop (EventPump.h) while it waits or reads a huge folder. False
  // when the walk could not prepare it (the caller opens and reads it itself then), when its
  // listing was taken already, when the walk has ended, or when this thread is reading it
  // already (asked by a scan started in one of that read's yields).
  [[nodiscard]] bool Ready();

  // After Ready() returned true.
  [[nodiscard]] Outcome Result() const;
  [[nodiscard]] dev_t Device() const;
  [[nodiscard]] ino_t Inode() const;
  // After Ready() with Outcome::Listed: the folder's listing, its files' dates converted, valid
  // while this handle lives. Once only. It is freed with the walk's records, by its workers.
  [[nodiscard]] const FolderListing& TakeListing();

  // The handle of the sub-folder listing.subFolders[index] of the listing taken; empty when the
  // walk has nothing for it.
  [[nodiscard]] ReadAheadFolder SubFolder(std::size_t index) const;

 private:
  ReadAheadFolder(std::shared_ptr<readahead::Session> session,
                  std::shared_ptr<readahead::Node> node, std::shared_ptr<readahead::Node> parent,
                  std::size_t index);
  void Release();

  std::shared_ptr<readahead::Session> session_;
  std::shared_ptr<readahead::Node> node_;
  std::shared_ptr<readahead::Node> parent_;  // none for the root
  std::size_t index_ = 0;                    // position among the parent's sub-folders
};

// Closes the folders the read-ahead keeps open for reading their sub-folders later (those are
// opened again by name when needed), for a scan that found no descriptor free. Reads in progress
// keep theirs. Any thread.
void ReadAheadGiveBackDescriptors();

// For a scan that still found no descriptor free after that: the workers start no more reads,
// the calling thread waits until the reads in progress have ended and given back what they held,
// and the folders kept are closed as above. The workers go on after ReadAheadGoOn(), one call for
// each hold. The scan's thread, which must not be reading for the walk itself.
void ReadAheadHoldForDescriptors();
void ReadAheadGoOn();

// What tests may observe of the read-ahead: live walks and folder records, the bytes prepared
// but not yet taken now, the folders the workers keep open, whether the workers are at rest (none
// is reading, and none will until the scan takes folders: every walk has read all it found, or
// its budget is spent, or its workers paused on it), and since the last reset the most bytes
// there ever were prepared, the folders the scan had to read on its own thread and the most
// workers a walk let read at once.
struct ReadAheadStats {
  std::size_t walks = 0;
  std::size_t nodes = 0;
  std::size_t preparedBytes = 0;
  std::size_t keptFolders = 0;
  bool workersAtRest = true;
  std::size_t peakPreparedBytes = 0;
  std::size_t foldersReadByScan = 0;
  std::size_t peakAllowedReaders = 0;
};
[[nodiscard]] ReadAheadStats ReadAheadStatsForTests();
void ResetReadAheadPeakForTests();
// Replaces the memory budget (std::nullopt restores the standard one).
void SetReadAheadBudgetForTests(std::optional<std::size_t> bytes);
// Makes walks take their root's disk for rotational or not (std::nullopt: ask the disk).
void SetReadAheadRotationalForTests(std::optional<bool> rotational);

}  // namespace bramblet
