// SPDX-License-Identifier: MIT
#include "model/clsDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "NodeTestSupport.h"
#include "model/modMain.h"
#include "platform/FileSystem.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "support/Files.h"
#include "support/HeapInUse.h"
#include "support/ScopedEnv.h"
#include "support/SmallStack.h"

namespace bramblet {
namespace {

using test::ChildAt;
using test::NodesOf;
using test::Sys;

class ScanTest : public test::NodeTest {
 protected:
  // A clock that never moves, so that no file walk yields unless a test says so.
  ScanTest() {
    SetMonotonicClockForTests([] { return 0.0; });
  }

  void FileAt(std::string_view relative, std::uint64_t size, std::int64_t modified,
              std::int64_t accessed) const {
    tree_.File(relative, size);
    tree_.Times(relative, modified, accessed);
  }
};

constexpr std::int64_t kT0 = 1700000000;  // 2023-11-14, seconds since the epoch
constexpr std::uint64_t kGiB = 1ull << 30;

Currency Bytes(std::uint64_t bytes) { return Currency::FromBytes(bytes); }

TEST_F(ScanTest, SizesDatesOrderAndParentsMatchTheFileSystem) {
  FileAt("top/f", 524288, kT0 + 100, kT0 + 50);
  FileAt("top/a/big", 5 * kGiB + 3, kT0 + 200, kT0 + 10);  // sparse, above 4 GB
  FileAt("top/a/deep/d1", 1, kT0 + 300, kT0 + 400);
  FileAt("top/B/b1", 100, kT0 + 50, kT0 + 500);
  FileAt("top/b/x", 7, kT0, kT0);  // differs from B only by case: both are kept
  tree_.Folder("top/c");

  const auto root = Scan(tree_ / "top");

  struct Expected {
    std::string relative;
    std::uint64_t own;
    std::uint64_t content;
    std::int64_t change;  // POSIX seconds, 0 for none
    std::int64_t access;
  };
  // Depth first in collection order: sub-folders sorted by name with letters folded first.
  const std::vector<Expected> expected = {
      {"top", 524288, 5 * kGiB + 3 + 1 + 100 + 7, kT0 + 300, kT0 + 500},
      {"top/a", 5 * kGiB + 3, 1, kT0 + 300, kT0 + 400},
      {"top/a/deep", 1, 0, kT0 + 300, kT0 + 400},
      {"top/B", 100, 0, kT0 + 50, kT0 + 500},
      {"top/b", 7, 0, kT0, kT0},
      {"top/c", 0, 0, 0, 0},
  };
  const auto nodes = NodesOf(root);
  ASSERT_EQ(nodes.size(), expected.size());
  std::map<std::string, std::shared_ptr<iDirObj>> byPath;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes[i];
    const auto& want = expected[i];
    byPath[node->Path()] = node;
    EXPECT_EQ(node->Class(), NodeClass::Folder) << want.relative;
    EXPECT_EQ(node->Path(), Sys(tree_ / want.relative)) << want.relative;
    EXPECT_EQ(node->OwnSize(), Bytes(want.own)) << want.relative;
    EXPECT_EQ(node->ContentSize(), Bytes(want.content)) << want.relative;
    EXPECT_EQ(node->TotalSize(), Bytes(want.own + want.content)) << want.relative;
    const double change = want.change == 0 ? 0 : DateFromPosixTime(want.change);
    const double access = want.access == 0 ? 0 : DateFromPosixTime(want.access);
    EXPECT_EQ(node->MostRecentDateChange(), change) << want.relative;
    EXPECT_EQ(node->MostRecentDateAccess(), access) << want.relative;
    ASSERT_NE(node->Children(), nullptr) << want.relative;
  }
  EXPECT_EQ(root->Parent(), nullptr);
  for (const auto& node : nodes) {
    if (node == root) continue;
    const std::string expectedParent = node->Path().substr(0, node->Path().rfind('\\'));
    EXPECT_EQ(node->Parent(), byPath.at(expectedParent)) << node->Path();
  }
}

TEST_F(ScanTest, HugeTotalsAreExact) {
  // The largest sparse file this file system allows, then as many as it takes to pass 922 TB,
  // where a 64-bit count of ten-thousandths of a byte would overflow.
  std::uint64_t fileSize = 1ull << 62;
  tree_.Folder("huge/one");
  for (;; fileSize /= 2) {
    const auto probe = tree_ / "huge/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool fits = ::ftruncate(fd, static_cast<off_t>(fileSize)) == 0;
    ::close(fd);
    std::filesystem::remove(probe);
    if (fits) break;
    ASSERT_GT(fileSize, 4 * kGiB) << "this file system holds no sparse file above 4 GB";
  }
  const std::uint64_t limit = 1000ull * 1000 * 1000 * 1000 * 1000;  // 1000 TB
  CurrencyRaw sum = 0, sumOne = 0;
  int count = 0;
  for (CurrencyRaw total = 0; total <= limit; total += fileSize, ++count) {
    const bool inOne = count % 2 == 0;
    tree_.File((inOne ? "huge/one/f" : "huge/f") + std::to_string(count), fileSize);
    sum += fileSize;
    if (inOne) sumOne += fileSize;
  }
  tree_.File("huge/one/odd", 4 * kGiB + 1);
  sum += 4 * kGiB + 1;
  sumOne += 4 * kGiB + 1;

  const auto root = Scan(tree_ / "huge");

  EXPECT_EQ(root->TotalSize().Raw(), sum * Currency::kScale);
  EXPECT_GT(root->TotalSize(), Currency::FromRaw(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(root->ContentSize().Raw(), sumOne * Currency::kScale);
  EXPECT_EQ(root->OwnSize().Raw(), (sum - sumOne) * Currency::kScale);
}

TEST_F(ScanTest, ColourFollowsHighlightAndTheTrackers) {
  const std::int64_t modified = kT0;
  FileAt("dated/f", 10, modified, modified - 400 * 86400);
  tree_.Folder("empties/x");
  tree_.Folder("empties/y");
  SetNowDateForTests(DateFromPosixTime(modified));
  ASSERT_TRUE(SeedFirstRun());

  const auto dated = Scan(tree_ / "dated");
  const auto empties = Scan(tree_ / "empties");
  const auto emptyChild = (*empties->Children())[0];
  // The parent of empty folders has seen their date 0, which is as old as dates get.
  EXPECT_EQ(empties->MostRecentDateChange(), 0);

  struct Case {
    const char* highlight;
    PackedColour dated, empties, emptyChild;
  };
  const Case cases[] = {
      {"1", 65535, 255, kWhite},  // change date today: band 1
      {"2", 255, 255, kWhite},    // access date 400 days ago: band 6
      {"0", 0, 0, 0},
      {"3", 0, 0, 0},
  };
  for (const auto& c : cases) {
    WriteSetting(keys::kHighlight, c.highlight);
    EXPECT_EQ(dated->Colour(), c.dated) << c.highlight;
    EXPECT_EQ(empties->Colour(), c.empties) << c.highlight;
    EXPECT_EQ(emptyChild->Colour(), c.emptyChild) << c.highlight;
  }
}

TEST_F(ScanTest, ToolTipShowsTotalFilesAndSubFolders) {
  tree_.File("data/own", 524288);
  tree_.File("data/sub/inner", 1048576);
  EXPECT_EQ(Scan(tree_ / "data")->ToolTip(),
            Sys(tree_ / "data") + ": 1.50M (512K in Files, 1.00M in sub-dirs)");
}

TEST_F(ScanTest, MissingFolderStaysEmpty) {
  const auto node = Scan(tree_ / "nowhere");
  ASSERT_NE(node->Children(), nullptr);
  EXPECT_TRUE(node->Children()->Empty());
  EXPECT_EQ(node->TotalSize(), Currency());
  EXPECT_EQ(node->MostRecentDateChange(), 0);
  EXPECT_EQ(node->Colour(), kWhite);
}

// Passes every question on to the service it wraps (the chooser the tests install) and keeps
// the paths it was asked by.
class RecordingFileSystem final : public iFileSystem {
 public:
  explicit RecordingFileSystem(iFileSystem& inner) : inner_(inner) {}
  bool FolderExists(std::string_view path) override {
    asked.emplace_back(path);
    return inner_.FolderExists(path);
  }
  std::unique_ptr<iFolder> GetFolder(std::string_view path) override {
    asked.emplace_back(path);
    return inner_.GetFolder(path);
  }
  std::optional<DriveSpace> GetDrive(std::string_view path) override {
    return inner_.GetDrive(path);
  }
  std::string WhyNotFound(std::string_view path) override { return inner_.WhyNotFound(path); }

  std::vector<std::string> asked;

 private:
  iFileSystem& inner_;
};

// A scan asks the service for its root alone: every sub-folder opens through the folder that
// handed it out, a live folder's and an export's alike, and the tree is the same as ever.
TEST_F(ScanTest, OnlyTheRootIsAskedOfTheServiceByItsPath) {
  tree_.File("live/a/b/c/f", 1);
  tree_.File("live/a/g", 2);
  tree_.File("live/d/h", 4);
  tree_.Folder("live/e");
  test::Write(tree_ / "web1.json",
              "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"f\",\"asize\":1},"
              "[{\"name\":\"a\"},[{\"name\":\"b\"},{\"name\":\"g\",\"asize\":2}]],"
              "[{\"name\":\"d\"},{\"name\":\"h\",\"asize\":4}]]]");
  struct Case {
    const char* root;
    std::size_t folders;
  };
  for (const Case& c : {Case{"live", 6}, Case{"web1.json", 4}}) {
    SCOPED_TRACE(c.root);
    RecordingFileSystem recording(FileSystemService());
    SetFileSystemServiceForTests(&recording);
    const auto root = Scan(tree_ / c.root);
    SetFileSystemServiceForTests(nullptr);
    const std::string path = Sys(tree_ / c.root);
    EXPECT_EQ(recording.asked, (std::vector<std::string>{path, path}));
    EXPECT_EQ(root->TotalSize(), Bytes(7));
    EXPECT_EQ(NodesOf(root).size(), c.folders);
  }
}

// What a handler running inside the scan's pumps can see.
struct PumpView {
  std::string status;
  std::string live;  // path of oLiveRoot, "" for none
};

TEST_F(ScanTest, EveryPumpSeesFinishedChildrenAndTheLiveRootClimbs) {
  tree_.File("Top/Big/Sub/s", 10);
  tree_.File("Top/Big/Tail/t", 20);
  tree_.File("Top/Big/bf", 5);
  tree_.File("Top/Docs/Old/o", 30);
  tree_.File("Top/Docs/df", 1);
  tree_.File("Top/tf", 2);

  struct Seen {
    std::weak_ptr<iDirObj> node;
    Currency total, own, content;
    std::size_t children;
  };
  std::vector<Seen> seen;
  std::vector<PumpView> views;
  SetEventPump([&] {
    const SharedState& state = modMain();
    const auto nodes = NodesOf(state.oRoot);
    bool liveInTree = state.oLiveRoot == nullptr;
    for (const auto& node : nodes) {
      liveInTree = liveInTree || node == state.oLiveRoot;
      Currency sum;
      for (const auto& child : *node->Children()) sum += child->TotalSize();
      EXPECT_EQ(node->ContentSize(), sum) << node->Path() << " at " << state.sStatus;
      if (node == state.oRoot) continue;
      EXPECT_NE(node->Path(), state.sStatus) << "a folder being scanned is already a child";
      seen.push_back({node, node->TotalSize(), node->OwnSize(), node->ContentSize(),
                      node->Children()->Count()});
    }
    // Not yet attached, the live root may also be a folder whose scan is still running.
    if (!liveInTree) {
      const std::string& live = state.oLiveRoot->Path();
      liveInTree = state.sStatus.Text().starts_with(live + "\\") &&
                   live.starts_with(state.oRoot->Path() + "\\");
    }
    EXPECT_TRUE(liveInTree) << "the live root is not a node of the tree being built";
    views.push_back({state.sStatus, state.oLiveRoot ? state.oLiveRoot->Path() : ""});
  });

  ScanAsRoot(Sys(tree_ / "Top"));

  const std::string top = Sys(tree_ / "Top"), big = Sys(tree_ / "Top/Big");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {top, ""},
      {big, ""},
      {Sys(tree_ / "Top/Big/Sub"), ""},
      {Sys(tree_ / "Top/Big/Tail"), big},  // Sub finished: Big is drawn
      {Sys(tree_ / "Top/Docs"), top},      // Big finished: a shorter path takes over
      {Sys(tree_ / "Top/Docs/Old"), top},  // Docs is longer than Top: Top stays
  };
  ASSERT_EQ(views.size(), expected.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views[i].status, expected[i].first) << i;
    EXPECT_EQ(views[i].live, expected[i].second) << i;
  }
  // Every child a handler saw was finished then: nothing about it changed afterwards.
  ASSERT_FALSE(seen.empty());
  for (const auto& s : seen) {
    const auto node = s.node.lock();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->TotalSize(), s.total) << node->Path();
    EXPECT_EQ(node->OwnSize(), s.own) << node->Path();
    EXPECT_EQ(node->ContentSize(), s.content) << node->Path();
    EXPECT_EQ(node->Children()->Count(), s.children) << node->Path();
  }
  EXPECT_EQ(modMain().oRoot->TotalSize(), Currency::FromWhole(68));
}

