// SPDX-License-Identifier: MIT
// One remote scan against a private sshd (support/SshServer.h) whose server misbehaves around
// the export: no marker line (endless output without a newline, too much chatter, an sh that ends
// without one), a complete export with the connection held open after it; and how ssh is started:
// found on PATH as execvp finds it, with no fork handler run and no descriptor of the test's
// inherited.
#include "platform/remote/RemoteScan.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/EventPump.h"
#include "platform/RemoteAddress.h"
#include "platform/exports/ExportReader.h"
#include "support/ScopedEnv.h"
#include "support/SshServer.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;

// Fork handlers' first steps run in this process: counted, to tell whether a start forked.
std::atomic<int> forksPrepared{0};

// A complete export of one file of 3 bytes, then a job left running in the background with the
// server's standard output or error (`redirect` says which it lets go), its id noted in `jobs`.
std::string LingeringScanner(const fs::path& jobs, const std::string& redirect) {
  return "#!/bin/sh\n"
         "printf '[1,2,{},[{\"name\":\"/x\"},{\"name\":\"f\",\"asize\":3}]]\\n'\n"
         "/bin/sleep 300 " +
         redirect + " &\necho $! >> '" + jobs.string() + "'\n";
}

// A login shell's chatter of `lines` lines before the real sh reads the script.
std::string ChattySh(int lines) {
  return "#!/bin/sh\n"
         "i=0\n"
         "while [ $i -lt " +
         std::to_string(lines) +
         " ]; do echo 'a line a startup file prints, again and again'; i=$((i+1)); done\n"
         "exec /bin/sh\n";
}

struct Outcome {
  bool tree = false;
  std::uint64_t firstFileSize = 0;
  std::string failure;
};

class RemoteScanTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::pthread_atfork([] { forksPrepared.fetch_add(1); }, nullptr, nullptr);
    jobs_ = new test::TempTree();
    const char* binary = std::getenv("BRAMBLET_BINARY");
    const std::string bramblet = std::string("bramblet=") + (binary != nullptr ? binary : "");
    const fs::path jobs = *jobs_ / "jobs";
    server_ = new test::SshServer({
        {"bramblet", {bramblet}, {}},
        {"zeros", {}, {{"sh", "#!/bin/sh\nexec /bin/cat /dev/zero\n"}}},
        {"unmarked", {}, {{"sh", "#!/bin/sh\nprintf 'no line at all'\n"}}},
        {"chatty", {bramblet}, {{"sh", ChattySh(100)}}},
        {"too-chatty", {bramblet}, {{"sh", ChattySh(2000)}}},
        {"holds-output", {}, {{"bramblet", LingeringScanner(jobs, "")}}},
        {"holds-errors", {}, {{"bramblet", LingeringScanner(jobs, ">/dev/null")}}},
        {"endless", {}, {{"bramblet", "#!/bin/sh\nwhile printf '          '; do :; done\n"}}},
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    std::ifstream in(*jobs_ / "jobs");
    for (pid_t job; in >> job;) ::kill(job, SIGKILL);
    delete jobs_;
    jobs_ = nullptr;
  }
  void SetUp() override {
    if (!server_->Ready()) GTEST_SKIP() << server_->Problem();
    ASSERT_NE(std::getenv("BRAMBLET_BINARY"), nullptr);
    client_ = server_->ClientFolder("scan", {});
    path_.emplace("PATH", (client_.string() + ":" + std::getenv("PATH")).c_str());
    tree_.Folder("srv");
  }
  void TearDown() override { SetEventPump({}); }

  std::string Url(const std::string& profile) const {
    return server_->Url(profile, (tree_ / "srv").string());
  }

  static std::shared_ptr<RemoteScan> Start(const std::string& url) {
    auto parsed = ParseRemoteAddress(url);
    EXPECT_TRUE(std::holds_alternative<RemoteAddress>(parsed)) << url;
    if (!std::holds_alternative<RemoteAddress>(parsed)) return nullptr;
    return RemoteScan::Start(std::get<RemoteAddress>(parsed), url);
  }

  // Scans `url` to its end. A scan still running after a minute is stopped, so that a scan
  // that would never end fails the test rather than hanging it.
  static Outcome Scan(const std::string& url) {
    Outcome outcome;
    const std::shared_ptr<RemoteScan> scan = Start(url);
    if (!scan) return outcome;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    SetEventPump([&scan, limit] {
      if (std::chrono::steady_clock::now() > limit) scan->Stop();
    });
    scan->Wait();
    SetEventPump({});
    const std::unique_ptr<ExportTree> tree = scan->TakeTree();
    outcome.tree = tree != nullptr;
    if (tree && !tree->files.empty()) outcome.firstFileSize = tree->files[0].size;
    outcome.failure = scan->Failure();
    return outcome;
  }

  static test::SshServer* server_;
  static test::TempTree* jobs_;
  fs::path client_;
  std::optional<test::ScopedEnv> path_;
  test::TempTree tree_;
};

