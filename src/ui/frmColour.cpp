// SPDX-License-Identifier: MIT
#include "ui/frmColour.h"

#include <QKeyEvent>
#include <QPalette>
#include <QString>
#include <vector>

#include "model/Colour.h"
#include "platform/NumberText.h"
#include "ui/GraphSurfaceWidget.h"
#include "ui/Twips.h"

namespace bramblet {
namespace {

constexpr double kClientWidth = 10035;
constexpr double kClientHeight = 2055;
constexpr int kColumns = 25;
constexpr int kRows = 5;
constexpr int kLevelStep = 63;
// An outline on a swatch darker than this is white, else black.
constexpr double kDarkLimit = 120;

// Swatch edges: computed in single precision, then the nearest whole pixel (halves to even).
double Edge(double size, int parts, int index) {
  const float edge =
      static_cast<float>(size) / static_cast<float>(parts) * static_cast<float>(index);
  return RoundHalfEven(edge);
}

}  // namespace

frmColour::frmColour(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      picColour_(new GraphSurfaceWidget(this)) {
  setObjectName(QStringLiteral("frmColour"));
  picColour_->setObjectName(QStringLiteral("picColour"));
  setModal(true);
  setWindowTitle(QStringLiteral("Colour"));
  setFixedSize(PixelsX(kClientWidth, this), PixelsY(kClientHeight, this));
  picColour_->setGeometry(0, 0, width(), height());
  const QColor window = palette().color(QPalette::Window);
  picColour_->surface().setBackgroundColour(PackRgb(window.red(), window.green(), window.blue()));
  picColour_->FitSurface();
  connect(picColour_, &GraphSurfaceWidget::pointerMoved, this, &frmColour::picColour_MouseMove);
  connect(picColour_, &GraphSurfaceWidget::buttonReleased, this, &frmColour::picColour_MouseUp);
  picColour_->setAccessibleName(QStringLiteral("Colours"));
  picColour_->SetItemSource([this] {
    std::vector<GraphSurfaceWidget::AccessibleItem> items;
    for (const Swatch& swatch : swatches_) {
      const QString name = QStringLiteral("Colour: %1/%2/%3")
                               .arg(RedOf(swatch.colour))
                               .arg(GreenOf(swatch.colour))
                               .arg(BlueOf(swatch.colour));
      items.push_back({swatch.rect, name, name});
    }
    return items;
  });
  connect(picColour_, &GraphSurfaceWidget::itemPressed, this,
          [this](int index) { Pick(swatches_[static_cast<std::size_t>(index)].colour); });
}

frmColour::~frmColour() = default;

void frmColour::reject() {
  discarded_ = true;
  QDialog::reject();
}

// Activation: every show redraws the palette for the tag it was given. Nothing is cleared first;
// refilling every swatch also removes an earlier outline.
//
// The picker opens where the window system puts new windows: QDialog's own show would centre it
// on the panel, a position the window manager must then take as the user's choice.
void frmColour::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);  // NOLINT(bugprone-parent-virtual-call): not QDialog's, as said
  DrawPalette();
}

void frmColour::DrawPalette() {
  // The screen it opens on decides the picture's resolution; a new picture is filled whole below.
  picColour_->FitSurface();
  QtSurface& surface = picColour_->surface();
  const double width = surface.ScaleWidth();
  const double height = surface.ScaleHeight();
  const double current = LeadingNumber(tag_);
  const PackedColour outline = current < kDarkLimit ? kWhite : kBlack;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      for (int k = 0; k < 5; ++k) {
        const int n = i + 5 * j;
        const double x1 = Edge(width, kColumns, n);
        const double x2 = Edge(width, kColumns, n + 1);
        const double y1 = Edge(height, kRows, k);
        const double y2 = Edge(height, kRows, k + 1);
        const PackedColour colour = PackRgb(kLevelStep * i, kLevelStep * j, kLevelStep * k);
        surface.FillRect(x1, y1, x2, y2, colour);
        const int index = k * kColumns + n;
        swatches_[static_cast<std::size_t>(index)] = {
            QRect(QPoint(static_cast<int>(x1), static_cast<int>(y1)),
                  QPoint(static_cast<int>(x2), static_cast<int>(y2))),
            colour};
        if (current == colour) surface.OutlineRect(x1 + 3, y1 + 3, x2 - 3, y2 - 3, outline);
      }
    }
  }
  picColour_->InvalidateItems();
  focused_ = -1;
  picColour_->SetFocusRect(std::nullopt);
  picColour_->update();
}

void frmColour::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (focused_ >= 0) Pick(swatches_[static_cast<std::size_t>(focused_)].colour);
    return;
  }
  const bool arrow =
      key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
  if (!arrow) {
    QDialog::keyPressEvent(event);
    return;
  }
  if (focused_ < 0) {
    // The first press shows the focus on the current colour's swatch, else the first one.
    const double current = LeadingNumber(tag_);
    int start = 0;
    for (int i = 0; i < kSwatches; ++i) {
      if (swatches_[static_cast<std::size_t>(i)].colour == current) start = i;
    }
    FocusSwatch(start);
    return;
  }
  int row = focused_ / kColumns;
  int column = focused_ % kColumns;
  if (key == Qt::Key_Left && column > 0) --column;
  if (key == Qt::Key_Right && column < kColumns - 1) ++column;
  if (key == Qt::Key_Up && row > 0) --row;
  if (key == Qt::Key_Down && row < kRows - 1) ++row;
  FocusSwatch(row * kColumns + column);
}

void frmColour::FocusSwatch(int index) {
  focused_ = index;
  picColour_->SetFocusRect(swatches_[static_cast<std::size_t>(index)].rect);
  picColour_->SetFocusedItem(index, true);
  ShowColourName(swatches_[static_cast<std::size_t>(index)].colour);
}

void frmColour::ShowColourName(PackedColour colour) {
  setWindowTitle(QStringLiteral("Colour: %1/%2/%3")
                     .arg(RedOf(colour))
                     .arg(GreenOf(colour))
                     .arg(BlueOf(colour)));
}

void frmColour::Pick(PackedColour colour) {
  tag_ = WholeText(colour);
  hide();
}

void frmColour::picColour_MouseMove(QPointF position) {
  // While a button is held the pointer may leave the surface, where no colour exists.
  const PackedColour colour = picColour_->surface().PointColour(position.x(), position.y());
  if (colour < 0) return;
  ShowColourName(colour);
}

void frmColour::picColour_MouseUp(QPointF position) {
  // A release outside the surface picks nothing: only a colour is ever handed back.
  const PackedColour colour = picColour_->surface().PointColour(position.x(), position.y());
  if (colour < 0) return;
  Pick(colour);
}

}  // namespace bramblet
