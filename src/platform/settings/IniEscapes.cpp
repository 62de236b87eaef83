// SPDX-License-Identifier: MIT
#include "platform/settings/IniEscapes.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>

#include "platform/Text.h"
#include "platform/settings/IniText.h"

namespace bramblet {
namespace ini {
namespace {

// Translates between the escaped bytes of INI text and the names and values they stand for. Names
// are read by UnescapedKey and written by EscapedKey. Values are read by UnescapedValue, whose
// texts then go through StoredValue for their "@" forms; EscapedValue writes them by adding an "@"
// form where one is needed and leaving character escapes and quotes to AppendEscapedString. The
// reading and writing sides mirror each other, so a change to an escape on one side needs its
// match on the other.
constexpr char kHexUpper[] = "0123456789ABCDEF";

bool IsHexDigit(char16_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Digits are collected from the lowest up and written out in reverse, without leading zeros: 31
// gives "1f" and 0 gives "0". Eight places hold any 32-bit value.
void AppendHex(std::string& out, unsigned value) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % 16];
    value /= 16;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

}  // namespace

QString FromUtf8(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
// As FromUtf8, but a byte order mark at the start stays a character (U+FEFF).
QString FromUtf8KeepingMark(std::string_view bytes) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}
std::string ToUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString UnescapedKey(std::string_view key) {
  QString result;
  std::size_t run = 0;  // start of the pending run of plain bytes
  // Plain bytes are decoded a whole run at a time, because a multi-byte UTF-8 character cannot be
  // decoded from its single bytes.
  auto flush = [&](std::size_t upTo) {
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
    // A "%" that is the last byte has no digits after it and stays plain text.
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
      // Lower-case hex letters are folded to upper case before the search. A miss clears `ok`, so
      // the digit computed from the end pointer is not used.
      const char* at = std::find(kHexUpper, kHexUpper + 16, c >= 'a' && c <= 'f' ? c - 32 : c);
      ok = at != kHexUpper + 16;
      code = code * 16 + static_cast<unsigned>(at - kHexUpper);
    }
    // A broken escape moves past the "%" alone and leaves it in the pending run, so "%zz" comes
    // out as written.
    if (!ok) {
      ++i;
      continue;
    }
    flush(i);
    // Each escape gives one UTF-16 unit: "%20" is a space and "%U20AC" is U+20AC. A character
    // beyond U+FFFF takes two escapes, one for each surrogate.
    result += QChar(static_cast<char16_t>(code));
    i = first + digits;
    run = i;
  }
  flush(key.size());
  return result;
}

// `result` collects the current item and is not emptied at the start, so it should come in empty.
// A single value is left there and the returned list is empty; for a list, `result` ends as the
// last item.
QStringList UnescapedValue(std::string_view str, QString& result, bool& isList) {
  static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                         {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                         {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
  QStringList items;
  isList = false;
  // QSettings reads a value's text through one decoder, which drops a byte order mark at the start
  // of the first run of text alone: in any later run (a list's next item, after a quote or an
  // escape) U+FEFF is a character like any other.
  bool firstRun = true;
  bool inQuotes = false;
  bool quoted = false;  // the current item had quotes
  std::size_t i = 0;
  const std::size_t to = str.size();
  // Trailing blanks are cut back no further than this position, which moves up after an escape or
  // a closing quote, so a blank written as an escape is kept.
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
    // The number of digits has no limit and the low 16 bits of the value are kept: "\x12345" gives
    // U+2345.
    result += QChar(static_cast<char16_t>(value));
  };

  skipSpaces();
  chopLimit = result.size();
  while (i < to) {
    const char c = str[i];
    if (c == '\\') {
      ++i;
      // A lone "\" at the end of the text adds nothing.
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
          // The first octal digit is already consumed, so it is passed in as the starting value:
          // "\101" runs 1, 8, 65 and gives "A".
          numericEscape(static_cast<unsigned>(e - '0'), 8);
        } else if (e == '\n' || e == '\r') {
          // An escaped line break joins two lines and adds no character. A pair of differing break
          // characters, such as "\r\n", counts as one break.
          if (i < to && (str[i] == '\n' || str[i] == '\r') && str[i] != e) ++i;
        }
        // Any other escaped character is dropped.
      }
      chopLimit = result.size();
    } else if (c == '"') {
      ++i;
      quoted = true;
      inQuotes = !inQuotes;
      if (!inQuotes) {
        skipSpaces();
        chopLimit = result.size();
      }
    } else if (c == ',' && !inQuotes) {
      // Trimming applies to unquoted items alone: `a , "b "` gives the items "a" and "b " with its
      // space.
      if (!quoted) chopTrailingSpaces();
      isList = true;
      items.append(result);
      result.clear();
      quoted = false;
      ++i;
      skipSpaces();
      chopLimit = 0;
    } else {
      // The character at `i` is taken without a test. A comma inside quotes stops the run before
      // it and then starts the next one, so the loop still moves on.
      std::size_t j = i + 1;
      while (j < to && str[j] != '\\' && str[j] != '"' && str[j] != ',') ++j;
      result +=
          firstRun ? FromUtf8(str.substr(i, j - i)) : FromUtf8KeepingMark(str.substr(i, j - i));
      firstRun = false;
      i = j;
    }
  }
  if (!quoted) chopTrailingSpaces();
  if (isList) items.append(result);
  return items;
}

