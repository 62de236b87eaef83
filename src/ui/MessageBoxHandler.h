// SPDX-License-Identifier: MIT
// The windows' answer to ShowMessage (platform/MessageBox.h): a modal box captioned with the
// application's title, showing the text as typed (plain text, never markup), with one OK button.
#pragma once

namespace bramblet {

void InstallMessageBoxHandler();

}  // namespace bramblet
