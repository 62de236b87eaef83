// SPDX-License-Identifier: MIT
// The escapes of the settings store's INI text, as QSettings writes and reads them (see
// IniText.h): section and key names, and values with their quoting, lists and "@" forms.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>

namespace bramblet::ini {

[[nodiscard]] QString FromUtf8(std::string_view bytes);
[[nodiscard]] std::string ToUtf8(const QString& text);

// "%XX" and "%UXXXX" give characters, "\" gives "/", other bytes are UTF-8.
[[nodiscard]] QString UnescapedKey(std::string_view key);

// A value's text as QSettings reads it: escapes, quotes, and unquoted commas that make a list.
// Returns the items when the value is a list.
QStringList UnescapedValue(std::string_view str, QString& result, bool& isList);

// What a stored text stands for: "@@x" is "@x", "@ByteArray(...)" bytes, "@String(...)" a text
// with NUL characters, "@Invalid()" nothing. Other "@" forms (types this store never writes) are
// given back as written.
[[nodiscard]] std::optional<std::string> StoredValue(const QString& s);

// A text with QSettings' escapes and quotes, appended to `result`: control characters as "\x"
// escapes, and so are those from U+007F on unless `utf8`, which writes those from U+0080 on as
// UTF-8.
void AppendEscapedString(const QString& str, bool utf8, std::string& result);

}  // namespace bramblet::ini
