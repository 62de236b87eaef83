// SPDX-License-Identifier: MIT
// The bytes the program's allocations hold right now on the calling thread's heap, for tests
// that check that a structure grows in proportion to what it holds (not timed, not a target:
// a bound far above the right growth and far below the wrong one).
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRAMBLET_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRAMBLET_TEST_ASAN 1
#endif

#ifdef BRAMBLET_TEST_ASAN
// The sanitizer's allocator answers for the allocations it serves (its header may be missing).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace bramblet::test {

inline std::size_t HeapInUse() {
#ifdef BRAMBLET_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace bramblet::test
