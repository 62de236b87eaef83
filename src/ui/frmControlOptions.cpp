// SPDX-License-Identifier: MIT
// The control panel's options area: "Apply Options", the "Show Options" / "Hide Options" toggle,
// the bands' colours; and the panel's geometry: its place beside the graph window, and the bar a
// close request folds it into.
#include "ui/frmControl.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "model/modMain.h"
#include "platform/NumberText.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "ui/Twips.h"
#include "ui/frmColour.h"
#include "ui/frmGraph.h"

namespace bramblet {
namespace {

// The controls that decide the two heights of the panel.
constexpr double kSizeButtonTop = 780;
constexpr double kSizeButtonHeight = 255;
constexpr double kColoursFrameTop = 3300;
constexpr double kColoursFrameHeight = 1035;

// The collapsed bar and the margins that keep the panel on the screen.
constexpr double kBarWidth = 1100;
constexpr double kBarHeight = 50;
constexpr double kRestoreMargin = 240;
constexpr double kPlaceMargin = 120;

constexpr std::int16_t kMinDepth = 1;
constexpr std::int16_t kMinWidth = 50;
constexpr std::int16_t kMaxWidth = 500;

// A number box read for Apply: the nearest 16-bit whole number (halves to even), numbers beyond
// the range clamped to it. A box that does not read as a number gets back the stored value.
std::int16_t BoxNumber(const QLineEdit& box, std::string_view key, std::int32_t defaultValue) {
  std::optional<double> value = ParseDecimal(box.text().toStdString());
  if (!value) value = ReadSettingInt32(key, defaultValue);
  return static_cast<std::int16_t>(RoundHalfEven(std::clamp(*value, -32768.0, 32767.0)));
}

std::string FlagText(const QCheckBox& box) { return box.isChecked() ? "1" : "0"; }

// Relative luminance of an sRGB colour (0 black to 1 white).
double Luminance(const QColor& colour) {
  const auto linear = [](int component) {
    const double c = component / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
         0.0722 * linear(colour.blue());
}

// Black or white, whichever contrasts more with `background` (the contrast ratio of two colours
// is (lighter + 0.05) / (darker + 0.05)).
QColor ContrastingText(const QColor& background) {
  const double l = Luminance(background);
  return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? QColor(Qt::black) : QColor(Qt::white);
}

}  // namespace

void frmControl::cmdApply_Click() {
  {
    // Every option in one rewrite of the store, in the order written here.
    const SettingsBatch batch;
    const std::int16_t depth =
        BoxNumber(*txtLevels_, keys::kDisplayLevels, keys::kDisplayLevelsDefault);
    txtLevels_->setText(QString::number(std::max(depth, kMinDepth)));
    WriteSetting(keys::kDisplayLevels, txtLevels_->text().toStdString());

    const std::int16_t width = BoxNumber(*txtWidth_, keys::kLevelWidth, keys::kLevelWidthDefault);
    txtWidth_->setText(QString::number(std::clamp(width, kMinWidth, kMaxWidth)));
    WriteSetting(keys::kLevelWidth, txtWidth_->text().toStdString());

    WriteSetting(keys::kDisplayFiles, FlagText(*chkFiles_));
    WriteSetting(keys::kSmallDirSummary, FlagText(*chkSmallDirs_));
    WriteSetting(keys::kFreeSpace, WholeText(lstFreeSpace_->currentIndex()));
    WriteSetting(keys::kHighlight, WholeText(lstColour_->currentIndex()));
    WriteSetting(keys::kHighlightRecursive, FlagText(*chkColourRec_));
    for (int band = 1; band <= 6; ++band) {
      const auto at = static_cast<std::size_t>(band);
      WriteSetting(keys::Colour(band), WholeText(bandColour_[at]));
      WriteSetting(keys::Days(band), txtDays_[at]->text().toStdString());
    }
    WriteSetting(keys::kShowKey, FlagText(*chkShowKey_));
  }
  modMain().bRedraw = true;
  // The options were shown: this hides them.
  cmdSize_Click();
}

void frmControl::cmdSize_Click() {
  WindowTwips panel(*this);
  const double frame = panel.FrameHeight();
  const double hidden = RoundHalfEven(frame + kSizeButtonTop + kSizeButtonHeight);
  const double shown = RoundHalfEven(frame + kColoursFrameTop + kColoursFrameHeight + 60);
  if (panel.Height() > hidden) {
    panel.SetHeight(hidden);
    cmdSize_->setText(QStringLiteral("Show Options"));
    return;
  }
  // Growing: the bottom edge stays where it was when the panel would leave the screen, but the
  // top never goes above the screen.
  const double screenHeight = ScreenHeightTwips(&graph_);
  double top = panel.Top();
  if (top + shown > screenHeight) top = top + hidden - shown;
  if (top < 0) top = 0;
  if (top + shown > screenHeight) top = screenHeight - shown;
  if (top != panel.Top()) panel.SetTop(top);
  panel.SetHeight(shown);
  cmdSize_->setText(QStringLiteral("Hide Options"));
}

void frmControl::cmdDays_Click(int band) {
  if (picker_ == nullptr) picker_ = new frmColour(this);
  picker_->SetTag(WholeText(bandColour_[static_cast<std::size_t>(band)]));
  picker_->exec();
  // However the picker went, the user goes on from the button that opened it: the window system
  // may have handed the activation to another window (the graph window, the owner of us both).
  activateWindow();
  cmdDays_[static_cast<std::size_t>(band)]->setFocus(Qt::OtherFocusReason);
  std::string tag;
  if (picker_->Discarded()) {
    // Closed without a pick: it is gone with its state, and a fresh picker's tag is empty.
    delete picker_;
    picker_ = nullptr;
  } else {
    tag = picker_->Tag();
  }
  if (tag.empty()) return;
  if (const auto colour = ParseDecimal(tag)) {
    SetBandColour(band, static_cast<PackedColour>(RoundHalfEven(*colour)));
  }
}

void frmControl::SetBandColour(int band, PackedColour colour) {
  const auto at = static_cast<std::size_t>(band);
  bandColour_[at] = colour;
  QLineEdit& box = *txtDays_[at];
  QPalette palette = box.palette();
  const QColor background(RedOf(colour), GreenOf(colour), BlueOf(colour));
  palette.setColor(QPalette::All, QPalette::Base, background);
  // The limit is written in black or white, whichever stands out more from the band's colour,
  // whatever the desktop's palette would give (white text on yellow in a dark theme).
  // Band 6's box is disabled, and its label is written the same way: dimmed it would not stand
  // out from every colour.
  palette.setColor(QPalette::All, QPalette::Text, ContrastingText(background));
  box.setPalette(palette);
}

// Bottom edge on the graph window's top plus its client height, centred on it horizontally, and
// pulled back onto the screen where it would leave it.
void frmControl::PlacePanel() {
  WindowTwips panel(*this);
  const WindowTwips graph(graph_);
  double top =
      graph.Top() + graph.Height() - panel.Height() - (graph.Height() - graph.ClientHeight());
  double left = graph.Left() + (graph.Width() - panel.Width()) / 2;
  const double screenWidth = ScreenWidthTwips(&graph_);
  const double screenHeight = ScreenHeightTwips(&graph_);
  if (panel.Height() + top > screenHeight) top = screenHeight - panel.Height() - kPlaceMargin;
  if (panel.Width() + left > screenWidth) left = screenWidth - panel.Width() - kPlaceMargin;
  panel.SetTop(top);
  panel.SetLeft(left);
}

void frmControl::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ShowControlsInView();
}

// A control shows while some of it lies inside the client area; the rest are hidden. The focus
// of a control that goes stays with "Show Options", where the user unfolds them again.
void frmControl::ShowControlsInView() {
  const QRect area = rect();
  bool changed = false;
  bool focusLost = false;
  for (QObject* object : children()) {
    auto* control = qobject_cast<QWidget*>(object);
    if (control == nullptr || control->isWindow()) continue;
    const bool inView = area.intersects(control->geometry());
    if (inView == !control->isHidden()) continue;
    changed = true;
    if (!inView)
      focusLost = focusLost || control->isAncestorOf(focusWidget()) || control == focusWidget();
    control->setVisible(inView);
  }
  if (focusLost && !cmdSize_->isHidden()) cmdSize_->setFocus(Qt::OtherFocusReason);
  if (changed && QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
  }
}

// Escape does not hide the panel.
void frmControl::reject() {}

// The panel never closes: the request folds it into a bar on the graph window's top right
// corner, or brings it back from the bar at its previous size, inside the screen.
void frmControl::closeEvent(QCloseEvent* event) {
  event->ignore();
  WindowTwips panel(*this);
  const WindowTwips graph(graph_);
  if (!collapsed_) {
    iSavedHeight_ = static_cast<std::int32_t>(RoundHalfEven(panel.Height()));
    iSavedWidth_ = static_cast<std::int32_t>(RoundHalfEven(panel.Width()));
    panel.SetTop(graph.Top());
    panel.SetHeight(kBarHeight);
    panel.SetWidth(kBarWidth);
    panel.SetLeft(graph.Left() + graph.Width() - panel.Width());
    collapsed_ = true;
    return;
  }
  panel.SetWidth(iSavedWidth_);
  panel.SetHeight(iSavedHeight_);
  const double screenWidth = ScreenWidthTwips(&graph_);
  const double screenHeight = ScreenHeightTwips(&graph_);
  if (panel.Left() + panel.Width() > screenWidth - kRestoreMargin) {
    panel.SetLeft(screenWidth - panel.Width() - kRestoreMargin);
  }
  if (panel.Top() + panel.Height() > screenHeight - kRestoreMargin) {
    panel.SetTop(screenHeight - panel.Height() - kRestoreMargin);
  }
  collapsed_ = false;
}

}  // namespace bramblet
