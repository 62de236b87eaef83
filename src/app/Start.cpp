// SPDX-License-Identifier: MIT
#include "app/Start.h"

#include <sys/stat.h>
#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/Process.h"
#include "ui/MessageBoxHandler.h"
#include "ui/frmGraph.h"

namespace bramblet {

void PumpWindowEvents() {
  constexpr std::int64_t kAskEvery = 1000000;  // nanoseconds
  static std::int64_t lastAsked = std::numeric_limits<std::int64_t>::min() / 2;
  const std::int64_t nanoseconds = MachineNanoseconds();
  if (nanoseconds - lastAsked >= kAskEvery) {
    lastAsked = nanoseconds;
    QCoreApplication::processEvents();
    return;
  }
  QCoreApplication::sendPostedEvents();
}

// Where no session bus is named, libdbus (under Qt's platform integration, and GLib's under a
// GTK theme) "autolaunches" one: it runs dbus-launch, looked up along PATH, on the user's behalf.
// The windows need no bus, and a program started from a folder in PATH is not the user's
// choice: the session's usual bus ($XDG_RUNTIME_DIR/bus) is named where it exists, and
// otherwise the bus is left off ("disabled:" makes both libraries go without one at once).
void NameTheSessionBus() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray socket = runtime + "/bus";
  struct stat st {};
  if (!runtime.isEmpty() && ::stat(socket.constData(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    // Bytes outside the address's plain set are escaped as %XX.
    QByteArray address = "unix:path=";
    for (const char c : socket) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '/' || c == '.' ||
                         c == '\\';
      if (plain) {
        address += c;
      } else {
        address +=
            '%' + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
      }
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return;
  }
  qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

namespace {

QtMessageHandler previousHandler = nullptr;
// What Qt says while the platform starts: passed on once it has started, dropped when it fails,
// since the one line about the failure says it all.
struct HeldMessage {
  QtMsgType type;
  QString category;
  QString text;
};
std::vector<HeldMessage>& HeldMessages() {
  static std::vector<HeldMessage> held;
  return held;
}

void StartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    HeldMessages().push_back({type, QString::fromUtf8(context.category), message});
    return;
  }
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  std::fprintf(stderr,
               "Bramblet: cannot open the windows: Qt's platform plugin \"%s\" could not be "
               "loaded%s.\n",
               platform.constData(),
               platform.startsWith("wayland")
                   ? " (it needs the package qt6-wayland and a running Wayland session)"
                   : "");
  std::fflush(stderr);
  std::_Exit(1);
}

void PassOnHeldMessages() {
  for (const HeldMessage& held : HeldMessages()) {
    const QByteArray category = held.category.toUtf8();
    const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
    if (previousHandler != nullptr) {
      previousHandler(held.type, context, held.text);
    } else {
      std::fprintf(stderr, "%s\n", held.text.toLocal8Bit().constData());
    }
  }
  HeldMessages().clear();
}

}  // namespace

int RunWindows(int argc, char** argv) {
  PrepareLocaleForQt();
  NameTheSessionBus();
  // The windows place and dock themselves, which Wayland does not allow: ask for X11 unless
  // the user chose a platform.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    // Without a display the toolkit would abort; say what to do instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
      std::fprintf(stderr,
                   "Bramblet: no display to open the windows on (DISPLAY is not set).\n"
                   "On a Wayland desktop the windows run through Xwayland, which sets DISPLAY;\n"
                   "without it, QT_QPA_PLATFORM=wayland (package qt6-wayland) opens them on\n"
                   "Wayland itself, where they cannot place themselves.\n"
                   "The headless modes need none: see bramblet --help.\n");
      return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
  }

  // The whole argument text is the path to scan, so Qt is given none of it to interpret. A first
  // "--" ends the options, as in the headless modes: "-- --x" scans the folder --x.
  std::string commandLine;
  const int first = argc > 1 && std::string_view(argv[1]) == "--" ? 2 : 1;
  for (int i = first; i < argc; ++i) {
    if (i > first) commandLine += ' ';
    commandLine += argv[i];
  }
  SetCommandLineText(std::move(commandLine));

  // The windows belong to bramblet.desktop, whatever this program's file is called: Wayland's
  // docks and task bars pair a window with its desktop file and icon by this id.
  QGuiApplication::setDesktopFileName(QStringLiteral("bramblet"));
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  // A platform plugin that cannot be loaded or started is fatal to Qt, which aborts with a
  // page of advice: one line and status 1 instead.
  previousHandler = qInstallMessageHandler(&StartMessage);
  QApplication app(qtArgc, qtArgv);
  qInstallMessageHandler(previousHandler);
  PassOnHeldMessages();
  // The program ends only through Exit.
  QApplication::setQuitOnLastWindowClosed(false);
  SetEventPump(PumpWindowEvents);
  InstallMessageBoxHandler();

  frmGraph graph;
  graph.show();
  return QApplication::exec();
}

}  // namespace bramblet
