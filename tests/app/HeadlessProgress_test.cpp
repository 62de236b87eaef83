// SPDX-License-Identifier: MIT
// The headless modes' progress line: its text, and the real binary on a pseudo-terminal (the
// line appears, and is erased before the program ends) and on a pipe (nothing at all). A scan
// that lasts as long as the test wants: a remote folder on the private sshd whose scanner sends
// its export only once the test releases it (support/SshServer.h).
#include "app/HeadlessProgress.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/SshServer.h"
#include "support/TempTree.h"

extern char** environ;

namespace bramblet {
namespace {
namespace fs = std::filesystem;

TEST(HeadlessProgress, TheLineTellsEntriesBytesTimeAndAPercentageWhereATotalIsKnown) {
  struct Case {
    std::uint64_t entries, bytes;
    std::optional<std::uint64_t> expected;
    bool running;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {1, 0, std::nullopt, true, 0.6, "Scanning: 1 entry, 0, 0:00"},
      {48213, 3435973837, std::nullopt, true, 7.9, "Scanning: 48213 entries, 3.20G, 0:07"},
      {410, 1024, 1000, true, 65, "Scanning: 410 entries, 1.00K, 1:05 (41%)"},
      // More counted than the file system holds (hard links, mounts below): never 100% early.
      {2000, 0, 1000, true, 3725, "Scanning: 2000 entries, 0, 1:02:05 (99%)"},
      {5, 0, 0, true, 1, "Scanning: 5 entries, 0, 0:01"},  // a file system without inode counts
  };
  for (const Case& c : cases) {
    ScanProgress progress;
    progress.entries = c.entries;
    progress.bytes = c.bytes;
    progress.expectedEntries = c.expected;
    progress.running = c.running;
    EXPECT_EQ(ProgressLine(progress, c.seconds), c.line);
  }
}

class HeadlessProgressRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Sends its export once the test's release file ($MARK) is there, or after four seconds.
    const std::string waiting =
        "#!/bin/sh\n"
        "i=0\n"
        "while [ ! -e \"$MARK\" ] && [ $i -lt 80 ]; do /bin/sleep 0.05; i=$((i+1)); done\n"
        "printf '[1,2,{},[{\"name\":\"/x\"},{\"name\":\"f\",\"asize\":7}]]'\n";
    server_ = new test::SshServer({{"waiting", {}, {{"bramblet", waiting}}}});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->Ready()) GTEST_SKIP() << server_->Problem();
    const char* binary = std::getenv("BRAMBLET_BINARY");
    ASSERT_NE(binary, nullptr) << "BRAMBLET_BINARY names the program under test";
    binary_ = binary;
  }

  // The environment of a run whose ssh marks `release` as the scanner's release file.
  std::vector<std::string> Environment(const fs::path& release) {
    test::SshServer::Client client;
    client.mark = release.string();
    const fs::path folder = server_->ClientFolder("client-" + release.filename().string(), client);
    std::vector<std::string> environment = session_.Environment();
    environment.push_back("PATH=" + folder.string() + ":" + std::getenv("PATH"));
    return environment;
  }

  static test::SshServer* server_;
  std::string binary_;
  test::TempTree tree_;
  test::TempSession session_;
};

test::SshServer* HeadlessProgressRun::server_ = nullptr;

TEST_F(HeadlessProgressRun, OnATerminalTheLineAppearsAndIsErasedAtTheEnd) {
  const fs::path release = tree_ / "release-pty";
  const fs::path report = tree_ / "report";
  std::vector<std::string> environment = Environment(release);
  const std::string url = server_->Url("waiting", "/srv");
  std::vector<std::string> command{binary_, "--report", url};

  // Everything the child needs, made before it is forked.
  std::vector<char*> argv, envp;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Standard error (and input) on the terminal, the report into its file.
    ::dup2(out, STDOUT_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);

  std::string seen;
  bool released = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the run did not end; so far: " << seen;
      break;
    }
    pollfd wait{terminal, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    char piece[4096];
    const ssize_t got = ::read(terminal, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO: every holder of the terminal's other side has closed it
    seen.append(piece, static_cast<std::size_t>(got));
    if (!released && seen.find("Scanning: ") != std::string::npos) {
      std::ofstream{release};
      released = true;
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen;

  EXPECT_TRUE(released) << "no progress line while the scan waited: " << seen;
  // Drawn from the start of the line, and erased last: the terminal is left as it was.
  EXPECT_TRUE(seen.starts_with("\r\033[KScanning: ")) << seen;
  EXPECT_TRUE(seen.ends_with("\r\033[K")) << seen;
  EXPECT_EQ(seen.find('\n'), std::string::npos) << "one line only: " << seen;
  const std::vector<std::string> lines = test::Lines(test::ReadWhole(report));
  ASSERT_EQ(lines.size(), 1u);  // the export's root, holding its one file
  EXPECT_TRUE(lines[0].starts_with("0\t1\t7\t7\t0\t")) << lines[0];
}

TEST_F(HeadlessProgressRun, OnAPipeNothingIsShownHoweverLongTheScan) {
  // Never released: the scanner waits its four seconds, far past the line's first half second.
  const fs::path release = tree_ / "release-pipe";
  const test::ProgramRun run =
      test::RunProgram({binary_, "--report", server_->Url("waiting", "/srv")},
                       {.environment = Environment(release)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(test::Lines(run.out).size(), 1u) << run.out;
}

}  // namespace
}  // namespace bramblet
