// SPDX-License-Identifier: MIT
// The text of the settings store's INI file, read and edited the way QSettings reads and writes
// it, so that a file written by either is read alike by both.
//
// - Sections are "[Name]" lines, keys "key=value" lines. Section and key names are escaped as
//   QSettings escapes them ("Most Recent" is "Most%20Recent"); values are texts with QSettings'
//   escapes and quoting ("\n", "\x1f", quotes around a value with ",", ";", "=" or outer spaces),
//   a text that is not valid UTF-8 is written as "@ByteArray(...)", one with a NUL character as
//   "@String(...)", and one that begins with "@" gets a second "@".
// - Editing keeps every byte that it does not change: other sections, comments, blank lines and
//   the other keys of a section stay exactly as they were. A changed key's line is rewritten in
//   place (its last line, when a hand-edited file holds it twice: that is the one both readers
//   use); a new key goes at the end of its section; a new section at the end of the file.
// - A value written as a list ("a, b" without quotes) reads as its items joined with ", ".
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bramblet {

class IniText {
 public:
  IniText() = default;
  explicit IniText(std::string text) : text_(std::move(text)) {}

  [[nodiscard]] const std::string& Text() const { return text_; }

  // The value of `key` in `section` as text; nothing when the key is absent.
  [[nodiscard]] std::optional<std::string> Value(std::string_view section,
                                                 std::string_view key) const;

  // Sets every (key, value) of `values` in `section`, in that order.
  void Set(std::string_view section,
           const std::vector<std::pair<std::string, std::string>>& values);

  // The escaped forms, as QSettings writes them.
  [[nodiscard]] static std::string EscapedKey(std::string_view key);
  [[nodiscard]] static std::string EscapedValue(std::string_view value);

 private:
  struct Entry {
    std::size_t lineStart = 0, lineEnd = 0, valueStart = 0;
    // The value once read: the drawing reads the same few options for every block.
    mutable std::optional<std::optional<std::string>> decoded;
  };
  struct SectionIndex {
    std::map<std::string, Entry, std::less<>> entries;  // the last line of each key
    // Where a new key goes: after the last key line (or the header) of the section's last part.
    std::optional<std::size_t> insertAt;
  };

  const SectionIndex& Index(std::string_view section) const;
  std::optional<std::string> Decode(const Entry& entry) const;

  std::string text_;
  mutable std::map<std::string, SectionIndex, std::less<>> indexes_;
};

}  // namespace bramblet
