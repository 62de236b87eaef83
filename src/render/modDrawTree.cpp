// SPDX-License-Identifier: MIT
#include "render/modDrawTree.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "model/Colour.h"
#include "model/clsChkDate.h"
#include "model/modFormat.h"
#include "platform/DisplayText.h"
#include "platform/NumberText.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "render/modNavigate.h"

namespace bramblet {
namespace {

constexpr PackedColour kLightGrey = PackRgb(240, 240, 240);
constexpr PackedColour kDarkGrey = PackRgb(102, 102, 102);
constexpr std::string_view kEllipsis = "...";

// The layout's fixed-point rule: a double becomes a layout value rounded to four decimals,
// halves to even.
Currency fix(double value) { return Currency::FromDouble(value); }

double D(Currency value) { return value.ToDouble(); }

Currency Whole(std::int64_t value) { return Currency::FromWhole(value); }

// ---- Label shortening ----------------------------------------------------------------------
//
// Removing one character at a time and measuring after each removal costs one measurement of a
// long text per character: far too slow for long names in narrow columns. As long as a text's
// width never shrinks when a character is added, the text that loop ends with is the longest
// prefix (or suffix) that fits, and it can be found by a search over the character boundaries
// with a handful of measurements. That holds for scripts whose glyphs are placed one after
// another; scripts whose shaping may join or replace glyphs (Arabic, Indic, emoji sequences,
// anything unusual) keep the plain loop.

// Byte offsets of the character boundaries: 0, the end of each character, ..., text.size().
std::vector<std::size_t> CharBoundaries(std::string_view text) {
  std::vector<std::size_t> bounds;
  bounds.reserve(text.size() + 1);
  bounds.push_back(0);
  for (std::size_t pos = 0; pos < text.size();) {
    pos += CharLengthAt(text, pos);
    bounds.push_back(pos);
  }
  return bounds;
}

// Code point of the valid character at `pos` of length `len`.
char32_t CodePointAt(std::string_view text, std::size_t pos, std::size_t len) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (len == 1) return lead;
  char32_t code = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  return code;
}

// True when every character is one whose glyphs are laid one after another: Latin, Greek,
// Cyrillic and Armenian with their combining marks (a mark adds no width), kana, the unified CJK
// ideographs and the Hangul syllables. Joiners, bidirectional controls and the rest are not.
bool WidthGrowsWithEveryCharacter(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = CharLengthAt(text, pos);
    if (len == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) return false;  // invalid
    const char32_t c = CodePointAt(text, pos, len);
    const bool simple = c < 0x0590 || (c >= 0x3040 && c <= 0x30FF) ||
                        (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3);
    if (!simple) return false;
    pos += len;
  }
  return true;
}

// The largest j in [good, bad) with fits(j), knowing fits(good) (or good the fallback) and not
// fits(bad).
template <class Fits>
std::size_t Bisect(std::size_t good, std::size_t bad, const Fits& fits) {
  while (bad - good > 1) {
    const std::size_t mid = good + (bad - good) / 2;
    (fits(mid) ? good : bad) = mid;
  }
  return good;
}

// The largest j in (lo, hi] for which fits(j) holds, or lo when there is none; fits must be
// true up to some point and false beyond it. Gallops up from lo, then bisects.
template <class Fits>
std::size_t LargestFittingFromBelow(std::size_t lo, std::size_t hi, const Fits& fits) {
  std::size_t good = lo;
  std::size_t bad = hi + 1;
  for (std::size_t step = 1; good + step <= hi; step *= 2) {
    if (!fits(good + step)) {
      bad = good + step;
      break;
    }
    good += step;
  }
  return Bisect(good, bad, fits);
}

// The same answer, galloping down from hi: for the second passes, whose answer lies a few
// characters below the first pass's.
template <class Fits>
std::size_t LargestFittingFromAbove(std::size_t lo, std::size_t hi, const Fits& fits) {
  if (hi <= lo || fits(hi)) return hi;
  std::size_t bad = hi;
  std::size_t good = lo;
  for (std::size_t step = 1; bad - lo > step; step *= 2) {
    if (fits(bad - step)) {
      good = bad - step;
      break;
    }
    bad -= step;
  }
  return Bisect(good, bad, fits);
}

