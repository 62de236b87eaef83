// SPDX-License-Identifier: MIT
#include "support/ChildProcess.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

namespace bramblet::test {

std::string RunInChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string report;
    try {
      report = body();
    } catch (const std::exception& error) {
      report = std::string("exception: ") + error.what();
    }
    for (std::size_t done = 0; done < report.size();) {
      const ssize_t written = ::write(pipeFds[1], report.data() + done, report.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[65536];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "\nchild did not finish";
  return report;
}

bool BecomeNobody() { return BecomeUser(65534); }

bool BecomeUser(unsigned id) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(id) == 0 && ::setuid(id) == 0;
}

std::string ProgramAnyoneCanRun() {
  namespace fs = std::filesystem;
  constexpr fs::perms kAnyoneMayRun = fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec;
  // Removed when the test process ends (not by forked children, which leave with _exit).
  struct Copy {
    fs::path folder;
    std::string program;
    Copy() {
      const char* binary = std::getenv("BRAMBLET_BINARY");
      if (binary == nullptr) return;
      std::string pattern = (fs::temp_directory_path() / "bramblet-program-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) return;
      folder = pattern;
      std::error_code ec;
      fs::permissions(folder, kAnyoneMayRun, ec);
      const fs::path copy = folder / fs::path(binary).filename();
      if (!ec && fs::copy_file(binary, copy, ec) && !ec) {
        fs::permissions(copy, kAnyoneMayRun, ec);
        if (!ec) program = copy.string();
      }
    }
    ~Copy() {
      std::error_code ec;
      if (!folder.empty()) fs::remove_all(folder, ec);
    }
  };
  static const Copy copy;
  return copy.program;
}

}  // namespace bramblet::test
