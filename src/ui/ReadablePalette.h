// SPDX-License-Identifier: MIT
// Disabled text that can still be read. Desktop themes dim disabled text to about 2:1 against
// its background, yet the panel shows the path of the shown root in a disabled box: the panel's
// disabled text is darkened (or lightened) just enough to reach the 4.5:1 contrast that WCAG asks
// of body text, keeping the theme's hue.
#pragma once

#include <QColor>
#include <QPalette>

namespace bramblet {

// The contrast ratio of WCAG 2 between two colours, 1 to 21.
[[nodiscard]] double ContrastRatio(const QColor& a, const QColor& b);

// The least contrast disabled text is given.
constexpr double kReadableContrast = 4.5;

// `palette` with its disabled Text, WindowText and ButtonText moved towards the active colours
// of the same roles until they stand at least kReadableContrast from every disabled background
// (Base, Window, Button); black or white where even the active colour falls short.
[[nodiscard]] QPalette WithReadableDisabledText(QPalette palette);

}  // namespace bramblet