test::SshServer* RemoteScanTest::server_ = nullptr;
test::TempTree* RemoteScanTest::jobs_ = nullptr;

TEST_F(RemoteScanTest, WithoutTheMarkerLineTheScanEndsSayingSoAfter64KiBAtMost) {
  const std::string noMarker = "the server sent no marker line (\"bramblet-remote: ...\")";
  struct Case {
    const char* profile;
    std::string said;  // empty: the export is read
  };
  const std::vector<Case> cases = {
      {"zeros", noMarker + " in its first 64 KiB of output"},
      {"too-chatty", noMarker + " in its first 64 KiB of output"},
      {"unmarked", noMarker + " before its sh ended"},
      {"chatty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    const Outcome outcome = Scan(Url(c.profile));
    EXPECT_EQ(outcome.tree, c.said.empty()) << outcome.failure;
    // What the server's shell said last on its standard error may follow.
    if (!c.said.empty()) {
      EXPECT_TRUE(outcome.failure.starts_with("Cannot scan " + Url(c.profile) + ": " + c.said))
          << outcome.failure;
    }
    EXPECT_EQ(test::LiveChildren(), 0);
  }
}

TEST_F(RemoteScanTest, ACompleteExportEndsTheScanWhateverTheServerKeepsOpen) {
  for (const char* profile : {"holds-output", "holds-errors"}) {
    SCOPED_TRACE(profile);
    const Outcome outcome = Scan(Url(profile));
    EXPECT_TRUE(outcome.tree) << outcome.failure;
    EXPECT_EQ(outcome.firstFileSize, 3u);
    EXPECT_EQ(test::LiveChildren(), 0);
  }
}

TEST_F(RemoteScanTest, SshIsTheFirstProgramOfThatNameOnPathThatMayBeRun) {
  test::TempTree decoys;
  decoys.Folder("folder/ssh");
  decoys.File("unrunnable/ssh", 10);
  fs::permissions(decoys / "unrunnable/ssh", fs::perms::owner_read | fs::perms::owner_write);
  const std::string rest = client_.string() + ":" + std::getenv("PATH");
  for (const char* decoy : {"folder", "unrunnable"}) {
    SCOPED_TRACE(decoy);
    const test::ScopedEnv path("PATH", ((decoys / decoy).string() + ":" + rest).c_str());
    const Outcome outcome = Scan(Url("bramblet"));
    EXPECT_TRUE(outcome.tree) << outcome.failure;
  }
  const test::ScopedEnv path("PATH", (decoys / "folder").string().c_str());
  const Outcome none = Scan(Url("bramblet"));
  EXPECT_FALSE(none.tree);
  EXPECT_EQ(none.failure, "Cannot scan " + Url("bramblet") +
                              ": no ssh program was found on PATH (the OpenSSH client, "
                              "openssh-client)");
  EXPECT_EQ(test::LiveChildren(), 0);
}

TEST_F(RemoteScanTest, SshStartsWithoutForkHandlersAndWithNoDescriptorOfThisProcess) {
  // A descriptor opened without close-on-exec, as a library might open one.
  const fs::path marker = tree_ / "not-for-ssh";
  std::ofstream(marker) << "x";
  const int open = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(open, 0);
  const int forksBefore = forksPrepared.load();
  const std::shared_ptr<RemoteScan> scan = Start(Url("endless"));
  ASSERT_NE(scan, nullptr);
  const pid_t pid = scan->Pid();
  ASSERT_GT(pid, 0) << scan->Failure();
  EXPECT_EQ(forksPrepared.load(), forksBefore);
  // Until the program runs, a forked child still holds what this process holds.
  const auto exe = [](const std::string& process) {
    std::error_code error;
    return fs::read_symlink("/proc/" + process + "/exe", error);
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (exe(std::to_string(pid)) == exe("self") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::string> held;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code gone;
    held.push_back(fs::read_symlink(entry.path(), gone).string());
  }
  EXPECT_FALSE(held.empty()) << "ssh ended too early to be looked at";
  for (const std::string& target : held) EXPECT_NE(target, marker.string());
  scan->Stop();
  ::close(open);
  EXPECT_EQ(test::LiveChildren(), 0);
}

}  // namespace
}  // namespace bramblet
