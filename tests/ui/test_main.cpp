// SPDX-License-Identifier: MIT
// The windows' tests need one QApplication for the whole program, created before any test runs,
// on the offscreen platform unless the caller chose another, and the file-system service the
// program installs (the chooser).
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "platform/Process.h"
#include "platform/routing/ServiceChooser.h"

namespace {

// The offscreen platform warns about every window feature it lacks (raising, size hints); the
// rest of Qt's messages are kept.
void FilterPlatformNoise(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(FilterPlatformNoise);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  bramblet::PrepareLocaleForQt();
  bramblet::InstallServiceChooser();
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