// The largest j in [lo, hi] with fits(j), or lo, by the plain loop: try hi, hi - 1, ...
template <class Fits>
std::size_t LargestFittingLinear(std::size_t lo, std::size_t hi, const Fits& fits) {
  std::size_t j = hi;
  while (j > lo && !fits(j)) --j;
  return j;
}

enum class Keep { Start, End };

// A label and its measured width (printing centres it, so the width is needed again).
struct Label {
  std::string text;
  double width;
};

// Texts up to this many characters are first measured whole: short names usually fit, and one
// measurement then settles it. Longer ones are searched from the short end straight away, which
// spares the measurement of the whole long text whenever it does not fit.
constexpr std::size_t kMeasureWholeUpTo = 24;

Label Shorten(const iSurface& surface, std::string_view text, double available, Keep keep) {
  if (text.empty()) return {std::string(), surface.TextWidth(text)};
  const std::vector<std::size_t> bounds = CharBoundaries(text);
  const std::size_t count = bounds.size() - 1;
  // The piece of j characters that each pass keeps.
  auto piece = [&](std::size_t j) {
    return keep == Keep::Start ? text.substr(0, bounds[j]) : text.substr(bounds[count - j]);
  };
  std::string candidate;
  auto withEllipsis = [&](std::size_t j) -> const std::string& {
    candidate.clear();
    if (keep == Keep::End) candidate += kEllipsis;
    candidate += piece(j);
    if (keep == Keep::Start) candidate += kEllipsis;
    return candidate;
  };
  // Widths measured so far, by number of characters kept (negative: not measured).
  std::vector<double> plainWidths(count + 1, -1), markedWidths(count + 1, -1);
  auto fitsPlain = [&](std::size_t j) {
    if (plainWidths[j] < 0) plainWidths[j] = surface.TextWidth(piece(j));
    return plainWidths[j] <= available;
  };
  auto fitsMarked = [&](std::size_t j) {
    if (markedWidths[j] < 0) markedWidths[j] = surface.TextWidth(withEllipsis(j));
    return markedWidths[j] <= available;
  };

  const bool searchable = WidthGrowsWithEveryCharacter(text);
  std::size_t kept = 0;
  if (searchable && count > kMeasureWholeUpTo) {
    kept = LargestFittingFromBelow(0, count, fitsPlain);
    if (kept == count) return {std::string(text), plainWidths[count]};
  } else {
    if (fitsPlain(count)) return {std::string(text), plainWidths[count]};
    kept = searchable ? LargestFittingFromBelow(0, count - 1, fitsPlain)
                      : LargestFittingLinear(0, count - 1, fitsPlain);
  }
  kept = searchable ? LargestFittingFromAbove(0, kept, fitsMarked)
                    : LargestFittingLinear(0, kept, fitsMarked);
  const double width =
      markedWidths[kept] >= 0 ? markedWidths[kept] : surface.TextWidth(withEllipsis(kept));
  return {withEllipsis(kept), width};
}

// ---- Drawing -------------------------------------------------------------------------------

struct Column {
  Currency left, right;
};

// Prints `text` (`textWidth` wide) in `colour`, centred horizontally in a column of width
// `width` starting at `left`, with its top at `y`; the cursor ends at the start of the next line.
void PrintCentred(iSurface& surface, std::string_view text, double textWidth, PackedColour colour,
                  Currency left, Currency width, Currency y) {
  surface.SetForeColour(colour);
  const Currency x = left + fix(D(width - fix(textWidth)) / 2);
  surface.SetCurrentX(D(x));
  surface.SetCurrentY(D(y));
  surface.Print(text, true);
}

void PrintCentred(iSurface& surface, const Label& label, PackedColour colour, Currency left,
                  Currency width, Currency y) {
  PrintCentred(surface, label.text, label.width, colour, left, width, y);
}

void DrawBox(iSurface& surface, Currency x1, Currency y1, Currency x2, Currency y2,
             PackedColour fill) {
  surface.FillRect(D(x1), D(y1), D(x2), D(y2), fill);
  surface.OutlineRect(D(x1), D(y1), D(x2), D(y2), kBlack);
}

void Register(Currency left, Currency right, Currency top, Currency bottom,
              std::string_view caption, std::shared_ptr<iDirObj> node) {
  AddBlock(left.ToPixel(), right.ToPixel(), top.ToPixel(), bottom.ToPixel(), caption,
           std::move(node));
}

