// SPDX-License-Identifier: MIT
// The one message the user ever sees (a path that does not exist) goes through here. The windows
// install a handler that shows a modal box captioned with the application's title and an OK
// button; tests install one that records. Without a handler the text goes to standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace bramblet {

// Shows the message and returns when the user has acknowledged it.
void ShowMessage(std::string_view text);

void SetMessageHandler(std::function<void(const std::string&)> handler);

}  // namespace bramblet
