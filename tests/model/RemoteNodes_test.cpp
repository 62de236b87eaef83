// SPDX-License-Identifier: MIT
// Nodes of scans on other machines, through the program's own chooser of services, the real ssh
// and a private sshd on 127.0.0.1 (support/SshServer.h): how their roots and inner folders are
// named, the progress shown while an export arrives, and a new request made during a list's scan
// ending the remote members still running behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/NodeTestSupport.h"
#include "model/iDirObj.h"
#include "model/modMain.h"
#include "platform/EventPump.h"
#include "platform/MessageBox.h"
#include "platform/routing/ServiceChooser.h"
#include "support/ScopedEnv.h"
#include "support/SshServer.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;

// A scanner that sends its export slowly: the root, then `count` files of one byte each, a tenth
// of a second apart.
std::string SlowScanner(int count) {
  return "#!/bin/sh\n"
         "printf '[1,2,{},[{\"name\":\"/x\"}'\n"
         "i=0\n"
         "while [ $i -lt " +
         std::to_string(count) +
         " ]; do printf ',{\"name\":\"f%d\",\"asize\":1}' $i; i=$((i+1)); sleep 0.1; done\n"
         "printf ']]\\n'\n";
}

std::size_t LinesOf(const fs::path& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// True as soon as no ssh process of this one is left, waiting up to several seconds.
bool NoSshWithin(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (test::LiveChildren() != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class RemoteNodesTest : public test::NodeTest {
 protected:
  static void SetUpTestSuite() {
    const char* binary = std::getenv("BRAMBLET_BINARY");
    server_ = new test::SshServer({
        {"bramblet", {std::string("bramblet=") + (binary != nullptr ? binary : "")}, {}},
        {"slow", {"sleep=/bin/sleep"}, {{"bramblet", SlowScanner(20)}}},
        {"endless", {"sleep=/bin/sleep"}, {{"bramblet", SlowScanner(100000)}}},
    });
    InstallServiceChooser();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->Ready()) GTEST_SKIP() << server_->Problem();
    ASSERT_NE(std::getenv("BRAMBLET_BINARY"), nullptr);
    client_ = server_->ClientFolder("nodes", {});
    path_.emplace("PATH", (client_.string() + ":" + std::getenv("PATH")).c_str());
    SetMessageHandler([this](const std::string& text) { messages_.push_back(text); });
    tree_.File("srv/logs/a", 10);
    tree_.File("srv/b", 5);
  }
  void TearDown() override {
    SetMessageHandler({});
    FileSystemService().StopFetches();
  }

  // The URL of a folder of the fixture tree on the server of `profile`.
  std::string Url(const std::string& profile, const std::string& relative) const {
    return server_->Url(profile, (tree_ / relative).string());
  }
  // The same as a scan's root is named: host and port, ":", the path as the system's text.
  std::string ShownNative(const std::string& profile, const fs::path& native) const {
    return "127.0.0.1:" + std::to_string(server_->Port(profile)) + ":" + test::Sys(native);
  }
  std::string Shown(const std::string& profile, const std::string& relative) const {
    return ShownNative(profile, tree_ / relative);
  }
  std::size_t SshCalls() const { return LinesOf(server_->Calls("nodes")); }

  // "Change To:" as the panel runs it.
  bool ChangeTo(const std::string& text) {
    if (!ValidatePathText(text)) return false;
    ScanAsRoot(text);
    return true;
  }

  static test::SshServer* server_;
  fs::path client_;
  std::optional<test::ScopedEnv> path_;
  std::vector<std::string> messages_;
};

test::SshServer* RemoteNodesTest::server_ = nullptr;

TEST_F(RemoteNodesTest, TheRootIsNamedByItsHostAndInnerFoldersByTheirUrls) {
  const std::string url = Url("bramblet", "srv");
  ASSERT_TRUE(ChangeTo(url)) << (messages_.empty() ? "" : messages_[0]);
  const std::shared_ptr<iDirObj> root = modMain().oRoot;
  ASSERT_NE(root, nullptr);
  // The path stays the address as typed (F5 and "Most Recent" use it); only what is read changes.
  EXPECT_EQ(root->Path(), SlashesToBackslashes(url));
  EXPECT_EQ(root->Name(), Shown("bramblet", "srv"));
  EXPECT_EQ(root->ShownPath(), Shown("bramblet", "srv"));
  EXPECT_TRUE(root->ToolTip().starts_with(Shown("bramblet", "srv") + ": ")) << root->ToolTip();

  ASSERT_NE(root->Children(), nullptr);
  ASSERT_EQ(root->Children()->Count(), 1u);
  const std::shared_ptr<iDirObj> logs = (*root->Children())[0];
  EXPECT_EQ(logs->Name(), "logs");
  EXPECT_EQ(logs->ShownPath(), logs->Path());
  EXPECT_EQ(logs->Path(), SlashesToBackslashes(url) + "\\logs");
  EXPECT_TRUE(logs->ToolTip().starts_with(logs->Path() + ": ")) << logs->ToolTip();

  // Up from the root: the server's parent folder, a root of its own named by the host.
  EXPECT_EQ(root->Parent(), nullptr);
  ASSERT_NE(modMain().oRoot, root);
  EXPECT_EQ(modMain().oRoot->Name(), ShownNative("bramblet", (tree_ / "srv").parent_path()));
  EXPECT_TRUE(messages_.empty()) << messages_[0];
}

TEST_F(RemoteNodesTest, MembersOfAListAreNamedByTheirHostsAndTheListByItsText) {
  const std::string list = Url("bramblet", "srv/logs") + ";" + Url("slow", "srv");
  ASSERT_TRUE(ChangeTo(list)) << (messages_.empty() ? "" : messages_[0]);
  const std::shared_ptr<iDirObj> group = modMain().oRoot;
  ASSERT_EQ(group->Class(), NodeClass::Group);
  ASSERT_EQ(group->Children()->Count(), 2u);
  EXPECT_EQ((*group->Children())[0]->Name(), Shown("bramblet", "srv/logs"));
  EXPECT_EQ((*group->Children())[1]->Name(), Shown("slow", "srv"));
  EXPECT_EQ((*group->Children())[1]->TotalSize(), Currency::FromBytes(20));
  EXPECT_TRUE(group->ToolTip().starts_with(SlashesToBackslashes(list) + ": "));
}

TEST_F(RemoteNodesTest, WhileAnExportArrivesItsProgressIsShownAndNoScanIsRunning) {
  const std::string url = Url("slow", "srv");
  std::vector<std::string> seen;
  bool scanning = false;
  SetEventPump([&] {
    const SharedState& state = modMain();
    if (!state.sStatus.empty()) scanning = true;
    if (!state.sFetching.empty() && (seen.empty() || seen.back() != state.sFetching)) {
      seen.push_back(state.sFetching);
    }
  });
  ASSERT_TRUE(ValidatePathText(url));
  SetEventPump({});
  EXPECT_EQ(modMain().sFetching, "");
  EXPECT_FALSE(scanning) << "the wait for the export set the scan's status";
  // The counts only grow, and name the root as it will be shown.
  const std::string prefix = Shown("slow", "srv") + ": ";
  std::vector<unsigned long> counts;
  for (const std::string& line : seen) {
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    const std::string rest = line.substr(prefix.size());
    if (rest == "connecting") {
      EXPECT_TRUE(counts.empty()) << "connecting after entries came";
      continue;
    }
    ASSERT_TRUE(rest.ends_with(" entries received")) << line;
    counts.push_back(std::stoul(rest));
  }
  ASSERT_GE(counts.size(), 3u) << "too few reports of " << seen.size();
  for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_LT(counts[i - 1], counts[i]);
  EXPECT_LE(counts.back(), 21u);
}

TEST_F(RemoteNodesTest, ANewRequestDuringALocalMemberEndsTheRemoteMembersBehindIt) {
  // F5 on a list: its remote members start together, and the local one first in the list is
  // scanned while they run. A "Change To:" made meanwhile (from the scan's pumps) ends them.
  tree_.File("local/a/f", 3);
  tree_.File("local/b/f", 4);
  tree_.File("other/g", 9);
  const std::string list =
      test::Sys(tree_ / "local") + ";" + Url("endless", "srv") + ";" + Url("endless", "srv/logs");
  const std::string other = test::Sys(tree_ / "other");
  bool changed = false;
  int runningBefore = 0;
  bool goneAfter = false;
  const std::size_t callsBefore = SshCalls();
  SetEventPump([&] {
    const std::string local = test::Sys(tree_ / "local");
    const std::string& status = modMain().sStatus;
    if (changed || !(status == local || status.starts_with(local + "\\"))) return;
    changed = true;
    runningBefore = test::LiveChildren();
    EXPECT_TRUE(ChangeTo(other));
    goneAfter = NoSshWithin(std::chrono::seconds(5));
  });
  ScanNodeAsRoot(CreateDirObj(list, nullptr));
  SetEventPump({});
  ASSERT_TRUE(changed);
  EXPECT_EQ(runningBefore, 2);
  EXPECT_TRUE(goneAfter) << test::LiveChildren() << " ssh processes left";
  // The replaced list started nothing more, and what it lost is not reported.
  EXPECT_LE(SshCalls(), callsBefore + 2);  // one killed before it began may have left no line
  EXPECT_EQ(test::LiveChildren(), 0);
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  ASSERT_NE(modMain().oRoot, nullptr);
  EXPECT_EQ(modMain().oRoot->Path(), other);
  EXPECT_EQ(modMain().oScanRoot, modMain().oRoot);
}

TEST_F(RemoteNodesTest, AListAskedForWhileAnExportIsAwaitedStartsItsMembersTogether) {
  // "Change To:" of two servers while a third one's export arrives: the one awaited is ended,
  // and the two just started run side by side, not one after the other.
  tree_.Folder("other");
  const std::string list = Url("slow", "srv") + ";" + Url("slow", "other");
  bool changed = false;
  int together = 0;  // the most ssh processes seen at once while the list was checked
  SetEventPump([&] {
    if (changed) {
      together = std::max(together, test::LiveChildren());
      return;
    }
    if (modMain().sFetching.empty()) return;
    changed = true;
    const std::size_t callsBefore = SshCalls();
    EXPECT_TRUE(ChangeTo(list)) << (messages_.empty() ? "" : messages_[0]);
    EXPECT_LE(SshCalls(), callsBefore + 2) << "a member was started again";
  });
  EXPECT_FALSE(ChangeTo(Url("endless", "srv")));
  SetEventPump({});
  ASSERT_TRUE(changed);
  EXPECT_EQ(together, 2);
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  const std::shared_ptr<iDirObj> group = modMain().oRoot;
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->Class(), NodeClass::Group);
  ASSERT_EQ(group->Children()->Count(), 2u);
  EXPECT_EQ((*group->Children())[0]->TotalSize(), Currency::FromBytes(20));
  EXPECT_EQ((*group->Children())[1]->TotalSize(), Currency::FromBytes(20));
  EXPECT_EQ(test::LiveChildren(), 0);
}

TEST_F(RemoteNodesTest, ANewRequestWhileAnExportIsAwaitedEndsItAndSaysNothingOfIt) {
  const std::string url = Url("endless", "srv");
  const std::string other = test::Sys(tree_ / "srv");
  bool changed = false;
  SetEventPump([&] {
    if (changed || modMain().sFetching.empty()) return;
    changed = true;
    EXPECT_TRUE(ChangeTo(other));
    EXPECT_TRUE(NoSshWithin(std::chrono::seconds(5)));
  });
  EXPECT_FALSE(ChangeTo(url));
  SetEventPump({});
  EXPECT_TRUE(changed);
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  EXPECT_EQ(modMain().oRoot->Path(), other);
  EXPECT_EQ(modMain().sFetching, "");
}

}  // namespace
}  // namespace bramblet
