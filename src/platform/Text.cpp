// SPDX-License-Identifier: MIT
#include "platform/Text.h"

namespace bramblet {

// Only the space character is trimmed; tabs and newlines stay. The result is a view into the
// caller's text, so it must not outlive it.
std::string_view TrimSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string SlashesToBackslashes(std::string_view text) {
  std::string out(text);
  SlashesToBackslashesInPlace(out);
  return out;
}

// Replacing single bytes is sound in UTF-8: "/" never occurs inside a multi-byte character, and
// the length stays the same.
void SlashesToBackslashesInPlace(std::string& text) {
  for (auto at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
    text[at] = '\\';
  }
}

// One-sided: "a/b" matches the slashed "a\b", but "a\b" does not match "a/b". Compares in place,
// without building a converted copy.
bool SameAfterSlashes(std::string_view text, std::string_view slashed) {
  if (text.size() != slashed.size()) return false;
  if (text == slashed) return true;  // the usual case: a path that has no "/"
  if (text.find('/') == std::string_view::npos) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != slashed[i] && !(text[i] == '/' && slashed[i] == '\\')) return false;
  }
  return true;
}

// The byte after the prefix must be a separator, so "\srv" holds "\srv\logs" but not "\srvx". A
// folder ending in "\" would match only itself or a path with a second "\" there.
bool IsAtOrBelow(std::string_view path, std::string_view folder) {
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '\\');
}

// Empty pieces are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty piece.
// The pieces are views into the text.
std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto sep = text.find(';', start);
    if (sep == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, sep - start));
    start = sep + 1;
  }
}

// Needs pos < text.size(). Malformed or cut-off sequences count as one byte, so a caller stepping
// by the result always advances.
std::size_t CharLengthAt(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = 0;
  unsigned min = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    min = 0x10000;
  } else {
    return 1;
  }
  if (pos + len > text.size()) return 1;
  // The mask keeps the lead byte's payload bits. For E2 82 AC, len is 3 and the mask 0x0F, so code
  // goes 0x2, 0x82, 0x20AC.
  unsigned code = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(text[pos + i]);
    if ((c & 0xC0) != 0x80) return 1;
    code = (code << 6) | (c & 0x3F);
  }
  // Refuses overlong forms (E0 80 AF decodes to 0x2F, below 0x800), surrogates and values past the
  // end of Unicode.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 1;
  return len;
}

// The text must not be empty: end - 1 would wrap around.
std::size_t LastCharStart(std::string_view text) {
  // Walk back over at most three continuation bytes and check that the lead byte really spans
  // to the end; otherwise the last byte stands alone.
  const std::size_t end = text.size();
  if ((static_cast<unsigned char>(text[end - 1]) & 0xC0) != 0x80) return end - 1;
  for (std::size_t back = 2; back <= 4 && back <= end; ++back) {
    const std::size_t pos = end - back;
    const auto c = static_cast<unsigned char>(text[pos]);
    if ((c & 0xC0) != 0x80) {
      return CharLengthAt(text, pos) == back ? pos : end - 1;
    }
  }
  return end - 1;
}

std::size_t CharCount(std::string_view text) {
  // All ASCII, as most paths are: a character per byte.
  unsigned char bits = 0;
  for (const char c : text) bits |= static_cast<unsigned char>(c);
  if (bits < 0x80) return text.size();
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // Runs of ASCII, the bulk of most paths, a byte at a time without decoding.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      pos += CharLengthAt(text, pos);
    }
    ++count;
  }
  return count;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto len = CharLengthAt(text, pos);
    // Length 1 for a non-ASCII byte is how CharLengthAt reports a malformed sequence.
    if (len == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) return false;
    pos += len;
  }
  return true;
}

// Bytes outside A-Z are compared as they are, so accented letters differing in case are unequal.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace bramblet
