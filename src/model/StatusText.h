// SPDX-License-Identifier: MIT
// StatusText: the text of sStatus (the path being scanned), with a count of the writes to it, so
// that a scan tells in constant time whether anything else wrote it since it did (a handler run
// in its pumps), and moves it one level down or up by the last name alone. A scan of a chain
// then costs the same at every depth, where comparing and copying the whole path would cost
// its length at every level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace bramblet {

class StatusText {
 public:
  StatusText() = default;
  StatusText(const StatusText&) = default;
  // Taking another's text is a write too: the count only grows.
  StatusText& operator=(const StatusText& other) {
    if (this != &other) *this = std::string_view(other.text_);
    return *this;
  }
  StatusText& operator=(std::string_view text) {
    text_.assign(text);
    ++writes_;
    return *this;
  }
  void clear() {
    text_.clear();
    ++writes_;
  }
  // Keeps the first `bytes` of the text (at most its length) and appends `tail`.
  void KeepAndAppend(std::size_t bytes, std::string_view tail) {
    if (bytes < text_.size()) text_.resize(bytes);
    text_.append(tail);
    ++writes_;
  }

  [[nodiscard]] const std::string& Text() const { return text_; }
  // Implicit, so that the status is read wherever its text is.
  operator const std::string&() const { return text_; }  // NOLINT(google-explicit-constructor)
  [[nodiscard]] bool empty() const { return text_.empty(); }
  [[nodiscard]] std::size_t size() const { return text_.size(); }
  // How many times the text was written so far.
  [[nodiscard]] std::uint64_t Writes() const { return writes_; }

  friend bool operator==(const StatusText& status, std::string_view text) {
    return status.text_ == text;
  }

 private:
  std::string text_;
  std::uint64_t writes_ = 0;
};

std::ostream& operator<<(std::ostream& out, const StatusText& status);

}  // namespace bramblet
