// SPDX-License-Identifier: MIT
// modLabelFit: fitting the texts of the graph's blocks to their blocks. A node's label takes one
// line or two by the block's height and is shortened to the column's width; a summary block's
// label is never shortened and only shown when the block has room for a line. Measures on the
// surface (its current font) and draws nothing; reads no settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/Currency.h"
#include "platform/Surface.h"

namespace bramblet {

// A text to print and its measured width (printing centres it, so the width is needed again).
struct FittedText {
  std::string text;
  double width = 0;
};

// The two label shortenings, on display text, with "fits" meaning a measured width of at most
// `available`. The results are exactly those of removing one character at a time.
//
// Keeping the start: while the text does not fit, its last character goes; if any went, "..."
// is appended and characters before it go while it still does not fit.
[[nodiscard]] FittedText FitKeepingStart(const iSurface& surface, std::string_view text,
                                         double available);
// Keeping the end: the same from the front, with "..." put in front.
[[nodiscard]] FittedText FitKeepingEnd(const iSurface& surface, std::string_view text,
                                       double available);

// The same, the text alone.
[[nodiscard]] std::string ShortenKeepingStart(const iSurface& surface, std::string_view text,
                                              double available);
[[nodiscard]] std::string ShortenKeepingEnd(const iSurface& surface, std::string_view text,
                                            double available);

// A node's label in a block `width` wide and `height` high (fixed-point pixels), with H the line
// height and A = width - 8 the room for a line. Taller than 2H + 2: two lines, the name keeping
// its start and the size text, or "." when that does not fit; the pair starts at
// firstTop = fix((height - fix(2H)) / 2) below the block's top. Otherwise one line, "name size"
// keeping its end (so the size stays whole), at fix((height - fix(H)) / 2). The second line goes
// where printing the first leaves the cursor.
struct NodeLabel {
  FittedText first;
  std::optional<FittedText> second;
  Currency firstTop;  // below the block's top
};
[[nodiscard]] NodeLabel FitNodeLabel(const iSurface& surface, const std::string& name,
                                     const std::string& size, Currency width, Currency height);

// A summary block's label `text` in a block `height` high: whole, at fix((height - fix(H)) / 2)
// below its top, when the block is taller than H + 2; none otherwise.
struct BlockLabel {
  FittedText text;
  Currency top;  // below the block's top
};
[[nodiscard]] std::optional<BlockLabel> FitSummaryLabel(const iSurface& surface, std::string text,
                                                        Currency height);

}  // namespace bramblet
