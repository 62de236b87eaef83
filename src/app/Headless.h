// SPDX-License-Identifier: MIT
// The headless modes of the binary, recognised only when the first argument is one of
// --report, --snapshot, --blocks, --export, --help (-h), --version (-V). No display is needed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bramblet {

// The arguments after the program name. Returns the exit status when the first argument names a
// headless mode, nothing otherwise (the command line is then the path text of the windows).
[[nodiscard]] std::optional<int> RunHeadless(int argc, char** argv);

// Shared by the modes: joins PATH words with single spaces, validates the text as "Change To:"
// does (messages on standard error), seeds a store never seeded, scans. False (after the
// message) when validation failed.
[[nodiscard]] bool HeadlessScan(const std::vector<std::string>& pathWords);

// The modes themselves; `args` are the words after the option.
[[nodiscard]] int RunReport(const std::vector<std::string>& args);
[[nodiscard]] int RunSnapshot(const std::vector<std::string>& args);
[[nodiscard]] int RunBlocks(const std::vector<std::string>& args);
[[nodiscard]] int RunExport(const std::vector<std::string>& args);

}  // namespace bramblet
