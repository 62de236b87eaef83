// SPDX-License-Identifier: MIT
#include "platform/remote/RemoteScan.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <variant>
#include <vector>

#include "platform/EventPump.h"
#include "platform/FetchProgress.h"
#include "platform/OutputFile.h"
#include "platform/Process.h"
#include "platform/exports/ExportReader.h"
#include "platform/exports/ExportStream.h"
#include "platform/remote/AdminCommand.h"
#include "platform/remote/RemoteCommand.h"

namespace bramblet {
namespace {

// Whether ssh's last word is about logging in: the host key or the user's key, which the user
// sets up once, since Bramblet never lets ssh ask.
bool NeedsLoginSetUp(const std::string& said) {
  for (const char* sign : {"Permission denied", "Host key verification failed", "host key",
                           "known_hosts", "authenticity", "passphrase", "password"}) {
    if (said.find(sign) != std::string::npos) return true;
  }
  return false;
}

constexpr int kSshFailed = 255;                   // ssh's own status for its failures
constexpr std::size_t kSkippedAtMost = 64 << 10;  // startup-file chatter before the marker
constexpr std::size_t kErrorTail = 4096;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<RemoteScan*>& Live() {
  static std::vector<RemoteScan*> live;
  return live;
}

// The first line with something on it, control characters as spaces.
std::string FirstLine(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r' || text.front() == ' ')) {
    text.remove_prefix(1);
  }
  text = text.substr(0, text.find('\n'));
  std::string line;
  for (const char c : text) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string LastLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  const auto newline = text.find_last_of('\n');
  if (newline != std::string_view::npos) text.remove_prefix(newline + 1);
  std::string line;
  for (const char c : text) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  return line;
}

}  // namespace

struct RemoteScan::Pipes {
  int input = -1;                     // ssh's standard input: a socket, written with MSG_NOSIGNAL
  int output = -1;                    // its standard output
  int errors = -1;                    // its standard error
  int wakeRead = -1, wakeWrite = -1;  // Stop wakes the reading thread through this pipe
  ~Pipes() {
    for (int* fd : {&input, &output, &errors, &wakeRead, &wakeWrite}) CloseFd(*fd);
  }
};

namespace {

// ssh's standard output as the export reader's source, with its standard error collected on the
// side and the stop pipe watched, so that nothing ever blocks past a Stop.
class SshOutput final : public ExportSource {
 public:
  explicit SshOutput(RemoteScan::Pipes& pipes) : pipes_(pipes) {}

  long Read(char* buffer, std::size_t size, std::string& failure) override {
    if (!pending_.empty()) {
      const std::size_t count = std::min(size, pending_.size());
      std::memcpy(buffer, pending_.data(), count);
      pending_.erase(0, count);
      return static_cast<long>(count);
    }
    for (;;) {
      if (pipes_.output < 0) return 0;
      const Ready ready = Poll(true);
      if (ready == Ready::Stopped) {
        failure = "the scan was stopped";
        return -1;
      }
      if (ready != Ready::Output) continue;
      const ssize_t got = ::read(pipes_.output, buffer, size);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        failure = std::string("the connection cannot be read (") + std::strerror(errno) + ")";
        return -1;
      }
      if (got == 0) CloseFd(pipes_.output);
      return static_cast<long>(got);
    }
  }

