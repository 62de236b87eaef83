// SPDX-License-Identifier: MIT
// A child program through its three streams and its status; Kill ending its whole session; the
// signal state it starts with, whatever this process's is; and the programs PATH does not offer.
#include "platform/Subprocess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ScopedEnv.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;

std::string ReadToEnd(UniqueFd& fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd.Get(), chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  fd.Reset();
  return text;
}

// One line of the child's standard output, up to its newline.
std::string ReadLine(UniqueFd& fd) {
  std::string line;
  char c = 0;
  while (::read(fd.Get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::unique_ptr<Subprocess> StartSh(const std::string& script) {
  int error = 0;
  auto child = Subprocess::Start({"sh", "-c", script}, error);
  EXPECT_NE(child, nullptr) << std::strerror(error);
  return child;
}

TEST(Subprocess, TalksThroughItsThreeStreamsAndGivesItsStatus) {
  const auto child = StartSh("read line; echo \"out:$line\"; echo err >&2; exit 3");
  ASSERT_NE(child, nullptr);
  const std::string line = "hello\n";
  ASSERT_EQ(::send(child->Input().Get(), line.data(), line.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(line.size()));
  child->Input().Reset();
  EXPECT_EQ(ReadToEnd(child->Output()), "out:hello\n");
  EXPECT_EQ(ReadToEnd(child->Errors()), "err\n");
  EXPECT_EQ(child->WaitForExit(), 3);
  EXPECT_EQ(child->Pid(), 0);
  EXPECT_EQ(child->WaitForExit(), 3);  // reaped once, asked again
}

TEST(Subprocess, KillEndsTheChildAndWhatItStartedInItsSession) {
  const auto child = StartSh("/bin/sleep 300 & echo $!; wait");
  ASSERT_NE(child, nullptr);
  const pid_t sleeper = std::stoi(ReadLine(child->Output()));
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(::getsid(child->Pid()), child->Pid());  // a session of its own
  child->Kill();
  EXPECT_EQ(child->WaitForExit(), -1);
  // The sleeper's parent is gone, so another process reaps it: until then it is a zombie.
  const auto alive = [sleeper] {
    // read(2), not a stream: reading a process reaped meanwhile fails (ESRCH).
    std::string text(512, '\0');
    const int fd = ::open(("/proc/" + std::to_string(sleeper) + "/stat").c_str(), O_RDONLY);
    const ssize_t got = fd >= 0 ? ::read(fd, text.data(), text.size()) : -1;
    if (fd >= 0) ::close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  };
  for (int i = 0; i < 500 && alive(); ++i) ::usleep(10000);
  EXPECT_FALSE(alive()) << "what the child started lives on";
}

TEST(Subprocess, StartsWithEverySignalAtItsDefaultAndNoneBlocked) {
  // This thread blocks one signal and this process ignores another: the child takes neither.
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous), 0);
  // The shell gives way to grep, which reads its own status: the shell's would show what it
  // blocks for a moment while it starts a command.
  const auto child = StartSh("exec grep -E '^(SigBlk|SigIgn):' /proc/self/status");
  ::sigaction(SIGUSR2, &previous, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_NE(child, nullptr);
  const std::string said = ReadToEnd(child->Output());
  EXPECT_EQ(child->WaitForExit(), 0);
  // Each a mask of signals, the lowest bit for signal 1. The C library keeps the few signals
  // between 31 and SIGRTMIN for itself: what it makes of them is its own business.
  std::uint64_t ours = (std::uint64_t{1} << 31) - 1;
  for (int signal = SIGRTMIN; signal <= SIGRTMAX && signal <= 64; ++signal) {
    ours |= std::uint64_t{1} << (signal - 1);
  }
  for (const char* field : {"SigBlk:\t", "SigIgn:\t"}) {
    SCOPED_TRACE(field);
    const auto at = said.find(field);
    ASSERT_NE(at, std::string::npos) << said;
    const std::uint64_t mask = std::stoull(said.substr(at + std::strlen(field), 16), nullptr, 16);
    EXPECT_EQ(mask & ours, 0u) << said;
  }
}

TEST(Subprocess, AProgramPathDoesNotOfferIsNotStarted) {
  test::TempTree tree;
  tree.Folder("bin/tool");     // a folder of that name
  tree.File("other/tool", 4);  // a file that may not be run
  fs::permissions(tree / "other/tool", fs::perms::owner_read);
  struct Case {
    std::string path;
    int error;
  };
  const std::vector<Case> cases = {
      {(tree / "bin").string(), EACCES},
      {(tree / "bin").string() + ":" + (tree / "other").string(), EACCES},
      {(tree / "empty").string(), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const test::ScopedEnv path("PATH", c.path.c_str());
    int error = 0;
    EXPECT_EQ(Subprocess::Start({"tool"}, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace bramblet