TEST_F(ScanTest, LiveRootClimbsPastAFolderWhoseNameHoldsASemicolon) {
  tree_.File("p/x;y/s1/f", 4);
  tree_.Folder("p/x;y/s2");
  tree_.File("p/x;y/own", 6);
  tree_.Folder("p/z");
  std::vector<PumpView> views;
  SetEventPump([&] {
    views.push_back({modMain().sStatus, modMain().oLiveRoot ? modMain().oLiveRoot->Path() : ""});
  });

  ScanAsRoot(Sys(tree_ / "p"));

  const std::string p = Sys(tree_ / "p"), xy = Sys(tree_ / "p/x;y");
  ASSERT_EQ(views.size(), 5u);
  EXPECT_EQ(views[3].status, Sys(tree_ / "p/x;y/s2"));
  EXPECT_EQ(views[3].live, xy);
  EXPECT_EQ(views[4].status, Sys(tree_ / "p/z"));
  EXPECT_EQ(views[4].live, p);
  // A sub-folder is a folder node whatever its name, with its own files counted.
  const auto xyNode = ChildAt(*modMain().oRoot, tree_ / "p/x;y");
  ASSERT_NE(xyNode, nullptr);
  EXPECT_EQ(xyNode->Class(), NodeClass::Folder);
  EXPECT_EQ(xyNode->OwnSize(), Currency::FromWhole(6));
  EXPECT_EQ(xyNode->TotalSize(), Currency::FromWhole(10));
}

