// SPDX-License-Identifier: MIT
// How a read-ahead walk is set up: the threads it reads with (BRAMBLET_READAHEAD, the CPUs the
// process may run on, the limit of descriptors), whether its root lies on a rotational disk, and
// the budget of memory for folders prepared and not yet taken (see ReadAhead.h).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace bramblet::readahead {

// The process's limit of open descriptors, read once.
[[nodiscard]] std::size_t DescriptorLimit();

// A folder being read stays open for its sub-folders until each of them is read, and one opened
// again is kept, as long as the workers hold fewer folders open than this; beyond it,
// sub-folders reopen it by name.
constexpr std::size_t kHeldFolders = 384;
// kHeldFolders, or a quarter of the limit of descriptors where that is lower: the service's own
// folders and the reads in progress must fit beside them, or a folder could not be opened.
[[nodiscard]] std::size_t HeldFolders();

// Bytes of folders prepared and not yet taken that a walk's workers read up to.
[[nodiscard]] std::size_t Budget();

// How a walk rooted on `device` reads: no threads (off), or at most so many, `cached` of them
// while the reads come from the kernel's caches, and whether its disk reports itself rotational
// (where the walk starts with two readers; see ReaderGovernor.h).
// Each reading thread may hold a few descriptors at once (the folders of its claimed batch and
// the one it reads): under a low limit of descriptors, fewer threads.
struct Readers {
  unsigned threads = 0;
  unsigned cached = 0;
  bool rotational = false;
};
[[nodiscard]] Readers ReadersFor(dev_t device);

}  // namespace bramblet::readahead
