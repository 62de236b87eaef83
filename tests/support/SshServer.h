// SPDX-License-Identifier: MIT
// A private OpenSSH server for the tests of remote scans: /usr/sbin/sshd listening on 127.0.0.1
// alone, on a free port, with its own host key, user key, authorized keys and configuration in a
// temporary folder, ended by its process id when the fixture goes away. Clients get an `ssh`
// wrapper of their own (put first on PATH) that runs the real ssh with a private configuration
// (-F), so the user's own ~/.ssh is never read or written.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TempTree.h"

namespace bramblet::test {

// A port of 127.0.0.1 that no one listens on now, of the kernel's choosing (bound for a moment,
// never listened on).
[[nodiscard]] int FreeLoopbackPort();

class SshServer {
 public:
  // What the server finds on its PATH for one kind of client: `sh` (a link to /bin/sh, unless a
  // link or a script of the profile is named "sh"), links ("NAME=/target") and scripts ("NAME",
  // its text). Each profile is served on a port of its own, whose sessions get
  // that PATH (sshd's SetEnv under Match LocalPort), whatever PATH the login shell began with.
  struct Profile {
    std::string name;
    std::vector<std::string> links;
    std::vector<std::pair<std::string, std::string>> scripts;
  };
  explicit SshServer(const std::vector<Profile>& profiles);  // Ready() says whether it runs
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  [[nodiscard]] bool Ready() const { return pid_ > 0; }
  [[nodiscard]] const std::string& Problem() const { return problem_; }
  [[nodiscard]] int Port(const std::string& profile) const;
  // The address of `path` on the server of `profile`.
  [[nodiscard]] std::string Url(const std::string& profile, const std::string& path) const;
  [[nodiscard]] const std::filesystem::path& Root() const { return folder_.Root(); }

  struct Client {
    bool knowsHostKey = true;   // the host key is in the client's known_hosts
    bool authorizedKey = true;  // the client's key is one the server accepts
    std::string mark;           // passed to the server as $MARK, for proofs that nothing ran
  };
  // A folder holding the client's `ssh` wrapper, made once for every name. Each call of the
  // wrapper appends a line to Calls(name).
  [[nodiscard]] std::filesystem::path ClientFolder(const std::string& name, const Client& client);
  [[nodiscard]] std::filesystem::path Calls(const std::string& name) const;

 private:
  // Starts sshd with `configFile`; true once it listens on every port of ports_.
  bool Launch(const std::string& configFile);
  // Ends the server, if it runs, and what reads its log.
  void Stop();

  TempTree folder_;
  pid_t pid_ = -1;
  std::vector<std::pair<std::string, int>> ports_;
  int logFd_ = -1;
  std::thread drain_;  // reads the server's log so that its pipe never fills
  std::mutex logMutex_;
  std::string log_;  // what the server logged since it started, up to 1 MiB
  std::string problem_;
};

// The processes this process started that still exist, reaped or not (a zombie counts), but for
// the private sshd: the ssh processes of remote scans left behind.
[[nodiscard]] int LiveChildren();

}  // namespace bramblet::test
