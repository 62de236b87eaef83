// SPDX-License-Identifier: MIT
// The allocator's settings, read by jemalloc as the program starts (MALLOC_CONF in the
// environment still overrides them).
//
// One arena for every thread: each thread's own cache serves the small blocks that the
// read-ahead's threads allocate and the others free, and hands them back to the arena in batches,
// so no thread waits on another's arena as it does with glibc's allocator. One arena rather than
// jemalloc's four per CPU, and thread caches of blocks up to 1 KiB rather than 32 KiB, keep the
// peak of a million-file scan where glibc's is: a cold scan has up to 32 reading threads, and
// larger cached blocks added about 5 MiB to its peak without making any scan faster.
extern "C" {
extern const char* malloc_conf;  // the name and type jemalloc looks for
const char* malloc_conf = "narenas:1,tcache_max:1024";
}
