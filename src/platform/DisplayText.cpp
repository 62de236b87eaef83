// SPDX-License-Identifier: MIT
// DisplayText (DisplayText.h): the one place where the system's text becomes what the
// user sees. Everything else (text boxes, settings, the message box) keeps the system's text.
#include "platform/DisplayText.h"

#include <string>
#include <string_view>

#include "platform/NameMapping.h"
#include "platform/Text.h"

namespace bramblet {
namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsC1Control(std::string_view character) {
  // U+0080..U+009F are encoded as C2 80..C2 9F.
  return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xC2 &&
         static_cast<unsigned char>(character[1]) < 0xA0;
}

// Where the text is shown: in the windows, on a headless output's line as text, or as the bytes
// on disk.
enum class Shown { Windows, Headless, Bytes };

void Append(std::string& shown, std::string_view systemText, Shown as) {
  const bool headless = as != Shown::Windows;
  // The usual path is printable ASCII throughout: written in one pass without a branch per
  // byte, each "\" made "/", and taken back for the careful way below if any byte was not.
  const std::size_t at = shown.size();
  shown.resize(at + systemText.size());
  char* out = shown.data() + at;
  unsigned other = 0;
  for (std::size_t i = 0; i < systemText.size(); ++i) {
    const auto byte = static_cast<unsigned char>(systemText[i]);
    other |= static_cast<unsigned>(byte < 0x20) | static_cast<unsigned>(byte >= 0x7F);
    out[i] = static_cast<char>(byte == '\\' ? '/' : byte);
  }
  if (other == 0) return;
  shown.resize(at);
  for (std::size_t pos = 0; pos < systemText.size();) {
    // Printable ASCII stands for itself ("\" for "/"): written a run at a time, straight into
    // the text's own storage.
    std::size_t run = pos;
    while (run < systemText.size()) {
      const auto c = static_cast<unsigned char>(systemText[run]);
      if (c < 0x20 || c >= 0x7F) break;
      ++run;
    }
    if (run > pos) {
      const std::size_t end = shown.size();
      shown.resize(end + (run - pos));
      char* next = shown.data() + end;
      for (std::size_t i = pos; i < run; ++i) {
        const char c = systemText[i];
        *next++ = c == '\\' ? '/' : c;
      }
      pos = run;
      continue;
    }
    // A name's own "\", its final space and the private characters it holds itself.
    if (const auto native = NativeCharacterAt(systemText, pos)) {
      shown += native->native;
      pos += native->bytes;
      continue;
    }
    const std::size_t length = CharLengthAt(systemText, pos);
    const std::string_view character = systemText.substr(pos, length);
    pos += length;
    const auto lead = static_cast<unsigned char>(character[0]);
    if (length == 1) {
      if (lead >= 0x80) {
        if (as == Shown::Bytes) {
          shown += character;
        } else {
          shown += kReplacement;
        }
      } else if (lead == '\\') {
        shown += '/';
      } else if (headless && (lead < 0x20 || lead == 0x7F)) {
        shown += '?';
      } else {
        shown += character;
      }
    } else if (headless && IsC1Control(character)) {
      shown += '?';
    } else {
      shown += character;
    }
  }
}

}  // namespace

std::string DisplayText(std::string_view systemText, bool headless) {
  std::string shown;
  shown.reserve(systemText.size());
  AppendDisplayText(shown, systemText, headless);
  return shown;
}

void AppendDisplayText(std::string& shown, std::string_view systemText, bool headless) {
  Append(shown, systemText, headless ? Shown::Headless : Shown::Windows);
}

void AppendPathBytes(std::string& shown, std::string_view systemText) {
  Append(shown, systemText, Shown::Bytes);
}

}  // namespace bramblet
