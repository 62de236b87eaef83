// SPDX-License-Identifier: MIT
#include "platform/IniText.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>

#include "platform/Text.h"

namespace bramblet {
namespace {

// Reads and edits settings text in the form QSettings uses, keeping the text itself as the master
// copy and replacing just the bytes that change. NextLine cuts the text into logical lines, Index
// turns them into byte offsets for one section's entries, and Value decodes an entry when it is
// first asked for, through UnescapedValue and StoredValue. Set goes the other way: it escapes the
// new values, splices them into text_ at the offsets from Index, then drops every cached index
// because the offsets no longer fit. The escaping and unescaping halves have to be changed
// together, or a stored value reads back different.
constexpr std::size_t kNone = std::string_view::npos;
constexpr char kHexUpper[] = "0123456789ABCDEF";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
// These are the bytes that can change NextLine's state; its inner loop runs past everything else.
// A byte handled there must be listed here too, and its last branch takes whatever is left over to
// be ";".
bool IsSpecial(char c) {
  return c == '\n' || c == '\r' || c == '\\' || c == '"' || c == '=' || c == ';';
}
bool IsHexDigit(char16_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

QString FromUtf8(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
std::string ToUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// One logical line as QSettings splits the file: leading white space skipped, comment lines
// (";" first) skipped, a line ending at a line break or a ";" outside quotes, quotes and "\"
// carrying it over line breaks. `equals` is the first "=" outside quotes.
struct Line {
  std::size_t start = 0, end = 0, equals = kNone;
};

// Returns false once only white space and comments remain. `pos` is left on the byte that ended
// the line, so the next call skips a line break as white space and a ";" as a comment: in "a=1 ;
// note" the line is "a=1 " and the next call drops "; note". A quote that is never closed makes
// the line run to the end of the text.
bool NextLine(std::string_view data, std::size_t& pos, Line& line) {
  const std::size_t size = data.size();
  bool inQuotes = false;
  std::size_t equals = kNone;
  std::size_t start = pos;
  while (start < size && IsSpace(data[start])) ++start;
  std::size_t i = start;
  bool ended = false;
  while (i < size && !ended) {
    char ch = data[i];
    while (!IsSpecial(ch)) {
      if (++i == size) break;
      ch = data[i];
    }
    if (i == size) break;
    ++i;
    if (ch == '=') {
      if (!inQuotes && equals == kNone) equals = i - 1;
    } else if (ch == '\n' || ch == '\r') {
      if (i == start + 1) {
        ++start;
      } else if (!inQuotes) {
        --i;
        ended = true;
      }
    } else if (ch == '\\') {
      // The byte after a backslash is consumed whatever it is, so \" does not toggle the quotes
      // and an escaped line break does not end the line. CR and LF together count as one break;
      // otherwise the second of them would end an unquoted line.
      if (i < size) {
        const char next = data[i++];
        if (i < size) {
          const char after = data[i];
          if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n')) ++i;
        }
      }
    } else if (ch == '"') {
      inQuotes = !inQuotes;
    } else {  // ';'
      if (i == start + 1) {
        while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
        while (i < size && IsSpace(data[i])) ++i;
        start = i;
      } else if (!inQuotes) {
        --i;
        ended = true;
      }
    }
  }
  pos = i;
  line = {start, i, equals};
  return i > start;
}

// The end of the physical line that `pos` is on: its line break, or the end of the text.
std::size_t PhysicalLineEnd(std::string_view data, std::size_t pos) {
  const std::size_t end = data.find_first_of("\r\n", pos);
  return end == kNone ? data.size() : end;
}

std::string_view TrimmedBytes(std::string_view bytes) {
  while (!bytes.empty() && IsSpace(bytes.front())) bytes.remove_prefix(1);
  while (!bytes.empty() && IsSpace(bytes.back())) bytes.remove_suffix(1);
  return bytes;
}

// "%XX" and "%UXXXX" give characters, "\" gives "/", other bytes are UTF-8.
QString UnescapedKey(std::string_view key) {
  QString result;
  std::size_t run = 0;  // start of the pending run of plain bytes
  auto flush = [&](std::size_t upTo) {
    // Plain bytes are converted a whole run at a time, since a multi-byte UTF-8 character cannot
    // be decoded byte by byte.
    if (upTo > run) result += FromUtf8(key.substr(run, upTo - run));
  };
  std::size_t i = 0;
  while (i < key.size()) {
    const char ch = key[i];
    if (ch == '\\') {
      flush(i);
      result += QLatin1Char('/');
      run = ++i;
      continue;
    }
    if (ch != '%' || i + 1 == key.size()) {
      ++i;
      continue;
    }
    std::size_t first = i + 1;
    std::size_t digits = 2;
    if (key[first] == 'U') {
      ++first;
      digits = 4;
    }
    bool ok = first + digits <= key.size();
    unsigned code = 0;
    for (std::size_t d = 0; ok && d < digits; ++d) {
      const char c = key[first + d];
      // Lower-case digits are folded to upper case first, and the search stops before the
      // terminating NUL. "%2f" gives 2 * 16 + 15 = 47, a "/".
      const char* at = std::find(kHexUpper, kHexUpper + 16, c >= 'a' && c <= 'f' ? c - 32 : c);
      ok = at != kHexUpper + 16;
      code = code * 16 + static_cast<unsigned>(at - kHexUpper);
    }
    // A malformed escape is not an error: the "%" stays in the pending run and comes out as
    // written.
    if (!ok) {
      ++i;
      continue;
    }
    flush(i);
    // Each escape is one UTF-16 unit, so a character above U+FFFF arrives as two "%U" escapes that
    // form a surrogate pair again once both are appended.
    result += QChar(static_cast<char16_t>(code));
    i = first + digits;
    run = i;
  }
  flush(key.size());
  return result;
}

// The section name of a header line "[...]" as QSettings reads it.
std::string SectionName(std::string_view data, const Line& line) {
  std::string_view inner = data.substr(line.start + 1, line.end - line.start - 1);
  // Without a "]" the rest of the line is the name.
  const std::size_t close = inner.find(']');
  if (close != kNone) inner = inner.substr(0, close);
  inner = TrimmedBytes(inner);
  const auto equalsIgnoringCase = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
  };
  // The default section is known by the empty name, so a section really called "general" needs the
  // "%" form to be told apart. SectionHeader writes both forms to match.
  if (equalsIgnoringCase(inner, "general")) return {};
  if (equalsIgnoringCase(inner, "%general")) return std::string(inner.substr(1));
  return ToUtf8(UnescapedKey(inner));
}

// A value's text as QSettings reads it: escapes, quotes, and unquoted commas that make a list.
// Returns the items when the value is a list.
QStringList UnescapedValue(std::string_view str, QString& result, bool& isList) {
  static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                         {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                         {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
  QStringList items;
  isList = false;
  bool inQuotes = false;
  bool quoted = false;  // the current item had quotes
  std::size_t i = 0;
  const std::size_t to = str.size();
  // Characters of `result` before this index are never trimmed. It moves past each escape, so in
  // "a\t  " the two plain spaces go but the tab that was written as an escape stays.
  qsizetype chopLimit = 0;
  auto chopTrailingSpaces = [&] {
    qsizetype n = result.size();
    while (n > chopLimit &&
           (result[n - 1] == QLatin1Char(' ') || result[n - 1] == QLatin1Char('\t'))) {
      --n;
    }
    result.truncate(n);
  };
  auto skipSpaces = [&] {
    while (i < to && (str[i] == ' ' || str[i] == '\t')) ++i;
  };
  // Reads "\x" (hex) or octal digits after an escape; `base` 16 or 8.
  auto numericEscape = [&](unsigned value, unsigned base) {
    while (i < to) {
      char c = str[i];
      if (base == 16 && c >= 'a') c = static_cast<char>(c - ('a' - 'A'));
      unsigned digit = 0;
      if (c >= '0' && c <= (base == 16 ? '9' : '7')) {
        digit = static_cast<unsigned>(c - '0');
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        break;
      }
      value = value * base + digit;
      ++i;
    }
    result += QChar(static_cast<char16_t>(value));
  };

  skipSpaces();
  chopLimit = result.size();
  while (i < to) {
    const char c = str[i];
    if (c == '\\') {
      ++i;
      if (i >= to) break;
      const char e = str[i++];
      bool simple = false;
      for (const auto& [code, meaning] : kEscapes) {
        if (e == code) {
          result += QLatin1Char(meaning);
          simple = true;
          break;
        }
      }
      if (!simple) {
        if (e == 'x') {
          if (i < to && IsHexDigit(static_cast<unsigned char>(str[i]))) numericEscape(0, 16);
        } else if (e >= '0' && e <= '7') {
          numericEscape(static_cast<unsigned>(e - '0'), 8);
        } else if (e == '\n' || e == '\r') {
          if (i < to && (str[i] == '\n' || str[i] == '\r') && str[i] != e) ++i;
        }
        // Any other escaped character is dropped.
      }
      chopLimit = result.size();
    } else if (c == '"') {
      ++i;
      // Spaces inside quotes belong to the item, so a quoted item skips the trimming, and those
      // after the closing quote are dropped here instead. `"a " ,b` gives the items "a " and "b".
      quoted = true;
      inQuotes = !inQuotes;
      if (!inQuotes) {
        skipSpaces();
        chopLimit = result.size();
      }
    } else if (c == ',' && !inQuotes) {
      if (!quoted) chopTrailingSpaces();
      isList = true;
      items.append(result);
      result.clear();
      quoted = false;
      ++i;
      skipSpaces();
      chopLimit = 0;
    } else {
      // The search starts one byte further on because the current byte may be a comma inside
      // quotes, which would otherwise stop it at once and loop forever. All the stop bytes are
      // ASCII, so a chunk never splits a UTF-8 character.
      std::size_t j = i + 1;
      while (j < to && str[j] != '\\' && str[j] != '"' && str[j] != ',') ++j;
      result += FromUtf8(str.substr(i, j - i));
      i = j;
    }
  }
  if (!quoted) chopTrailingSpaces();
  // The text after the last comma is an item even when empty: "a," gives "a" and "".
  if (isList) items.append(result);
  return items;
}

// What a stored text stands for: "@@x" is "@x", "@ByteArray(...)" bytes, "@String(...)" a text
// with NUL characters, "@Invalid()" nothing. Other "@" forms (types this store never writes) are
// given back as written.
std::optional<std::string> StoredValue(const QString& s) {
  if (s.startsWith(QLatin1Char('@'))) {
    if (s.endsWith(QLatin1Char(')'))) {
      if (s.startsWith(QLatin1String("@ByteArray("))) {
        // The prefix is 11 characters and the closing bracket one more, hence 12. Latin-1 maps
        // each character back to the one byte that EscapedValue made it from.
        const QByteArray bytes = s.sliced(11, s.size() - 12).toLatin1();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
      }
      if (s.startsWith(QLatin1String("@String("))) return ToUtf8(s.sliced(8, s.size() - 9));
      if (s == QLatin1String("@Invalid()")) return std::nullopt;
    }
    if (s.startsWith(QLatin1String("@@"))) return ToUtf8(s.sliced(1));
  }
  return ToUtf8(s);
}

void AppendHex(std::string& out, unsigned value) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % 16];
    value /= 16;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

void AppendEscapedString(const QString& str, bool utf8, std::string& result) {
  bool needsQuotes = false;
  bool escapeNextIfDigit = false;
  const std::size_t start = result.size();
  for (qsizetype i = 0; i < str.size(); ++i) {
    const char16_t ch = str[i].unicode();
    if (ch == ';' || ch == ',' || ch == '=') needsQuotes = true;
    // The reader would take a hex digit here as part of the escape before it, so the digit is
    // escaped as well. The flag stays set because that new escape is open-ended too: U+0001
    // followed by "ab" becomes \x1\x61\x62.
    if (escapeNextIfDigit && IsHexDigit(ch)) {
      result += "\\x";
      AppendHex(result, ch);
      continue;
    }
    escapeNextIfDigit = false;
    switch (ch) {
      case '\0':
        result += "\\0";
        escapeNextIfDigit = true;
        break;
      case '\a':
        result += "\\a";
        break;
      case '\b':
        result += "\\b";
        break;
      case '\f':
        result += "\\f";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\v':
        result += "\\v";
        break;
      case '"':
      case '\\':
        result += '\\';
        result += static_cast<char>(ch);
        break;
      default:
        if (ch <= 0x1F || (ch >= 0x7F && !utf8)) {
          result += "\\x";
          AppendHex(result, ch);
          escapeNextIfDigit = true;
        } else if (ch >= 0x80) {
          // A surrogate pair is one character.
          qsizetype len = 1;
          if (QChar::isHighSurrogate(ch) && i + 1 < str.size() && str[i + 1].isLowSurrogate()) {
            len = 2;
          }
          result += ToUtf8(str.sliced(i, len));
          i += len - 1;
        } else {
          result += static_cast<char>(ch);
        }
    }
  }
  // Unquoted, a ";" would end the line, a "," would make a list and outer spaces would be trimmed.
  // The size check keeps an empty string from being indexed.
  if (needsQuotes || (result.size() > start && (result[start] == ' ' || result.back() == ' '))) {
    result.insert(start, 1, '"');
    result += '"';
  }
}

std::string SectionHeader(std::string_view section) {
  if (section.empty()) return "[General]";
  std::string name = IniText::EscapedKey(section);
  const auto lower = [](std::string text) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return text;
  };
  if (lower(std::string(section)) == "general") name.insert(0, 1, '%');
  return "[" + name + "]";
}

}  // namespace

std::string IniText::EscapedKey(std::string_view key) {
  const QString text = FromUtf8(key);
  std::string result;
  result.reserve(key.size() + key.size() / 2);
  for (const QChar qc : text) {
    const char16_t ch = qc.unicode();
    // The slash takes over the backslash, so a real backslash falls through to the "%" form as
    // %5C. "a b/c" becomes "a%20b\c", which UnescapedKey turns back.
    if (ch == '/') {
      result += '\\';
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               ch == '_' || ch == '-' || ch == '.') {
      result += static_cast<char>(ch);
    } else if (ch <= 0xFF) {
      result += '%';
      result += kHexUpper[ch / 16];
      result += kHexUpper[ch % 16];
    } else {
      result += "%U";
      for (int shift = 12; shift >= 0; shift -= 4) result += kHexUpper[(ch >> shift) & 0xF];
    }
  }
  return result;
}

std::string IniText::EscapedValue(std::string_view value) {
  std::string result;
  // Bytes that are not UTF-8 would be altered by a trip through QString, so they are carried as
  // Latin-1, one character per byte, and written in pure ASCII.
  if (!IsValidUtf8(value)) {
    QString text = QLatin1String("@ByteArray(");
    text += QLatin1String(value.data(), static_cast<qsizetype>(value.size()));
    text += QLatin1Char(')');
    AppendEscapedString(text, false, result);
    return result;
  }
  QString text = FromUtf8(value);
  // NUL is tested first because the "@String(" wrapper also protects a leading "@". Otherwise a
  // leading "@" is doubled, so that a text such as "@Invalid()" is not mistaken for a marker on
  // reading.
  if (text.contains(QChar::Null)) {
    text = QLatin1String("@String(") + text + QLatin1Char(')');
  } else if (text.startsWith(QLatin1Char('@'))) {
    text.prepend(QLatin1Char('@'));
  }
  AppendEscapedString(text, true, result);
  return result;
}

const IniText::SectionIndex& IniText::Index(std::string_view section) const {
  if (const auto found = indexes_.find(section); found != indexes_.end()) return found->second;
  SectionIndex index;
  const std::string_view data = text_;
  // Entries before the first header belong to the default section.
  bool inSection = section.empty();
  std::size_t pos = 0;
  Line line;
  while (NextLine(data, pos, line)) {
    if (data[line.start] == '[') {
      inSection = SectionName(data, line) == section;
      // A section may appear more than once. Its entries are merged, and the insertion point ends
      // up in the last appearance.
      if (inSection) index.insertAt = PhysicalLineEnd(data, line.end);
      continue;
    }
    if (!inSection || line.equals == kNone) continue;
    std::size_t keyEnd = line.equals;
    while (keyEnd > line.start && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t')) --keyEnd;
    const std::string key = ToUtf8(UnescapedKey(data.substr(line.start, keyEnd - line.start)));
    // A repeated key overwrites the earlier entry, so the last one in the text is the one read and
    // the one Set replaces. Keys are compared in decoded form.
    index.entries[key] = Entry{line.start, line.end, line.equals + 1, std::nullopt};
    index.insertAt = PhysicalLineEnd(data, line.end);
  }
  return indexes_.emplace(std::string(section), std::move(index)).first->second;
}

std::optional<std::string> IniText::Value(std::string_view section, std::string_view key) const {
  const SectionIndex& index = Index(section);
  const auto found = index.entries.find(key);
  if (found == index.entries.end()) return std::nullopt;
  const Entry& entry = found->second;
  // The outer optional says whether decoding has been done, the inner one whether there is a
  // value: "@Invalid()" is remembered as decoded but reads like a missing key. This makes Value
  // write to the object although it is const.
  if (!entry.decoded) entry.decoded = Decode(entry);
  return *entry.decoded;
}

std::optional<std::string> IniText::Decode(const Entry& entry) const {
  QString text;
  bool isList = false;
  const QStringList items = UnescapedValue(
      std::string_view(text_).substr(entry.valueStart, entry.lineEnd - entry.valueStart), text,
      isList);
  if (!isList) return StoredValue(text);
  std::string joined;
  // Each item can carry its own "@" form. The list a,b comes back as the single text "a, b", and
  // an item that stands for nothing leaves an empty place.
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += StoredValue(items[i]).value_or(std::string());
  }
  return joined;
}

void IniText::Set(std::string_view section,
                  const std::vector<std::pair<std::string, std::string>>& values) {
  if (values.empty()) return;
  // This reference points into indexes_, so it must not be used after the clear() at the end.
  const SectionIndex& index = Index(section);
  // Each change is a splice of the old text: (position, bytes removed, bytes inserted).
  struct Splice {
    std::size_t at, removed;
    std::string inserted;
  };
  std::vector<Splice> splices;
  std::string added;  // new keys, each line preceded by a line break
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& [key, value] = values[i];
    // The last value given for a key is the one kept.
    const auto later = std::find_if(values.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                    values.end(), [&](const auto& kv) { return kv.first == key; });
    if (later != values.end()) continue;
    std::string line = EscapedKey(key) + "=" + EscapedValue(value);
    if (const auto found = index.entries.find(key); found != index.entries.end()) {
      // The range ends before a trailing comment and covers all physical lines of a quoted value.
      // Setting a to 2 in "a=1 ; note" gives "a=2; note".
      splices.push_back({found->second.lineStart, found->second.lineEnd - found->second.lineStart,
                         std::move(line)});
    } else {
      added += '\n';
      added += line;
    }
  }
  std::string tail;
  if (!added.empty()) {
    if (index.insertAt) {
      splices.push_back({*index.insertAt, 0, std::move(added)});
    } else {
      // A new section at the end, after a blank line as QSettings separates sections.
      if (!text_.empty() && text_.back() != '\n') tail += '\n';
      if (!text_.empty() && !(text_.size() >= 2 && text_.ends_with("\n\n"))) tail += '\n';
      tail += SectionHeader(section);
      tail += added;
      tail += '\n';
    }
  }
  // Splices were collected in the caller's order, but the copy below runs forward once; out of
  // order, `s.at - copied` would wrap around.
  std::sort(splices.begin(), splices.end(),
            [](const Splice& a, const Splice& b) { return a.at < b.at; });
  std::string result;
  // Removed bytes are not subtracted, so this is an upper bound that saves reallocations.
  std::size_t size = text_.size() + tail.size();
  for (const Splice& s : splices) size += s.inserted.size();
  result.reserve(size);
  std::size_t copied = 0;
  for (const Splice& s : splices) {
    result.append(text_, copied, s.at - copied);
    result += s.inserted;
    copied = s.at + s.removed;
  }
  result.append(text_, copied, std::string::npos);
  result += tail;
  text_ = std::move(result);
  indexes_.clear();
}

}  // namespace bramblet