  // The line on standard output that begins with the marker, without it; none when the output
  // ended (or too much came) before one.
  std::optional<std::string> MarkerLine() {
    std::string seen;
    char chunk[4096];
    for (;;) {
      const auto newline = seen.find('\n');
      if (newline != std::string::npos) {
        std::string line = seen.substr(0, newline);
        seen.erase(0, newline + 1);
        if (line.starts_with(kRemoteMarker)) {
          pending_ = std::move(seen);
          return line.substr(kRemoteMarker.size());
        }
        skipped_ += line.size() + 1;
        if (skipped_ > kSkippedAtMost) return std::nullopt;
        continue;
      }
      std::string failure;
      const long got = Read(chunk, sizeof chunk, failure);
      if (got <= 0) return std::nullopt;
      seen.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Reads standard error to its end (or until a stop).
  void DrainErrors() {
    while (pipes_.errors >= 0 && Poll(false) != Ready::Stopped) {
    }
  }

  [[nodiscard]] const std::string& Errors() const { return errors_; }

 private:
  enum class Ready { Output, Other, Stopped };

  Ready Poll(bool wantOutput) {
    pollfd fds[3] = {{pipes_.wakeRead, POLLIN, 0},
                     {pipes_.errors, POLLIN, 0},
                     {wantOutput ? pipes_.output : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) return Ready::Other;  // EINTR: ask again
    if (fds[0].revents != 0) return Ready::Stopped;
    if (fds[1].revents != 0) ReadErrors();
    if (fds[2].revents != 0) return Ready::Output;
    return Ready::Other;
  }

  void ReadErrors() {
    char chunk[1024];
    const ssize_t got = ::read(pipes_.errors, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
      CloseFd(pipes_.errors);
      return;
    }
    errors_.append(chunk, static_cast<std::size_t>(got));
    if (errors_.size() > 2 * kErrorTail) errors_.erase(0, errors_.size() - kErrorTail);
  }

  RemoteScan::Pipes& pipes_;
  std::string pending_;
  std::string errors_;
  std::size_t skipped_ = 0;
};

}  // namespace

std::shared_ptr<RemoteScan> RemoteScan::Start(const RemoteAddress& address, std::string shown) {
  std::shared_ptr<RemoteScan> scan(new RemoteScan());
  scan->shown_ = std::move(shown);
  scan->progressName_ = address.ShownText();
  scan->administrator_ = address.Administrator();
  if (!scan->administrator_) scan->script_ = RemoteScript(address.path);
  const auto fail = [&scan](std::string message) {
    scan->done_ = true;
    scan->failure_ = std::move(message);
    return scan;
  };
  const std::string program = FindOnPath(scan->administrator_ ? "pkexec" : "ssh");
  if (program.empty() && scan->administrator_) return fail(AdminMissing(scan->shown_));
  if (program.empty()) {
    return fail("Cannot scan " + scan->shown_ +
                ": no ssh program was found on PATH (the OpenSSH client, openssh-client)");
  }
  if (scan->administrator_ && AdminScanner().empty()) {
    return fail("Cannot scan " + scan->shown_ +
                ": this program's own location is unknown, so root cannot be asked to run it");
  }
  auto pipes = std::make_unique<Pipes>();
  int input[2], output[2], errors[2], wake[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    return fail("Cannot scan " + scan->shown_ + ": " + std::strerror(errno));
  }
  pipes->input = input[0];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[1]);
    return fail("Cannot scan " + scan->shown_ + ": " + std::strerror(errno));
  }
  pipes->output = output[0];
  // Tens of megabytes may come this way: a wide pipe lets ssh go on while the export is read.
  WidenPipe(output[0]);
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    ::close(input[1]);
    ::close(output[1]);
    return fail("Cannot scan " + scan->shown_ + ": " + std::strerror(errno));
  }
  pipes->errors = errors[0];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    for (const int fd : {input[1], output[1], errors[1]}) ::close(fd);
    return fail("Cannot scan " + scan->shown_ + ": " + std::strerror(errno));
  }
  pipes->wakeRead = wake[0];
  pipes->wakeWrite = wake[1];

  // Everything the child needs is made before the fork: it may only make async-signal-safe calls.
  std::vector<std::string> words;
  if (scan->administrator_) {
    words = AdminCommand(AdminScanner(), address.path);
  } else {
    words = SshArguments(address);
    words.insert(words.begin(), "ssh");
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Its own session: no terminal to prompt on, and one process group to end together.
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    if (::dup2(input[1], 0) < 0 || ::dup2(output[1], 1) < 0 || ::dup2(errors[1], 2) < 0) {
      ::_exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  for (const int fd : {input[1], output[1], errors[1]}) ::close(fd);
  if (pid < 0) return fail("Cannot scan " + scan->shown_ + ": " + std::strerror(errno));
  scan->pid_ = pid;
  scan->pipes_ = std::move(pipes);
  Live().push_back(scan.get());
  static const bool endStepAdded = [] {
    AddEndProgramStep(&RemoteScan::StopAll);
    return true;
  }();
  (void)endStepAdded;
  RemoteScan* self = scan.get();
  if (!scan->thread_.Start("remote scan", [self] { self->Read(); })) {
    scan->Stop();
    scan->done_ = true;
    scan->failure_ = "Cannot scan " + scan->shown_ + ": no thread could be started to read it";
  }
  return scan;
}

void RemoteScan::Read() {
  Pipes& pipes = *pipes_;
  // The script is a few hundred bytes: it fits the socket's buffer at once.
  std::size_t sent = 0;
  while (sent < script_.size()) {
    const ssize_t put =
        ::send(pipes.input, script_.data() + sent, script_.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;  // ssh is gone: its status says why
    sent += static_cast<std::size_t>(put);
  }
  ::shutdown(pipes.input, SHUT_WR);

  SshOutput output(pipes);
  // The root side of an administrator's scan writes the export alone.
  const std::optional<std::string> marker =
      administrator_ ? std::optional<std::string>("scanning with bramblet") : output.MarkerLine();
  std::unique_ptr<ExportTree> tree;
  std::string exportFailure;
  if (marker && marker->starts_with("scanning with ")) {
    exporting_.store(true, std::memory_order_relaxed);
    auto result = ReadExport(output, &entries_);
    if (auto* error = std::get_if<ExportError>(&result)) {
      exportFailure = "Cannot read export " + shown_ + " at byte " + std::to_string(error->offset) +
                      ": " + error->reason;
    } else {
      tree = std::make_unique<ExportTree>(std::get<ExportTree>(std::move(result)));
    }
  }
  CloseFd(pipes.output);
  output.DrainErrors();

  // Waits for ssh to end without reaping it, then reaps it under the lock, so that Stop never
  // signals an id that may have been given to another process.
  siginfo_t info{};
  int status = -1;
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(raw)) status = WEXITSTATUS(raw);
    pid_ = 0;
  }

  const std::string sshLine = LastLine(output.Errors());
  std::string failure;
  if (tree) {
    failure.clear();
  } else if (administrator_ && entries_.load(std::memory_order_relaxed) == 0 &&
             (status != 0 || exportFailure.empty())) {
    // Ended before any export came: pkexec's refusal, or the root side's own message.
    failure = AdminFailure(shown_, status, FirstLine(output.Errors()));
  } else if (!exportFailure.empty()) {
    failure = exportFailure;
    if (status == kSshFailed && !sshLine.empty()) failure += " (ssh: " + sshLine + ")";
  } else if (marker && *marker == "no folder") {
    failure.clear();  // reported as any folder that does not exist
  } else if (marker && *marker == "no scanner") {
    failure = "Cannot scan " + shown_ +
              ": the server has none of bramblet, ncdu or gdu on its PATH (it needs one of "
              "them: bramblet --export -, ncdu -o- or gdu -n -o-)";
  } else if (status == kSshFailed) {
    std::string said = sshLine.empty() ? std::string("the connection failed") : sshLine;
    if (!said.starts_with("ssh: ")) said.insert(0, "ssh: ");
    while (!said.empty() && (said.back() == '.' || said.back() == ' ')) said.pop_back();
    failure = "Cannot scan " + shown_ + ": " + said;
    // What to set up, where ssh could not log in without asking (a cut connection or an
    // unknown host name needs no such advice).
    if (NeedsLoginSetUp(said)) {
      failure +=
          ". Bramblet runs ssh without prompts (BatchMode): the server's host key must be in "
          "known_hosts, and a key or the agent must log in without a password";
    }
  } else {
    failure = "Cannot scan " + shown_ + ": the server's sh ended with status " +
              std::to_string(status) + (sshLine.empty() ? "" : ": " + sshLine);
  }
  Finish(std::move(failure), std::move(tree));
}

