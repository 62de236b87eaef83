// SPDX-License-Identifier: MIT
#include "support/PolkitSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bramblet::test {
namespace {

namespace fs = std::filesystem;

// Starts a shell script as a child in a mount namespace of its own and keeps a descriptor of that
// namespace for test programs to join. The constructor checks the prerequisites, forks, and waits
// for the script's ready line, whose process id leads to the namespace file. Ready and Enter rest
// on that descriptor alone. The pipe to the script's standard input holds the session up: the
// destructor closes it, then waits for the child.
const char* kScript = BRAMBLET_SUPPORT_DIR "/polkit_session.sh";

bool Executable(const char* path) { return ::access(path, X_OK) == 0; }

// The first line the session writes, waiting at most `seconds`; empty when none came.
std::string FirstLine(int fd, int seconds) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The deadline is fixed once and the time left worked out afresh each round, so a signal or a
  // line that comes in pieces does not lengthen the wait.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line.append(chunk, static_cast<std::size_t>(got));
  }
  // Without a line break find gives npos, and substr returns whatever came before the end or the
  // deadline.
  return line.substr(0, line.find('\n'));
}

}  // namespace

std::string PolkitSession::Missing() {
  if (::geteuid() != 0) return "the tests of administrator's scans run as root";
  for (const char* tool : {"/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon",
                           "/usr/bin/dbus-send", "/usr/bin/unshare", "/usr/bin/setpriv"}) {
    if (!Executable(tool)) {
      return std::string(tool) + " is not installed (Debian packages pkexec, polkitd, dbus-daemon)";
    }
  }
  return {};
}

PolkitSession::PolkitSession(Rule rule, const fs::path& policy) {
  problem_ = Missing();
  if (!problem_.empty()) return;
  // polkitd reads the rules as its own user, so the way to them must be open to it.
  fs::permissions(folder_.Root(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  const char* ruleWord = rule == Rule::Allow ? "allow" : rule == Rule::Refuse ? "refuse" : "action";
  // unshare replaces itself with the script, so the forked child's id is also the script's.
  // Private propagation keeps the session's mounts out of the machine's own namespace.
  std::vector<std::string> words = {
      "unshare", "-m", "--propagation", "private", kScript, folder_.Root().string(), ruleWord};
  if (!policy.empty()) words.push_back(policy.string());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    problem_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (::pipe2(output, O_CLOEXEC) != 0) {
    problem_ = std::string("pipe: ") + std::strerror(errno);
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // The copies dup2 makes lose O_CLOEXEC while the originals close at exec, so the script holds
    // no write end of its own input and can see it end.
    if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  // Stored before the result of the fork is checked, so that the destructor closes it on that path
  // too.
  input_ = input[1];
  if (child < 0) {
    problem_ = std::string("fork: ") + std::strerror(errno);
    ::close(output[0]);
    return;
  }
  pid_ = child;
  const std::string line = FirstLine(output[0], 20);
  ::close(output[0]);
  if (!line.starts_with("ready ")) {
    problem_ = line.empty() ? "the polkit session did not start in time" : line;
    return;
  }
  // For example, "ready 412" gives /proc/412/ns/mnt.
  const std::string ns = "/proc/" + line.substr(6) + "/ns/mnt";
  namespaceFd_ = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
  if (namespaceFd_ < 0) problem_ = "cannot open " + ns + ": " + std::strerror(errno);
}

PolkitSession::~PolkitSession() {
  if (namespaceFd_ >= 0) ::close(namespaceFd_);
  if (input_ >= 0) ::close(input_);  // the session ends its bus and polkitd, then itself
  if (pid_ > 0) {
    int status = 0;
    // Comes after the input is closed: until then the session has no reason to end, and this would
    // go on waiting.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool PolkitSession::Enter() const {
  return namespaceFd_ >= 0 && ::setns(namespaceFd_, CLONE_NEWNS) == 0;
}

}  // namespace bramblet::test
