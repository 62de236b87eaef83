// SPDX-License-Identifier: MIT
#include "model/Currency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bramblet {
namespace {

// The shift is done on the unsigned type, so a zero enters at the top and every bit but the sign
// bit stays set: 2^127 - 1.
constexpr CurrencyRaw kMaxRaw = static_cast<CurrencyRaw>(~CurrencyURaw{0} >> 1);
// Negating the maximum and then subtracting one reaches the minimum without a step that overflows.
constexpr CurrencyRaw kMinRaw = -kMaxRaw - 1;

// Ties below the fourth decimal are exact binary fractions (1/32 = 0.03125); they go to even.
TEST(Currency, FromDoubleRoundsToFourDecimalsHalvesToEven) {
  // 0.03125 scales to 312.5 and goes to 312, 0.09375 to 937.5 and goes to 938. Near 1e16
  // neighbouring doubles are 2 apart, so a product held in a double would lose the half. NaN and
  // infinity give 0.
  const std::pair<double, CurrencyRaw> cases[] = {
      {0.03125, 312},
      {0.09375, 938},
      {-0.03125, -312},
      {-0.09375, -938},
      {1e12 + 0.03125, 10000000000000312},  // needs the exact wide product
      {1e12 + 0.09375, 10000000000000938},
      {0.1, 1000},
      {123.45678, 1234568},
      {-2.00004, -20000},
      {0.0, 0},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& [value, raw] : cases) {
    EXPECT_EQ(static_cast<long long>(Currency::FromDouble(value).Raw()),
              static_cast<long long>(raw))
        << value;
  }
  // Scaled by 10000, 1e40 exceeds the raw range, so only its sign and a bound on its size are
  // checked.
  EXPECT_GT(Currency::FromDouble(1e40), Currency::FromBytes(~std::uint64_t{0}));
  EXPECT_LT(Currency::FromDouble(-1e40), -Currency::FromBytes(~std::uint64_t{0}));
}

TEST(Currency, ToPixelRoundsHalvesToEven) {
  // Raw values count ten-thousandths: 15000 is 1.5 and 25000 is 2.5, both ties that give 2, while
  // 25001 is past the tie and gives 3. Values outside 32 bits stop at the nearest limit.
  const std::pair<CurrencyRaw, std::int32_t> cases[] = {
      {5000, 0},
      {15000, 2},
      {25000, 2},
      {35000, 4},
      {24999, 2},
      {25001, 3},
      {-5000, 0},
      {-15000, -2},
      {-25000, -2},
      {-25001, -3},
      {-24999, -2},
      {-1, 0},
      {9999, 1},
      {-9999, -1},
      {0, 0},
      {CurrencyRaw{3000000000} * 10000, std::numeric_limits<std::int32_t>::max()},
      {CurrencyRaw{-3000000000} * 10000, std::numeric_limits<std::int32_t>::min()},
      {kMaxRaw, std::numeric_limits<std::int32_t>::max()},
      {kMinRaw, std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& [raw, pixel] : cases) {
    // The cast only serves the failure message, where the two extremes appear as their low 64
    // bits.
    EXPECT_EQ(Currency::FromRaw(raw).ToPixel(), pixel) << static_cast<long long>(raw);
  }
}

TEST(Currency, TextShowsSignificantDecimalsOnly) {
  const std::pair<CurrencyRaw, const char*> cases[] = {
      {0, "0"},
      {170000, "17"},
      {-30000, "-3"},
      {25000, "2.5"},
      {-25000, "-2.5"},
      {-1, "-0.0001"},
      {10001, "1.0001"},
      {12300, "1.23"},
      {kMaxRaw, "17014118346046923173168730371588410.5727"},
      {kMinRaw, "-17014118346046923173168730371588410.5728"},
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(Currency::FromRaw(raw).ToText(), text);
}

// Totals past 922 TB, where a 64-bit raw value would overflow, stay exact.
TEST(Currency, SumsBeyond922TerabytesAreExact) {
  Currency total;
  const Currency big = Currency::FromBytes(~std::uint64_t{0});  // 16 EiB less one byte
  for (int i = 0; i < 4; ++i) total += big;
  // 4 * (2^64 - 1) = 2^66 - 4.
  EXPECT_EQ(total.ToText(), "73786976294838206460");
  total -= big;
  EXPECT_EQ(total, big + big + big);
  // The raw sum is 10^19 + 10000, already above 2^63 - 1.
  EXPECT_EQ((Currency::FromWhole(1000000000000000) + Currency::FromBytes(1)).ToText(),
            "1000000000000001");
  EXPECT_DOUBLE_EQ(Currency::FromWhole(1000000000000000).ToDouble(), 1e15);
  EXPECT_DOUBLE_EQ(Currency::FromRaw(-15000).ToDouble(), -1.5);
}

}  // namespace
}  // namespace bramblet
