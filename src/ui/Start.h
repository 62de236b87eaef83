// The start of the windowed program: the application object, the command-line text (the
// arguments joined with single spaces), the graph window, and the event loop.
#pragma once

namespace bramblet {

[[nodiscard]] int RunWindows(int argc, char** argv);

}  // namespace bramblet
