// SPDX-License-Identifier: MIT
// The system's text of a path or name as the user sees it. Everything else (text boxes,
// settings, the message box) keeps the system's text.
#pragma once

#include <string>
#include <string_view>

namespace bramblet {

// The system's text as the user sees it: "\" becomes "/", a name's own "\" and final space and
// the private characters it holds itself are what they are on disk (NameMapping.h), each invalid
// byte U+FFFD; with `headless` a control character becomes "?" as well.
[[nodiscard]] std::string DisplayText(std::string_view systemText, bool headless = false);
// The same, appended to `shown`.
void AppendDisplayText(std::string& shown, std::string_view systemText, bool headless = false);

// A path as the headless outputs print it on their lines, appended to `shown`: as DisplayText's
// headless form, except that a byte that is not UTF-8 stays the byte it is, so that the printed
// path reaches the folder (as find and du print names). Control characters still become "?":
// each node keeps one line of tab-separated fields.
void AppendPathBytes(std::string& shown, std::string_view systemText);

}  // namespace bramblet
