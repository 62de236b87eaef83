// SPDX-License-Identifier: MIT
// Folders read from the totals their file system keeps: on a real one-node Ceph cluster of the
// test's own (support/CephCluster.h), through the program's own chooser of services, a scan reads
// its root's level alone and every further level when it is first asked for, with the sizes of
// a walk of the same tree on local disk; colouring by access date, and BRAMBLET_CEPH_RSTATS=0,
// walk instead; going up reads the parent from the totals. And where the totals of a folder and
// of its sub-folders disagree (the cluster propagates them lazily, so the moment cannot be
// chosen on a real one), a small service of the test's own shows the tree staying
// self-consistent.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/NodeTestSupport.h"
#include "model/clsDir.h"
#include "model/iDirObj.h"
#include "model/modMain.h"
#include "platform/settings/Settings.h"
#include "support/CephCluster.h"
#include "support/ScopedEnv.h"

namespace bramblet {
namespace {

namespace fs = std::filesystem;

// What a node holds, with its path relative to the root's.
struct Sizes {
  std::string path;
  std::int64_t own = 0;
  std::int64_t content = 0;
  std::int64_t total = 0;
  bool operator==(const Sizes&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sizes& sizes) {
  return out << sizes.path << " " << sizes.own << "+" << sizes.content << "=" << sizes.total;
}

// Whole bytes of a size (every size here is far below 2^63).
std::int64_t Bytes(Currency size) {
  return static_cast<std::int64_t>(size.Raw() / Currency::kScale);
}

std::vector<Sizes> SizesOf(const std::shared_ptr<iDirObj>& root) {
  const std::string prefix = root->Path();
  std::vector<Sizes> out;
  for (const auto& node : test::NodesOf(root)) {
    out.push_back({node->Path().substr(prefix.size()), Bytes(node->OwnSize()),
                   Bytes(node->ContentSize()), Bytes(node->TotalSize())});
  }
  return out;
}

// Every folder's sizes agree with its children's: content their sum, total own plus content,
// own never negative.
void ExpectSelfConsistent(const std::shared_ptr<iDirObj>& root) {
  for (const auto& node : test::NodesOf(root)) {
    Currency sum;
    for (const auto& child : *node->Children()) sum += child->TotalSize();
    EXPECT_EQ(node->ContentSize(), sum) << node->Path();
    EXPECT_EQ(node->TotalSize(), node->OwnSize() + node->ContentSize()) << node->Path();
    EXPECT_GE(node->OwnSize(), Currency()) << node->Path();
  }
}

bool Unread(const std::shared_ptr<iDirObj>& node) {
  const auto* folder = dynamic_cast<const clsDir*>(node.get());
  return folder != nullptr && folder->Unread();
}

// ---- Totals that disagree ---------------------------------------------------------------------

// A service that knows folders by their totals alone, as the test sets them (and changes them
// between two reads, as a cluster still propagating a change would).
class TotalsService final : public iFileSystem {
 public:
  struct Folder {
    std::uint64_t bytes = 0;
    double changed = 0;
    std::vector<std::string> subFolders;
  };
  std::map<std::string, Folder> folders;
  int reads = 0;

  [[nodiscard]] bool FolderExists(std::string_view path) override {
    return folders.contains(std::string(path));
  }
  [[nodiscard]] std::unique_ptr<iFolder> GetFolder(std::string_view /*path*/) override {
    return nullptr;
  }
  [[nodiscard]] std::optional<DriveSpace> GetDrive(std::string_view /*path*/) override {
    return std::nullopt;
  }
  [[nodiscard]] std::unique_ptr<iTotalsFolder> GetTotalsFolder(std::string_view path) override;
};

class TotalsFolder final : public iTotalsFolder {
 public:
  TotalsFolder(TotalsService& service, std::string path)
      : service_(service), path_(std::move(path)) {
    const auto& folder = service_.folders.at(path_);
    totals_.bytes = folder.bytes;
    totals_.dateLastChanged = folder.changed;
  }
  [[nodiscard]] const std::string& Path() const override { return path_; }
  [[nodiscard]] const FolderTotals& Totals() const override { return totals_; }
  [[nodiscard]] bool NextSubFolder(std::string_view& name,
                                   std::optional<FolderTotals>& totals) override {
    const auto& subs = service_.folders.at(path_).subFolders;
    if (next_ >= subs.size()) return false;
    name = subs[next_++];
    const auto& sub = service_.folders.at(path_ + "\\" + std::string(name));
    totals = FolderTotals{sub.bytes, sub.changed};
    return true;
  }
  [[nodiscard]] std::optional<ParentFolderInfo> ParentFolder() override { return std::nullopt; }

