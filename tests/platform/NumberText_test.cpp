// SPDX-License-Identifier: MIT
#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace bramblet {
namespace {

// Checks the conversions between numbers and text through tables of inputs and exact results, with
// no tolerance. The two readers get similar texts but differ in strictness: LeadingNumber takes
// the number a text starts with and falls back to 0, while ParseDecimal answers nullopt unless the
// whole text is one plain decimal. The writers are checked at the limits of their types, and
// single-precision texts are also read back.
TEST(NumberText, LeadingNumber) {
  const std::pair<std::string, double> cases[] = {
      {"2 weeks", 2},
      {" 1 5", 15},
      {"- 3", -3},
      {"\t+\t4 2", 42},
      {"++++", 0},
      {"", 0},
      {"   ", 0},
      {"weeks 2", 0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"7.", 7},
      {"1 . 5", 1.5},
      {"1.2.3", 1.2},
      {"--3", 0},
      {"+-3", 0},
      {"3-4", 3},
      {"1e5", 1},
      {"0x1F", 0},
      {"&H10", 0},
      {"1,5", 1},
      {"365\n", 365},
      {"\n365", 0},
      {".", 0},
      {"-", 0},
      {"00030", 30},
      {"0.1", 0.1},
      {"1" + std::string(400, '0'), std::numeric_limits<double>::infinity()},
      {"-1" + std::string(400, '0'), -std::numeric_limits<double>::infinity()},
      {"0." + std::string(400, '0') + "1", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(LeadingNumber(text), expected) << '"' << text << '"';
  }
  // EXPECT_EQ holds 0.0 and -0.0 to be equal, so the sign bit is asked for separately: "-0" has to
  // give a positive zero.
  EXPECT_FALSE(std::signbit(LeadingNumber("-0")));
}

TEST(NumberText, ParseDecimalTakesTheWholeTextOnly) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"12", 12},
      {"  -12.25 ", -12.25},
      {"+3", 3},
      {".5", 0.5},
      {"5.", 5},
      {"-.5", -0.5},
      {"", std::nullopt},
      {" ", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1 2", std::nullopt},
      {"- 1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"2 weeks", std::nullopt},
      {"\t1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParseDecimal(text), expected) << '"' << text << '"';
  }
  // A 1 followed by 400 zeros is beyond the range of a double. LeadingNumber answers infinity for
  // it, ParseDecimal no number.
  EXPECT_EQ(ParseDecimal("1" + std::string(400, '0')), std::nullopt);
}

// A tie goes to the even neighbour: 1.5 and 2.5 both give 2, while 2.5001 is no tie and gives 3.
TEST(NumberText, RoundHalfEven) {
  const std::pair<double, double> cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {2.4999, 2},
      {2.5001, 3},
      {-2.5001, -3},
      {7, 7},
      {4503599627370497.0, 4503599627370497.0},  // 2^52 + 1: already whole
      {4503599627370495.5, 4503599627370496.0},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(RoundHalfEven(value), expected) << value;
  }
}

TEST(NumberText, WholeText) {
  EXPECT_EQ(WholeText(0), "0");
  EXPECT_EQ(WholeText(999), "999");
  EXPECT_EQ(WholeText(-32768), "-32768");
  // The lowest 64-bit value has no positive counterpart, so its digits cannot be had by negating
  // it first.
  EXPECT_EQ(WholeText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// Single-precision texts are plain decimals (the readers accept no exponent) and read back as
// the same float.
TEST(NumberText, SingleTextIsShortestPlainDecimal) {
  const std::pair<float, const char*> exact[] = {
      {0.0f, "0"},   {1440.0f, "1440"},     {-3.25f, "-3.25"},
      {0.1f, "0.1"}, {14400.5f, "14400.5"}, {1e10f, "10000000000"},
  };
  for (const auto& [value, text] : exact) EXPECT_EQ(SingleText(value), text);

  // Includes the largest float and the smallest one above zero (1.4e-45f), whose plain decimals
  // need many zeros.
  const float roundTrips[] = {1e-10f, 3.4028235e38f, -1.17549435e-38f, 1.4e-45f, 123456.789f, 0.3f};
  for (float value : roundTrips) {
    const std::string text = SingleText(value);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    float back = 0;
    // from_chars reads a point as the separator whatever the locale, so the check does not depend
    // on the environment.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(ec, std::errc()) << text;
    EXPECT_EQ(back, value) << text;
  }
}

}  // namespace
}  // namespace bramblet
