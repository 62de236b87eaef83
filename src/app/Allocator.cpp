// SPDX-License-Identifier: MIT
// The allocator's settings, read by jemalloc as the program starts (MALLOC_CONF in the
// environment still overrides them).
//
// One arena for every thread: each thread's own cache serves the small blocks that the
// read-ahead's threads allocate and the others free, and hands them back to the arena in batches,
// so no thread waits on another's arena as it does with glibc's allocator. One arena rather
// than jemalloc's four per CPU also keeps the peak of a million-file scan where glibc's is.
extern "C" {
extern const char* malloc_conf;  // the name and type jemalloc looks for
const char* malloc_conf = "narenas:1";
}
