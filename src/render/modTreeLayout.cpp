// SPDX-License-Identifier: MIT
#include "render/modTreeLayout.h"

namespace bramblet {
namespace {

Currency fix(double value) { return Currency::FromDouble(value); }

double D(Currency value) { return value.ToDouble(); }

}  // namespace

// Each edge is rounded from its own running total, not summed from rounded heights, so rounding
// errors don't build up and a block's bottom equals the next one's top.
Currency ChildColumn::Position(Currency at) const { return node.top + fix(D(at) * scale); }

ChildColumn StartChildColumn(const Rect& node, Currency total, double smallLimit) {
  ChildColumn column;
  column.node = node;
  column.total = total;
  // A node of no bytes gets scale 0, which avoids dividing by zero and puts every position at the
  // node's top.
  column.scale = total > Currency() ? D(node.Height()) / D(total) : 0.0;
  column.smallLimit = smallLimit;
  return column;
}

std::optional<Rect> PlaceChild(ChildColumn& column, const ChildSizes& child) {
  // The share in double precision: the product of bytes and pixels would overflow the
  // fixed-point type for large folders in tall columns. Compared in single precision.
  const auto share =
      column.total > Currency()
          ? static_cast<float>(D(child.total) * D(column.node.Height()) / D(column.total))
          : 0.0f;
  // With 200 pixels for 1000 bytes and a limit of 1, a child of 5 bytes (share 1) is gathered and
  // one of 6 (share 1.2) is drawn.
  if (static_cast<double>(share) <= column.smallLimit) {
    column.small += child.total;
    column.smallFiles += child.own;
    return std::nullopt;
  }
  // The top must be read before the running total moves on: at scale 0.2, 50 bytes after 100 span
  // 20 to 30 pixels below the node's top.
  const Currency top = column.Position(column.running);
  column.running += child.total;
  return Rect{column.Left(), column.Right(), top, column.Position(column.running)};
}

// Starts where the drawn children end, so it is final only once the last child has gone through
// PlaceChild.
Rect SmallDirsBlock(const ChildColumn& column) {
  return {column.Left(), column.Right(), column.Position(column.running),
          column.Position(column.running + column.small)};
}

SummaryLayout LayOutSummaries(const ChildColumn& column, Currency ownSize,
                              const SummaryChoice& choice) {
  SummaryLayout layout;
  const Currency one = Currency::FromWhole(1);
  Currency running = column.running;
  if (choice.smallDirs) {
    const Rect small = SmallDirsBlock(column);
    if (small.Height() > one) {
      layout.smallDirs = small;
      if (choice.smallFiles && column.smallFiles > Currency()) {
        const Currency width = column.node.Width();
        layout.smallFiles = Rect{small.left + width, small.right + width, column.Position(running),
                                 column.Position(running + column.smallFiles)};
      }
    }
    // Advances even when the block was too flat to draw; with the option off, own files follow the
    // drawn children directly.
    running += column.small;
  }
  if (choice.ownFiles) {
    const Rect own{column.Left(), column.Right(), column.Position(running),
                   column.Position(running + ownSize)};
    if (own.Height() > one) layout.ownFiles = own;
  }
  return layout;
}

}  // namespace bramblet
