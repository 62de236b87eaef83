// SPDX-License-Identifier: MIT
#include "model/clsChkDate.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {

// Two of these sit in every folder node.
static_assert(sizeof(clsChkDate) <= 16);

constexpr PackedColour kYellow = 65535, kGreen = 65280, kCyan = 16776960, kBlue = 16711680,
                       kMagenta = 16711935, kRed = 255;

// A store with the first-run bands, and a fixed "now"; both are undone afterwards.
class ChkDateTest : public testing::Test {
 protected:
  ChkDateTest() { SetNowDateForTests(DateFromCivil(2024, 6, 15, 14, 0)); }
  ~ChkDateTest() override { SetNowDateForTests(std::nullopt); }

  static PackedColour ColourOf(double dDate) {
    clsChkDate tracker;
    tracker.AddDate(dDate);
    return tracker.Colour();
  }

  test::TempSettings store_;
};

TEST_F(ChkDateTest, AgeBandsWithTheFirstRunValues) {
  ASSERT_TRUE(SeedFirstRun());
  const double now = NowDate();
  struct Case {
    const char* what;
    double date;
    PackedColour colour;
  };
  const Case cases[] = {
      {"earlier today", DateFromCivil(2024, 6, 15, 9, 0), kYellow},
      {"6 days ago", now - 6, kGreen},
      {"6 days ago, late in the day", DateFromCivil(2024, 6, 9, 23, 59), kGreen},
      {"7 days ago", now - 7, kCyan},
      {"7 days ago, early in the day", DateFromCivil(2024, 6, 8, 0, 1), kCyan},
      {"29 days ago", now - 29, kCyan},
      {"30 days ago", now - 30, kBlue},
      {"91 days ago", now - 91, kBlue},
      {"92 days ago", now - 92, kMagenta},
      {"364 days ago", now - 364, kMagenta},
      {"365 days ago", now - 365, kRed},
      {"ten years ago", now - 3650, kRed},
      {"day 0", 0, kRed},
      {"tomorrow", now + 1, kYellow},
      {"next year", now + 365, kYellow},
  };
  for (const auto& c : cases) EXPECT_EQ(ColourOf(c.date), c.colour) << c.what;
}

// The time of day does not count: only the calendar days between the two dates.
TEST_F(ChkDateTest, AgeCountsCalendarDays) {
  ASSERT_TRUE(SeedFirstRun());
  SetNowDateForTests(DateFromCivil(2024, 6, 15, 0, 1));
  EXPECT_EQ(ColourOf(DateFromCivil(2024, 6, 14, 23, 59)), kGreen);  // 1 day old
  SetNowDateForTests(DateFromCivil(2024, 6, 15, 23, 59));
  EXPECT_EQ(ColourOf(DateFromCivil(2024, 6, 15, 0, 1)), kYellow);  // 0 days old
  // Before day 0 a day's fraction counts forwards: 29 December 1899 06:00 is day -1, so on
  // 31 December 1899 it is 2 days old.
  WriteSetting(keys::Days(1), "3");
  SetNowDateForTests(DateFromCivil(1899, 12, 31, 12, 0));
  EXPECT_EQ(ColourOf(DateFromCivil(1899, 12, 29, 6, 0)), kYellow);
}

TEST_F(ChkDateTest, NoBandLimitsStored) {
  for (int band = 1; band <= 6; ++band) WriteSetting(keys::Colour(band), std::to_string(band));
  const double now = NowDate();
  EXPECT_EQ(ColourOf(now), 6);
  EXPECT_EQ(ColourOf(now - 1000), 6);
  EXPECT_EQ(ColourOf(now + 1), 1);
}

TEST_F(ChkDateTest, NoColoursStoredGiveWhite) {
  WriteSetting(keys::Days(1), "10");
  EXPECT_EQ(ColourOf(NowDate()), kWhite);
  EXPECT_EQ(ColourOf(NowDate() - 100), kWhite);
}

