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

}  // namespace bramblet
