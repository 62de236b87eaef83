// SPDX-License-Identifier: MIT
// Drive and share nodes on real mounts: a private mount namespace holds a tmpfs that is the root
// of its own file system (a drive) and a tmpfs whose source names it as the share
// \\bramblet-srv\docs, so free space, capacity and going up are read from real volumes.
#include "model/clsDrive.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NodeTestSupport.h"
#include "model/clsNetShare.h"
#include "model/modFormat.h"
#include "model/modMain.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "support/PrivateMounts.h"

namespace bramblet {
namespace {

using test::Sys;
namespace fs = std::filesystem;

constexpr const char* kShare = "\\\\bramblet-srv\\docs";
// Scanned bytes of the fixture.
constexpr std::int64_t kDriveBytes = 2000 + 1000 + 24 + 3, kDriveOwn = 2000;
constexpr std::int64_t kShareBytes = 300 + 50, kShareOwn = 50;
constexpr std::int64_t kPlainBytes = 10;

using test::PrivateMountNamespace;
[[maybe_unused]] testing::Environment* const kPrivateMounts =
    testing::AddGlobalTestEnvironment(new PrivateMountNamespace);

class MountTest : public test::NodeTest {
 protected:
  static void SetUpTestSuite() {
    skipReason_ = PrivateMountNamespace::Failure();
    if (!skipReason_.empty()) return;
    base_ = new test::TempTree();
    base_->Folder("mt");
    base_->Folder("sh");
    if (::mount("bramblet-drive", (*base_ / "mt").c_str(), "tmpfs", 0, "size=64m") != 0 ||
        ::mount("//bramblet-srv/docs", (*base_ / "sh").c_str(), "tmpfs", 0, "size=32m") != 0) {
      skipReason_ = std::string("cannot mount tmpfs: ") + std::strerror(errno);
      return;
    }
    base_->File("mt/f0", 2000);
    base_->File("mt/x/y/f1", 1000);
    base_->File("mt/x/f2", 24);
    base_->File("mt/z/f3", 3);
    base_->File("sh/d/g", 300);
    base_->File("sh/h", 50);
    base_->File("plain/p", kPlainBytes);
  }

  static void TearDownTestSuite() {
    if (base_ == nullptr) return;
    ::umount2((*base_ / "mt").c_str(), MNT_DETACH);
    ::umount2((*base_ / "sh").c_str(), MNT_DETACH);
    delete base_;
    base_ = nullptr;
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    SetMonotonicClockForTests([] { return 0.0; });
    previousFolder_ = fs::current_path();
    fs::current_path(base_->Root());  // so that "mt" is a short, typed drive path
  }

  void TearDown() override {
    if (!previousFolder_.empty()) fs::current_path(previousFolder_);
  }

  struct Space {
    Currency free, total;
  };
  static Space SpaceOf(const fs::path& mount) {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(mount.c_str(), &info), 0);
    return {Currency::FromBytes(std::uint64_t{info.f_bavail} * info.f_frsize),
            Currency::FromBytes(std::uint64_t{info.f_blocks} * info.f_frsize)};
  }

  static std::string DriveTip(const std::string& path, std::int64_t scanned, std::int64_t own,
                              Currency free, Currency total) {
    const Currency bytes = Currency::FromWhole(scanned);
    return path + ": " + FormatSize(bytes) + " [" + FormatSize(Currency::FromWhole(own)) +
           " in Files, " + FormatSize(Currency::FromWhole(scanned - own)) + " in sub-dirs, " +
           FormatSize(free) + " free (" + FormatSize(total - free - bytes) + " unaccounted for)]";
  }

