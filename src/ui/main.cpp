// Bramblet's start: a headless mode when the first argument names one, otherwise the windows.
#include "ui/Headless.h"
#include "ui/Start.h"

int main(int argc, char** argv) {
  if (const auto status = bramblet::RunHeadless(argc, argv)) return *status;
  return bramblet::RunWindows(argc, argv);
}