std::optional<std::string> StoredValue(const QString& s) {
  if (s.startsWith(QLatin1Char('@'))) {
    if (s.endsWith(QLatin1Char(')'))) {
      if (s.startsWith(QLatin1String("@ByteArray("))) {
        // The prefix is 11 characters long, and 12 counts the closing ")" too. Each character up
        // to U+00FF turns back into one byte, the reverse of the Latin-1 step in EscapedValue.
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

void AppendEscapedString(const QString& str, bool utf8, std::string& result) {
  bool needsQuotes = false;
  bool escapeNextIfDigit = false;
  const std::size_t start = result.size();
  for (qsizetype i = 0; i < str.size(); ++i) {
    const char16_t ch = str[i].unicode();
    if (ch == ';' || ch == ',' || ch == '=') needsQuotes = true;
    // A numeric escape has no fixed length, so a hex digit straight after it would be read as part
    // of it. U+0001 followed by "a" is therefore written "\x1\x61", and the flag stays set because
    // that is a numeric escape again.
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
  // Outer spaces are judged from `start`, since `result` may already hold other text. Without the
  // quotes UnescapedValue would trim them, end the item at a ",", and NextLine would end the line
  // at a ";".
  if (needsQuotes || (result.size() > start && (result[start] == ' ' || result.back() == ' '))) {
    result.insert(start, 1, '"');
    result += '"';
  }
}

}  // namespace ini

using ini::AppendEscapedString;
using ini::FromUtf8;
using ini::kHexUpper;

std::string IniText::EscapedKey(std::string_view key) {
  const QString text = FromUtf8(key);
  std::string result;
  result.reserve(key.size() + key.size() / 2);
  for (const QChar qc : text) {
    const char16_t ch = qc.unicode();
    if (ch == '/') {
      result += '\\';
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               ch == '_' || ch == '-' || ch == '.') {
      result += static_cast<char>(ch);
    } else if (ch <= 0xFF) {
      // The two digits are the character's code and not its UTF-8 bytes: U+00E9 becomes "%E9".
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
  // Bytes that are not valid UTF-8 are carried as the characters with the same codes. Passing
  // false for `utf8` then writes those from 0x7F on as "\x" escapes, so the line itself stays
  // ASCII.
  if (!IsValidUtf8(value)) {
    QString text = QLatin1String("@ByteArray(");
    text += QLatin1String(value.data(), static_cast<qsizetype>(value.size()));
    text += QLatin1Char(')');
    AppendEscapedString(text, false, result);
    return result;
  }
  QString text = FromUtf8(value);
  if (text.contains(QChar::Null)) {
    text = QLatin1String("@String(") + text + QLatin1Char(')');
  } else if (text.startsWith(QLatin1Char('@'))) {
    // Text with a NUL skips this step even when it begins with "@": StoredValue gives back what
    // "@String(...)" encloses without looking at it again.
    text.prepend(QLatin1Char('@'));
  }
  AppendEscapedString(text, true, result);
  return result;
}

}  // namespace bramblet