 private:
  TotalsService& service_;
  std::string path_;
  FolderTotals totals_;
  std::size_t next_ = 0;
};

std::unique_ptr<iTotalsFolder> TotalsService::GetTotalsFolder(std::string_view path) {
  if (!FolderExists(path)) return nullptr;
  ++reads;
  return std::make_unique<TotalsFolder>(*this, std::string(path));
}

class DisagreeingTotalsTest : public test::NodeTest {
 protected:
  DisagreeingTotalsTest() { SetFileSystemServiceForTests(&service_); }
  ~DisagreeingTotalsTest() override { SetFileSystemServiceForTests(nullptr); }
  TotalsService service_;
};

TEST_F(DisagreeingTotalsTest, EveryTotalStaysItsOwnFilesPlusItsChildrenWhateverTheTotalsSay) {
  struct Case {
    const char* what;
    std::uint64_t root, a, b;         // the totals the root's level reads
    std::uint64_t a1, a2;             // the totals of a's sub-folders when a is read
    std::int64_t rootOwn, rootTotal;  // after everything is read
    std::int64_t aOwn, aTotal;
  };
  const Case cases[] = {
      {"agreeing", 100, 60, 30, 20, 10, 10, 100, 30, 60},
      {"sub-folders ahead of the root", 100, 80, 50, 20, 10, 0, 130, 50, 80},
      {"a's sub-folders ahead of a", 100, 60, 30, 50, 40, 10, 130, 0, 90},
      {"both", 50, 60, 30, 50, 40, 0, 120, 0, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_.folders = {
        {"\\r", {c.root, 10.0, {"a", "b"}}}, {"\\r\\a", {c.a, 11.0, {"a1", "a2"}}},
        {"\\r\\b", {c.b, 12.0, {}}},         {"\\r\\a\\a1", {c.a1, 13.0, {}}},
        {"\\r\\a\\a2", {c.a2, 14.0, {}}},
    };
    service_.reads = 0;
    const std::shared_ptr<iDirObj> root = CreateDirObj("\\r", nullptr);
    root->PopulateTree(nullptr);
    EXPECT_EQ(service_.reads, 1);  // the root's level alone
    const auto& a = (*root->Children())[0];
    EXPECT_TRUE(Unread(a));
    EXPECT_EQ(a->TotalSize(), Currency::FromBytes(c.a));  // known without reading
    EXPECT_EQ(service_.reads, 1);
    ExpectSelfConsistent(root);  // reads every level
    EXPECT_EQ(service_.reads, 5);
    EXPECT_EQ(Bytes(root->OwnSize()), c.rootOwn);
    EXPECT_EQ(Bytes(root->TotalSize()), c.rootTotal);
    EXPECT_EQ(Bytes(a->OwnSize()), c.aOwn);
    EXPECT_EQ(Bytes(a->TotalSize()), c.aTotal);
    // The newest change below reaches the root, whichever level it was read on.
    EXPECT_EQ(root->MostRecentDateChange(), 14.0);
    EXPECT_EQ(a->MostRecentDateChange(), 14.0);
  }
}

// Whichever question comes first reads the level: the tooltip's breakdown is a walk's.
TEST_F(DisagreeingTotalsTest, AnUnreadFoldersEveryAnswerIsThatOfItsReadLevel) {
  service_.folders = {
      {"\\r", {3072, 10.0, {"a"}}},
      {"\\r\\a", {3072, 11.0, {"b"}}},
      {"\\r\\a\\b", {2048, 12.0, {}}},
  };
  const std::shared_ptr<iDirObj> root = CreateDirObj("\\r", nullptr);
  root->PopulateTree(nullptr);
  const auto& a = (*root->Children())[0];
  ASSERT_TRUE(Unread(a));
  EXPECT_EQ(a->ToolTip(), "\\r\\a: 3.00K (1.00K in Files, 2.00K in sub-dirs)");
  EXPECT_FALSE(Unread(a));
  EXPECT_EQ(service_.reads, 2);
}

TEST_F(DisagreeingTotalsTest, AFolderGoneBeforeItsLevelIsReadKeepsItsTotalAsItsOwnFiles) {
  service_.folders = {{"\\r", {100, 10.0, {"a"}}}, {"\\r\\a", {70, 11.0, {}}}};
  const std::shared_ptr<iDirObj> root = CreateDirObj("\\r", nullptr);
  root->PopulateTree(nullptr);
  service_.folders.erase("\\r\\a");
  const auto& a = (*root->Children())[0];
  ASSERT_NE(a->Children(), nullptr);
  EXPECT_TRUE(a->Children()->Empty());
  EXPECT_EQ(a->OwnSize(), Currency::FromBytes(70));
  ExpectSelfConsistent(root);
}

// ---- On the cluster ---------------------------------------------------------------------------

// The same tree in a folder on the cluster and in one on local disk.
void MakeTree(const fs::path& root) {
  const auto file = [&root](const std::string& relative, std::uint64_t size) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << std::string(static_cast<std::size_t>(size), 'x');
  };
  file("top", 70);
  file("big/one/f", 3000);
  file("big/one/deeper/g", 1234);
  file("big/two/h", 500);
  file("big/i", 99);
  file("small/j", 7);
  fs::create_directories(root / "empty/inner");
  fs::create_symlink("top", root / "link");
}
constexpr std::uint64_t kTreeBytes = 70 + 3000 + 1234 + 500 + 99 + 7 + 3;

class CephNodesTest : public test::NodeTest {
 protected:
  void SetUp() override {
    if (!test::SharedCephCluster().Ready()) GTEST_SKIP() << test::SharedCephCluster().Problem();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = test::SharedCephCluster().Mount() / info->name();
    fs::remove_all(root_);
    MakeTree(root_);
    MakeTree(tree_.Root());
    ASSERT_TRUE(test::WaitForFolderBytes(root_, kTreeBytes)) << "the cluster never settled";
    ASSERT_TRUE(test::WaitForFolderBytes(root_ / "big", 3000 + 1234 + 500 + 99));
    ASSERT_TRUE(test::WaitForFolderBytes(root_ / "big/one", 3000 + 1234));
  }

