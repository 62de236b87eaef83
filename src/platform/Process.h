// SPDX-License-Identifier: MIT
// The process as the program sees it: its title and version from the build, its command-line
// text, and ending at once.
#pragma once

#include <functional>
#include <string>

namespace bramblet {

// "Bramblet", fixed by the build.
[[nodiscard]] const std::string& AppTitle();

struct AppVersion {
  int major;
  int minor;
  int revision;
};
[[nodiscard]] AppVersion Version();

// "1.3.4": major.minor.revision as plain decimal numbers.
[[nodiscard]] std::string VersionText();

// The program's arguments after its name, joined with single spaces (set once at start).
[[nodiscard]] const std::string& CommandLineText();
void SetCommandLineText(std::string text);

// Ends the process at once with the status given, after the steps added with AddEndProgramStep
// have run (the settings store adds one that puts what it still holds on disk). No window gets a
// close request. Tests install a hook: then the steps and the hook run and EndProgram returns, so
// callers end their handler right after the call.
void EndProgram(int status = 0);
void SetEndProgramHook(std::function<void(int)> hook);

// A step EndProgram runs before it ends the process, in the order added; each is added once, by
// the part of the program that keeps something to finish. User-interface thread only.
void AddEndProgramStep(void (*step)());

// Before a Qt application object exists: takes the user's locale, and makes the character type
// UTF-8 when the locale's is not (Qt would warn on standard error otherwise).
void PrepareLocaleForQt();

}  // namespace bramblet