TEST_F(ScanTest, FileWalkYieldsOnlyAfterMoreThanTwoTenthsOfASecond) {
  for (const char* name : {"f1", "f2", "f3", "f4", "f5"})
    tree_.File(std::string("walk/") + name, 1);
  std::vector<std::string> files;
  for (const char* name : {"f1", "f2", "f3", "f4", "f5"})
    files.push_back(Sys(tree_ / "walk" / name));

  struct Case {
    const char* what;
    std::vector<double> clock;     // successive readings; the last one repeats
    std::vector<int> ownAtYields;  // files counted when each yield happened
  };
  const std::vector<Case> cases = {
      {"a clock that stands still", {0.0}, {}},
      {"a second per file", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}},
      // The folder is let go after one more yield when more than 0.1 s has passed since.
      {"a long walk's end", {0, 1, 2, 3, 4, 5, 5.15}, {0, 1, 2, 3, 4, 5}},
      {"a short walk's end", {0, 1, 2, 3, 4, 5, 5.1}, {0, 1, 2, 3, 4}},
      // 0.2 s exactly is not enough; the walk measures from its own last yield.
      {"the boundary", {0, 0.2, 0.4, 0.5, 0.6000001, 0.7}, {1, 3}},
  };
  for (const auto& c : cases) {
    std::size_t reading = 0;
    SetMonotonicClockForTests([&] {
      const double now = c.clock[std::min(reading, c.clock.size() - 1)];
      ++reading;
      return now;
    });
    std::shared_ptr<iDirObj> node = CreateDirObj(Sys(tree_ / "walk"), nullptr);
    std::vector<std::string> statuses;
    std::vector<int> ownAtYields;
    SetEventPump([&] {
      statuses.push_back(modMain().sStatus);
      if (statuses.size() > 1)
        ownAtYields.push_back(static_cast<int>(node->OwnSize().Raw() / 10000));
    });
    modMain().sStatus = "outer";

    node->PopulateTree(nullptr);

    ASSERT_FALSE(statuses.empty()) << c.what;
    EXPECT_EQ(statuses[0], node->Path()) << c.what;
    for (std::size_t i = 1; i < statuses.size(); ++i) {
      EXPECT_NE(std::find(files.begin(), files.end(), statuses[i]), files.end())
          << c.what << ": " << statuses[i];
    }
    EXPECT_EQ(ownAtYields, c.ownAtYields) << c.what;
    EXPECT_EQ(node->OwnSize(), Currency::FromWhole(5)) << c.what;
    EXPECT_EQ(modMain().sStatus, "outer") << c.what;
  }
}

