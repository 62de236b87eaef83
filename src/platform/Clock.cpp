// SPDX-License-Identifier: MIT
#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace bramblet {
namespace {

std::optional<double>& FixedNow() {
  static std::optional<double> fixed;
  return fixed;
}

std::function<double()>& MonotonicOverride() {
  static std::function<double()> clock;
  return clock;
}

// The Gregorian calendar repeats every 400 years, which are 146097 days. std::chrono holds the
// years -32767 to 32767 alone: a date is worked out in the first cycle after 1970-01-01 and moved
// back by whole cycles, so that every year an int64 holds converts, and the same way.
constexpr std::int64_t kCycleDays = 146097;
constexpr std::int64_t kCycleYears = 400;

// a / b rounded towards minus infinity, for b > 0.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - (a % b < 0 ? 1 : 0);
}

// Days from 1970-01-01 of a proleptic Gregorian date; a day past the month's end counts on.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, std::int64_t day) {
  const std::int64_t cycles = FloorDiv(year - 1970, kCycleYears);
  const std::chrono::year inCycle{static_cast<int>(year - cycles * kCycleYears)};
  const std::chrono::sys_days first = inCycle / std::chrono::month{month} / 1;
  return first.time_since_epoch().count() + (day - 1) + cycles * kCycleDays;
}

// Day 0 of the day-count date, 30 December 1899, counted from 1970-01-01.
constexpr std::int64_t kEpochOffset =
    std::chrono::sys_days{std::chrono::year{1899} / std::chrono::December / 30}
        .time_since_epoch()
        .count();

// The day-count date of day `days` at a time of day. Not inlined, so that every way to a date
// does the same arithmetic and gives the same bits.
[[gnu::noinline]] double DateFromDays(std::int64_t days, int hour, int minute, double second) {
  const double dayFraction = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  // Before day 0 the fraction still counts forwards within the day, as the date type does.
  return days >= 0 ? static_cast<double>(days) + dayFraction
                   : static_cast<double>(days) - dayFraction;
}

}  // namespace

double NowDate() {
  if (FixedNow()) return *FixedNow();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return DateFromPosixTime(ns / 1000000000, ns % 1000000000);
}

void SetNowDateForTests(std::optional<double> date) { FixedNow() = date; }

double MonotonicSeconds() {
  if (MonotonicOverride()) return MonotonicOverride()();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

double MonotonicSecondsCoarse() {
  if (MonotonicOverride()) return MonotonicOverride()();
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return MonotonicSeconds();
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::int64_t MachineNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void SetMonotonicClockForTests(std::function<double()> clock) {
  MonotonicOverride() = std::move(clock);
}

double DateFromPosixTime(std::int64_t seconds, std::int64_t nanoseconds) {
  if (!IsDateSeconds(seconds) || nanoseconds <= -1000000000 || nanoseconds >= 1000000000) return 0;
  if (nanoseconds < 0) {
    seconds -= 1;
    nanoseconds += 1000000000;
  }
  std::tm local{};
  const auto t = static_cast<std::time_t>(seconds);
  if (localtime_r(&t, &local) == nullptr) return 0;
  return DateFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec + static_cast<double>(nanoseconds) / 1e9);
}

CivilDate CivilFromUnixDay(std::int64_t day) {
  const std::int64_t cycles = FloorDiv(day, kCycleDays);
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{day - cycles * kCycleDays}}};
  return {.year = static_cast<int>(date.year()) + cycles * kCycleYears,
          .month = static_cast<int>(static_cast<unsigned>(date.month())),
          .day = static_cast<int>(static_cast<unsigned>(date.day()))};
}

double DateFromCivil(int year, int month, int day, int hour, int minute, double second) {
  return DateFromDays(DaysFromCivil(year, static_cast<unsigned>(month), day) - kEpochOffset, hour,
                      minute, second);
}

double DateFromUnixDay(std::int64_t day, int hour, int minute, double second) {
  return DateFromDays(day - kEpochOffset, hour, minute, second);
}

std::string FormatDateTime(double date) {
  std::string text;
  AppendDateTime(text, date);
  return text;
}

void AppendDateTime(std::string& out, double date) {
  if (date == 0) {
    out += '-';
    return;
  }
  const double whole = std::trunc(date);
  const double fraction = std::fabs(date - whole);
  // A whole second may come out a hair below itself, by up to the date's own precision (a
  // microsecond now, tens of microseconds in the year 9999): allow for that before rounding down.
  const double magnitude = std::fabs(date);
  const double slack =
      std::max(1e-6, 2 * 86400.0 * (std::nextafter(magnitude, HUGE_VAL) - magnitude));
  auto secs = static_cast<std::int64_t>(std::floor(fraction * 86400.0 + slack));
  if (secs >= 86400) secs = 86399;
  const CivilDate civil = CivilFromUnixDay(static_cast<std::int64_t>(whole) + kEpochOffset);
  const std::int64_t y = civil.year;
  // Written by hand: the report prints two dates per folder, and a formatted print is slow.
  if (y < 0 || y > 9999) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02lld:%02lld:%02lld",
                  static_cast<long long>(y), civil.month, civil.day,
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
    out += buf;
    return;
  }
  char text[] = "0000-00-00 00:00:00";
  const auto put = [&text](std::size_t at, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) {
      text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    }
  };
  put(0, y, 4);
  put(5, civil.month, 2);
  put(8, civil.day, 2);
  put(11, secs / 3600, 2);
  put(14, secs / 60 % 60, 2);
  put(17, secs % 60, 2);
  out.append(text, sizeof text - 1);
}

}  // namespace bramblet
