// SPDX-License-Identifier: MIT
#include "model/modMain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "NodeTestSupport.h"
#include "model/clsDir.h"
#include "model/clsDrive.h"
#include "model/clsGroup.h"
#include "model/clsNetShare.h"
#include "platform/MessageBox.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"

namespace bramblet {
namespace {

using test::Sys;
namespace fs = std::filesystem;

// Checks how text becomes a node and how a scan places that node in the shared state. CreateDirObj
// judges by the text alone, CreateDirObjOfKind by a kind the caller already knows, and
// CreateTypedDirObj first resolves relative paths and then looks at the file system, so the same
// short text can give different classes. Init normalises the path whichever way the node is made.
// ScanAsRoot joins the steps for typed text: it makes the node, installs it as root and populates
// it.
constexpr NodeClass kFolder = NodeClass::Folder, kDrive = NodeClass::Drive,
                    kShare = NodeClass::Share, kGroup = NodeClass::Group;

// Adds only a suite name to NodeTest. Tests that need the temporary tree, settings or shared state
// use it, while those that need nothing but text are plain TESTs.
class ModMainTest : public test::NodeTest {};

// A ";" anywhere makes a group, even behind a share name. Otherwise trimmed text of at most three
// characters is a drive, and text starting with two backslashes is a share unless another
// backslash follows the share name, even a trailing one. What is left is a folder. Characters are
// counted, not bytes: three umlauts take six bytes and are still a drive, and a fourth letter
// makes a folder.
TEST(CreateDirObj, ChoosesTheClassFromTheTextAsReceived) {
  struct Case {
    std::string text;
    NodeClass classCode;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"C:\\Data;D:\\Work", kGroup, "C:\\Data;D:\\Work"},
      {";", kGroup, ";"},
      {"\\\\srv\\share;", kGroup, "\\\\srv\\share;"},
      {"C:", kDrive, "C:"},
      {"C:\\", kDrive, "C:\\"},
      {"c:/", kDrive, "c:\\"},
      {"   D:\\   ", kDrive, "D:\\"},
      {"", kDrive, ""},
      {"    ", kDrive, ""},
      {"abc", kDrive, "abc"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC", kDrive, "\xC3\xA4\xC3\xB6\xC3\xBC"},  // three characters
      {"\xFF\xFE\xFD", kDrive, "\xFF\xFE\xFD"},  // three invalid bytes are three characters
      {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", kFolder, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
      {"abcd", kFolder, "abcd"},
      {"C:\\Data", kFolder, "C:\\Data"},
      {"\\\\srv", kShare, "\\\\srv"},
      {"\\\\srv\\share", kShare, "\\\\srv\\share"},
      {"  \\\\srv\\share  ", kShare, "\\\\srv\\share"},
      {"\\\\srv/share", kShare, "\\\\srv\\share"},  // only "\" separates the share name
      {"\\\\srv\\share\\", kFolder, "\\\\srv\\share"},
      {"\\\\srv\\share\\sub", kFolder, "\\\\srv\\share\\sub"},
      {"//srv/share", kFolder, "\\\\srv\\share"},  // "//" is not yet "\\" when the class is chosen
  };
  for (const auto& c : cases) {
    const auto node = CreateDirObj(c.text, nullptr);
    EXPECT_EQ(node->Class(), c.classCode) << c.text;
    EXPECT_EQ(node->Path(), c.path) << c.text;
    // Null, not an empty collection: making a node scans nothing, and children exist only after
    // PopulateTree.
    EXPECT_EQ(node->Children(), nullptr) << c.text;
  }
}

// The given kind overrides the rules for text. By text alone "\ab" would be a drive for its three
// characters and "\tmp\a;b" a group for its ";".
TEST(CreateDirObjOfKind, ClassifiesByWhatTheReportedPathIs) {
  struct Case {
    FolderKind kind;
    std::string path;
    NodeClass classCode;
  };
  const std::vector<Case> cases = {
      {FolderKind::Folder, "\\ab", kFolder},        // short, yet a folder
      {FolderKind::Folder, "\\tmp\\a;b", kFolder},  // ";" in a folder's name is no list
      {FolderKind::Folder, "\\\\srv\\share", kFolder},
      {FolderKind::FileSystemRoot, "\\", kDrive},
      {FolderKind::FileSystemRoot, "\\media\\usb", kDrive},
      {FolderKind::ShareRoot, "\\\\srv\\share", kShare},
  };
  const auto parent = CreateDirObj("\\parent", nullptr);
  for (const auto& c : cases) {
    const auto node = CreateDirObjOfKind(c.kind, c.path, parent);
    EXPECT_EQ(node->Class(), c.classCode) << c.path;
    EXPECT_EQ(node->Path(), c.path) << c.path;
  }
  // The share kind is left out here because a share reports no parent even when it was given one,
  // as ParentGivenToTheFactory shows.
  EXPECT_EQ(CreateDirObjOfKind(FolderKind::Folder, "\\ab", parent)->Parent(), parent);
  EXPECT_EQ(CreateDirObjOfKind(FolderKind::FileSystemRoot, "\\", parent)->Parent(), parent);
}

// Init's normalisation and the label of each kind, on nodes made directly.
TEST(NodeText, PathAndNameOfEveryKind) {
  struct Case {
    NodeClass classCode;
    std::string text;
    std::string path;
    std::string name;
  };
  const std::string ae = "\xC3\xA4";  // one character, two bytes
  // Outer spaces go and "/" becomes "\" for every kind, but only a folder of more than three
  // characters loses a trailing separator. A folder's or share's name is what follows the last
  // backslash, so "C:\Data\\" keeps one separator and has an empty name. A drive's name ends at
  // its ":", and a group's name is its whole path.
  const std::vector<Case> cases = {
      {kFolder, " C:/Data/ ", "C:\\Data", "Data"},
      {kFolder, "C:\\", "C:\\", ""},
      {kFolder, "C:\\Data\\\\", "C:\\Data\\", ""},  // only one trailing separator goes
      {kFolder, "\\\\srv\\share\\", "\\\\srv\\share", "share"},
      {kFolder, "Data", "Data", "Data"},
      {kFolder, "ab\\", "ab\\", ""},          // three characters: kept like a root
      {kFolder, ae + "b\\", ae + "b\\", ""},  // three characters in four bytes
      {kFolder, ae + "bc\\", ae + "bc", ae + "bc"},
      {kFolder, "\\", "\\", ""},
      {kFolder, "\\tmp\\a;b", "\\tmp\\a;b", "a;b"},
      {kDrive, "C:\\", "C:\\", "C:"},
      {kDrive, "C:", "C:", "C:"},
      {kDrive, " c:/ ", "c:\\", "c:"},
      {kDrive, "\\", "\\", "\\"},  // no ":": the path itself, so the root block has a label
      {kDrive, "\\mnt\\usb", "\\mnt\\usb", "\\mnt\\usb"},
      {kShare, "\\\\srv\\share", "\\\\srv\\share", "share"},
      {kShare, " //srv/share ", "\\\\srv\\share", "share"},
      {kShare, "\\\\srv", "\\\\srv", "srv"},
      {kGroup, " c:/temp;d:/ ", "c:\\temp;d:\\", "c:\\temp;d:\\"},
      {kGroup, "C:\\Data; D:\\Work", "C:\\Data; D:\\Work", "C:\\Data; D:\\Work"},
      {kGroup, "a\\;b\\ ", "a\\;b\\", "a\\;b\\"},  // a trailing separator stays
  };
  for (const auto& c : cases) {
    std::shared_ptr<iDirObj> node;
    switch (c.classCode) {
      case kFolder:
        node = std::make_shared<clsDir>();
        break;
      case kDrive:
        node = std::make_shared<clsDrive>();
        break;
      case kShare:
        node = std::make_shared<clsNetShare>();
        break;
      default:
        node = std::make_shared<clsGroup>();
        break;
    }
    node->Init(c.text, nullptr);
    EXPECT_EQ(node->Class(), c.classCode) << c.text;
    EXPECT_EQ(node->Path(), c.path) << c.text;
    EXPECT_EQ(node->Name(), c.name) << c.text;
  }
}

TEST(NodeText, ParentGivenToTheFactory) {
  const auto parent = CreateDirObj("\\parent", nullptr);
  for (const char* text : {"\\parent\\child", "C:", "\\\\srv\\share"}) {
    const auto node = CreateDirObj(text, parent);
    // The share has to answer null although it was given the parent; the folder and the drive have
    // to return it.
    EXPECT_EQ(node->Class() == kShare ? nullptr : parent, node->Parent()) << text;
    node->ParentLeaving();
  }
  // A group keeps its parent but never reports it.
  EXPECT_EQ(CreateDirObj("a;b", parent)->Parent(), nullptr);
}

TEST_F(ModMainTest, ValuesBeforePopulation) {
  // With "2" a scanned drive or share adds its free space to its total. The totals below are still
  // 0, so making a node does not count that space yet.
  WriteSetting(keys::kFreeSpace, "2");
  for (const char* text : {"C:\\Data", "C:\\", "\\\\srv\\share", "C:\\;D:\\"}) {
    const auto node = CreateDirObj(text, nullptr);
    EXPECT_EQ(node->Children(), nullptr) << text;
    EXPECT_EQ(node->OwnSize(), Currency()) << text;
    EXPECT_EQ(node->ContentSize(), Currency()) << text;
    EXPECT_EQ(node->TotalSize(), Currency()) << text;
    // A group answers 7306 even before a scan, while the other kinds answer 0 until they have
    // dates.
    const double date = node->Class() == kGroup ? 7306 : 0;
    EXPECT_EQ(node->MostRecentDateChange(), date) << text;
    EXPECT_EQ(node->MostRecentDateAccess(), date) << text;
    for (const char* highlight : {"1", "2"}) {
      WriteSetting(keys::kHighlight, highlight);
      EXPECT_EQ(node->Colour(), kWhite) << text << " highlight " << highlight;
    }
  }
  EXPECT_EQ(CreateDirObj("C:\\", nullptr)->ToolTip(),
            "C:\\: 0 [0 in Files, 0 in sub-dirs, 0 free (0 unaccounted for)]");
  EXPECT_EQ(CreateDirObj("C:\\Data", nullptr)->ToolTip(),
            "C:\\Data: 0 (0 in Files, 0 in sub-dirs)");
}

// Each element is trimmed and checked on its own, and checking goes on after a failure, so the
// last case shows two messages in list order. Empty elements are refused: "a;" ends in one, and
// empty text is a single one. This is stricter than a group, which takes an empty piece as a
// member.
TEST_F(ModMainTest, ValidationReportsEveryMissingElementInOrder) {
  tree_.Folder("a");
  tree_.Folder("b");
  const std::string a = (tree_ / "a").string(), b = (tree_ / "b").string();
  const std::string gone = (tree_ / "gone").string(), lost = (tree_ / "lost").string();
  const auto missing = [](const std::string& element) {
    return "Specified Folder (" + element + ") does not exist";
  };
  struct Case {
    std::string text;
    bool accepted;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {a, true, {}},
      {Sys(a), true, {}},
      {gone, false, {missing(gone)}},
      {"", false, {missing("")}},
      {a + ";" + b, true, {}},
      {a + "  ;  " + b, true, {}},
      {a + ";;" + b, false, {missing("")}},
      {a + ";", false, {missing("")}},
      {gone + " ; " + a + ";  " + lost, false, {missing(gone), missing(lost)}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> shown;
    SetMessageHandler([&shown](const std::string& text) { shown.push_back(text); });
    EXPECT_EQ(ValidatePathText(c.text), c.accepted) << c.text;
    EXPECT_EQ(shown, c.messages) << c.text;
  }
  // The last handler still refers to a vector that ended with its loop pass, so it is removed
  // before anything else can show a message.
  SetMessageHandler({});
  EXPECT_EQ(modMain().oRoot, nullptr);
}

TEST_F(ModMainTest, ScanAsRootInstallsTheScannedRoot) {
  tree_.File("top/sub/f", 300);
  tree_.File("top/g", 12);
  // A leftover node in both fields lets the checks tell a root that was replaced or cleared from
  // one that was never set.
  auto stale = CreateDirObj("\\stale", nullptr);
  modMain().oLiveRoot = stale;
  modMain().oScanRoot = stale;
  std::vector<std::shared_ptr<iDirObj>> rootAtPump, liveAtPump;
  SetEventPump([&] {
    rootAtPump.push_back(modMain().oRoot);
    liveAtPump.push_back(modMain().oLiveRoot);
  });

  ScanAsRoot(Sys(tree_ / "top"));

  const auto root = modMain().oRoot;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Class(), kFolder);
  EXPECT_EQ(root->Path(), Sys(tree_ / "top"));
  // 300 bytes from sub and 12 of its own.
  EXPECT_EQ(root->TotalSize(), Currency::FromWhole(312));
  EXPECT_EQ(modMain().oScanRoot, root);
  EXPECT_EQ(modMain().oLiveRoot, nullptr);
  EXPECT_TRUE(modMain().bRedraw);
  EXPECT_EQ(modMain().sStatus, "");
  // The new root is installed before its scan starts, and the stale live root is gone by then.
  ASSERT_FALSE(rootAtPump.empty());
  EXPECT_EQ(rootAtPump.front(), root);
  EXPECT_EQ(liveAtPump.front(), nullptr);
}

// Texts typed in a folder of the test's own: a relative path is made absolute against the
// working folder first, and a short text is a drive only where a file system has its root, so
// "lib", ".", ".." and "ab" are the folders they name (not drives with a negative unaccounted
// size), while "/" stays the drive it always was.
TEST_F(ModMainTest, TypedShortPathsAreTheFoldersTheyNameFromTheWorkingFolder) {
  tree_.File("usr/lib/x/f", 10);
  tree_.File("usr/ab/g", 20);
  const fs::path usr = tree_ / "usr";
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, and the relative texts below are resolved
  // against it, so the old one is kept for restoring.
  fs::current_path(usr / "lib");
  struct Case {
    std::string typed;
    NodeClass classCode;
    std::string path;
  };
  // In a list each element is resolved separately and the spaces around ";" survive, while the
  // outer ones go: " x ; .. " becomes the path of x, " ; " and the path of usr.
  const std::vector<Case> cases = {
      {".", kFolder, Sys(usr / "lib")},
      {"..", kFolder, Sys(usr)},
      {"x", kFolder, Sys(usr / "lib" / "x")},
      {"../ab", kFolder, Sys(usr / "ab")},
      {" ./x/ ", kFolder, Sys(usr / "lib" / "x")},
      {"x/..", kFolder, Sys(usr / "lib")},
      {"/", kDrive, "\\"},
      {"\\", kDrive, "\\"},
      {Sys(usr), kFolder, Sys(usr)},  // absolute: as typed
      {"x;../ab", kGroup, Sys(usr / "lib" / "x") + ";" + Sys(usr / "ab")},
      {" x ; .. ", kGroup, Sys(usr / "lib" / "x") + " ; " + Sys(usr)},
      {"ssh://web1/srv", kFolder, "ssh:\\\\web1\\srv"},  // an address is no relative path
  };
  for (const auto& c : cases) {
    const auto node = CreateTypedDirObj(c.typed, nullptr);
    EXPECT_EQ(node->Class(), c.classCode) << c.typed;
    EXPECT_EQ(node->Path(), c.path) << c.typed;
  }
  // From usr, "ab" and "lib" name existing folders; CreateDirObj would make drives of both for
  // their length.
  fs::current_path(usr);
  EXPECT_EQ(CreateTypedDirObj("ab", nullptr)->Class(), kFolder);   // two characters
  EXPECT_EQ(CreateTypedDirObj("lib", nullptr)->Class(), kFolder);  // three

  // Scanned, the members of a typed list are made the same way, and the tree adds up.
  ScanAsRoot("lib;ab");
  const auto root = modMain().oRoot;
  // Restored before the first ASSERT, since a failing one leaves the test at once. The nodes hold
  // absolute paths by now, so the checks below do not depend on the working folder.
  fs::current_path(before);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Path(), Sys(usr / "lib") + ";" + Sys(usr / "ab"));
  ASSERT_NE(root->Children(), nullptr);
  ASSERT_EQ(root->Children()->Count(), 2u);
  for (const auto& member : *root->Children()) EXPECT_EQ(member->Class(), kFolder);
  EXPECT_EQ((*root->Children())[0]->Path(), Sys(usr / "lib"));
  // 10 bytes in lib and 20 in ab.
  EXPECT_EQ(root->TotalSize(), Currency::FromWhole(30));
}

}  // namespace
}  // namespace bramblet