// The listing of a folder of many files is read between yields, with sStatus on the folder's
// path (the caption keeps it), before its file walk yields with file paths; and the walk counts
// from the last yield of the reading, not from its own start.
TEST_F(ScanTest, AHugeFolderIsListedBetweenYieldsShowingItsPath) {
  constexpr int kFiles = 4000;
  for (int i = 0; i < kFiles; ++i) tree_.File("huge/big/" + std::to_string(i), 1);
  const std::string big = Sys(tree_ / "huge/big");
  const test::ScopedEnv env("BRAMBLET_READAHEAD", "0");  // this thread reads every folder
  double clock = 0;
  // Each reading a little later: a yield at every sixteen entries read, every five files walked.
  SetMonotonicClockForTests([&] { return clock += 0.04; });
  int folderYields = 0, fileYields = 0;
  bool walking = false;
  SetEventPump([&] {
    const std::string& status = modMain().sStatus;
    if (status == big) {
      EXPECT_FALSE(walking) << "the walk yields with file paths";
      ++folderYields;
    } else if (status.starts_with(big + "\\")) {
      walking = true;
      ++fileYields;
    }
  });
  std::shared_ptr<iDirObj> node = CreateDirObj(Sys(tree_ / "huge"), nullptr);
  node->PopulateTree(nullptr);

  EXPECT_EQ(node->TotalSize(), Currency::FromWhole(kFiles));
  // One on entering, then one per three looks at the clock (each 0.04 s on) while reading.
  EXPECT_GE(folderYields, 1 + kFiles / 16 / 3);
  // Then the walk, from the reading's last yield: one every six files (0.24 s > 0.2 s).
  EXPECT_GE(fileYields, kFiles / 6);
}

