// SPDX-License-Identifier: MIT
// The totals of CephFS folders on a real one-node cluster of the test's own (support/
// CephCluster.h), mounted with ceph-fuse: what a folder and its sub-folders report against the
// sizes of the same tree on local disk, which folders get totals at all, and what the cluster's
// statistics count where they differ from a walk (links, files of several names, sparse files,
// snapshots).
#include "platform/cephfs/CephFileSystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/NameMapping.h"
#include "support/CephCluster.h"
#include "support/ScopedEnv.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {

namespace fs = std::filesystem;

class CephFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::SharedCephCluster().Ready()) GTEST_SKIP() << test::SharedCephCluster().Problem();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = test::SharedCephCluster().Mount() / info->name();
    fs::remove_all(root_);
    fs::create_directories(root_);
  }

  // A file of `size` bytes, sparse beyond the first, below the test's folder on the cluster.
  void File(const std::string& relative, std::uint64_t size) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << 'x';
    fs::resize_file(root_ / relative, size);
  }

  // The system's text of a native path.
  static std::string SystemPath(const fs::path& native) {
    std::string text = native.string();
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
    return text;
  }

  fs::path root_;
  CephFileSystem ceph_;
};

// The totals of every sub-folder, in the order handed out.
std::vector<std::pair<std::string, std::optional<std::uint64_t>>> SubFolders(
    iTotalsFolder& folder) {
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> found;
  std::string_view name;
  std::optional<FolderTotals> totals;
  while (folder.NextSubFolder(name, totals)) {
    found.emplace_back(std::string(name), totals ? std::optional(totals->bytes) : std::nullopt);
  }
  return found;
}

TEST_F(CephFileSystemTest, AFolderAndItsSubFoldersReportTheBytesOfTheirWholeTrees) {
  File("B/deep/er/f", 3000);
  File("B/g", 1000);
  File("a/sparse", std::uint64_t{5} << 30);  // counted by its length, as a walk counts it
  File("c d\\e /h", 7);                      // a name the system's text maps
  File("own", 70);
  fs::create_directories(root_ / "empty");
  fs::create_symlink("own", root_ / "link");  // a file of its own size, the target's length
  const std::uint64_t total = 3000 + 1000 + (std::uint64_t{5} << 30) + 7 + 70 + 3;
  ASSERT_TRUE(test::WaitForFolderBytes(root_, total)) << "the cluster never settled";
  ASSERT_TRUE(test::WaitForFolderBytes(root_ / "B", 4000));

  const auto folder = ceph_.GetTotalsFolder(SystemPath(root_));
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->Path(), SystemPath(root_));
  EXPECT_EQ(folder->Totals().bytes, total);
  EXPECT_TRUE(folder->Totals().dateLastChanged.has_value());
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> expected = {
      {"a", std::uint64_t{5} << 30},
      {"B", 4000},
      {SystemNameFromNative("c d\\e "), 7},
      {"empty", 0},
  };
  EXPECT_EQ(SubFolders(*folder), expected);

  // A sub-folder opened by its path answers as its parent listed it, and knows its parent.
  const auto sub = ceph_.GetTotalsFolder(SystemPath(root_ / "B"));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Totals().bytes, 4000U);
  const auto parent = sub->ParentFolder();
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(parent->path, SystemPath(root_));
  EXPECT_EQ(parent->kind, FolderKind::Folder);
}

TEST_F(CephFileSystemTest, FoldersOfOtherFileSystemsAndTheSwitchGiveNoTotals) {
  const test::TempTree local;
  local.File("f", 10);
  EXPECT_EQ(ceph_.GetTotalsFolder(SystemPath(local.Root())), nullptr);
  EXPECT_EQ(ceph_.GetTotalsFolder(SystemPath(root_ / "missing")), nullptr);
  File("f", 10);
  EXPECT_EQ(ceph_.GetTotalsFolder(SystemPath(root_ / "f")), nullptr);  // a file is no folder
  {
    const test::ScopedEnv off("BRAMBLET_CEPH_RSTATS", "0");
    EXPECT_FALSE(CephTotalsAllowed());
    EXPECT_EQ(ceph_.GetTotalsFolder(SystemPath(root_)), nullptr);
  }
  const test::ScopedEnv on("BRAMBLET_CEPH_RSTATS", "1");
  EXPECT_NE(ceph_.GetTotalsFolder(SystemPath(root_)), nullptr);
}

// Where the statistics count otherwise than a walk: a file with two names counts once (the walk
// counts it once per name), and a snapshot's folder is neither listed nor counted (the walk never
// sees it either).
TEST_F(CephFileSystemTest, AFileOfTwoNamesCountsOnceAndSnapshotsNotAtAll) {
  File("one/f", 1000);
  fs::create_directories(root_ / "two");
  fs::create_hard_link(root_ / "one/f", root_ / "two/f");
  ASSERT_TRUE(test::WaitForFolderBytes(root_, 1000)) << "the cluster never settled";
  ASSERT_TRUE(test::WaitForFolderBytes(root_ / "one", 1000));
  ASSERT_TRUE(test::WaitForFolderBytes(root_ / "two", 0));

  std::error_code error;
  fs::create_directory(root_ / ".snap" / "kept", error);
  if (!error) {
    fs::remove(root_ / "one/f");
    fs::remove(root_ / "two/f");
    ASSERT_TRUE(test::WaitForFolderBytes(root_, 0)) << "the snapshot's data is counted";
  }
  const auto folder = ceph_.GetTotalsFolder(SystemPath(root_));
  ASSERT_NE(folder, nullptr);
  const auto found = SubFolders(*folder);
  ASSERT_EQ(found.size(), 2U);  // no ".snap"
  EXPECT_EQ(found[0].first, "one");
  EXPECT_EQ(found[1].first, "two");
  if (!error) fs::remove(root_ / ".snap" / "kept");
}

}  // namespace
}  // namespace bramblet