// A node's label: two lines (name, size) when the block is tall enough, otherwise one
// ("name size"), each shortened to the column.
void DrawNodeLabel(iDirObj& node, iSurface& surface, Currency left, Currency width, Currency top,
                   Currency height) {
  const double lineHeight = surface.TextHeight("");
  const double available = D(width) - 8;
  const std::string name = DisplayText(node.Name());
  const std::string size = FormatSize(node.TotalSize());
  if (D(height) > 2 * lineHeight + 2) {
    const Currency y = top + fix(D(height - fix(2 * lineHeight)) / 2);
    PrintCentred(surface, Shorten(surface, name, available, Keep::Start), kBlack, left, width, y);
    Label second{size, surface.TextWidth(size)};
    if (second.width > available) second = {".", surface.TextWidth(".")};
    PrintCentred(surface, second, kBlack, left, width, fix(surface.CurrentY()));
  } else {
    const Currency y = top + fix(D(height - fix(lineHeight)) / 2);
    PrintCentred(surface, Shorten(surface, name + " " + size, available, Keep::End), kBlack, left,
                 width, y);
  }
}

// The label of a summary block: never shortened, only printed when the block is taller than a
// line and its margins.
void DrawSummaryLabel(iSurface& surface, const std::string& text, PackedColour colour,
                      Column column, Currency top, Currency bottom) {
  const double lineHeight = surface.TextHeight("M");
  const Currency height = bottom - top;
  if (D(height) <= lineHeight + 2) return;
  const Currency y = top + fix(D(height - fix(lineHeight)) / 2);
  PrintCentred(surface, text, surface.TextWidth(text), colour, column.left,
               column.right - column.left, y);
}

}  // namespace

std::string ShortenKeepingStart(const iSurface& surface, std::string_view text, double available) {
  return Shorten(surface, text, available, Keep::Start).text;
}

std::string ShortenKeepingEnd(const iSurface& surface, std::string_view text, double available) {
  return Shorten(surface, text, available, Keep::End).text;
}

namespace {

// One node whose drawing is in progress: its block and label are drawn, its children are being
// drawn one after another, and its summary blocks and its registration follow them.
struct DrawFrame {
  std::shared_ptr<iDirObj> node;
  std::int32_t levels = 0;
  Currency left, right, top, bottom;
  Currency total;
  double scale = 0;
  Currency running, small, smallFiles;
  clsChkDate accessTracker;
  clsChkDate changeTracker;
  double smallLimit = 0;
  std::size_t next = 0;  // the next child to look at
  Currency childTotal;   // the total of the child NextDrawnChild gave last