TEST_F(ScanTest, GoingUpRescansTheParentOfTheShownRoot) {
  tree_.File("up/child/f", 10);
  tree_.File("up/g", 5);
  struct Case {
    const char* what;
    std::string root;     // oRoot's path
    std::string asked;    // the parentless node asked for its parent; "" for oRoot itself
    std::string newRoot;  // "" when nothing changes
  };
  const std::vector<Case> cases = {
      {"a folder", Sys(tree_ / "up/child"), "", Sys(tree_ / "up")},
      {"another parentless node asks", Sys(tree_ / "up/child"), "\\elsewhere\\x",
       Sys(tree_ / "up")},
      {"the root of the file system", "\\", "", ""},
      {"a share root", "\\\\srv\\share", "", ""},
      {"a folder that is gone", Sys(tree_ / "up/gone"), "", ""},
  };
  for (const auto& c : cases) {
    ResetSharedState();
    const auto root = CreateDirObj(c.root, nullptr);
    const auto asked = c.asked.empty() ? root : CreateDirObj(c.asked, nullptr);
    const auto stale = CreateDirObj("\\stale", nullptr);
    modMain().oRoot = root;
    modMain().oLiveRoot = stale;

    EXPECT_EQ(asked->Parent(), nullptr) << c.what;

    const SharedState& state = modMain();
    if (c.newRoot.empty()) {
      EXPECT_EQ(state.oRoot, root) << c.what;
      EXPECT_EQ(state.oLiveRoot, stale) << c.what;
      EXPECT_EQ(state.oScanRoot, nullptr) << c.what;
      EXPECT_FALSE(state.bRedraw) << c.what;
      continue;
    }
    ASSERT_NE(state.oRoot, root) << c.what;
    EXPECT_EQ(state.oRoot->Class(), NodeClass::Folder) << c.what;
    EXPECT_EQ(state.oRoot->Path(), c.newRoot) << c.what;
    EXPECT_EQ(state.oRoot->TotalSize(), Currency::FromWhole(15)) << c.what;
    EXPECT_EQ(state.oRoot->Children()->Count(), 1u) << c.what;
    EXPECT_EQ(state.oLiveRoot, nullptr) << c.what;
    EXPECT_EQ(state.oScanRoot, state.oRoot) << c.what;
    EXPECT_TRUE(state.bRedraw) << c.what;
    EXPECT_EQ(state.sStatus, "") << c.what;
  }
}

