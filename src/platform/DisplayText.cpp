// DisplayText, declared in FileSystem.h: the one place where the system's text becomes what the
// user sees. Everything else (text boxes, settings, the message box) keeps the system's text.
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace bramblet {
namespace {
constexpr std::string_view kPrivateBackslash = "\xEF\x81\x9C";  // U+F05C: a "\" inside a name
constexpr std::string_view kPrivateSpace = "\xEF\x80\xA0";      // U+F020: a name's final space
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";       // U+FFFD

bool IsC1Control(std::string_view character) {
  // U+0080..U+009F are encoded as C2 80..C2 9F.
  return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xC2 &&
         static_cast<unsigned char>(character[1]) < 0xA0;
}
}  // namespace

std::string DisplayText(std::string_view systemText, bool headless) {
  std::string shown;
  shown.reserve(systemText.size());
  AppendDisplayText(shown, systemText, headless);
  return shown;
}

void AppendDisplayText(std::string& shown, std::string_view systemText, bool headless) {
  // The usual path is printable ASCII throughout: copied at once, each "\" then made "/". Both
  // loops run without a branch per byte.
  bool printable = true;
  for (const char c : systemText) {
    const auto byte = static_cast<unsigned char>(c);
    printable &= byte >= 0x20 && byte < 0x7F;
  }
  if (printable) {
    const std::size_t at = shown.size();
    shown.append(systemText);
    for (char* c = shown.data() + at; c != shown.data() + shown.size(); ++c) {
      *c = *c == '\\' ? '/' : *c;
    }
    return;
  }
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
      const std::size_t at = shown.size();
      shown.resize(at + (run - pos));
      char* out = shown.data() + at;
      for (std::size_t i = pos; i < run; ++i) {
        const char c = systemText[i];
        *out++ = c == '\\' ? '/' : c;
      }
      pos = run;
      continue;
    }
    const std::size_t length = CharLengthAt(systemText, pos);
    const std::string_view character = systemText.substr(pos, length);
    pos += length;
    const auto lead = static_cast<unsigned char>(character[0]);
    if (length == 1) {
      if (lead >= 0x80) {
        shown += kReplacement;
      } else if (lead == '\\') {
        shown += '/';
      } else if (headless && (lead < 0x20 || lead == 0x7F)) {
        shown += '?';
      } else {
        shown += character;
      }
    } else if (character == kPrivateBackslash) {
      shown += '\\';
    } else if (character == kPrivateSpace) {
      shown += ' ';
    } else if (headless && IsC1Control(character)) {
      shown += '?';
    } else {
      shown += character;
    }
  }
}

}  // namespace bramblet