  [[nodiscard]] Currency Width() const { return right - left; }
  [[nodiscard]] Column ChildColumn() const { return {right, right + Width()}; }
  [[nodiscard]] Currency Position(Currency at) const { return top + fix(D(at) * scale); }
};

// The node's block, its highlight frame and its label: everything drawn before its children.
DrawFrame BeginNode(std::shared_ptr<iDirObj> node, std::int32_t levels, iSurface& surface,
                    Currency left, Currency right, Currency top, Currency bottom) {
  DrawFrame frame;
  frame.node = std::move(node);
  frame.levels = levels;
  frame.left = left;
  frame.right = right;
  frame.top = top;
  frame.bottom = bottom;
  const Currency width = right - left;
  const Currency height = bottom - top;
  frame.total = frame.node->TotalSize();
  frame.scale = frame.total > Currency() ? D(height) / D(frame.total) : 0.0;

  DrawBox(surface, left, top, right, bottom, kWhite);
  if (ReadSettingInt16(keys::kHighlight, keys::kHighlightDefault) > 0 && height > Whole(3)) {
    surface.OutlineRect(D(left + Whole(2)), D(top + Whole(2)), D(right - Whole(2)),
                        D(bottom - Whole(2)), frame.node->Colour());
  }
  DrawNodeLabel(*frame.node, surface, left, width, top, height);

  if (levels > 0) {
    frame.accessTracker.ResetCount();
    frame.changeTracker.ResetCount();
    frame.smallLimit = surface.TextHeight("text") + 2;
  }
  return frame;
}

// The next child that gets a block of its own, after gathering the thin ones passed on the way
// into the summary; none when the children are done.
const std::shared_ptr<iDirObj>* NextDrawnChild(DrawFrame& frame) {
  if (frame.levels <= 0) return nullptr;
  const ChildCollection* children = frame.node->Children();
  if (children == nullptr) return nullptr;
  const Currency height = frame.bottom - frame.top;
  while (frame.next < children->Count()) {
    const auto& c = (*children)[frame.next++];
    // The share in double precision: the product of bytes and pixels would overflow the
    // fixed-point type for large folders in tall columns.
    const Currency childTotal = c->TotalSize();
    const auto share = frame.total > Currency()
                           ? static_cast<float>(D(childTotal) * D(height) / D(frame.total))
                           : 0.0f;
    if (static_cast<double>(share) <= frame.smallLimit) {
      frame.small += childTotal;
      frame.smallFiles += c->OwnSize();
      frame.accessTracker.AddDate(c->MostRecentDateAccess());
      frame.changeTracker.AddDate(c->MostRecentDateChange());
      continue;
    }
    frame.childTotal = childTotal;
    return &c;
  }
  return nullptr;
}

// What follows the children: the summary blocks, then the node's own registration.
void EndNode(DrawFrame& frame, iSurface& surface) {
  const std::shared_ptr<iDirObj>& node = frame.node;
  const Currency width = frame.Width();
  const Column child = frame.ChildColumn();
  Currency& running = frame.running;
  if (frame.levels > 0) {
    // The path as shown, for the summary captions only (deep paths are long).
    std::string shownPath;
    auto path = [&]() -> const std::string& {
      if (shownPath.empty()) shownPath = DisplayText(node->Path());
      return shownPath;
    };

    // The small-folders block, and beside it in the grandchild column the small-files block.
    if (ReadSettingInt16(keys::kSmallDirSummary, keys::kSmallDirSummaryDefault) != 0) {
      const Currency small = frame.small;
      const Currency sTop = frame.Position(running);
      running += small;
      const Currency sBottom = frame.Position(running);
      if (sBottom - sTop > Whole(1)) {
        DrawBox(surface, child.left, sTop, child.right, sBottom, kWhite);
        const auto highlight = ReadSettingInt16(keys::kHighlight, keys::kHighlightDefault);
        if (highlight > 0 && sBottom - sTop > Whole(3) && (highlight == 1 || highlight == 2)) {
          const PackedColour colour =
              highlight == 1 ? frame.changeTracker.Colour() : frame.accessTracker.Colour();
          surface.OutlineRect(D(child.left + Whole(2)), D(sTop + Whole(2)),
                              D(child.right - Whole(2)), D(sBottom - Whole(2)), colour);
        }
        const std::string smallText = FormatSize(small);
        Register(child.left, child.right, sTop, sBottom,
                 "Small dirs in " + path() + ": " + smallText + " (total)", nullptr);
        DrawSummaryLabel(surface, "(" + smallText + ")", kBlack, child, sTop, sBottom);

        if (frame.levels > 1 &&
            ReadSettingInt16(keys::kDisplayFiles, keys::kDisplayFilesDefault) != 0 &&
            frame.smallFiles > Currency()) {
          const Currency fTop = frame.Position(running - small);
          const Currency fBottom = frame.Position(running - small + frame.smallFiles);
          DrawBox(surface, child.left + width, fTop, child.right + width, fBottom, kLightGrey);
          Register(child.left + width, child.right + width, fTop, fBottom,
                   "Files in small dirs in " + path() + ": " + FormatSize(frame.smallFiles),
                   nullptr);
        }
      }
    }

    // The node's own files.
    if (ReadSettingInt16(keys::kDisplayFiles, keys::kDisplayFilesDefault) != 0) {
      const Currency fTop = frame.Position(running);
      running += node->OwnSize();
      const Currency fBottom = frame.Position(running);
      if (fBottom - fTop > Whole(1)) {
        DrawBox(surface, child.left, fTop, child.right, fBottom, kLightGrey);
        const std::string ownText = FormatSize(node->OwnSize());
        Register(child.left, child.right, fTop, fBottom, "Files in " + path() + ": " + ownText,
                 nullptr);
        DrawSummaryLabel(surface, "(" + ownText + ")", kDarkGrey, child, fTop, fBottom);
      }
    }
  }

  // Last, so that on the edges it shares with its children the node answers hit tests.
  Register(frame.left, frame.right, frame.top, frame.bottom, DisplayText(node->ToolTip()), node);
}

}  // namespace

