// SPDX-License-Identifier: MIT
// The panel's text boxes and the system's text. A box keeps the system's text it was given, bytes
// that are not UTF-8 included, for as long as the user has not edited what it shows.
#pragma once

#include <QString>
#include <string>
#include <string_view>

class QLineEdit;

namespace bramblet {

// The system's text (UTF-8) as Qt shows it.
[[nodiscard]] QString FromSystem(std::string_view text);

// Shows `text` in `box` and keeps it as the box's own.
void SetBoxText(QLineEdit& box, std::string_view text);

// The text given to `box` while the box still shows it, else what the box shows.
[[nodiscard]] std::string BoxText(const QLineEdit& box);

// A path of the system's text as the user types paths ("\tmp\x" as "/tmp/x"), which names the
// same folder when read back, since every "/" read from the box becomes "\" again. A name that
// holds a native "\" or ends in a space (private characters in the system's text) would not come
// back the same from its shown form: such a path keeps the system's text. A share
// ("\\server\share", also as a member of a list) keeps its form, which "/" would turn into a
// folder path.
[[nodiscard]] std::string TypedForm(std::string text);

}  // namespace bramblet
