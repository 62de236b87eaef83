// SPDX-License-Identifier: MIT
#include "ui/ReadablePalette.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace bramblet {
namespace {

// Lifts a palette's disabled text to a readable contrast. For each text role,
// WithReadableDisabledText scores the dimmed colour by its worst ContrastRatio over the disabled
// backgrounds, and where that falls short mixes it towards the active colour step by step, keeping
// the first mix that passes. The ratio rests on luminance, for which Channel turns each 0 to 255
// value into linear light.
double Channel(int value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * Channel(rgb.red()) + 0.7152 * Channel(rgb.green()) + 0.0722 * Channel(rgb.blue());
}

QColor Mix(const QColor& from, const QColor& to, double share) {
  const auto mix = [share](int a, int b) {
    return static_cast<int>(std::lround(a + (b - a) * share));
  };
  return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                mix(from.blue(), to.blue()));
}

double LeastContrast(const QColor& text, const QPalette& palette) {
  // 21 is the highest ratio there is, black on white: (1 + 0.05) / (0 + 0.05).
  double least = 21;
  for (const QPalette::ColorRole background :
       {QPalette::Base, QPalette::Window, QPalette::Button}) {
    least = std::min(least, ContrastRatio(text, palette.color(QPalette::Disabled, background)));
  }
  return least;
}

}  // namespace

// The lighter colour goes on top, so the order of the arguments does not matter.
double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette WithReadableDisabledText(QPalette palette) {
  for (const QPalette::ColorRole role :
       {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
    const QColor dimmed = palette.color(QPalette::Disabled, role);
    if (LeastContrast(dimmed, palette) >= kReadableContrast) continue;
    const QColor active = palette.color(QPalette::Active, role);
    QColor chosen;
    constexpr int kSteps = 20;
    // Starts at 1 because the unmixed colour has just failed; step 20 is the active colour itself.
    // Grey 160 going to black on white backgrounds loses 8 a step: 120 at step 5 falls short, 112
    // at step 6 passes.
    for (int step = 1; step <= kSteps && !chosen.isValid(); ++step) {
      const QColor candidate = Mix(dimmed, active, static_cast<double>(step) / kSteps);
      if (LeastContrast(candidate, palette) >= kReadableContrast) chosen = candidate;
    }
    if (!chosen.isValid()) {
      const QColor black(Qt::black);
      const QColor white(Qt::white);
      chosen = LeastContrast(black, palette) >= LeastContrast(white, palette) ? black : white;
    }
    // Only the disabled text role is written, never a background, so the roles do not affect each
    // other's result.
    palette.setColor(QPalette::Disabled, role, chosen);
  }
  return palette;
}

}  // namespace bramblet
