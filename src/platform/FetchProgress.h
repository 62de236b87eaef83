// SPDX-License-Identifier: MIT
// What a service says while the user interface waits for folders it fetches from elsewhere (the
// export of a scan on another machine arriving): one line for the user, in the system's text,
// given again whenever it changes ("web1:\srv: 12345 entries received"), and an empty line when
// the wait ends. Services only report, never knowing who listens; the model sets the handler and
// shows the line where a live scan shows its path. Without a handler nothing happens.
//
// On the user-interface thread alone: a service reports from the loop that waits and pumps
// events, never from its own threads.
#pragma once

#include <functional>
#include <string_view>

namespace bramblet {

using FetchProgressHandler = std::function<void(std::string_view)>;

// Installs the handler; an empty function removes it.
void SetFetchProgressHandler(FetchProgressHandler handler);

void ReportFetchProgress(std::string_view text);

}  // namespace bramblet
