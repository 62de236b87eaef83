// SPDX-License-Identifier: MIT
// A 24-bit RGB colour packed into a 32-bit integer as red + 256 x green + 65536 x blue.
#pragma once

#include <cstdint>

namespace bramblet {

using PackedColour = std::int32_t;

[[nodiscard]] constexpr PackedColour PackRgb(int red, int green, int blue) {
  return red + 256 * green + 65536 * blue;
}
[[nodiscard]] constexpr int RedOf(PackedColour c) { return c & 0xFF; }
[[nodiscard]] constexpr int GreenOf(PackedColour c) { return (c >> 8) & 0xFF; }
[[nodiscard]] constexpr int BlueOf(PackedColour c) { return (c >> 16) & 0xFF; }

inline constexpr PackedColour kWhite = PackRgb(255, 255, 255);
inline constexpr PackedColour kBlack = PackRgb(0, 0, 0);

}  // namespace bramblet
