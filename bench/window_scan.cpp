// SPDX-License-Identifier: MIT
// window_scan: the scan as the windows run it, timed. Creates the real graph window and control
// panel on the offscreen platform with a settings store in a temporary folder, lets the timers
// run as in the program, types the path into the panel's box and clicks "Change To:", and
// measures from the click to the graph's first drawing after the scan returned. It also records
// the longest time during the scan in which no events were pumped: that is how long a key press
// or a click could wait.
//
//   window_scan [--rounds N] FOLDER     prints "SECONDS LONGEST_GAP" (medians of the rounds, and
//                                        the longest gap of all of them), details on stderr
#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ProgramStart.h"
#include "app/Start.h"
#include "model/modMain.h"
#include "platform/EventPump.h"
#include "platform/Process.h"
#include "ui/frmControl.h"
#include "ui/frmGraph.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Pumps as the program does, noting the longest stretch between two pumps while a scan runs.
struct PumpWatch {
  bool scanning = false;
  Clock::time_point last;
  double longest = 0;
  long pumps = 0;

  void Mark() {
    const auto now = Clock::now();
    longest = std::max(longest, Seconds(now - last));
    last = now;
  }
};

PumpWatch watch;

void QuietPlatform(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
  if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      folder = argv[i];
    }
  }
  if (folder.empty() || !std::filesystem::is_directory(folder)) {
    std::fprintf(stderr, "usage: window_scan [--rounds N] FOLDER\n");
    return 2;
  }

  // A store of its own, so that neither the user's settings nor an earlier run decide the
  // drawing; removed at the end.
  char configTemplate[] = "/tmp/bramblet-window-scan-XXXXXX";
  const char* config = ::mkdtemp(configTemplate);
  if (config == nullptr) return 1;
  setenv("XDG_CONFIG_HOME", config, 1);
  setenv("XDG_RUNTIME_DIR", config, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  qInstallMessageHandler(QuietPlatform);
  // As the program starts: its heaps, and the file-system service it installs.
  bramblet::PrepareProcess();
  bramblet::PrepareLocaleForQt();
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setQuitOnLastWindowClosed(false);
  bramblet::SetEndProgramHook([](int) {});
  bramblet::SetEventPump([] {
    if (watch.scanning) {
      watch.Mark();
      ++watch.pumps;
    }
    bramblet::PumpWindowEvents();
  });

  // Runs the event loop until `done` holds, as the idle program would.
  const auto waitFor = [](const auto& done) {
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (done()) wait.quit();
    });
    poll.start(5);
    wait.exec();
  };

  bramblet::frmGraph graph;
  graph.resize(1280, 800);
  graph.show();
  // The first tick creates and shows the panel.
  waitFor([&] { return graph.Panel() != nullptr && graph.Panel()->isVisible(); });
  auto* box = graph.Panel()->findChild<QLineEdit*>(QStringLiteral("txtNew"));
  auto* change = graph.Panel()->findChild<QAbstractButton*>(QStringLiteral("cmdChange"));
  if (box == nullptr || change == nullptr) {
    std::fprintf(stderr, "window_scan: the panel has no txtNew or cmdChange\n");
    return 1;
  }

  std::vector<double> times;
  double longest = 0;
  for (int round = 0; round < rounds; ++round) {
    // The panel enables "Change To:" again at its first tick after a scan.
    waitFor([&] { return change->isEnabled(); });
    QEventLoop loop;
    bool returned = false;
    Clock::time_point clicked, drawnAt;
    const auto connection = QObject::connect(&graph, &bramblet::frmGraph::drawn, [&] {
      if (!returned) return;
      drawnAt = Clock::now();
      loop.quit();
    });
    QTimer::singleShot(0, [&] {
      box->setText(QString::fromStdString(folder));
      watch = PumpWatch{};
      watch.scanning = true;
      clicked = Clock::now();
      watch.last = clicked;
      change->click();  // the scan runs inside the click's handler
      watch.Mark();
      watch.scanning = false;
      returned = true;
    });
    loop.exec();
    QObject::disconnect(connection);
    const double seconds = Seconds(drawnAt - clicked);
    times.push_back(seconds);
    longest = std::max(longest, watch.longest);
    std::fprintf(stderr,
                 "round %d: %.3f s from the click to the drawing, %ld pumps, longest gap %.1f ms\n",
                 round + 1, seconds, watch.pumps, watch.longest * 1000);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.6f %.6f\n", times[times.size() / 2], longest);

  // Leave nothing behind; the tree goes with the process.
  std::filesystem::remove_all(config);
  std::fflush(stdout);
  std::_Exit(0);
}
