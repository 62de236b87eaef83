// SPDX-License-Identifier: MIT
// Nodes of scans as administrator (admin:///path), through the program's own chooser of services,
// the real pkexec and the real polkit of a private mount namespace (support/PolkitSession.h), by
// the user nobody in a forked child: how their roots and inner folders are named, going up, F5
// and a list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/NodeTestSupport.h"
#include "model/iDirObj.h"
#include "model/modMain.h"
#include "platform/EventPump.h"
#include "platform/MessageBox.h"
#include "platform/routing/ServiceChooser.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/PolkitSession.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;

std::string Bytes(Currency size) { return std::to_string(static_cast<long long>(size.ToDouble())); }

// "what: got (expected)" when they differ.
std::string Check(const char* what, const std::string& got, const std::string& expected) {
  return got == expected ? "" : std::string(what) + ": " + got + " (expected " + expected + ")\n";
}

TEST(AdminNodeTextTest, TheRootOfThisMachineKeepsItsSeparatorsAndIsNamedByItsUrl) {
  for (const char* typed : {"admin:///", "admin://", "ADMIN:\\\\\\"}) {
    SCOPED_TRACE(typed);
    const std::shared_ptr<iDirObj> node = CreateDirObj(typed, nullptr);
    EXPECT_EQ(node->Class(), NodeClass::Folder);
    EXPECT_EQ(node->Path().size(), 8u) << node->Path();  // admin:\\, letter case as typed
    EXPECT_EQ(node->ShownPath(), "admin:\\\\\\");
    EXPECT_EQ(node->Name(), "admin:\\\\\\");
  }
  const std::shared_ptr<iDirObj> folder = CreateDirObj("admin:///var/lib/", nullptr);
  EXPECT_EQ(folder->Path(), "admin:\\\\\\var\\lib");
  EXPECT_EQ(folder->ShownPath(), "admin:\\\\\\var\\lib");
}

class AdminNodesTest : public test::NodeTest {
 protected:
  void SetUp() override {
    if (const std::string missing = test::PolkitSession::Missing(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    program_ = test::ProgramAnyoneCanRun();
    ASSERT_FALSE(program_.empty()) << "BRAMBLET_BINARY names the program under test";
    fs::permissions(tree_.Root(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    tree_.File("secret/logs/a", 10);
    tree_.File("secret/b", 5);
    tree_.File("other/c", 3);
    fs::permissions(tree_ / "secret", fs::perms::owner_all);
    fs::permissions(tree_ / "other", fs::perms::owner_all);
    // pkexec through a wrapper that counts its runs (exec keeps this process pkexec's parent).
    tree_.Folder("bin");
    calls_ = tree_ / "bin" / "calls";
    test::Write(tree_ / "bin" / "pkexec",
                "#!/bin/sh\necho run >>'" + calls_.string() + "'\nexec /usr/bin/pkexec \"$@\"\n");
    fs::permissions(tree_ / "bin", fs::perms::all);
    fs::permissions(tree_ / "bin" / "pkexec",
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    session_ = std::make_unique<test::PolkitSession>(test::PolkitSession::Rule::Allow);
    ASSERT_TRUE(session_->Ready()) << session_->Problem();
  }

  // `body` run by nobody in the session, with the chooser that scans as administrator; what it
  // returns, or the messages it was shown.
  std::string AsNobody(const std::function<std::string()>& body) {
    return test::RunInChild([&]() -> std::string {
      if (!session_->Enter() || !test::BecomeNobody()) return "cannot enter the session\n";
      ::setenv("PATH", (tree_ / "bin").c_str(), 1);
      InstallServiceChooser(program_);
      std::string messages;
      SetMessageHandler([&messages](const std::string& text) { messages += text + "\n"; });
      std::string report = body();
      SetMessageHandler({});
      FileSystemService().StopFetches();
      return report + messages;
    });
  }

  [[nodiscard]] std::size_t Calls() const {
    std::ifstream in(calls_);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  static bool ChangeTo(const std::string& text) {
    if (!ValidatePathText(text)) return false;
    ScanAsRoot(text);
    return true;
  }

  std::string program_;
  fs::path calls_;
  std::unique_ptr<test::PolkitSession> session_;
};

TEST_F(AdminNodesTest, TheRootAndInnerFoldersKeepTheUrlAndGoingUpScansTheParentAsAdministrator) {
  const std::string url = "admin://" + (tree_ / "secret").string();
  const std::string sys = SlashesToBackslashes(url);
  const std::string report = AsNobody([&]() -> std::string {
    std::string problems;
    // While the export comes, the wait says what it waits for, under the root's name.
    std::vector<std::string> fetching;
    SetEventPump([&fetching] {
      if (!modMain().sFetching.empty()) fetching.push_back(modMain().sFetching);
    });
    if (!ChangeTo(url)) return "not accepted\n";
    SetEventPump({});
    if (fetching.empty() || !fetching.front().starts_with(sys + ": ")) {
      problems +=
          "no progress under " + sys + (fetching.empty() ? "" : ": " + fetching.front()) + "\n";
    }
    const std::shared_ptr<iDirObj> root = modMain().oRoot;
    problems += Check("root path", root->Path(), sys);
    problems += Check("root name", root->Name(), sys);
    problems += Check("root shown", root->ShownPath(), sys);
    problems += Check("root size", Bytes(root->TotalSize()), "15");
    if (root->Children() == nullptr || root->Children()->Count() != 1) return "no sub-folder\n";
    const std::shared_ptr<iDirObj> logs = (*root->Children())[0];
    problems += Check("inner path", logs->Path(), sys + "\\logs");
    problems += Check("inner shown", logs->ShownPath(), sys + "\\logs");
    problems += Check("inner name", logs->Name(), "logs");

    // F5 scans again as administrator.
    ScanNodeAsRoot(modMain().oRoot);
    problems += Check("F5 size", Bytes(modMain().oRoot->TotalSize()), "15");

    // Up from the root: the parent folder, scanned as administrator, named by its URL.
    if (root->Parent() != nullptr) problems += "the root has a parent\n";
    const std::shared_ptr<iDirObj> up = modMain().oRoot;
    const std::string parent = SlashesToBackslashes("admin://" + tree_.Root().string());
    problems += Check("up path", up->Path(), parent);
    problems += Check("up name", up->Name(), parent);
    // The parent holds the root-only folders too: 10 + 5 + 3 and the wrapper's bytes.
    if (up->TotalSize().ToDouble() < 18) problems += "the parent was not read as root\n";
    return problems;
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(Calls(), 3u) << "pkexec runs: the scan, F5, going up";
}

TEST_F(AdminNodesTest, MembersOfAListAreNamedByTheirUrls) {
  const std::string a = "admin://" + (tree_ / "secret").string();
  const std::string b = "admin://" + (tree_ / "other").string();
  const std::string report = AsNobody([&]() -> std::string {
    if (!ChangeTo(a + ";" + b)) return "not accepted\n";
    const std::shared_ptr<iDirObj> group = modMain().oRoot;
    if (group->Class() != NodeClass::Group || group->Children()->Count() != 2)
      return "no list of two\n";
    return Check("first", (*group->Children())[0]->Name(), SlashesToBackslashes(a)) +
           Check("second", (*group->Children())[1]->Name(), SlashesToBackslashes(b)) +
           Check("total", Bytes(group->TotalSize()), "18");
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(Calls(), 2u);
}

}  // namespace
}  // namespace bramblet
