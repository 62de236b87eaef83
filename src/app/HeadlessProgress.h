// SPDX-License-Identifier: MIT
// HeadlessProgress: the one line of progress the headless modes show on standard error while a
// scan runs, when standard error is a terminal ("Scanning: 48213 entries, 3.20G, 0:07 (41%)"):
// entries and bytes so far, the time since the scan began and, where the total can be known
// (modProgress.h), the percentage. It appears after the first half second, is drawn again a few
// times a second, from the scan's yields (it is their event pump while it lives), and is erased
// when it goes, before anything else is written there. Nothing at all when standard error is not
// a terminal (a pipe, a file, a log), so scripts and the outputs never see it.
#pragma once

#include <cstdint>
#include <string>

#include "model/modProgress.h"

namespace bramblet {

class HeadlessProgress {
 public:
  HeadlessProgress();  // shows nothing unless standard error is a terminal
  ~HeadlessProgress();
  HeadlessProgress(const HeadlessProgress&) = delete;
  HeadlessProgress& operator=(const HeadlessProgress&) = delete;

 private:
  void Tick();
  void Erase();

  bool terminal_ = false;
  bool shown_ = false;
  std::int64_t started_ = 0;  // MachineNanoseconds
  std::int64_t drawn_ = 0;
};

// The line's text for `progress` at `elapsedSeconds` into the scan.
[[nodiscard]] std::string ProgressLine(const ScanProgress& progress, double elapsedSeconds);

}  // namespace bramblet
