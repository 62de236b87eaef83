// SPDX-License-Identifier: MIT
// Reading one folder of a read-ahead walk, on whichever thread claimed it, and telling whether
// that read waited for a device.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/readahead/ReadAheadRecords.h"

namespace bramblet::readahead {

// Reads one claimed node into its outcome: opens it relative to its parent (opened again by names
// from `route` when the workers let it go), checks it (`pseudo`: the walk's service's check of
// file systems not entered, asked where the device changes), lists it and converts its files'
// dates; returns the records of its first sub-folders and the folders opened. Touches nothing
// shared but the immutable parts of the records. Any thread, without the lock; the scan's thread
// reads with `yields` (ReadFolderListing), so that a huge folder does not hold up the windows.
[[nodiscard]] Found Read(Node& node, Route route, ReadAheadFolder::PseudoFileSystemCheck pseudo,
                         bool yields = false);

// Where a thread's reading stands: the blocks it has read from devices, the times it went to
// sleep in the kernel, and the time.
struct ReadMark {
  long blocks = 0;
  long sleeps = 0;
  std::int64_t nanoseconds = 0;
};

[[nodiscard]] ReadMark MarkNow();

// Whether a read between two marks of the same thread waited for a device: it read blocks from
// one, or it slept in the kernel and took longer than a read from the caches ever does (it
// waited for a read another thread had started, or the kernel does not count blocks). A read
// that only took long because other threads had the CPU did not sleep: that is no sign of a disk.
[[nodiscard]] bool WaitedForDevice(const ReadMark& before, const ReadMark& after);

// Lets go of every folder the walks hold open for later reads (the pool's, ReadAheadPool.cpp).
void GiveBackHeld();

}  // namespace bramblet::readahead
