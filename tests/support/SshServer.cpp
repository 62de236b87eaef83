// SPDX-License-Identifier: MIT
#include "support/SshServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/ChildProcess.h"

namespace bramblet::test {
namespace fs = std::filesystem;
namespace {

// Runs a private sshd on loopback where the port a client connects to decides which commands it
// finds. The constructor makes the keys, a folder of commands per profile and the configuration,
// then tries Launch up to five times on new ports, with Stop after each failure. Launch starts a
// thread that collects the server's log, and reads from that log whether the ports listen; a mutex
// guards the text they share. ClientFolder writes the matching client side, an ssh wrapper with
// its own configuration, from those keys and ports.
constexpr const char* kSshd = "/usr/sbin/sshd";

// With perms left at none the file keeps the mode it was created with; none is never applied as a
// mode.
void Write(const fs::path& file, const std::string& text, fs::perms perms = fs::perms::none) {
  std::ofstream(file, std::ios::trunc) << text;
  if (perms != fs::perms::none) fs::permissions(file, perms);
}

std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool MakeKey(const fs::path& file, std::string& problem) {
  const ProgramRun run =
      RunProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", file});
  if (run.status != 0) problem = "ssh-keygen failed: " + run.err;
  return run.status == 0;
}

}  // namespace

// Binds to port 0, for which the kernel picks a free port, and reads the choice back. The socket
// is closed before returning, so the port is not reserved for the caller. Returns 0 when any step
// failed.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

SshServer::SshServer(const std::vector<Profile>& profiles) {
  if (::access(kSshd, X_OK) != 0) {
    problem_ = std::string(kSshd) + " is not installed (openssh-server)";
    return;
  }
  if (::geteuid() != 0) {
    problem_ = "the private sshd logs in as root here, and the tests do not run as root";
    return;
  }
  const fs::path root = folder_.Root();
  // sshd insists on its privilege-separation folder, which a system without a running sshd may
  // not have made.
  ::mkdir("/run/sshd", 0755);
  // Evaluation stops at the first key that fails, so problem_ tells of that one.
  if (!MakeKey(root / "host_key", problem_) || !MakeKey(root / "user_key", problem_) ||
      !MakeKey(root / "other_key", problem_)) {
    return;
  }
  // Only user_key is authorized. other_key is a valid key that the server does not accept, for
  // clients that must be refused.
  fs::copy_file(root / "user_key.pub", root / "authorized_keys");
  std::string config =
      "ListenAddress 127.0.0.1\n"
      "HostKey " +
      (root / "host_key").string() +
      "\n"
      "AuthorizedKeysFile " +
      (root / "authorized_keys").string() +
      "\n"
      "PidFile none\n"
      "StrictModes no\n"
      "UsePAM no\n"
      "PasswordAuthentication no\n"
      "KbdInteractiveAuthentication no\n"
      "PermitRootLogin prohibit-password\n"
      "AcceptEnv MARK\n"
      "PrintMotd no\n"
      // Each port's "Server listening on ..." line tells when it is this server that listens.
      "LogLevel INFO\n";
  std::vector<fs::path> bins;
  for (const Profile& profile : profiles) {
    const fs::path bin = root / ("server-bin-" + profile.name);
    fs::create_directories(bin);
    // The real sh, unless the profile brings its own (which must not be written through a
    // link to /bin/sh).
    bool ownSh = false;
    // A link is written "name=target": "sh=/bin/dash" counts as the profile's own sh,
    // "ssh=/bin/true" does not.
    for (const std::string& link : profile.links) ownSh = ownSh || link.starts_with("sh=");
    for (const auto& script : profile.scripts) ownSh = ownSh || script.first == "sh";
    if (!ownSh) fs::create_symlink("/bin/sh", bin / "sh");
    for (const std::string& link : profile.links) {
      const auto equals = link.find('=');
      fs::create_symlink(link.substr(equals + 1), bin / link.substr(0, equals));
    }
    for (const auto& [name, text] : profile.scripts) Write(bin / name, text, fs::perms::owner_all);
    // Kept in the order of the profiles: the loop below pairs bins[i] with profiles[i].
    bins.push_back(bin);
  }
  // A port chosen free may be taken by another program before sshd binds it, and sshd goes on
  // with the ports it could bind: then it starts again on other ports.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ports_.clear();
    std::string ports;
    std::string matches;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
      const int port = FreeLoopbackPort();
      ports_.emplace_back(profiles[i].name, port);
      ports += "Port " + std::to_string(port) + "\n";
      // PATH is the profile's folder alone, so a session on this port finds by name just sh and
      // what the profile put there.
      matches +=
          "Match LocalPort " + std::to_string(port) + "\n  SetEnv PATH=" + bins[i].string() + "\n";
    }
    // The Match blocks must come last: each reaches to the next Match or the end of the file, and
    // Port is not allowed inside one.
    Write(root / "sshd_config", config + ports + matches);
    // Drops the reason of an earlier attempt, so that success leaves no problem behind, while
    // after the last failure its reason stays.
    problem_.clear();
    if (Launch((root / "sshd_config").string())) return;
    // Needed before another Launch: assigning to drain_ while it is joinable would terminate the
    // program, and an old "Bind to port" line in log_ would fail the new attempt at once.
    Stop();
  }
}

