// SPDX-License-Identifier: MIT
// The clock contract: local dates as day counts, and a monotonic clock in seconds.
//
// A date is a double-precision day count from 30 December 1899 (day 0), its fraction the time of
// day, in local time; 0 stands for a date never set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace bramblet {

// The current local date and time as a day count.
[[nodiscard]] double NowDate();

// Tests may fix the current date; std::nullopt returns to the real clock.
void SetNowDateForTests(std::optional<double> date);

// Seconds, fractions included, from a monotonic clock (used to space a scan's yields).
[[nodiscard]] double MonotonicSeconds();
// The same clock at the resolution of the kernel's tick (a few milliseconds), read at next to no
// cost: for checks made once per file. Tests replace both with the one clock.
[[nodiscard]] double MonotonicSecondsCoarse();

// Nanoseconds from the machine's monotonic clock, which tests never replace: for timing the
// machine itself (how long a read took, how long since the window system was asked).
[[nodiscard]] std::int64_t MachineNanoseconds();

// Tests may replace the monotonic clock; an empty function returns to the real one.
void SetMonotonicClockForTests(std::function<double()> clock);

// The POSIX times that are dates: from year 1 to year 9999 (UTC), the years a date's text shows
// in four digits. A time beyond them (a crafted export, a file touched to year 300000) is no
// date: converting it is never tried, so no calendar arithmetic can overflow.
inline constexpr std::int64_t kEarliestDateSeconds = -62135596800;  // 0001-01-01 00:00:00
inline constexpr std::int64_t kLatestDateSeconds = 253402300799;    // 9999-12-31 23:59:59
[[nodiscard]] constexpr bool IsDateSeconds(std::int64_t seconds) {
  return seconds >= kEarliestDateSeconds && seconds <= kLatestDateSeconds;
}

// POSIX time (seconds and nanoseconds since the epoch, UTC) to the local day-count date. Uses the
// time zone rules in force at that instant, so it is right across daylight-saving changes. A time
// that is no date (IsDateSeconds) gives 0, as a time the C library cannot convert does.
[[nodiscard]] double DateFromPosixTime(std::int64_t seconds, std::int64_t nanoseconds = 0);

// Local date and time as a day count, from calendar fields (no time-zone conversion): a month
// from 1 to 12 of any year, a day past the month's end counting on into the next.
[[nodiscard]] double DateFromCivil(int year, int month, int day, int hour = 0, int minute = 0,
                                   double second = 0);
// The same, for the calendar day `day` counted from 1970-01-01: the same bits as DateFromCivil
// with that day's year, month and day, without working them out.
[[nodiscard]] double DateFromUnixDay(std::int64_t day, int hour, int minute, double second);

// The calendar date of the day `day` counted from 1970-01-01 (proleptic Gregorian calendar).
struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;
  int day = 1;
};
[[nodiscard]] CivilDate CivilFromUnixDay(std::int64_t day);

// Local day-count dates of many POSIX times at once: LocalDates.h.

// "YYYY-MM-DD HH:MM:SS" of a day count (seconds rounded down), or "-" for the date 0.
[[nodiscard]] std::string FormatDateTime(double date);
// The same, appended to `out`.
void AppendDateTime(std::string& out, double date);

}  // namespace bramblet
