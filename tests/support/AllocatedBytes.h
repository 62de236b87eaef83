// SPDX-License-Identifier: MIT
// The bytes the program has allocated since it started, all threads together, freed or not: for
// tests that count the work a walk does (a level that copies its path allocates in proportion
// to its depth), never timed. A program that asks for it counts every allocation: through its
// own operator new, or the sanitizer's hooks in the sanitizer builds (whose allocator must serve
// every allocation itself).
#pragma once

#include <cstdint>

namespace bramblet::test {

[[nodiscard]] std::uint64_t BytesAllocated();

}  // namespace bramblet::test