TEST_F(ScanTest, HandlerThatReplacesTheRootAndGoesUpMidScanFreesNothingUnderIt) {
  tree_.File("t/a/b/c/f", 1);
  tree_.File("t/a/b/g", 2);
  tree_.File("t/a/h", 4);
  tree_.File("t/d/i", 8);
  const std::string entered = Sys(tree_ / "t/a/b");
  bool done = false;
  SetEventPump([&] {
    if (done || modMain().sStatus != entered) return;
    done = true;
    // Drops every reference the shared state holds to the tree being scanned, then goes up
    // from an unrelated root, which scans t/a/b again nested in this pump.
    ResetSharedState();
    modMain().oRoot = CreateDirObj(Sys(tree_ / "t/a/b/c"), nullptr);
    EXPECT_EQ(modMain().oRoot->Parent(), nullptr);
  });
  modMain().oRoot = CreateDirObj(Sys(tree_ / "t"), nullptr);
  const std::weak_ptr<iDirObj> outer = modMain().oRoot;

  modMain().oRoot->PopulateTree(nullptr);

  EXPECT_TRUE(done);
  // The outer scan went on to finish its sub-folders, so the live root is one of its nodes.
  modMain().oLiveRoot.reset();
  EXPECT_TRUE(outer.expired()) << "the replaced tree outlived its scan";
  const SharedState& state = modMain();
  ASSERT_NE(state.oRoot, nullptr);
  EXPECT_EQ(state.oRoot->Path(), entered);
  EXPECT_EQ(state.oRoot->TotalSize(), Currency::FromWhole(3));
  EXPECT_EQ(state.oScanRoot, state.oRoot);
  EXPECT_EQ(state.sStatus, "");
}

