// SPDX-License-Identifier: MIT
#include "ui/Twips.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/NumberText.h"

namespace bramblet {
namespace {

constexpr double kTwipsPerInch = 1440.0;

const QScreen* ScreenOf(const QWidget* widget) {
  const QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
  return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// Far beyond any screen, and far inside int, so that no geometry arithmetic overflows. A stored
// geometry of 3.4e38 twips is a number all the same.
constexpr double kMostPixels = 1 << 24;

int ToPixels(double twips, double twipsPerPixel) {
  const double pixels = RoundHalfEven(twips / twipsPerPixel);
  if (!(pixels > -kMostPixels)) return static_cast<int>(-kMostPixels);
  if (!(pixels < kMostPixels)) return static_cast<int>(kMostPixels);
  return static_cast<int>(pixels);
}

// At least this much of a window stays on the screen (all of it when it is smaller).
constexpr int kMostHidden = 32;

// The part of the screen that windows may take, in pixels; empty when there is no screen.
QRect Available(const QWidget& window) {
  const QScreen* screen = ScreenOf(&window);
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

// `origin` moved so that the span [origin, origin + length) keeps at least kMostHidden pixels
// (or all of itself, when shorter) within [low, high).
int KeptWithin(int origin, int length, int low, int high) {
  const int shown = std::min({length, kMostHidden, high - low});
  return std::clamp(origin, low - length + shown, std::max(low, high - shown));
}

}  // namespace

double TwipsPerPixelX(const QWidget* widget) {
  const QScreen* screen = ScreenOf(widget);
  const double dpi = screen != nullptr ? screen->logicalDotsPerInchX() : 96.0;
  return kTwipsPerInch / (dpi > 0 ? dpi : 96.0);
}

double TwipsPerPixelY(const QWidget* widget) {
  const QScreen* screen = ScreenOf(widget);
  const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
  return kTwipsPerInch / (dpi > 0 ? dpi : 96.0);
}

int PixelsX(double twips, const QWidget* widget) { return ToPixels(twips, TwipsPerPixelX(widget)); }

int PixelsY(double twips, const QWidget* widget) { return ToPixels(twips, TwipsPerPixelY(widget)); }

double ScreenWidthTwips(const QWidget* widget) {
  const QScreen* screen = ScreenOf(widget);
  return screen != nullptr ? screen->geometry().width() * TwipsPerPixelX(widget) : 0.0;
}

double ScreenHeightTwips(const QWidget* widget) {
  const QScreen* screen = ScreenOf(widget);
  return screen != nullptr ? screen->geometry().height() * TwipsPerPixelY(widget) : 0.0;
}

void PlaceTwips(QWidget& control, double left, double top, double width, double height) {
  control.setGeometry(PixelsX(left, &control), PixelsY(top, &control), PixelsX(width, &control),
                      PixelsY(height, &control));
}

double WindowTwips::Left() const { return window_.frameGeometry().x() * TwipsPerPixelX(&window_); }

double WindowTwips::Top() const { return window_.frameGeometry().y() * TwipsPerPixelY(&window_); }

double WindowTwips::Width() const {
  return window_.frameGeometry().width() * TwipsPerPixelX(&window_);
}

double WindowTwips::Height() const {
  return window_.frameGeometry().height() * TwipsPerPixelY(&window_);
}

double WindowTwips::ClientWidth() const { return window_.width() * TwipsPerPixelX(&window_); }

double WindowTwips::ClientHeight() const { return window_.height() * TwipsPerPixelY(&window_); }

// QWidget::move() places the frame's top-left corner, so positions need no conversion.
void WindowTwips::SetLeft(double twips) {
  MoveOnScreen(PixelsX(twips, &window_), window_.frameGeometry().y());
}

void WindowTwips::SetTop(double twips) {
  MoveOnScreen(window_.frameGeometry().x(), PixelsY(twips, &window_));
}

// A window is never made larger than the screen, whatever size it is asked for (a stored size
// of 250 000 000 twips would otherwise take gigabytes for its picture).
void WindowTwips::SetWidth(double twips) {
  const int frame = window_.frameGeometry().width() - window_.width();
  int outer = PixelsX(twips, &window_);
  if (const QRect screen = Available(window_); !screen.isEmpty()) {
    outer = std::min(outer, screen.width());
  }
  SetClientSize(outer - frame, window_.height());
  MoveOnScreen(window_.frameGeometry().x(), window_.frameGeometry().y());
}

void WindowTwips::SetHeight(double twips) {
  const int frame = window_.frameGeometry().height() - window_.height();
  int outer = PixelsY(twips, &window_);
  if (const QRect screen = Available(window_); !screen.isEmpty()) {
    outer = std::min(outer, screen.height());
  }
  SetClientSize(window_.width(), outer - frame);
  MoveOnScreen(window_.frameGeometry().x(), window_.frameGeometry().y());
}

// A window is never placed wholly off the screen: a part of it stays there to take hold of.
void WindowTwips::MoveOnScreen(int left, int top) {
  if (const QRect screen = Available(window_); !screen.isEmpty()) {
    const QRect frame = window_.frameGeometry();
    left = KeptWithin(left, frame.width(), screen.left(), screen.right() + 1);
    top = KeptWithin(top, frame.height(), screen.top(), screen.bottom() + 1);
  }
  if (left != window_.frameGeometry().x() || top != window_.frameGeometry().y()) {
    window_.move(left, top);
  }
}

// An outer size smaller than the frame leaves a client area of one pixel: a window keeps at
// least its caption bar, as window systems insist.
void WindowTwips::SetClientSize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const bool fixed = window_.minimumSize() == window_.maximumSize();
  if (fixed) {
    window_.setFixedSize(width, height);
  } else {
    window_.resize(width, height);
  }
}

}  // namespace bramblet
