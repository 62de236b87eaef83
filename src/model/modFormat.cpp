// SPDX-License-Identifier: MIT
#include "model/modFormat.h"

#include <charconv>
#include <cmath>

#include "platform/Locale.h"

namespace bramblet {
namespace {

// The digits of a whole, non-negative double, exactly (a size far beyond 922 TB gives a value
// beyond the 64-bit range even in gigabytes).
std::string WholeDigits(long double whole) {
  char buf[64];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, static_cast<double>(whole), std::chars_format::fixed, 0);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// `value` with `decimals` decimals, halves rounded away from zero. Library formatting rounds
// the binary value to even, and ties are common here (640 bytes is exactly 0.625K), so the
// value is scaled and rounded by hand. The scaled product is exact in long double: a double's
// 53 bits times 100 need at most 60 of its 64.
std::string FixedText(double value, int decimals) {
  const long double scale = decimals == 2 ? 100.0L : decimals == 1 ? 10.0L : 1.0L;
  const long double scaled = std::round(static_cast<long double>(value) * scale);
  std::string digits = WholeDigits(scaled);
  if (decimals == 0) return digits;
  if (digits.size() <= static_cast<std::size_t>(decimals)) {
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  }
  digits.insert(digits.size() - static_cast<std::size_t>(decimals), DecimalSeparator());
  return digits;
}

}  // namespace

std::string FormatSize(Currency size) {
  if (size <= Currency::FromWhole(512)) return size.ToText();
  const double bytes = size.ToDouble();
  double value = 0;
  const char* suffix = nullptr;
  if (size > Currency::FromWhole(536870912)) {
    value = bytes / 1024 / 1024 / 1024;
    suffix = "G";
  } else if (size > Currency::FromWhole(524288)) {
    value = bytes / 1024 / 1024;
    suffix = "M";
  } else {
    value = bytes / 1024;
    suffix = "K";
  }
  // The number of decimals follows the unrounded value: 99.9004K prints as 100K.
  const int decimals = value > 99.9 ? 0 : value > 9.99 ? 1 : 2;
  return FixedText(value, decimals) + suffix;
}

}  // namespace bramblet