  static inline test::TempTree* base_ = nullptr;
  static inline std::string skipReason_;
  fs::path previousFolder_;
};

TEST_F(MountTest, DriveSpaceIsReadAfterTheScanAndCountsWhileTheOptionIsOn) {
  WriteSetting(keys::kFreeSpace, "0");
  std::vector<std::shared_ptr<iDirObj>> liveAtPump;
  SetEventPump([&] { liveAtPump.push_back(modMain().oLiveRoot); });

  ScanAsRoot("mt");

  const auto drive = modMain().oRoot;
  ASSERT_EQ(drive->Class(), NodeClass::Drive);
  const std::string path = Sys(base_->Root() / "mt");  // typed relative, made absolute
  EXPECT_EQ(drive->Name(), path);
  const Space space = SpaceOf(base_->Root() / "mt");
  ASSERT_GT(space.free, Currency());
  for (const auto& child : *drive->Children()) EXPECT_EQ(child->Parent(), drive) << child->Path();
  // The live root shows the drive once its first sub-folder is done, never the inner folder.
  ASSERT_GE(liveAtPump.size(), 4u);
  EXPECT_EQ(liveAtPump.back(), drive);
  for (const auto& live : liveAtPump) {
    EXPECT_TRUE(live == nullptr || live == drive || live->Path() != drive->Path());
  }

  struct Case {
    const char* setting;
    Currency total;
  };
  const Currency scanned = Currency::FromWhole(kDriveBytes);
  const Case cases[] = {
      {"0", scanned}, {"1", scanned + space.free}, {"2", scanned + space.free}, {"0", scanned}};
  const std::string tip = DriveTip(path, kDriveBytes, kDriveOwn, space.free, space.total);
  for (const auto& c : cases) {
    WriteSetting(keys::kFreeSpace, c.setting);
    EXPECT_EQ(drive->TotalSize(), c.total) << c.setting;
    EXPECT_EQ(drive->ToolTip(), tip) << c.setting;
  }
}

// A typed path is a drive where a file system has its root, however it is written, and only
// there: a short text is no drive for its length alone.
TEST_F(MountTest, ATypedPathIsADriveExactlyWhereAFileSystemHasItsRoot) {
  struct Case {
    std::string typed;
    NodeClass classCode;
    std::string path;
  };
  const std::string mt = Sys(base_->Root() / "mt");
  const std::vector<Case> cases = {
      {"mt", NodeClass::Drive, mt},
      {"./mt/", NodeClass::Drive, mt},
      {mt, NodeClass::Drive, mt},
      {"mt/x", NodeClass::Folder, mt + "\\x"},
      {"mt/x/..", NodeClass::Drive, mt},
      {"sh/d", NodeClass::Folder, Sys(base_->Root() / "sh" / "d")},
      {"plain", NodeClass::Folder, Sys(base_->Root() / "plain")},
      {".", NodeClass::Folder, Sys(base_->Root())},
  };
  for (const auto& c : cases) {
    const auto node = CreateTypedDirObj(c.typed, nullptr);
    EXPECT_EQ(node->Class(), c.classCode) << c.typed;
    EXPECT_EQ(node->Path(), c.path) << c.typed;
  }
}

TEST_F(MountTest, ShareSpaceCountsOnlyWhenNetworkDrivesCountedAtScanTime) {
  const Space space = SpaceOf(base_->Root() / "sh");
  struct Case {
    const char* atScan;
    const char* later;
    bool counted;
  };
  const Case cases[] = {{"0", "2", false}, {"1", "2", false}, {"2", "0", true}};
  for (const auto& c : cases) {
    WriteSetting(keys::kFreeSpace, c.atScan);
    const auto share = CreateDirObj(kShare, nullptr);
    ASSERT_EQ(share->Class(), NodeClass::Share);
    EXPECT_EQ(share->Name(), "docs");
    share->PopulateTree(nullptr);
    WriteSetting(keys::kFreeSpace, c.later);

    const Currency free = c.counted ? space.free : Currency();
    EXPECT_EQ(share->TotalSize(), Currency::FromWhole(kShareBytes) + free) << c.atScan;
    EXPECT_EQ(share->ToolTip(),
              DriveTip(kShare, kShareBytes, kShareOwn, free, c.counted ? space.total : Currency()))
        << c.atScan;
    ASSERT_EQ(share->Children()->Count(), 1u);
    EXPECT_EQ((*share->Children())[0]->Parent(), share);
    // A share root never goes up, and never asks the file system.
    modMain().oRoot = share;
    EXPECT_EQ(share->Parent(), nullptr);
    EXPECT_EQ(modMain().oRoot, share);
    EXPECT_FALSE(modMain().bRedraw);
  }
}

TEST_F(MountTest, GoingUpMakesTheNodeOfWhatTheParentIs) {
  WriteSetting(keys::kFreeSpace, "0");
  struct Case {
    std::string root;
    FolderKind rootKind;
    NodeClass classCode;
    std::string path;
    std::int64_t total;
  };
  const std::vector<Case> cases = {
      {Sys(base_->Root() / "mt/x"), FolderKind::Folder, NodeClass::Drive, Sys(base_->Root() / "mt"),
       kDriveBytes},
      {std::string(kShare) + "\\d", FolderKind::Folder, NodeClass::Share, kShare, kShareBytes},
      // Mounted file systems below a folder are scanned as part of it.
      {Sys(base_->Root() / "mt"), FolderKind::FileSystemRoot, NodeClass::Folder, Sys(base_->Root()),
       kDriveBytes + kShareBytes + kPlainBytes},
  };
  for (const auto& c : cases) {
    ResetSharedState();
    modMain().oRoot = CreateDirObjOfKind(c.rootKind, c.root, nullptr);
    EXPECT_EQ(modMain().oRoot->Parent(), nullptr) << c.root;
    const auto upper = modMain().oRoot;
    EXPECT_EQ(upper->Class(), c.classCode) << c.root;
    EXPECT_EQ(upper->Path(), c.path) << c.root;
    EXPECT_EQ(upper->TotalSize(), Currency::FromWhole(c.total)) << c.root;
    EXPECT_EQ(modMain().oScanRoot, upper) << c.root;
    EXPECT_TRUE(modMain().bRedraw) << c.root;
    if (c.classCode == NodeClass::Drive) {
      EXPECT_EQ(upper->Name(), c.path);  // a drive without ":"
    }
  }
}

TEST_F(MountTest, GroupMembersOfEveryKindAndTheirSpaceAtScanTime) {
  const Space drive = SpaceOf(base_->Root() / "mt"), share = SpaceOf(base_->Root() / "sh");
  const std::string text = std::string("mt;") + kShare + "; plain";
  const Currency scanned = Currency::FromWhole(kDriveBytes + kShareBytes + kPlainBytes);
  struct Case {
    const char* atScan;
    Currency total;
  };
  const Case cases[] = {
      {"0", scanned}, {"1", scanned + drive.free}, {"2", scanned + drive.free + share.free}};
  for (const auto& c : cases) {
    WriteSetting(keys::kFreeSpace, c.atScan);
    const auto group = CreateDirObj(text, nullptr);
    std::vector<bool> liveIsGroup;
    SetEventPump([&] {
      const std::string& status = modMain().sStatus;
      // The member typed as "plain" is scanned as the absolute path it names.
      if (status.starts_with(kShare) || status == Sys(base_->Root() / "plain")) {
        liveIsGroup.push_back(modMain().oLiveRoot == group);
      }
    });
    group->PopulateTree(nullptr);
    SetEventPump({});

    EXPECT_EQ(group->TotalSize(), c.total) << c.atScan;
    ASSERT_EQ(group->Children()->Count(), 3u);
    const auto& members = *group->Children();
    EXPECT_EQ(members[0]->Class(), NodeClass::Drive);
    EXPECT_EQ(members[1]->Class(), NodeClass::Share);
    EXPECT_EQ(members[2]->Class(), NodeClass::Folder);
    EXPECT_EQ(members[0]->Parent(), group);
    EXPECT_EQ(members[1]->Parent(), nullptr);  // a share member does not lead back
    EXPECT_EQ(members[2]->Parent(), group);
    // Entering the share, its sub-folder and the folder member: the group is drawn.
    EXPECT_EQ(liveIsGroup, std::vector<bool>(liveIsGroup.size(), true)) << c.atScan;
    EXPECT_EQ(liveIsGroup.size(), 3u);

    // The drive member follows the option from now on; the group keeps its scanned sum.
    WriteSetting(keys::kFreeSpace, "0");
    EXPECT_EQ(members[0]->TotalSize(), Currency::FromWhole(kDriveBytes));
    EXPECT_EQ(group->TotalSize(), c.total) << c.atScan;
  }
}

}  // namespace
}  // namespace bramblet
