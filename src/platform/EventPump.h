// SPDX-License-Identifier: MIT
// The event pump contract: a scan calls PumpEvents() where it yields to the user interface.
// With a pump installed (the windows install Qt's processEvents; tests install recorders) that
// pump runs; without one, where a QCoreApplication exists its pending events are processed, and
// otherwise (unit tests of the model) nothing happens.
#pragma once

#include <functional>

namespace bramblet {

void PumpEvents();

// Installs the pump; an empty function restores the default described above.
void SetEventPump(std::function<void()> pump);

}  // namespace bramblet
