// SPDX-License-Identifier: MIT
#include "model/modFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bramblet {
namespace {

Currency Bytes(std::int64_t bytes) { return Currency::FromWhole(bytes); }

TEST(modFormat, SizeTexts) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},
      {17, "17"},
      {512, "512"},
      {513, "0.50K"},
      {1000, "0.98K"},
      {10229, "9.99K"},
      {10230, "10.0K"},  // 9.9902K: one decimal, chosen before rounding
      {102297, "99.9K"},
      {102298, "100K"},  // 99.9004K: no decimals
      {102912, "101K"},  // 100.5K, away from zero
      {524288, "512K"},
      {524289, "0.50M"},
      {1572864, "1.50M"},
      {536870912, "512M"},
      {536870913, "0.50G"},
      {1099511627776, "1024G"},
      {1000000000000000, "931323G"},  // about the old 922 TB limit of the size type
      // Exact ties of binary fractions, rounded away from zero (library formatting gives even).
      {640, "0.63K"},          // 0.625K
      {10496, "10.3K"},        // 10.25K
      {1179648, "1.13M"},      // 1.125M
      {107911053312, "101G"},  // 100.5G
      {2684354560, "2.50G"},
      // Negative sizes are plain numbers.
      {-1, "-1"},
      {-513, "-513"},
      {-1099511627776, "-1099511627776"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatSize(Bytes(bytes)), text) << bytes;
}

TEST(modFormat, FractionsAndHugeSizes) {
  EXPECT_EQ(FormatSize(Currency::FromRaw(25000)), "2.5");
  EXPECT_EQ(FormatSize(Currency::FromRaw(5120001)), "0.50K");
  // 2^70 bytes is 2^40 G, beyond every 64-bit integer once scaled.
  EXPECT_EQ(FormatSize(Currency::FromRaw((CurrencyRaw{1} << 70) * 10000)), "1099511627776G");
  const CurrencyRaw maxRaw = static_cast<CurrencyRaw>(~CurrencyURaw{0} >> 1);
  const std::string largest = FormatSize(Currency::FromRaw(maxRaw));
  EXPECT_EQ(largest.size(), 27u) << largest;  // 1.58e25 G, written out in full
  EXPECT_EQ(largest.find_first_not_of("0123456789"), largest.size() - 1) << largest;
  EXPECT_EQ(FormatSize(Currency::FromRaw(-maxRaw - 1)),
            "-17014118346046923173168730371588410.5728");
}

// The separator comes from the user's locale, fixed at its first use, so a fresh copy of the
// test program is started with a German locale.
TEST(modFormat, DecimalSeparatorOfTheLocale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    unsetenv("LC_NUMERIC");
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    std::fprintf(stderr, "[%s|%s|%s|%s]", FormatSize(Bytes(1572864)).c_str(),
                 FormatSize(Bytes(10496)).c_str(), FormatSize(Bytes(102912)).c_str(),
                 FormatSize(Bytes(512)).c_str());
    std::fflush(stderr);
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "\\[1,50M\\|10,3K\\|101K\\|512\\]");
}

}  // namespace
}  // namespace bramblet
