// SPDX-License-Identifier: MIT
// Numbers in text, independent of the user's locale (Qt switches the C library to it, so
// strtod and printf are not used for stored values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bramblet {

// "The number that the text begins with": blanks (spaces and tabs) are skipped wherever they
// stand until the number ends, then an optional sign, digits, and an optional point with
// digits; anything else ends the number. No exponent, no hex. 0 when the text does not begin
// with a number ("++++", the empty text).
[[nodiscard]] double LeadingNumber(std::string_view text);

// The whole text as a decimal number (optional sign, digits, optional point and digits; spaces
// around it allowed), or nothing.
[[nodiscard]] std::optional<double> ParseDecimal(std::string_view text);
// The same form, where a magnitude beyond the double range gives an infinity of its sign.
[[nodiscard]] std::optional<double> ParseDecimalUnbounded(std::string_view text);

// Nearest whole number, halves to even.
[[nodiscard]] double RoundHalfEven(double value);

// Plain decimal text of whole and single-precision numbers, with a point as separator.
[[nodiscard]] std::string WholeText(std::int64_t value);
[[nodiscard]] std::string SingleText(float value);

}  // namespace bramblet
