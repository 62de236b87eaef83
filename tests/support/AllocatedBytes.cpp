// SPDX-License-Identifier: MIT
#include "support/AllocatedBytes.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRAMBLET_TEST_SANITIZER_HOOKS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRAMBLET_TEST_SANITIZER_HOOKS 1
#endif
#endif

namespace {

// Starts at zero by constant initialisation, so allocations made by static constructors before
// main can already be added. It only grows, as no free subtracts from it.
std::atomic<std::uint64_t> allocated{0};

}  // namespace

#ifdef BRAMBLET_TEST_SANITIZER_HOOKS

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

// Runs inside the allocator, so it must not allocate: that would call the hook again from within
// itself.
void CountAllocation(const volatile void*, std::size_t size) {
  allocated.fetch_add(size, std::memory_order_relaxed);
}
// The hooks are installed as a pair; this one does nothing because freed bytes stay in the total.
void CountFree(const volatile void*) {}

// Initialising a namespace-scope constant makes the call run during static initialisation, with no
// call needed from main.
const int installed = __sanitizer_install_malloc_and_free_hooks(&CountAllocation, &CountFree);

}  // namespace

#else

// The program's own operator new: every allocation of C++ code (containers, strings) comes here.
namespace {

// malloc(0) may return null, which operator new would take for exhausted memory, so one byte is
// requested while zero is counted. The size is added before malloc runs, so a failed request
// counts too.
void* Allocate(std::size_t size) {
  allocated.fetch_add(size, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* memory = Allocate(size)) return memory;
  throw std::bad_alloc();
}
// Forwards to the single-object form, which does the counting, so an array is counted once.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// All the forms of delete must end in free, since all the forms of new here get their memory from
// malloc.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

#endif

namespace bramblet::test {

std::uint64_t BytesAllocated() {
#ifdef BRAMBLET_TEST_SANITIZER_HOOKS
  (void)installed;
#endif
  return allocated.load(std::memory_order_relaxed);
}

}  // namespace bramblet::test
