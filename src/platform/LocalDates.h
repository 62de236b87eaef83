// SPDX-License-Identifier: MIT
// POSIX times to local day-count dates in bulk: DateFromPosixTime (Clock.h) without a call into
// the C library's time-zone code for most times.
//
// The offset from UTC is looked up once per UTC day and kept while it is the same all day long
// (checked at its start, middle and end, and only where the zone has no leap seconds). Days with
// a change of offset take DateFromPosixTime itself. Same inputs to the day-count arithmetic, so
// the same bits. A direct-mapped cache of 45 years of days, each slot one atomic word holding the
// day, its offset, whether it is uniform and the generation that filled it, so that any number of
// threads may convert at once (localtime_r takes a process-wide lock, so each day is looked up
// about once) and a time zone changed before Forget() is never answered from before.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace bramblet {

class LocalDates {
 public:
  LocalDates() = default;
  LocalDates(const LocalDates&) = delete;
  LocalDates& operator=(const LocalDates&) = delete;

  // One table for the whole process, never destroyed (threads may convert while it ends).
  [[nodiscard]] static LocalDates& Shared();

  // What was looked up before may belong to another time zone: look it up again. Any thread.
  void Forget();

  // DateFromPosixTime(seconds, nanoseconds), bit for bit. Any thread.
  [[nodiscard]] double Convert(std::int64_t seconds, std::uint32_t nanoseconds = 0);

 private:
  // Bits 0-31 the day, 32-49 the offset plus kOffsetBias, 50 uniform, 51 filled, 52-63 the
  // generation.
  static constexpr std::size_t kSlots = 16384;
  static constexpr int kOffsetShift = 32;
  static constexpr std::uint64_t kOffsetMask = (1u << 18) - 1;
  static constexpr std::int64_t kOffsetBias = 1 << 17;
  static constexpr std::uint64_t kUniform = std::uint64_t{1} << 50;
  static constexpr std::uint64_t kFilled = std::uint64_t{1} << 51;
  static constexpr int kEpochShift = 52;
  static constexpr std::uint64_t kEpochMask = (1u << 12) - 1;

  // Whether localtime_r at `t` says what UTC plus `offset` says (false in zones with leap
  // seconds, or when the offset differs).
  static bool Agrees(std::int64_t t, long offset);
  static std::uint64_t Fill(std::int32_t day, std::uint64_t epoch);

  std::atomic<std::uint64_t> epoch_{0};
  std::array<std::atomic<std::uint64_t>, kSlots> slots_{};
};

}  // namespace bramblet
