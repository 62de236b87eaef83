// SPDX-License-Identifier: MIT
#include "model/modProgress.h"

#include <algorithm>

#include "model/iDirObj.h"
#include "platform/FileSystem.h"

namespace bramblet {
namespace {
ScanProgress progress;
// A begin within a running scan overwrites the outer count and total, so this counter alone
// remembers that the outer scan is still open.
int scansRunning = 0;  // scans as root begun and not yet ended (they nest inside pumps)

// Below 1 while the scan runs: "100%" is for the end.
constexpr double kMostWhileRunning = 0.99;
}  // namespace

const ScanProgress& CurrentScanProgress() { return progress; }

void BeginScanProgress(std::optional<std::uint64_t> expectedEntries) {
  ++scansRunning;
  progress = ScanProgress{};
  progress.expectedEntries = expectedEntries;
  progress.running = true;
}

void BeginScanProgress(const iDirObj& root) {
  std::optional<std::uint64_t> expected;
  if (root.Class() == NodeClass::Drive) {
    // When the service returns no drive, the total stays unset and ScanFraction gives no fraction.
    if (const auto drive = FileSystemService().GetDrive(root.Path())) expected = drive->usedEntries;
  }
  BeginScanProgress(expected);
}

void CountScanned(std::uint64_t entries, std::uint64_t bytes) {
  progress.entries += entries;
  progress.bytes += bytes;
}

void EndScanProgress() {
  // An end without a begin must not take the counter to -1, or a later nested end would clear
  // running early.
  if (scansRunning > 0) --scansRunning;
  // Entries and bytes stay readable after the end.
  progress.running = scansRunning > 0;
}

std::optional<double> ScanFraction(const ScanProgress& shown) {
  if (!shown.running || !shown.expectedEntries || *shown.expectedEntries == 0) return std::nullopt;
  const double fraction =
      static_cast<double>(shown.entries) / static_cast<double>(*shown.expectedEntries);
  // With 1200 entries counted of 1000 expected, 1.2 is cut to 0.99.
  return std::clamp(fraction, 0.0, kMostWhileRunning);
}

}  // namespace bramblet
