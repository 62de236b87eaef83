// SPDX-License-Identifier: MIT
// modTreeLayout: where the blocks of one node's child column go, as plain arithmetic on
// fixed-point pixels and byte counts. No surface, no settings, no nodes: the drawing feeds it the
// sizes and the options it read and draws what it answers.
//
// The node's children fill the column to its right from the top, in collection order, each as
// tall as its share of the node's total. A child whose share (in single precision, about the
// pixels it would get) is at most the small limit is gathered instead: its bytes are counted
// into the small total and take no room among the drawn children. After the children come the
// small-folders block (when switched on), then the block of the node's own files.
//
// Positions follow one rule: the position of a running total R is
// top + fix(R x scale), scale = height / total in double precision, with fix(x) rounding to four
// decimals, halves to even (Currency::FromDouble).
#pragma once

#include <optional>

#include "model/Currency.h"

namespace bramblet {

// A block, edges included, in fixed-point pixels.
struct Rect {
  Currency left, right, top, bottom;
  [[nodiscard]] Currency Width() const { return right - left; }
  [[nodiscard]] Currency Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The child column of one node while it fills, top down. The node's block gives the column:
// from its right edge, as wide as the node's block, as high as it.
struct ChildColumn {
  Rect node;
  Currency total;         // the node's TotalSize
  double scale = 0;       // pixels per byte; 0 for a node of no bytes
  double smallLimit = 0;  // the share at or below which a child is gathered
  Currency running;       // bytes placed so far, from the column's top
  Currency small;         // bytes of the gathered children
  Currency smallFiles;    // bytes of the gathered children's own files

  [[nodiscard]] Currency Position(Currency at) const;
  // The child column and the one beyond it (where the small-files block goes).
  [[nodiscard]] Currency Left() const { return node.right; }
  [[nodiscard]] Currency Right() const { return node.right + node.Width(); }
};

[[nodiscard]] ChildColumn StartChildColumn(const Rect& node, Currency total, double smallLimit);

// The sizes of one child as the layout needs them.
struct ChildSizes {
  Currency total;  // its TotalSize
  Currency own;    // its OwnSize: counted only when it is gathered
};

// The next child, in collection order: its block, packed below the previous drawn child; or none
// when it is gathered, which moves nothing.
[[nodiscard]] std::optional<Rect> PlaceChild(ChildColumn& column, const ChildSizes& child);

// Which summary blocks the options ask for.
struct SummaryChoice {
  bool smallDirs = false;   // the small-folders block ("Include Small Dir Summary")
  bool smallFiles = false;  // the small-files block beside it (more than one level to go and
                            // "Display Files")
  bool ownFiles = false;    // the node's own files ("Display Files")
};

// The summary blocks of a filled column: each present only when drawn. A small-folders or
// own-files block at most 1 pixel high is not drawn, though its bytes keep their room; the
// small-files block lies in the column beyond, level with the small-folders block's top, as tall
// as the gathered children's own files, drawn only beside a drawn small-folders block and when
// those files hold bytes.
struct SummaryLayout {
  std::optional<Rect> smallDirs;
  std::optional<Rect> smallFiles;
  std::optional<Rect> ownFiles;
};

// Where the small-folders block goes when it is switched on, drawn or not.
[[nodiscard]] Rect SmallDirsBlock(const ChildColumn& column);

[[nodiscard]] SummaryLayout LayOutSummaries(const ChildColumn& column, Currency ownSize,
                                            const SummaryChoice& choice);

}  // namespace bramblet