// A limit is the number its text begins with; the first band whose limit the age is under wins,
// whatever the order of the limits.
TEST_F(ChkDateTest, LimitTexts) {
  ASSERT_TRUE(SeedFirstRun());
  const double now = NowDate();
  struct Case {
    const char* days1;
    const char* days2;
    double age;
    PackedColour colour;
  };
  const Case cases[] = {
      {"2 weeks", "7", 1, kYellow}, {"2 weeks", "7", 2, kGreen},
      {"weeks", "7", 0, kGreen},  // letters only: 0
      {"", "7", 0, kGreen},         {"++++", "7", 0, kGreen},
      {" 1 5", "20", 14, kYellow},                             // blanks are skipped: 15
      {"1.5", "7", 1, kYellow},     {"30", "7", 20, kYellow},  // band 2 is never reached
      {"30", "7", 29, kYellow},     {"-1", "7", -1, kGreen},
      {"-1", "7", -2, kYellow},
  };
  for (const auto& c : cases) {
    WriteSetting(keys::Days(1), c.days1);
    WriteSetting(keys::Days(2), c.days2);
    EXPECT_EQ(ColourOf(now - c.age), c.colour)
        << '"' << c.days1 << "\" \"" << c.days2 << "\" age " << c.age;
  }
}

// Settings and the date are read at each call, so changes apply at once.
TEST_F(ChkDateTest, ReadsSettingsAndDateAtEveryCall) {
  ASSERT_TRUE(SeedFirstRun());
  clsChkDate tracker;
  tracker.AddDate(NowDate() - 3);
  EXPECT_EQ(tracker.Colour(), kGreen);
  WriteSetting(keys::Colour(2), "123");
  EXPECT_EQ(tracker.Colour(), 123);
  WriteSetting(keys::Days(1), "5");
  EXPECT_EQ(tracker.Colour(), kYellow);
  SetNowDateForTests(NowDate() + 40);
  EXPECT_EQ(tracker.Colour(), kBlue);
}

TEST_F(ChkDateTest, ColourThatIsNotANumberIsWhite) {
  ASSERT_TRUE(SeedFirstRun());
  WriteSetting(keys::Colour(1), "yellow");
  WriteSetting(keys::Colour(6), "");
  EXPECT_EQ(ColourOf(NowDate()), kWhite);
  EXPECT_EQ(ColourOf(NowDate() - 400), kWhite);
  WriteSetting(keys::Colour(6), " 255 ");
  EXPECT_EQ(ColourOf(NowDate() - 400), kRed);
}

TEST_F(ChkDateTest, MostRecentDateAndReset) {
  ASSERT_TRUE(SeedFirstRun());
  clsChkDate tracker;
  EXPECT_EQ(tracker.MostRecentDate(), 0);
  EXPECT_EQ(tracker.Colour(), kWhite);

  const double may1 = DateFromCivil(2024, 5, 1), may3 = DateFromCivil(2024, 5, 3),
               may5 = DateFromCivil(2024, 5, 5), may9 = DateFromCivil(2024, 5, 9);
  tracker.AddDate(may5);
  tracker.AddDate(may3);
  tracker.AddDate(may9);
  tracker.AddDate(may9);
  EXPECT_EQ(tracker.MostRecentDate(), may9);
  EXPECT_EQ(tracker.Colour(), kBlue);  // 37 days old

  tracker.ResetCount();
  EXPECT_EQ(tracker.MostRecentDate(), may9);  // kept until the next date
  EXPECT_EQ(tracker.Colour(), kWhite);
  tracker.AddDate(may1);
  EXPECT_EQ(tracker.MostRecentDate(), may1);

  // The first date after a reset is taken even when it is 0 or negative.
  tracker.ResetCount();
  tracker.AddDate(-5);
  EXPECT_EQ(tracker.MostRecentDate(), -5);
  tracker.AddDate(0);
  EXPECT_EQ(tracker.MostRecentDate(), 0);
}

}  // namespace
}  // namespace bramblet
