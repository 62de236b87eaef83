// SPDX-License-Identifier: MIT
// Sets the process's time zone (TZ) for the life of the object, and puts the previous one back;
// the C library reads the rules again (tzset) at each change. The zones are POSIX rule texts
// ("CET-1CEST,M3.5.0,M10.5.0/3"), which need no time-zone database: TZDIR names an empty folder
// of the object's own meanwhile, so that no file of the machine (a zone named like the text, the
// default rules) can take part.
#pragma once

#include <ctime>
#include <optional>

#include "support/ScopedEnv.h"
#include "support/TempTree.h"

namespace bramblet::test {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    folder_.emplace("TZDIR", noZones_.Root().c_str());
    zone_.emplace("TZ", zone);
    ::tzset();
  }
  ~ScopedTimeZone() {
    zone_.reset();
    folder_.reset();
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  // Another zone within the same scope.
  void Set(const char* zone) const {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

 private:
  TempTree noZones_;
  std::optional<ScopedEnv> folder_, zone_;
};

}  // namespace bramblet::test
