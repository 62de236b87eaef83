// SPDX-License-Identifier: MIT
#include "platform/LocalDates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Clock.h"
#include "support/TimeZone.h"

namespace bramblet {
namespace {

using TimeZone = test::ScopedTimeZone;

// Times around the changes of offset of the zones below, and spread over two centuries.
std::vector<std::int64_t> Times() {
  std::vector<std::int64_t> times;
  // Every quarter of an hour through 2026 and the first days of 2027, odd seconds included.
  const std::int64_t start = 1767225600;  // 2026-01-01 00:00:00 UTC
  for (std::int64_t t = start; t < start + 380 * 86400; t += 900) times.push_back(t + (t % 7));
  // Before 1970, far ahead, and the last second of some days.
  for (std::int64_t t = -2208988800; t < 4102444800; t += 86400 * 97 + 3599) times.push_back(t);
  for (std::int64_t day = -30000; day < 60000; day += 1234) times.push_back(day * 86400 + 86399);
  return times;
}

// Local dates of many times, bit for bit as DateFromPosixTime gives them, in zones whose
// offset changes by an hour, by half an hour, twice in one day (so that the offsets at the
// day's start and end agree while its middle differs), and in UTC.
TEST(LocalDates, SameBitsAsTheClockInEveryZone) {
  const char* zones[] = {
      "UTC0",
      "CET-1CEST,M3.5.0,M10.5.0/3",
      "EST5EDT,M3.2.0,M11.1.0",
      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
      "AAA0BBB,J100/1,J100/23",  // summer time for 22 hours of one day
  };
  const std::vector<std::int64_t> times = Times();
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    const TimeZone scoped(zone);
    LocalDates dates;
    for (const std::uint32_t nanoseconds : {0u, 999999999u}) {
      for (const std::int64_t t : times) {
        ASSERT_EQ(dates.Convert(t, nanoseconds), DateFromPosixTime(t, nanoseconds))
            << t << " " << nanoseconds;
      }
    }
  }
}

// A zone changed between two uses is never answered from what was looked up before, once the
// table forgot it; the process's shared table is one.
TEST(LocalDates, ForgetLooksUpAnotherZoneAgain) {
  const TimeZone scoped("UTC0");
  LocalDates& dates = LocalDates::Shared();
  EXPECT_EQ(&dates, &LocalDates::Shared());
  dates.Forget();
  const std::int64_t noon = 1782907200;  // 2026-07-01 12:00:00 UTC
  EXPECT_EQ(FormatDateTime(dates.Convert(noon)), "2026-07-01 12:00:00");
  scoped.Set("CET-1CEST,M3.5.0,M10.5.0/3");
  dates.Forget();
  EXPECT_EQ(FormatDateTime(dates.Convert(noon)), "2026-07-01 14:00:00");
  EXPECT_EQ(dates.Convert(noon), DateFromPosixTime(noon));
}

}  // namespace
}  // namespace bramblet
