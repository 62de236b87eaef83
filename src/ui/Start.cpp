#include "ui/Start.h"

#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <string>

#include "platform/EventPump.h"
#include "platform/Process.h"
#include "ui/MessageBoxHandler.h"
#include "ui/frmGraph.h"

namespace bramblet {

int RunWindows(int argc, char** argv) {
  PrepareLocaleForQt();
  // The windows place and dock themselves, which Wayland does not allow: ask for X11 unless
  // the user chose a platform.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    // Without a display the toolkit would abort; say what to do instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
      std::fprintf(stderr,
                   "Bramblet: no display to open the windows on (DISPLAY is not set).\n"
                   "The headless modes need none: see bramblet --help.\n");
      return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
  }

  // The whole argument text is the path to scan, so Qt is given none of it to interpret.
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  SetCommandLineText(std::move(commandLine));

  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  // The program ends only through Exit.
  QApplication::setQuitOnLastWindowClosed(false);
  SetEventPump([] { QCoreApplication::processEvents(); });
  InstallMessageBoxHandler();

  frmGraph graph;
  graph.show();
  return QApplication::exec();
}

}  // namespace bramblet
