#include "ui/Twips.h"

#include <QGuiApplication>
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

int ToPixels(double twips, double twipsPerPixel) {
  return static_cast<int>(RoundHalfEven(twips / twipsPerPixel));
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
  window_.move(PixelsX(twips, &window_), window_.frameGeometry().y());
}

void WindowTwips::SetTop(double twips) {
  window_.move(window_.frameGeometry().x(), PixelsY(twips, &window_));
}

void WindowTwips::SetWidth(double twips) {
  const int frame = window_.frameGeometry().width() - window_.width();
  SetClientSize(PixelsX(twips, &window_) - frame, window_.height());
}

void WindowTwips::SetHeight(double twips) {
  const int frame = window_.frameGeometry().height() - window_.height();
  SetClientSize(window_.width(), PixelsY(twips, &window_) - frame);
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