// A file-system service whose folders form one chain with short paths, for a tree deeper than
// any real file system holds cheaply (every real node would carry its ever longer path).
class ChainFileSystem final : public iFileSystem {
 public:
  explicit ChainFileSystem(int depth) : depth_(depth) {}
  bool FolderExists(std::string_view) override { return true; }
  std::unique_ptr<iFolder> GetFolder(std::string_view path) override {
    return std::make_unique<Folder>(std::string(path), depth_);
  }
  std::optional<DriveSpace> GetDrive(std::string_view) override { return std::nullopt; }

 private:
  class Folder final : public iFolder {
   public:
    Folder(std::string path, int depth) : path_(std::move(path)), depth_(depth) {}
    const std::string& Path() const override { return path_; }
    bool NextSubFolder(std::string_view& path) override {
      const int level = std::stoi(path_.substr(1));
      if (listed_ || level >= depth_) return false;
      listed_ = true;
      handedOut_ = "\\" + std::to_string(level + 1);
      path = handedOut_;
      return true;
    }
    bool StartFiles() override { return false; }
    bool NextFile(FileReading&) override { return false; }
    std::string FilePath(const FileReading&) const override { return path_; }
    std::optional<ParentFolderInfo> ParentFolder() override { return std::nullopt; }

   private:
    std::string path_;
    std::string handedOut_;
    int depth_;
    bool listed_ = false;
  };
  int depth_;
};

TEST_F(ScanTest, AVeryDeepTreeIsScannedAndReleasedOnASmallStack) {
  constexpr int kDepth = 100000;
  ChainFileSystem chain(kDepth);
  SetFileSystemServiceForTests(&chain);
  std::shared_ptr<iDirObj> root;
  int depth = 0;
  std::weak_ptr<iDirObj> watch;
  std::size_t pumps = 0;
  SetEventPump([&] { ++pumps; });
  // Far less stack than one frame per level would take: nothing may recurse once per level.
  ASSERT_TRUE(test::RunOnStackOf(256 << 10, [&] {
    root = CreateDirObj("\\0", nullptr);
    root->PopulateTree(nullptr);
    std::shared_ptr<iDirObj> deepest = root;
    while (deepest->Children() != nullptr && !deepest->Children()->Empty()) {
      deepest = (*deepest->Children())[0];
      ++depth;
    }
    watch = deepest;
    EXPECT_EQ(deepest->Path(), "\\" + std::to_string(kDepth));
    EXPECT_EQ(modMain().sStatus, "");
    deepest.reset();
    ResetSharedState();
    root.reset();
  }));
  SetFileSystemServiceForTests(nullptr);
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(pumps, static_cast<std::size_t>(kDepth + 1));
  EXPECT_TRUE(watch.expired());
}

// A chain of folders with real nested paths ("\root", "\root\d", "\root\d\d", ...), the way a file
// system reports them. Its folders build their paths only when asked, so that the fake itself
// holds no path per level.
class NestedChainFileSystem final : public iFileSystem {
 public:
  explicit NestedChainFileSystem(std::size_t depth) : depth_(depth) {}
  static std::string PathAt(std::size_t level) {
    std::string path = "\\root";
    for (std::size_t i = 0; i < level; ++i) path += "\\d";
    return path;
  }
  bool FolderExists(std::string_view path) override {
    Count(path);
    return true;
  }
  std::unique_ptr<iFolder> GetFolder(std::string_view path) override {
    Count(path);
    return std::make_unique<Folder>((path.size() - 5) / 2, depth_, handedOut_);
  }
  // How many questions named a sub-folder by the very text handed out (a view of it).
  [[nodiscard]] std::size_t AskedAsHandedOut() const { return askedAsHandedOut_; }
  std::optional<DriveSpace> GetDrive(std::string_view) override { return std::nullopt; }