void DrawTree(const std::shared_ptr<iDirObj>& node, std::int32_t levels, iSurface& surface,
              Currency left, Currency right, Currency top, Currency bottom) {
  // Depth first without recursion, so any number of levels is drawn on an ordinary stack: the
  // frame on top is the node being drawn, the ones below it its ancestors. Each child's block
  // is drawn completely before the next child's, exactly as a recursive drawing would.
  std::vector<DrawFrame> stack;
  stack.push_back(BeginNode(node, levels, surface, left, right, top, bottom));
  while (!stack.empty()) {
    DrawFrame& frame = stack.back();
    if (const std::shared_ptr<iDirObj>* c = NextDrawnChild(frame)) {
      const Column child = frame.ChildColumn();
      const Currency childTop = frame.Position(frame.running);
      frame.running += frame.childTotal;
      const Currency childBottom = frame.Position(frame.running);
      DrawFrame next = BeginNode(*c, frame.levels - 1, surface, child.left, child.right,
                                 childTop, childBottom);
      stack.push_back(std::move(next));
      continue;
    }
    EndNode(frame, surface);
    stack.pop_back();
  }
}

void DrawKey(iSurface& surface) {
  std::string key;
  for (int n = 1; n <= 6; ++n) {
    key += ReadSetting(keys::Days(n), keys::kDaysDefaultForPanelAndKey);
    key += '/';
  }
  key.erase(LastCharStart(key));

  const double keyWidth = surface.TextWidth(key);
  const double keyHeight = surface.TextHeight(key);
  const double x = RoundHalfEven(surface.ScaleWidth() - keyWidth - 5);
  const double y = RoundHalfEven(surface.ScaleHeight() - keyHeight);
  const double x2 = RoundHalfEven(surface.ScaleWidth() - 1);
  const double y2 = RoundHalfEven(surface.ScaleHeight() - 1);
  surface.FillRect(x, y, x2, y2, kWhite);
  surface.OutlineRect(x, y, x2, y2, kBlack);

  surface.SetCurrentX(x + 2);
  surface.SetCurrentY(y);
  for (int n = 1; n <= 6; ++n) {
    surface.SetForeColour(ReadSettingInt32(keys::Colour(n), keys::kColourDefault));
    surface.Print(ReadSetting(keys::Days(n), keys::kDaysDefaultForPanelAndKey), false);
    surface.SetForeColour(kBlack);
    if (n < 6) surface.Print("/", false);
  }
}

Currency ReadLevelWidth() {
  // The widest column a drawing can hold: the deepest drawing (2^31 - 1 levels) computes column
  // edges up to 2^31 + 1 widths to the right of its root, and each must stay within Currency's
  // range. A stored width beyond that (a hand-edited 1e32) is taken as that widest one.
  constexpr CurrencyRaw kRawMax =
      static_cast<CurrencyRaw>((static_cast<CurrencyURaw>(1) << 127) - 1);
  constexpr CurrencyRaw kWidest =
      kRawMax / (static_cast<CurrencyRaw>(std::numeric_limits<std::int32_t>::max()) + 2);
  const std::string text = ReadSetting(keys::kLevelWidth, std::to_string(keys::kLevelWidthDefault));
  const std::optional<double> value = ParseDecimalUnbounded(text);
  if (!value) return Whole(keys::kLevelWidthDefault);
  if (std::fabs(*value) * static_cast<double>(Currency::kScale) >= static_cast<double>(kWidest)) {
    return Currency::FromRaw(*value < 0 ? -kWidest : kWidest);
  }
  return fix(*value);
}

bool DrawGraph(iSurface& surface, const std::shared_ptr<iDirObj>& node) {
  if (!node || !(node->TotalSize() > Currency())) return false;
  surface.Clear();
  ClearBlocks();
  const std::int32_t levels =
      ReadSettingInt32Saturated(keys::kDisplayLevels, keys::kDisplayLevelsDefault);
  const Currency bottom = fix(surface.ScaleHeight() - 1);
  DrawTree(node, levels, surface, Currency(), ReadLevelWidth(), Currency(), bottom);
  if (ReadSettingInt16(keys::kShowKey, keys::kShowKeyDefault) != 0) DrawKey(surface);
  return true;
}

}  // namespace bramblet
