// SPDX-License-Identifier: MIT
// frmColour: the modal colour picker of the age bands. It shows 125 swatches (each component at
// 0, 63, 126, 189 or 252), outlines the swatch of the colour it was given, names the colour under
// the pointer in its caption and picks the colour of the pixel where a button is released.
//
// The colour travels through the tag text: the caller sets the current colour's decimal text,
// shows the picker modally, and reads the picked colour back. A close request (its close box, or
// Escape) cancels: the picker is then to be discarded with its state (Discarded()), and the caller
// treats it as a fresh picker, whose tag is empty. A pick only hides it; it keeps its tag, caption
// and drawing for the next use.
//
// The keyboard: the arrow keys move a focus from swatch to swatch (the first press shows it on
// the current colour's swatch, or the top left one), naming the focused colour in the caption as
// the pointer does, and Enter picks the focused swatch's colour. Screen readers get the swatches
// as buttons named by their colour, as the caption names it.
#pragma once

#include <QDialog>
#include <QPointF>
#include <QRect>
#include <array>
#include <string>

#include "model/Colour.h"

namespace bramblet {

class GraphSurfaceWidget;

class frmColour : public QDialog {
  Q_OBJECT

 public:
  explicit frmColour(QWidget* parent = nullptr);
  ~frmColour() override;

  [[nodiscard]] const std::string& Tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  [[nodiscard]] bool Discarded() const { return discarded_; }

  [[nodiscard]] GraphSurfaceWidget& picColour() { return *picColour_; }

  // The close request; also what Escape asks for.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void DrawPalette();
  void picColour_MouseMove(QPointF position);
  void picColour_MouseUp(QPointF position);
  void Pick(PackedColour colour);
  void ShowColourName(PackedColour colour);
  void FocusSwatch(int index);

  struct Swatch {
    QRect rect;  // surface pixels, edges included
    PackedColour colour = 0;
  };
  static constexpr int kSwatches = 125;
  // Row by row, left to right, as the keyboard and readers go through them.
  std::array<Swatch, kSwatches> swatches_{};
  int focused_ = -1;  // the keyboard's swatch; none before the first arrow key

  GraphSurfaceWidget* picColour_;  // child widget, owned by this window
  std::string tag_;
  bool discarded_ = false;
};

}  // namespace bramblet