 private:
  class Folder final : public iFolder {
   public:
    Folder(std::size_t level, std::size_t depth, std::string& handedOut)
        : level_(level), depth_(depth), handedOut_(handedOut) {}
    const std::string& Path() const override { return path_ = PathAt(level_); }
    bool NextSubFolder(std::string_view& path) override {
      if (listed_ || level_ >= depth_) return false;
      listed_ = true;
      handedOut_ = PathAt(level_ + 1);
      path = handedOut_;
      return true;
    }
    bool StartFiles() override { return true; }
    bool NextFile(FileReading&) override { return false; }
    std::string FilePath(const FileReading&) const override { return Path(); }
    std::optional<ParentFolderInfo> ParentFolder() override { return std::nullopt; }

   private:
    std::size_t level_, depth_;
    bool listed_ = false;
    mutable std::string path_;
    std::string& handedOut_;
  };
  void Count(std::string_view path) {
    if (path.data() == handedOut_.data() && path.size() == handedOut_.size()) ++askedAsHandedOut_;
  }

  std::size_t depth_;
  std::string handedOut_;  // the path handed out last, by whichever folder
  std::size_t askedAsHandedOut_ = 0;
};

// Each node keeps its name under its parent's path: a chain of n folders costs memory in
// proportion to n, not to the n paths of up to n names each, and every node still answers its
// whole path, also once the nodes above it are gone.
TEST_F(ScanTest, NodesKeepTheirNamesUnderTheirParentsPath) {
  constexpr std::size_t kDepth = 10000;
  NestedChainFileSystem chain(kDepth);
  SetFileSystemServiceForTests(&chain);
  const std::string deepest = NestedChainFileSystem::PathAt(kDepth);
  std::vector<std::string> statuses;
  bool deepestShown = false;
  SetEventPump([&] {
    if (statuses.size() < 3) statuses.push_back(modMain().sStatus);
    deepestShown = deepestShown || modMain().sStatus == deepest;
  });
  const std::size_t before = test::HeapInUse();
  std::shared_ptr<iDirObj> root = CreateDirObj("\\root", nullptr);
  root->PopulateTree(nullptr);
  const std::size_t grown = test::HeapInUse() - before;
  SetFileSystemServiceForTests(nullptr);
  // This service opens no sub-folder through its folders: the contract's fallback asked it for
  // each (FolderExists, GetFolder) as it was handed out, which a service knows without reading
  // the path, however deep the level.
  EXPECT_EQ(chain.AskedAsHandedOut(), 2 * kDepth);
  // Some hundred bytes a folder; full paths would hold kDepth * kDepth bytes (100 MB) in all.
  EXPECT_LT(grown, kDepth * 1024);
  // The status showed every folder's whole path as its scan began.
  EXPECT_EQ(statuses, (std::vector<std::string>{"\\root", "\\root\\d", "\\root\\d\\d"}));
  EXPECT_TRUE(deepestShown);

  std::vector<std::shared_ptr<iDirObj>> nodes{root};
  while (!nodes.back()->Children()->Empty()) nodes.push_back((*nodes.back()->Children())[0]);
  ASSERT_EQ(nodes.size(), kDepth + 1);
  for (const std::size_t level : {std::size_t{0}, std::size_t{1}, kDepth / 2, kDepth}) {
    const std::string path = NestedChainFileSystem::PathAt(level);
    // Compared as truth values: the texts are too long to print.
    EXPECT_TRUE(nodes[level]->Path() == path) << level;
    EXPECT_EQ(nodes[level]->PathChars(), path.size()) << level;
    EXPECT_EQ(nodes[level]->Name(), level == 0 ? "root" : "d") << level;
    EXPECT_TRUE(nodes[level]->ToolTip() == path + ": 0 (0 in Files, 0 in sub-dirs)") << level;
  }
  const std::shared_ptr<iDirObj> middle = nodes[kDepth / 2];
  const std::weak_ptr<iDirObj> top = root;
  nodes.clear();
  root.reset();
  ResetSharedState();
  EXPECT_TRUE(top.expired());
  EXPECT_TRUE(middle->Path() == NestedChainFileSystem::PathAt(kDepth / 2));
}

}  // namespace
}  // namespace bramblet
