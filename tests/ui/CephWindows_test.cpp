// SPDX-License-Identifier: MIT
// The windows on CephFS folders, real widgets on the offscreen platform against a real one-node
// Ceph cluster of the test's own (support/CephCluster.h): a folder below the drawn levels made
// the root by a click, then going up by a click on the root, draw the blocks and tooltips of a
// copy of the same tree on local disk, and each folder drawn is listed once, when it comes into
// view.
#include <QTest>
#include <QTextDocument>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "WindowsFixture.h"
#include "platform/settings/Settings.h"
#include "support/CephCluster.h"

namespace bramblet {
namespace {

namespace fs = std::filesystem;

void MakeTree(const fs::path& root) {
  const auto file = [&root](const std::string& relative, std::uint64_t size) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << std::string(static_cast<std::size_t>(size), 'x');
  };
  file("own", 7000);
  file("big/one/f", 300000);
  file("big/one/deeper/g", 120000);
  file("big/one/deeper/more/h", 50000);
  file("big/two/h", 90000);
  file("big/i", 20000);
  file("small/j", 9000);
}

class CephWindowsTest : public test::WindowsTest {
 protected:
  void SetUp() override {
    if (!test::SharedCephCluster().Ready()) GTEST_SKIP() << test::SharedCephCluster().Problem();
    WindowsTest::SetUp();
    onCluster_ = test::SharedCephCluster().Mount() / "windows" / "top";
    local_ = tree.Root() / "top";
    fs::remove_all(onCluster_.parent_path());
    MakeTree(onCluster_);
    MakeTree(local_);
    for (const auto& [folder, bytes] : std::vector<std::pair<fs::path, std::uint64_t>>{
             {"big/one/deeper", 170000}, {"big/one", 470000}, {"big", 580000}, {"", 596000}}) {
      ASSERT_TRUE(test::WaitForFolderBytes(onCluster_ / folder, bytes)) << "not settled";
    }
    WriteSetting("Display Levels", "1");
  }

  // The blocks drawn, one a line, with the tree's root shown as "ROOT".
  [[nodiscard]] std::vector<std::string> Drawn(const fs::path& root) const {
    std::vector<std::string> lines;
    for (const clsBlock& block : Blocks()) {
      std::string caption = block.Caption();
      for (std::size_t at; (at = caption.find(root.string())) != std::string::npos;) {
        caption.replace(at, root.string().size(), "ROOT");
      }
      lines.push_back(std::to_string(block.Left()) + " " + std::to_string(block.Right()) + " " +
                      std::to_string(block.Top()) + " " + std::to_string(block.Bottom()) + " " +
                      caption);
    }
    return lines;
  }

  // What the windows show of `root`: drawn; "big" clicked (its sub-folders were below the drawn
  // levels); the tooltip of big/one; the root clicked (going up to `root` again).
  std::vector<std::string> Visit(const fs::path& root) {
    std::vector<std::string> shown;
    ChangeTo(root.string());
    graph->tmrCaption_Timer();
    for (auto& line : Drawn(root)) shown.push_back(std::move(line));

    const clsBlock* big = test::BlockOf(test::SystemPath(root / "big"));
    EXPECT_NE(big, nullptr);
    if (big == nullptr) return shown;
    shown.push_back("-- big clicked");
    QTest::mouseClick(&Graph(), Qt::LeftButton, {}, test::Centre(*big));
    EXPECT_EQ(modMain().oRoot->Path(), test::SystemPath(root / "big"));
    graph->tmrCaption_Timer();
    for (auto& line : Drawn(root)) shown.push_back(std::move(line));
    listingsAtBig_ = test::SharedCephCluster().FolderListings();

    const clsBlock* one = test::BlockOf(test::SystemPath(root / "big" / "one"));
    EXPECT_NE(one, nullptr);
    if (one == nullptr) return shown;
    // From elsewhere first: a move to where the pointer already is moves nothing.
    QTest::mouseMove(&Graph(), QPoint(Graph().width() - 20, 5));
    QTest::mouseMove(&Graph(), test::Centre(*one));
    QTextDocument tip;
    tip.setHtml(Graph().toolTip());
    std::string text = tip.toPlainText().toStdString();
    text.replace(0, root.string().size(), "ROOT");
    shown.push_back("-- tooltip " + text);

    shown.push_back("-- up");
    const clsBlock* shownRoot = test::BlockOf(test::SystemPath(root / "big"));
    EXPECT_NE(shownRoot, nullptr);
    if (shownRoot == nullptr) return shown;
    QTest::mouseClick(&Graph(), Qt::LeftButton, {}, test::Centre(*shownRoot));
    EXPECT_EQ(modMain().oRoot->Path(), test::SystemPath(root));
    graph->tmrCaption_Timer();
    for (auto& line : Drawn(root)) shown.push_back(std::move(line));
    return shown;
  }

  fs::path onCluster_;
  fs::path local_;
  std::optional<std::uint64_t> listingsAtBig_;
};

TEST_F(CephWindowsTest, ClickingBelowTheDrawnLevelsAndGoingUpShowWhatALocalCopyShows) {
  Start();
  test::CephCluster& cluster = test::SharedCephCluster();
  const std::vector<std::string> fromDisk = Visit(local_);
  ASSERT_TRUE(cluster.Remount());  // no listing in the client's caches
  const auto before = cluster.FolderListings();
  ASSERT_TRUE(before.has_value());
  const std::vector<std::string> fromCluster = Visit(onCluster_);
  EXPECT_EQ(fromCluster, fromDisk);
  // Drawn first: the root and big (its block's tooltip). After the click: big/one and big/two,
  // drawn in the column below big; nothing of big/one/deeper, below them.
  ASSERT_TRUE(listingsAtBig_.has_value());
  EXPECT_EQ(*listingsAtBig_, *before + 4);
}

}  // namespace
}  // namespace bramblet
