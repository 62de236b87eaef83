// SPDX-License-Identifier: MIT
// The headless modes, recognised only when the first argument is one of --report, --snapshot,
// --blocks, --export, --help (-h), --version (-V); any other first argument beginning with "-"
// (but "--" and "-") is a usage error, never the windows' path. No display is needed. The modes
// that draw nothing run in both programs; --snapshot and --blocks in bramblet-windows alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bramblet {

// True when the first argument names a headless mode that draws nothing: --report, --export,
// --help (-h), --version (-V), or is an option that names no mode (a usage error). `bramblet`
// runs these itself, on Qt Core alone.
[[nodiscard]] bool IsModeWithoutDrawing(int argc, char** argv);

// The arguments after the program name. Returns the exit status when the first argument names a
// mode that draws nothing, nothing otherwise.
[[nodiscard]] std::optional<int> RunHeadless(int argc, char** argv);

// The same for the drawing modes, --snapshot and --blocks, which need Qt Gui (bramblet-windows
// only). Nothing when the first argument names neither: the command line is then the path text
// of the windows.
[[nodiscard]] std::optional<int> RunHeadlessDrawing(int argc, char** argv);

// What every headless mode does before its application object is made: the toolkit's notes
// dropped, the locale, an event pump that waits for nothing.
void PrepareHeadlessRun();

// Shared by the modes: takes each PATH as one path and several as a ";" list, validates the
// text as "Change To:" does (messages on standard error), seeds a store never seeded (where the
// seeding cannot be kept, the run goes on with it unreported), scans, and names on standard
// error the folders it could not read. False (after the message) when validation failed.
[[nodiscard]] bool HeadlessScan(const std::vector<std::string>& paths);

// A wrong command line of a mode: `reason` (when there is one) and the mode's synopsis on
// standard error. Returns the status 2.
[[nodiscard]] int UsageError(std::string_view reason, std::string_view synopsis);

// The status of a mode whose scan and output went through: as du's, 1 when the scan met folders
// it could not read (it said so on standard error), else 0.
[[nodiscard]] int HeadlessScanStatus();

// The modes themselves; `args` are the words after the option.
[[nodiscard]] int RunReport(const std::vector<std::string>& args);
[[nodiscard]] int RunSnapshot(const std::vector<std::string>& args);
[[nodiscard]] int RunBlocks(const std::vector<std::string>& args);
[[nodiscard]] int RunExport(const std::vector<std::string>& args);

}  // namespace bramblet
