// SPDX-License-Identifier: MIT
// What the windows' tests share: a settings store and a fixture tree in temporary folders, the
// message box and the end of the program replaced by recorders, and the windows started as the
// program starts them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/modMain.h"
#include "platform/EventPump.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "render/modNavigate.h"
#include "support/TempTree.h"
#include "ui/GraphSurfaceWidget.h"
#include "ui/frmControl.h"
#include "ui/frmGraph.h"

namespace bramblet::test {

// The system's text of a native path ("/" becomes "\"), as the nodes hold it.
inline std::string SystemPath(const std::filesystem::path& native) {
  return SlashesToBackslashes(native.string());
}

// Every key of the store's file with its value, read with a QSettings of the test's own.
inline std::map<std::string, std::string> StoredKeys(const TempSettings& settings) {
  std::map<std::string, std::string> keys;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(settings.Folder())) {
    if (entry.path().extension() != ".ini") continue;
    QSettings file(QString::fromStdString(entry.path().string()), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Bramblet"));
    for (const QString& key : file.allKeys()) {
      keys[key.toStdString()] = file.value(key).toString().toStdString();
    }
  }
  return keys;
}

// Identity of the store's file: every write replaces it (atomically, by renaming a new file).
inline std::vector<ino_t> StoreFiles(const TempSettings& settings) {
  std::vector<ino_t> inodes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(settings.Folder())) {
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0) inodes.push_back(info.st_ino);
  }
  return inodes;
}

// The block whose node has the path given; null when none.
inline const clsBlock* BlockOf(std::string_view path) {
  for (const clsBlock& block : Blocks()) {
    if (block.Object() && block.Object()->Path() == path) return &block;
  }
  return nullptr;
}

inline QPoint Centre(const clsBlock& block) {
  return {(block.Left() + block.Right()) / 2, (block.Top() + block.Bottom()) / 2};
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    ClearBlocks();
    SetCommandLineText("");
    SetEventPump({});
    SetMessageHandler([this](const std::string& text) { messages.push_back(text); });
    SetEndProgramHook([this](int status) { endStatus = status; });
  }

  void TearDown() override {
    graph.reset();
    SetMessageHandler({});
    SetEndProgramHook({});
    SetEventPump({});
    SetCommandLineText("");
    ClearBlocks();
    ResetSharedState();
  }

  // Creates and shows the graph window and runs its first tick, which loads and shows the panel,
  // then lets the queued first-activation check run. With `realTimers` false both timers are
  // stopped, and the test ticks by hand.
  frmGraph& Start(bool realTimers = false) {
    graph = std::make_unique<frmGraph>();
    graph->show();
    if (!realTimers) graph->tmrCaption().stop();
    graph->tmrCaption_Timer();
    if (!realTimers) Panel().tmrUpdate().stop();
    QCoreApplication::processEvents();
    return *graph;
  }

  frmControl& Panel() { return *graph->Panel(); }
  GraphSurfaceWidget& Graph() { return graph->picGraph(); }

  template <typename Widget>
  Widget& Find(const char* name) {
    auto* widget = graph->findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return *widget;
  }

  // Types the path into "Change To:"'s box and presses the button; returns after the scan.
  void ChangeTo(const std::string& text) {
    auto& box = Find<QLineEdit>("txtNew");
    box.setText(QString::fromStdString(text));
    QTest::mouseClick(&Find<QPushButton>("cmdChange"), Qt::LeftButton);
  }

  // top/docs (6000 bytes), top/music (3000 bytes) and 1000 bytes of top's own files; scanned
  // and drawn.
  void ScanTop() {
    tree.File("top/docs/a.bin", 6000);
    tree.File("top/music/b.bin", 3000);
    tree.File("top/own.bin", 1000);
    ChangeTo((tree / "top").string());
    ASSERT_TRUE(modMain().oRoot);
    graph->tmrCaption_Timer();
  }

  // Ticks both windows once, the panel first.
  void Tick() {
    Panel().tmrUpdate_Timer();
    graph->tmrCaption_Timer();
  }

  TempSettings settings;
  TempTree tree;
  std::vector<std::string> messages;
  std::optional<int> endStatus;
  std::unique_ptr<frmGraph> graph;
};

}  // namespace bramblet::test
