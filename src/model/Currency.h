// SPDX-License-Identifier: MIT
// Currency: an exact fixed-point number with four decimal places, the value times 10000 held as
// an integer. Byte counts (own, content and total sizes, free space, capacity) and the layout's
// pixel coordinates are held in it.
//
// The raw value is a 128-bit integer rather than 64 bits, so that totals far beyond 922 TB are
// still summed exactly (a 64-bit raw value overflows at about 9.2e14 whole units). It is kept as
// two 64-bit halves, so that a Currency needs only 8-byte alignment: every folder node holds two,
// and a 16-byte alignment would round each node up by another 16 bytes.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace bramblet {

__extension__ typedef __int128 CurrencyRaw;
__extension__ typedef unsigned __int128 CurrencyURaw;

class Currency {
 public:
  static constexpr CurrencyRaw kScale = 10000;

  constexpr Currency() = default;

  [[nodiscard]] static constexpr Currency FromRaw(CurrencyRaw raw) {
    Currency c;
    c.Set(raw);
    return c;
  }
  [[nodiscard]] static constexpr Currency FromWhole(std::int64_t value) {
    return FromRaw(static_cast<CurrencyRaw>(value) * kScale);
  }
  [[nodiscard]] static constexpr Currency FromBytes(std::uint64_t bytes) {
    return FromRaw(static_cast<CurrencyRaw>(bytes) * kScale);
  }
  // A double becomes a Currency by rounding to four decimals, halves to even.
  [[nodiscard]] static Currency FromDouble(double value);

  [[nodiscard]] constexpr CurrencyRaw Raw() const {
    return static_cast<CurrencyRaw>((static_cast<CurrencyURaw>(high_) << 64) | low_);
  }
  [[nodiscard]] double ToDouble() const;
  // A coordinate to a whole pixel: nearest integer, halves to even (saturating at the 32-bit
  // range).
  [[nodiscard]] std::int32_t ToPixel() const;
  // Decimal text: the whole part, then a point and the significant decimals if any ("17",
  // "-3", "2.5").
  [[nodiscard]] std::string ToText() const;

  constexpr Currency& operator+=(Currency other) {
    Set(Raw() + other.Raw());
    return *this;
  }
  constexpr Currency& operator-=(Currency other) {
    Set(Raw() - other.Raw());
    return *this;
  }
  friend constexpr Currency operator+(Currency a, Currency b) { return a += b; }
  friend constexpr Currency operator-(Currency a, Currency b) { return a -= b; }
  friend constexpr Currency operator-(Currency a) { return FromRaw(-a.Raw()); }
  friend constexpr bool operator==(Currency a, Currency b) = default;
  friend constexpr std::strong_ordering operator<=>(Currency a, Currency b) {
    return a.Raw() <=> b.Raw();
  }

 private:
  constexpr void Set(CurrencyRaw raw) {
    const auto bits = static_cast<CurrencyURaw>(raw);
    low_ = static_cast<std::uint64_t>(bits);
    high_ = static_cast<std::uint64_t>(bits >> 64);
  }

  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
};

}  // namespace bramblet
