// SPDX-License-Identifier: MIT
// TaskbarProgress: the scan's fraction on the task bar's icon of the windows, where the desktop
// offers it. KDE's task manager and the docks of GNOME (Dash to Dock, Ubuntu Dock) and others
// read the LauncherEntry signal of the session bus: Update(app_uri, properties) on the interface
// com.canonical.Unity.LauncherEntry, from any object, with app_uri naming the desktop file
// ("application://bramblet.desktop") and the properties "progress" (0 to 1) and
// "progress-visible". Nothing else of the windows changes (the caption and the status box keep
// their texts). Without a session bus (no DBUS_SESSION_BUS_ADDRESS), nothing is sent and no bus
// is started.
#pragma once

#include <optional>

#include "model/modProgress.h"

namespace bramblet {

class TaskbarProgress {
 public:
  // The application's identity on the signal.
  static constexpr const char* kAppUri = "application://bramblet.desktop";

  // Called at every tick of the graph window: sends the fraction when it has moved by a whole
  // percent or more since last sent, and hides it once when the scan ends (or no fraction is
  // known any more).
  void Follow(const ScanProgress& progress);

 private:
  bool Send(double progress, bool visible);

  std::optional<double> shown_;  // the fraction last sent as visible
};

}  // namespace bramblet