void RemoteScan::Finish(std::string failure, std::unique_ptr<ExportTree> tree) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!stopped_) {
    failure_ = std::move(failure);
    tree_ = std::move(tree);
  }
  done_ = true;
  ended_.notify_all();
}

std::string RemoteScan::ProgressText() const {
  if (administrator_ && entries_.load(std::memory_order_relaxed) == 0) {
    return progressName_ + ": waiting for the administrator's authorisation";
  }
  if (!exporting_.load(std::memory_order_relaxed)) return progressName_ + ": connecting";
  return progressName_ + ": " + std::to_string(entries_.load(std::memory_order_relaxed)) +
         " entries received";
}

void RemoteScan::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!done_) {
    lock.unlock();
    // At every round, not only on a change: a handler run in the pump below may have waited for
    // another scan and reported its own progress meanwhile.
    ReportFetchProgress(ProgressText());
    // A handler run here may stop this scan (a new scan asked for meanwhile).
    PumpEvents();
    lock.lock();
    if (done_) break;
    ended_.wait_for(lock, std::chrono::milliseconds(10));
  }
  lock.unlock();
  ReportFetchProgress({});
  thread_.Join();
}

void RemoteScan::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!done_) {
      stopped_ = true;
      failure_ = "The scan of " + shown_ + " was stopped";
      tree_.reset();
    }
    // ssh's session: ssh and what it started. The root side of an administrator's scan cannot
    // be signalled: the reading thread closes its stream, and it ends at once then.
    if (pid_ > 0 && !administrator_) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
    }
    if (pipes_ && pipes_->wakeWrite >= 0) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t put = ::write(pipes_->wakeWrite, &byte, 1);
    }
  }
  thread_.Join();
  auto& live = Live();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

pid_t RemoteScan::Pid() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return pid_;
}

std::unique_ptr<ExportTree> RemoteScan::TakeTree() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::move(tree_);
}

RemoteScan::~RemoteScan() { Stop(); }

void RemoteScan::StopAll() {
  const std::vector<RemoteScan*> live = Live();
  for (RemoteScan* scan : live) scan->Stop();
}

}  // namespace bramblet
