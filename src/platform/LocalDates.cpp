// SPDX-License-Identifier: MIT
#include "platform/LocalDates.h"

#include <ctime>

#include "platform/Clock.h"

namespace bramblet {
namespace {

// Turns POSIX seconds into local dates, asking localtime_r only when a day's slot holds nothing
// usable. Convert floors the seconds to a UTC day, reads that day's slot and calls Fill on a miss.
// Fill packs the offset and has Agrees test it before marking the day uniform. Forget moves the
// generation on, so that words packed under the old one no longer match.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // Division truncates toward zero, so an inexact quotient of unlike signs is one too high: -1 /
  // 86400 gives 0 and becomes -1.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

LocalDates& LocalDates::Shared() {
  static LocalDates* const dates = new LocalDates();
  return *dates;
}

void LocalDates::Forget() {
  // Moves on before the slots are cleared: a Convert that read the old generation may still store
  // its word afterwards, and that word then fails the comparison.
  epoch_.fetch_add(1);
  for (auto& slot : slots_) slot.store(0, std::memory_order_relaxed);
}

double LocalDates::Convert(std::int64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::int64_t kRange = std::int64_t{1} << 40;
  if (seconds <= -kRange || seconds >= kRange) return DateFromPosixTime(seconds, nanoseconds);
  const auto day = static_cast<std::int32_t>(FloorDiv(seconds, 86400));
  const std::uint64_t epoch = epoch_.load(std::memory_order_relaxed) & kEpochMask;
  // Days 16384 apart share a slot, hence the comparison of the whole day below. Day -1 masks to
  // slot 16383.
  std::atomic<std::uint64_t>& slot = slots_[static_cast<std::uint32_t>(day) & (kSlots - 1)];
  std::uint64_t word = slot.load(std::memory_order_relaxed);
  if ((word & kFilled) == 0 ||
      static_cast<std::uint32_t>(word) != static_cast<std::uint32_t>(day) ||
      (word >> kEpochShift) != epoch) {
    word = Fill(day, epoch);
    slot.store(word, std::memory_order_relaxed);
  }
  if ((word & kUniform) == 0) return DateFromPosixTime(seconds, nanoseconds);
  const auto offset = static_cast<std::int64_t>((word >> kOffsetShift) & kOffsetMask) - kOffsetBias;
  const std::int64_t local = seconds + offset;
  const std::int64_t localDay = FloorDiv(local, 86400);
  const auto second = static_cast<int>(local - localDay * 86400);
  return DateFromUnixDay(localDay, second / 3600, second / 60 % 60,
                         second % 60 + static_cast<double>(nanoseconds) / 1e9);
}

bool LocalDates::Agrees(std::int64_t t, long offset) {
  std::tm tm{};
  const auto value = static_cast<std::time_t>(t);
  if (::localtime_r(&value, &tm) == nullptr || tm.tm_gmtoff != offset) return false;
  const std::int64_t local = t + offset;
  const std::int64_t localDay = FloorDiv(local, 86400);
  const auto second = static_cast<int>(local - localDay * 86400);
  const CivilDate date = CivilFromUnixDay(localDay);
  return tm.tm_year + 1900 == date.year && tm.tm_mon + 1 == date.month && tm.tm_mday == date.day &&
         tm.tm_hour == second / 3600 && tm.tm_min == second / 60 % 60 && tm.tm_sec == second % 60;
}

std::uint64_t LocalDates::Fill(std::int32_t day, std::uint64_t epoch) {
  std::uint64_t word = static_cast<std::uint32_t>(day) | kFilled | (epoch << kEpochShift);
  const std::int64_t start = std::int64_t{day} * 86400;
  std::tm tm{};
  const auto value = static_cast<std::time_t>(start);
  // The word is filled but not uniform, so the failure is remembered too.
  if (::localtime_r(&value, &tm) == nullptr) return word;
  const long offset = tm.tm_gmtoff;
  if (offset <= -kOffsetBias || offset >= kOffsetBias) return word;  // not uniform: the slow way
  word |= static_cast<std::uint64_t>(offset + kOffsetBias) << kOffsetShift;
  if (Agrees(start, offset) && Agrees(start + 43200, offset) && Agrees(start + 86399, offset)) {
    word |= kUniform;
  }
  return word;
}

}  // namespace bramblet
