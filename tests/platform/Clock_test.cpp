// SPDX-License-Identifier: MIT
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "support/TimeZone.h"

namespace bramblet {
namespace {

using TimeZone = test::ScopedTimeZone;

std::int64_t Utc(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

// Central European time, as its rules have been since 1996.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Either side of both changes of 2024 (31 March and 27 October, at 01:00 UTC), the offset in
// force at that instant applies, including the hour that happens twice in October.
TEST(Clock, PosixTimeToLocalDateAcrossDaylightSaving) {
  const TimeZone zone(kBerlin);
  struct Case {
    std::int64_t utc;
    const char* local;
  };
  const Case cases[] = {
      {Utc(2024, 1, 15, 12, 0), "2024-01-15 13:00:00"},
      {Utc(2024, 3, 31, 0, 30), "2024-03-31 01:30:00"},
      {Utc(2024, 3, 31, 1, 30), "2024-03-31 03:30:00"},
      {Utc(2024, 7, 1, 22, 30), "2024-07-02 00:30:00"},
      {Utc(2024, 10, 27, 0, 30), "2024-10-27 02:30:00"},
      {Utc(2024, 10, 27, 1, 30), "2024-10-27 02:30:00"},
      {Utc(2024, 12, 31, 23, 0), "2025-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(DateFromPosixTime(c.utc)), c.local) << c.utc;
  }
  EXPECT_DOUBLE_EQ(DateFromPosixTime(Utc(2024, 3, 31, 1, 30)), DateFromCivil(2024, 3, 31, 3, 30));
  EXPECT_DOUBLE_EQ(DateFromPosixTime(Utc(2024, 10, 27, 1, 30)), DateFromCivil(2024, 10, 27, 2, 30));
}

TEST(Clock, NanosecondsAndSecondsRoundedDown) {
  const TimeZone zone("UTC0");
  const std::int64_t noon = Utc(2024, 2, 29, 12, 0);
  EXPECT_DOUBLE_EQ(DateFromPosixTime(noon, 500000000), DateFromCivil(2024, 2, 29, 12, 0, 0.5));
  EXPECT_EQ(FormatDateTime(DateFromPosixTime(noon, 999000000)), "2024-02-29 12:00:00");
  EXPECT_EQ(FormatDateTime(DateFromPosixTime(noon, -1000000)), "2024-02-29 11:59:59");
  EXPECT_EQ(FormatDateTime(DateFromPosixTime(0)), "1970-01-01 00:00:00");
  EXPECT_DOUBLE_EQ(DateFromPosixTime(0), 25569.0);
}

// The ends of the years a date holds convert; beyond them, however far, nothing is converted
// (no overflow in the calendar arithmetic) and the date is unknown (0). Before 1970 is a date.
TEST(Clock, PosixTimesBeyondTheYearsOfADateAreNoDate) {
  const TimeZone zone("UTC0");
  EXPECT_EQ(FormatDateTime(DateFromPosixTime(Utc(1969, 12, 31, 23, 59) + 59)),
            "1969-12-31 23:59:59");
  EXPECT_EQ(FormatDateTime(DateFromPosixTime(kEarliestDateSeconds)), "0001-01-01 00:00:00");
  EXPECT_EQ(FormatDateTime(DateFromPosixTime(kLatestDateSeconds)), "9999-12-31 23:59:59");
  for (const std::int64_t seconds :
       {kEarliestDateSeconds - 1, kLatestDateSeconds + 1, std::int64_t{67768036191676799},
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(DateFromPosixTime(seconds), 0.0);
    EXPECT_EQ(DateFromPosixTime(seconds, 999999999), 0.0);
  }
  EXPECT_EQ(DateFromPosixTime(0, 1000000000), 0.0);  // no such nanosecond count
}

TEST(Clock, DayCountsOfCalendarDates) {
  const std::pair<double, const char*> cases[] = {
      {DateFromCivil(1899, 12, 30, 12), "1899-12-30 12:00:00"},
      {DateFromCivil(1900, 1, 1), "1900-01-01 00:00:00"},
      {DateFromCivil(1899, 12, 29, 6), "1899-12-29 06:00:00"},
      {DateFromCivil(1800, 3, 1, 23, 59, 59.5), "1800-03-01 23:59:59"},
      {DateFromCivil(2024, 12, 31, 13, 0, 1), "2024-12-31 13:00:01"},
      {DateFromCivil(9999, 12, 31, 23, 59, 59), "9999-12-31 23:59:59"},
      // Far from day 0 a whole second is held less precisely and must not lose a second.
      {DateFromCivil(3544, 1, 27, 20, 29, 34), "3544-01-27 20:29:34"},
      {DateFromCivil(4973, 12, 5, 8, 43, 13), "4973-12-05 08:43:13"},
      {DateFromCivil(9165, 5, 9, 9, 28, 0), "9165-05-09 09:28:00"},
      {DateFromCivil(1, 1, 1, 0, 0, 1), "0001-01-01 00:00:01"},
  };
  for (const auto& [date, text] : cases) EXPECT_EQ(FormatDateTime(date), text) << date;
  EXPECT_EQ(DateFromCivil(1900, 1, 1), 2.0);
  // Before day 0 the whole part counts back and the fraction still counts forwards.
  EXPECT_EQ(DateFromCivil(1899, 12, 29, 6), -1.25);
  EXPECT_EQ(FormatDateTime(0), "-");
}

TEST(Clock, CalendarDatesOfDayCounts) {
  struct Case {
    std::int64_t day;  // from 1970-01-01
    std::int64_t year;
    int month;
    int day_of_month;
  };
  const Case cases[] = {
      {0, 1970, 1, 1},     {-1, 1969, 12, 31},   {59, 1970, 3, 1},      {11016, 2000, 2, 29},
      {11017, 2000, 3, 1}, {-25508, 1900, 3, 1}, {-25509, 1900, 2, 28}, {2932896, 9999, 12, 31},
      {-719162, 1, 1, 1},  {-719163, 0, 12, 31},
  };
  for (const Case& c : cases) {
    const CivilDate date = CivilFromUnixDay(c.day);
    EXPECT_EQ(date.year, c.year) << c.day;
    EXPECT_EQ(date.month, c.month) << c.day;
    EXPECT_EQ(date.day, c.day_of_month) << c.day;
  }
}

TEST(Clock, TestsFixTheCurrentDate) {
  SetNowDateForTests(45000.75);
  EXPECT_EQ(NowDate(), 45000.75);
  SetNowDateForTests(std::nullopt);
  const double now = NowDate();
  EXPECT_GT(now, DateFromCivil(2020, 1, 1));
  EXPECT_LT(now, DateFromCivil(2200, 1, 1));
}

}  // namespace
}  // namespace bramblet
