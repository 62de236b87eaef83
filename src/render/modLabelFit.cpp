// SPDX-License-Identifier: MIT
#include "render/modLabelFit.h"

#include <vector>

#include "platform/Text.h"

namespace bramblet {
namespace {

constexpr std::string_view kEllipsis = "...";

// The layout's fixed-point rule: a double becomes a layout value rounded to four decimals,
// halves to even.
Currency fix(double value) { return Currency::FromDouble(value); }

double D(Currency value) { return value.ToDouble(); }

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

// Texts up to this many characters are first measured whole: short names usually fit, and one
// measurement then settles it. Longer ones are searched from the short end straight away, which
// spares the measurement of the whole long text whenever it does not fit.
constexpr std::size_t kMeasureWholeUpTo = 24;

FittedText Shorten(const iSurface& surface, std::string_view text, double available, Keep keep) {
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

}  // namespace

FittedText FitKeepingStart(const iSurface& surface, std::string_view text, double available) {
  return Shorten(surface, text, available, Keep::Start);
}

FittedText FitKeepingEnd(const iSurface& surface, std::string_view text, double available) {
  return Shorten(surface, text, available, Keep::End);
}

std::string ShortenKeepingStart(const iSurface& surface, std::string_view text, double available) {
  return Shorten(surface, text, available, Keep::Start).text;
}

std::string ShortenKeepingEnd(const iSurface& surface, std::string_view text, double available) {
  return Shorten(surface, text, available, Keep::End).text;
}

NodeLabel FitNodeLabel(const iSurface& surface, const std::string& name, const std::string& size,
                       Currency width, Currency height) {
  const double lineHeight = surface.TextHeight("");
  const double available = D(width) - 8;
  if (D(height) > 2 * lineHeight + 2) {
    NodeLabel label{Shorten(surface, name, available, Keep::Start), std::nullopt,
                    fix(D(height - fix(2 * lineHeight)) / 2)};
    FittedText second{size, surface.TextWidth(size)};
    if (second.width > available) second = {".", surface.TextWidth(".")};
    label.second = std::move(second);
    return label;
  }
  return {Shorten(surface, name + " " + size, available, Keep::End), std::nullopt,
          fix(D(height - fix(lineHeight)) / 2)};
}

std::optional<BlockLabel> FitSummaryLabel(const iSurface& surface, std::string text,
                                          Currency height) {
  const double lineHeight = surface.TextHeight("M");
  if (D(height) <= lineHeight + 2) return std::nullopt;
  const double width = surface.TextWidth(text);
  return BlockLabel{{std::move(text), width}, fix(D(height - fix(lineHeight)) / 2)};
}

}  // namespace bramblet