bool SshServer::Launch(const std::string& configFile) {
  int log[2];
  if (::pipe2(log, O_CLOEXEC) != 0) {
    problem_ = "no pipe for the server's log";
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(log[1], 2);
    ::execl(kSshd, kSshd, "-D", "-e", "-f", configFile.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(log[1]);
  // Stored before the fork is checked, so that Stop closes it in either case.
  logFd_ = log[0];
  if (pid < 0) {
    problem_ = "cannot fork";
    return false;
  }
  pid_ = pid;
  // The server's log is read to its end so that it never blocks on it, and kept for the start.
  drain_ = std::thread([this, fd = logFd_] {
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
      const std::lock_guard lock(logMutex_);
      // Past 1 MiB the text is dropped but the reading goes on, since a full pipe would block the
      // server.
      if (log_.size() < (1u << 20)) log_.append(chunk, static_cast<std::size_t>(got));
    }
  });
  // Ready once the log says that every port listens; not when one could not be bound.
  for (int waited = 0; waited < 3000; ++waited) {
    std::string said;
    {
      const std::lock_guard lock(logMutex_);
      // Copied under the lock, so that the searches below do not hold up the draining thread.
      said = log_;
    }
    if (said.find("Bind to port") != std::string::npos) {
      problem_ = "sshd could not bind a port";
      return false;
    }
    bool all = true;
    for (const auto& entry : ports_) {
      // The closing full stop is part of the match: without it port 4022 would be found in the
      // line for port 40221.
      all = all && said.find("Server listening on 127.0.0.1 port " + std::to_string(entry.second) +
                             ".") != std::string::npos;
    }
    if (all) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped here, so its id may be given to another process; -1 keeps Stop
      // from signalling it.
      pid_ = -1;
      problem_ = "sshd ended before it listened: " + said;
      return false;
    }
    ::usleep(10000);
  }
  problem_ = "sshd did not listen within 30 s";
  return false;
}

// The order matters: the draining thread ends when the log's write end is closed, which takes the
// server's end, and the descriptor may be closed only once that thread no longer reads it. Each
// step checks its own state, so a second call, or one after a Launch that failed halfway, does no
// harm.
void SshServer::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (drain_.joinable()) drain_.join();
  if (logFd_ >= 0) ::close(logFd_);
  logFd_ = -1;
  const std::lock_guard lock(logMutex_);
  log_.clear();
}

SshServer::~SshServer() { Stop(); }

// Gives 0 for a profile the server was not started with.
int SshServer::Port(const std::string& profile) const {
  for (const auto& [name, port] : ports_) {
    if (name == profile) return port;
  }
  return 0;
}

std::string SshServer::Url(const std::string& profile, const std::string& path) const {
  return "ssh://127.0.0.1:" + std::to_string(Port(profile)) + path;
}

fs::path SshServer::Calls(const std::string& name) const {
  return folder_.Root() / ("calls-" + name);
}

fs::path SshServer::ClientFolder(const std::string& name, const Client& client) {
  const fs::path root = folder_.Root();
  const fs::path folder = root / ("client-" + name);
  fs::create_directories(folder);
  const fs::path knownHosts = folder / "known_hosts";
  std::string hostLine;
  if (client.knowsHostKey) {
    for (const auto& entry : ports_) {
      // Clients look up a port other than 22 as "[host]:port". All ports share one host key, and
      // the line break at the end of the .pub file ends each entry.
      hostLine +=
          "[127.0.0.1]:" + std::to_string(entry.second) + " " + ReadWhole(root / "host_key.pub");
    }
  }
  Write(knownHosts, hostLine);
  const fs::path key = root / (client.authorizedKey ? "user_key" : "other_key");
  std::string config =
      "Host *\n"
      "  IdentityFile " +
      key.string() +
      "\n"
      "  IdentitiesOnly yes\n"
      "  IdentityAgent none\n"
      "  UserKnownHostsFile " +
      knownHosts.string() +
      "\n"
      "  GlobalKnownHostsFile /dev/null\n" +
      (client.mark.empty() ? std::string() : "  SetEnv MARK=" + client.mark + "\n");
  Write(folder / "ssh_config", config);
  // Adds its arguments as one line to the Calls file, then becomes the real ssh. The absolute path
  // keeps it from finding itself when this folder is on PATH, and -F makes ssh ignore the user's
  // and the system's configuration.
  Write(folder / "ssh",
        "#!/bin/sh\n"
        "echo \"$*\" >> '" +
            Calls(name).string() +
            "'\n"
            "exec /usr/bin/ssh -F '" +
            (folder / "ssh_config").string() + "' \"$@\"\n",
        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return folder;
}

int LiveChildren() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    // Only the entries named by digits alone are processes.
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with read(2): a process that is reaped meanwhile fails the read (ESRCH), which
    // a stream would throw for.
    std::string text;
    const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char chunk[1024];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
      text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // The name stands in parentheses and may hold spaces and parentheses itself, hence the first
    // "(" and the last ")". From "12 (a) b) S 7" come the name "a) b", the state S and the parent
    // 7.
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    // The server is a child of this process too, so it is left out by name.
    if (name != "sshd" && parent == ::getpid()) ++count;
  }
  return count;
}

}  // namespace bramblet::test
