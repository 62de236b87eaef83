// SPDX-License-Identifier: MIT
// modProgress: how far the scan that runs has come, for the progress line of the headless modes
// and the windows' task-bar icon. The scans count what they walk (folders and files as entries,
// files' apparent sizes as bytes); a scan of the root of a file system also knows how many
// entries the file system holds in all (its inodes in use), so that a fraction can be told. No
// other total is known beforehand: a folder, a list or an export arrives without one.
//
// The scan as root (ScanNodeAsRoot) begins and ends the count; a scan started inside the pumps
// of another begins it afresh, and the count runs until the outer one ends. User-interface thread
// only.
#pragma once

#include <cstdint>
#include <optional>

namespace bramblet {

class iDirObj;

struct ScanProgress {
  std::uint64_t entries = 0;                     // folders entered and files walked
  std::uint64_t bytes = 0;                       // the files' apparent sizes
  std::optional<std::uint64_t> expectedEntries;  // where the total can be known
  bool running = false;
};

[[nodiscard]] const ScanProgress& CurrentScanProgress();

// A scan of `root` begins: the count starts from zero, and the total is asked of the service
// when `root` is the root of a file system (a drive node).
void BeginScanProgress(const iDirObj& root);
// The same for a walk that knows its root's total itself (std::nullopt: none).
void BeginScanProgress(std::optional<std::uint64_t> expectedEntries);
void EndScanProgress();

// What a walk has gone through since it last said: counted once per folder and at its yields,
// never once per file.
void CountScanned(std::uint64_t entries, std::uint64_t bytes);

// The fraction done, 0 to 1, when the total is known and a scan runs. Counted entries can pass
// the total (hard links counted per name, file systems mounted below the root): the fraction
// stays below 1 until the scan ends.
[[nodiscard]] std::optional<double> ScanFraction(const ScanProgress& progress);

}  // namespace bramblet