  fs::path root_;
};

TEST_F(CephNodesTest, AScanReadsItsRootsLevelAndEachFurtherLevelWhenFirstAskedForIt) {
  test::CephCluster& cluster = test::SharedCephCluster();
  ASSERT_TRUE(cluster.Remount());
  const auto before = cluster.FolderListings();
  ASSERT_TRUE(before.has_value());
  const std::shared_ptr<iDirObj> root = Scan(root_);
  EXPECT_EQ(cluster.FolderListings(), *before + 1);
  const auto& children = *root->Children();
  ASSERT_EQ(children.Count(), 3U);
  for (const auto& child : children) EXPECT_TRUE(Unread(child)) << child->Path();
  EXPECT_EQ(root->TotalSize(), Currency::FromBytes(kTreeBytes));
  EXPECT_EQ(root->OwnSize(), Currency::FromBytes(70 + 3));

  // Every level when asked for, with the sizes of a walk of the same tree on local disk; read
  // as no scan is, without a live root or a status.
  const std::vector<Sizes> read = SizesOf(root);
  EXPECT_EQ(cluster.FolderListings(), *before + 7);  // one listing for each folder
  EXPECT_TRUE(modMain().sStatus.Text().empty());
  EXPECT_EQ(modMain().oLiveRoot, nullptr);
  EXPECT_EQ(read, SizesOf(Scan(tree_.Root())));
  ExpectSelfConsistent(root);
  EXPECT_NE(root->MostRecentDateChange(), 0);
  EXPECT_EQ(root->MostRecentDateAccess(), 0);  // the totals keep no access date
}

TEST_F(CephNodesTest, ColouringByAccessDateAndTheSwitchWalkTheTree) {
  const std::shared_ptr<iDirObj> walked = Scan(tree_.Root());
  {
    WriteSetting("Highlight", "2");
    const std::shared_ptr<iDirObj> root = Scan(root_);
    EXPECT_FALSE(Unread((*root->Children())[0]));
    EXPECT_NE(root->MostRecentDateAccess(), 0);
    EXPECT_EQ(SizesOf(root), SizesOf(walked));
    WriteSetting("Highlight", "1");
  }
  const test::ScopedEnv off("BRAMBLET_CEPH_RSTATS", "0");
  const std::shared_ptr<iDirObj> root = Scan(root_);
  EXPECT_FALSE(Unread((*root->Children())[0]));
  EXPECT_NE(root->MostRecentDateAccess(), 0);
  EXPECT_EQ(SizesOf(root), SizesOf(walked));
}

TEST_F(CephNodesTest, GoingUpReadsTheParentFromTheTotals) {
  ScanAsRoot(test::Sys(root_ / "big" / "one"));
  const std::shared_ptr<iDirObj> shown = modMain().oRoot;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->TotalSize(), Currency::FromBytes(3000 + 1234));
  EXPECT_EQ(shown->Parent(), nullptr);
  const std::shared_ptr<iDirObj> up = modMain().oRoot;
  ASSERT_NE(up, shown);
  EXPECT_EQ(up->Path(), test::Sys(root_ / "big"));
  EXPECT_EQ(up->TotalSize(), Currency::FromBytes(3000 + 1234 + 500 + 99));
  EXPECT_EQ(up->OwnSize(), Currency::FromBytes(99));
  EXPECT_TRUE(Unread((*up->Children())[0]));
  EXPECT_EQ(modMain().oScanRoot, up);
  EXPECT_TRUE(modMain().bRedraw);
}

}  // namespace
}  // namespace bramblet
