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
#include "platform/Text.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "render/modLabelFit.h"
#include "render/modNavigate.h"
#include "render/modTreeLayout.h"

namespace bramblet {
namespace {

constexpr PackedColour kLightGrey = PackRgb(240, 240, 240);
constexpr PackedColour kDarkGrey = PackRgb(102, 102, 102);

// The layout's fixed-point rule: a double becomes a layout value rounded to four decimals,
// halves to even.
Currency fix(double value) { return Currency::FromDouble(value); }

double D(Currency value) { return value.ToDouble(); }

Currency Whole(std::int64_t value) { return Currency::FromWhole(value); }

// ---- Reading the options -------------------------------------------------------------------
//
// Anew for every node, in the order the drawing has always read them: the node's frame before
// its children, the summaries' options after them. The colours of the frames count as reads too
// (the age bands are settings).

// "Highlight"; when it is above 0 and the block is taller than 3 pixels, the colour of the
// node's frame.
std::optional<PackedColour> ReadNodeFrame(const iDirObj& node, Currency height) {
  if (ReadSettingInt16(keys::kHighlight, keys::kHighlightDefault) > 0 && height > Whole(3)) {
    return node.Colour();
  }
  return std::nullopt;
}

struct SummaryOptions {
  SummaryChoice choice;
  std::optional<PackedColour> smallFrame;  // the small-folders block's frame
};

// "Include Small Dir Summary"; when it is on and the small-folders block (`smallHeight` high)
// is drawn: "Highlight", which at 1 or 2 frames a block taller than 3 pixels in the colour of
// the change or the access tracker, and with more than one level to go "Display Files" for the
// small-files block; last "Display Files" for the own-files block.
SummaryOptions ReadSummaryOptions(std::int32_t levels, Currency smallHeight,
                                  const clsChkDate& changeTracker,
                                  const clsChkDate& accessTracker) {
  SummaryOptions options;
  options.choice.smallDirs =
      ReadSettingInt16(keys::kSmallDirSummary, keys::kSmallDirSummaryDefault) != 0;
  if (options.choice.smallDirs && smallHeight > Whole(1)) {
    const auto highlight = ReadSettingInt16(keys::kHighlight, keys::kHighlightDefault);
    if (highlight > 0 && smallHeight > Whole(3) && (highlight == 1 || highlight == 2)) {
      options.smallFrame = highlight == 1 ? changeTracker.Colour() : accessTracker.Colour();
    }
    options.choice.smallFiles =
        levels > 1 && ReadSettingInt16(keys::kDisplayFiles, keys::kDisplayFilesDefault) != 0;
  }
  options.choice.ownFiles = ReadSettingInt16(keys::kDisplayFiles, keys::kDisplayFilesDefault) != 0;
  return options;
}

// ---- Painting --------------------------------------------------------------------------------

// Prints `text` in `colour`, centred horizontally in a column of width `width` starting at
// `left`, with its top at `y`; the cursor ends at the start of the next line.
void PrintCentred(iSurface& surface, const FittedText& text, PackedColour colour, Currency left,
                  Currency width, Currency y) {
  surface.SetForeColour(colour);
  const Currency x = left + fix(D(width - fix(text.width)) / 2);
  surface.SetCurrentX(D(x));
  surface.SetCurrentY(D(y));
  surface.Print(text.text, true);
}

void DrawBox(iSurface& surface, const Rect& r, PackedColour fill) {
  surface.FillRect(D(r.left), D(r.top), D(r.right), D(r.bottom), fill);
  surface.OutlineRect(D(r.left), D(r.top), D(r.right), D(r.bottom), kBlack);
}

// A one-pixel frame two pixels inside the block's black edge.
void DrawHighlightFrame(iSurface& surface, const Rect& r, PackedColour colour) {
  surface.OutlineRect(D(r.left + Whole(2)), D(r.top + Whole(2)), D(r.right - Whole(2)),
                      D(r.bottom - Whole(2)), colour);
}

void PrintSummaryLabel(iSurface& surface, std::string text, PackedColour colour, const Rect& r) {
  if (const auto label = FitSummaryLabel(surface, std::move(text), r.Height())) {
    PrintCentred(surface, label->text, colour, r.left, r.Width(), r.top + label->top);
  }
}

// The node's block, its frame and its label: everything drawn before its children.
void PaintNode(iSurface& surface, const Rect& block, const std::optional<PackedColour>& frame,
               const NodeLabel& label) {
  DrawBox(surface, block, kWhite);
  if (frame) DrawHighlightFrame(surface, block, *frame);
  PrintCentred(surface, label.first, kBlack, block.left, block.Width(), block.top + label.firstTop);
  if (label.second) {
    PrintCentred(surface, *label.second, kBlack, block.left, block.Width(),
                 fix(surface.CurrentY()));
  }
}

// The size texts the summary blocks show (formatted only for the blocks drawn).
struct SummaryTexts {
  std::string small, smallFiles, own;
};

SummaryTexts FormatSummaries(const SummaryLayout& layout, const ChildColumn& column,
                             Currency ownSize) {
  SummaryTexts texts;
  if (layout.smallDirs) texts.small = FormatSize(column.small);
  if (layout.smallFiles) texts.smallFiles = FormatSize(column.smallFiles);
  if (layout.ownFiles) texts.own = FormatSize(ownSize);
  return texts;
}

// What follows the children: the small-folders block with its frame and label, the small-files
// block beside it, the own-files block with its label.
void PaintSummaries(iSurface& surface, const SummaryLayout& layout, const SummaryOptions& options,
                    const SummaryTexts& texts) {
  if (layout.smallDirs) {
    DrawBox(surface, *layout.smallDirs, kWhite);
    if (options.smallFrame) DrawHighlightFrame(surface, *layout.smallDirs, *options.smallFrame);
    PrintSummaryLabel(surface, "(" + texts.small + ")", kBlack, *layout.smallDirs);
  }
  if (layout.smallFiles) DrawBox(surface, *layout.smallFiles, kLightGrey);
  if (layout.ownFiles) {
    DrawBox(surface, *layout.ownFiles, kLightGrey);
    PrintSummaryLabel(surface, "(" + texts.own + ")", kDarkGrey, *layout.ownFiles);
  }
}

// ---- Registering -----------------------------------------------------------------------------

void Register(const Rect& r, std::string_view caption, std::shared_ptr<iDirObj> node) {
  AddBlock(r.left.ToPixel(), r.right.ToPixel(), r.top.ToPixel(), r.bottom.ToPixel(), caption,
           std::move(node));
}

// The summary blocks drawn, in drawing order, with captions naming the node's path as shown
// (made only when a block needs it: deep paths are long).
void RegisterSummaries(const SummaryLayout& layout, const SummaryTexts& texts,
                       const iDirObj& node) {
  std::string shownPath;
  auto path = [&]() -> const std::string& {
    if (shownPath.empty()) shownPath = DisplayText(node.ShownPath());
    return shownPath;
  };
  if (layout.smallDirs) {
    Register(*layout.smallDirs, "Small dirs in " + path() + ": " + texts.small + " (total)",
             nullptr);
  }
  if (layout.smallFiles) {
    Register(*layout.smallFiles, "Files in small dirs in " + path() + ": " + texts.smallFiles,
             nullptr);
  }
  if (layout.ownFiles) {
    Register(*layout.ownFiles, "Files in " + path() + ": " + texts.own, nullptr);
  }
}

// ---- The walk --------------------------------------------------------------------------------

// One node whose drawing is in progress: its block and label are drawn, its children are being
// drawn one after another, and its summary blocks and its registration follow them.
struct DrawFrame {
  std::shared_ptr<iDirObj> node;
  std::int32_t levels = 0;
  ChildColumn column;
  clsChkDate accessTracker;
  clsChkDate changeTracker;
  std::size_t next = 0;  // the next child to look at
};

DrawFrame BeginNode(std::shared_ptr<iDirObj> node, std::int32_t levels, iSurface& surface,
                    const Rect& block) {
  DrawFrame frame;
  frame.node = std::move(node);
  frame.levels = levels;
  const Currency total = frame.node->TotalSize();
  const std::optional<PackedColour> highlight = ReadNodeFrame(*frame.node, block.Height());
  const std::string name = DisplayText(frame.node->Name());
  const std::string size = FormatSize(frame.node->TotalSize());
  PaintNode(surface, block, highlight,
            FitNodeLabel(surface, name, size, block.Width(), block.Height()));

  double smallLimit = 0;
  if (levels > 0) {
    frame.accessTracker.ResetCount();
    frame.changeTracker.ResetCount();
    smallLimit = surface.TextHeight("text") + 2;
  }
  frame.column = StartChildColumn(block, total, smallLimit);
  return frame;
}

struct DrawnChild {
  const std::shared_ptr<iDirObj>* node = nullptr;
  Rect block;
};

// The next child that gets a block of its own, after gathering the thin ones passed on the way
// (their dates go to the trackers); none when the children are done.
DrawnChild NextDrawnChild(DrawFrame& frame) {
  if (frame.levels <= 0) return {};
  const ChildCollection* children = frame.node->Children();
  if (children == nullptr) return {};
  while (frame.next < children->Count()) {
    const auto& c = (*children)[frame.next++];
    // The own files of thin children show only in the small-files block, which needs more than
    // one level to go: not asked otherwise (a folder read from its file system's totals would
    // read its level for it).
    const Currency own = frame.levels > 1 ? c->OwnSize() : Currency();
    if (const std::optional<Rect> block = PlaceChild(frame.column, {c->TotalSize(), own})) {
      return {&c, *block};
    }
    frame.accessTracker.AddDate(c->MostRecentDateAccess());
    frame.changeTracker.AddDate(c->MostRecentDateChange());
  }
  return {};
}

// What follows the children: the summary blocks, then the node's own registration.
void EndNode(DrawFrame& frame, iSurface& surface) {
  const iDirObj& node = *frame.node;
  if (frame.levels > 0) {
    const SummaryOptions options =
        ReadSummaryOptions(frame.levels, SmallDirsBlock(frame.column).Height(), frame.changeTracker,
                           frame.accessTracker);
    const Currency ownSize = node.OwnSize();
    const SummaryLayout layout = LayOutSummaries(frame.column, ownSize, options.choice);
    const SummaryTexts texts = FormatSummaries(layout, frame.column, ownSize);
    PaintSummaries(surface, layout, options, texts);
    RegisterSummaries(layout, texts, node);
  }
  // Last, so that on the edges it shares with its children the node answers hit tests.
  Register(frame.column.node, DisplayText(node.ToolTip()), frame.node);
}

}  // namespace

void DrawTree(const std::shared_ptr<iDirObj>& node, std::int32_t levels, iSurface& surface,
              Currency left, Currency right, Currency top, Currency bottom) {
  // Depth first without recursion, so any number of levels is drawn on an ordinary stack: the
  // frame on top is the node being drawn, the ones below it its ancestors. Each child's block
  // is drawn completely before the next child's, exactly as a recursive drawing would.
  std::vector<DrawFrame> stack;
  stack.push_back(BeginNode(node, levels, surface, Rect{left, right, top, bottom}));
  while (!stack.empty()) {
    DrawFrame& frame = stack.back();
    if (const DrawnChild child = NextDrawnChild(frame); child.node != nullptr) {
      DrawFrame next = BeginNode(*child.node, frame.levels - 1, surface, child.block);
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
