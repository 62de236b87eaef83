// SPDX-License-Identifier: MIT
#include "model/Currency.h"

#include <cmath>
#include <limits>

namespace bramblet {

// Converts between real numbers, pixels, text and the raw count of ten-thousandths. Input that is
// not finite becomes zero, and large values are clamped before the cast, since converting an
// out-of-range floating value to an integer is undefined. The conversions out split Raw() by
// kScale into a whole part and a remainder, then treat each separately.
Currency Currency::FromDouble(double value) {
  if (!std::isfinite(value)) return {};
  // nearbyint rounds halves to even in the default rounding mode.
  const long double scaled = std::nearbyint(static_cast<long double>(value) * 10000.0L);
  constexpr long double kLimit = 1.0e36L;
  if (scaled >= kLimit) return FromRaw(static_cast<CurrencyRaw>(kLimit));
  if (scaled <= -kLimit) return FromRaw(-static_cast<CurrencyRaw>(kLimit));
  return FromRaw(static_cast<CurrencyRaw>(scaled));
}

double Currency::ToDouble() const {
  // Division truncates towards zero, so both parts carry the sign of Raw() and simply add up:
  // -25000 gives -2 and -0.5.
  const CurrencyRaw whole = Raw() / kScale;
  const CurrencyRaw frac = Raw() % kScale;
  return static_cast<double>(whole) + static_cast<double>(frac) / 10000.0;
}

std::int32_t Currency::ToPixel() const {
  CurrencyRaw whole = Raw() / kScale;
  CurrencyRaw rest = Raw() % kScale;  // same sign as Raw()
  // Turns truncation into flooring so one rounding test serves both signs: -2.5 becomes whole -3,
  // rest 5000, a tie on an odd whole, hence -2.
  if (rest < 0) {
    rest += kScale;
    whole -= 1;
  }
  // rest in [0, kScale): round half to even
  if (rest * 2 > kScale || (rest * 2 == kScale && (whole % 2 != 0))) whole += 1;
  constexpr CurrencyRaw kMax = std::numeric_limits<std::int32_t>::max();
  constexpr CurrencyRaw kMin = std::numeric_limits<std::int32_t>::min();
  // Compared at 128 bits, before narrowing could lose the high bits.
  if (whole > kMax) return std::numeric_limits<std::int32_t>::max();
  if (whole < kMin) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(whole);
}

std::string Currency::ToText() const {
  const bool negative = Raw() < 0;
  // Negated as unsigned: the most negative raw value has no positive counterpart.
  const auto magnitude = negative ? CurrencyURaw{0} - static_cast<CurrencyURaw>(Raw())
                                  : static_cast<CurrencyURaw>(Raw());
  auto whole = magnitude / static_cast<CurrencyURaw>(kScale);
  auto frac = static_cast<unsigned>(magnitude % static_cast<CurrencyURaw>(kScale));
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole != 0);
  if (negative) digits.insert(digits.begin(), '-');
  if (frac != 0) {
    // Adding 10000 keeps leading zeros: 500 gives "10500", then "0500", and trimmed "05".
    std::string decimals = std::to_string(frac + 10000).substr(1);
    while (decimals.back() == '0') decimals.pop_back();
    digits += "." + decimals;
  }
  return digits;
}

}  // namespace bramblet
