// SPDX-License-Identifier: MIT
// The drawing tests measure and draw text, which needs a GUI application object (fonts), never
// a display: the offscreen platform serves. The trees they draw are scanned from temporary
// folders through the service the program installs (the chooser).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>

#include "platform/Process.h"
#include "platform/routing/ServiceChooser.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  bramblet::PrepareLocaleForQt();
  bramblet::InstallServiceChooser();
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
