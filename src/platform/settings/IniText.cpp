// SPDX-License-Identifier: MIT
#include "platform/settings/IniText.h"

#include <QString>
#include <QStringList>

#include <algorithm>

#include "platform/settings/IniEscapes.h"

namespace bramblet {
namespace {

using ini::StoredValue;
using ini::ToUtf8;
using ini::UnescapedKey;
using ini::UnescapedValue;

// Looks up single values in INI text and changes them by splicing new lines into it. Value and Set
// both go through Index, which walks the text with NextLine once for each section asked about and
// keeps the byte offsets of its key lines; Value decodes a line when it is first asked for and
// keeps the outcome. Those offsets hold for the present text alone, so Set empties the whole cache
// after replacing the text.
constexpr std::size_t kNone = std::string_view::npos;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsSpecial(char c) {
  return c == '\n' || c == '\r' || c == '\\' || c == '"' || c == '=' || c == ';';
}
// One logical line as QSettings splits the file: leading white space skipped, comment lines
// (";" first) skipped, a line ending at a line break or a ";" outside quotes, quotes and "\"
// carrying it over line breaks. `equals` is the first "=" outside quotes.
struct Line {
  std::size_t start = 0, end = 0, equals = kNone;
};

// Finds the next line from `pos` and moves `pos` to its end; false means that no line is left.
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
      // The first "=" alone separates key from value, so "a=b=c" is key "a" with value "b=c".
      if (!inQuotes && equals == kNone) equals = i - 1;
    } else if (ch == '\n' || ch == '\r') {
      if (i == start + 1) {
        ++start;
      } else if (!inQuotes) {
        --i;
        ended = true;
      }
    } else if (ch == '\\') {
      if (i < size) {
        // The character after "\" is stepped over untested, so an escaped quote does not toggle
        // `inQuotes` and an escaped ";" does not end the line. An escaped two-character line break
        // is stepped over whole.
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
        // Stepping back leaves the ";" for the next call, which finds it first on its line and
        // skips it as a comment. In "a=1 ; note" the line thus ends before the ";".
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

// The section name of a header line "[...]" as QSettings reads it.
std::string SectionName(std::string_view data, const Line& line) {
  std::string_view inner = data.substr(line.start + 1, line.end - line.start - 1);
  // A header without "]" takes the rest of its line as the name.
  const std::size_t close = inner.find(']');
  if (close != kNone) inner = inner.substr(0, close);
  inner = TrimmedBytes(inner);
  const auto equalsIgnoringCase = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
  };
  if (equalsIgnoringCase(inner, "general")) return {};
  // "[General]" stands for the nameless section, so a section really called "general" carries a
  // "%" in front. Dropping that one byte gives the name back with its case kept.
  if (equalsIgnoringCase(inner, "%general")) return std::string(inner.substr(1));
  return ToUtf8(UnescapedKey(inner));
}

std::string SectionHeader(std::string_view section) {
  if (section.empty()) return "[General]";
  std::string name = IniText::EscapedKey(section);
  const auto lower = [](std::string text) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return text;
  };
  // Without the "%" this section would be read back as the nameless one.
  if (lower(std::string(section)) == "general") name.insert(0, 1, '%');
  return "[" + name + "]";
}

}  // namespace

// Fills its cache from a const method without a lock, so threads sharing one object must take
// turns even for reading.
const IniText::SectionIndex& IniText::Index(std::string_view section) const {
  if (const auto found = indexes_.find(section); found != indexes_.end()) return found->second;
  SectionIndex index;
  const std::string_view data = text_;
  // Keys above the first header belong to the nameless section.
  bool inSection = section.empty();
  std::size_t pos = 0;
  Line line;
  while (NextLine(data, pos, line)) {
    if (data[line.start] == '[') {
      inSection = SectionName(data, line) == section;
      // The header counts as an insertion point too, so a section without keys still takes new
      // ones directly below it.
      if (inSection) index.insertAt = PhysicalLineEnd(data, line.end);
      continue;
    }
    if (!inSection || line.equals == kNone) continue;
    std::size_t keyEnd = line.equals;
    while (keyEnd > line.start && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t')) --keyEnd;
    const std::string key = ToUtf8(UnescapedKey(data.substr(line.start, keyEnd - line.start)));
    index.entries[key] = Entry{line.start, line.end, line.equals + 1, std::nullopt};
    // The logical line may stop at a ";", so the end of the physical line is used; otherwise a new
    // key would land between a value and the comment behind it.
    index.insertAt = PhysicalLineEnd(data, line.end);
  }
  // Map nodes do not move, so the reference stays good while other sections are indexed, until Set
  // clears the map.
  return indexes_.emplace(std::string(section), std::move(index)).first->second;
}

std::optional<std::string> IniText::Value(std::string_view section, std::string_view key) const {
  const SectionIndex& index = Index(section);
  const auto found = index.entries.find(key);
  if (found == index.entries.end()) return std::nullopt;
  const Entry& entry = found->second;
  // The outer optional tells whether the line was decoded and the inner one whether it holds a
  // value, so an "@Invalid()" outcome is remembered as well.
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
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (i > 0) joined += ", ";
    // An "@Invalid()" item counts as empty text and keeps its place: "a, @Invalid(), b" reads as
    // "a, , b".
    joined += StoredValue(items[i]).value_or(std::string());
  }
  return joined;
}

void IniText::Set(std::string_view section,
                  const std::vector<std::pair<std::string, std::string>>& values) {
  if (values.empty()) return;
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
    const auto later =
        std::find_if(values.begin() + static_cast<std::ptrdiff_t>(i) + 1, values.end(),
                     [&key = key](const auto& kv) { return kv.first == key; });
    // Skipping earlier duplicates also leaves at most one splice for each existing line.
    if (later != values.end()) continue;
    std::string line = EscapedKey(key) + "=" + EscapedValue(value);
    if (const auto found = index.entries.find(key); found != index.entries.end()) {
      // The replaced stretch ends before the line break or the ";", so a comment behind the value
      // stays.
      splices.push_back({found->second.lineStart, found->second.lineEnd - found->second.lineStart,
                         std::move(line)});
    } else {
      // The break comes first because the insertion point lies before the existing line break,
      // which then closes the last added line.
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
      // Text ending in "x=1" gets two line breaks, text ending in "x=1\n" gets one, and text that
      // already ends in a blank line gets none.
      if (!text_.empty() && !(text_.size() >= 2 && text_.ends_with("\n\n"))) tail += '\n';
      tail += SectionHeader(section);
      tail += added;
      tail += '\n';
    }
  }
  // The copy below runs forward through the old text, so the splices must be in order. They do not
  // overlap, since the insertion point is never before the end of an indexed line.
  std::sort(splices.begin(), splices.end(),
            [](const Splice& a, const Splice& b) { return a.at < b.at; });
  std::string result;
  std::size_t size = text_.size() + tail.size();
  for (const Splice& s : splices) size += s.inserted.size();
  result.reserve(size);
  std::size_t copied = 0;
  for (const Splice& s : splices) {
    result.append(text_, copied, s.at - copied);
    result += s.inserted;
    copied = s.at + s.removed;
  }
  result.append(text_, copied);
  result += tail;
  text_ = std::move(result);
  // `index` refers into this map and must not be used after this point.
  indexes_.clear();
}

}  // namespace bramblet
