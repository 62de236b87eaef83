// SPDX-License-Identifier: MIT
#include "platform/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace bramblet {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads "[-]digits[.digits]" (already stripped of blanks and '+') as the nearest double.
// std::from_chars works in the C locale whatever the process's locale is. A magnitude beyond
// the double range becomes infinity, one below it zero.
double DigitsToDouble(const std::string& digits) {
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                         std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    bool large = false;
    for (char c : digits) {
      if (c == '.') break;
      if (c >= '1' && c <= '9') large = true;
    }
    value = large ? std::numeric_limits<double>::infinity() : 0.0;
    if (digits.front() == '-') value = -value;
  }
  return value;
}

}  // namespace

double LeadingNumber(std::string_view text) {
  std::string digits;
  std::size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  };
  skipBlanks();
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    if (text[pos] == '-') digits += '-';
    ++pos;
  }
  bool anyDigit = false;
  bool seenPoint = false;
  while (true) {
    skipBlanks();
    if (pos >= text.size()) break;
    const char c = text[pos];
    if (IsDigit(c)) {
      digits += c;
      anyDigit = true;
    } else if (c == '.' && !seenPoint) {
      digits += c;
      seenPoint = true;
    } else {
      break;
    }
    ++pos;
  }
  if (!anyDigit) return 0.0;
  if (digits.front() == '.' || (digits.front() == '-' && digits.size() > 1 && digits[1] == '.')) {
    digits.insert(digits.front() == '-' ? 1 : 0, "0");
  }
  // "-0" is plain zero: a number the text begins with has no signed zero.
  return DigitsToDouble(digits) + 0.0;
}

std::optional<double> ParseDecimal(std::string_view text) {
  const std::optional<double> value = ParseDecimalUnbounded(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<double> ParseDecimalUnbounded(std::string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  text = text.substr(first, last - first);
  std::string digits = "0";  // a leading zero makes ".5" readable by from_chars
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    if (text[pos] == '-') digits = "-0";
    ++pos;
  }
  bool anyDigit = false;
  bool seenPoint = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (IsDigit(c)) {
      anyDigit = true;
    } else if (c == '.' && !seenPoint) {
      seenPoint = true;
    } else {
      return std::nullopt;
    }
    digits += c;
  }
  if (!anyDigit) return std::nullopt;
  return DigitsToDouble(digits);
}

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  const double down = std::floor(value);
  const double diff = value - down;  // exact: both lie within one binade step of each other
  if (diff < 0.5) return down;
  if (diff > 0.5) return down + 1.0;
  return std::fmod(down, 2.0) == 0.0 ? down : down + 1.0;
}

std::string WholeText(std::int64_t value) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

std::string SingleText(float value) {
  // Fixed notation, never an exponent: the readers accept plain decimals only. 1e38 needs 39
  // digits and the smallest subnormal about 50 decimals, so 96 characters suffice.
  char buf[96];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace bramblet
