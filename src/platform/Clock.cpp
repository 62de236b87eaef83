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

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Day 0 of the day-count date, 30 December 1899, counted from 1970-01-01.
const std::int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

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
  CivilDate date;
  unsigned month = 1, dayOfMonth = 1;
  CivilFromDays(day, date.year, month, dayOfMonth);
  date.month = static_cast<int>(month);
  date.day = static_cast<int>(dayOfMonth);
  return date;
}

double DateFromCivil(int year, int month, int day, int hour, int minute, double second) {
  return DateFromDays(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochOffset,
      hour, minute, second);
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
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(static_cast<std::int64_t>(whole) + kEpochOffset, y, m, d);
  // Written by hand: the report prints two dates per folder, and a formatted print is slow.
  if (y < 0 || y > 9999) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld",
                  static_cast<long long>(y), m, d, static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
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
  put(5, m, 2);
  put(8, d, 2);
  put(11, secs / 3600, 2);
  put(14, secs / 60 % 60, 2);
  put(17, secs % 60, 2);
  out.append(text, sizeof text - 1);
}

}  // namespace bramblet
