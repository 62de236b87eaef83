// SPDX-License-Identifier: MIT
#include "platform/remote/RemoteScan.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <variant>
#include <vector>

#include "platform/EventPump.h"
#include "platform/FetchProgress.h"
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
constexpr std::size_t kSkippedAtMost = 64 << 10;  // what may come before the marker line
constexpr std::size_t kErrorTail = 4096;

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

// ssh's standard output as the export reader's source, with its standard error collected on the
// side and the stop pipe watched, so that nothing ever blocks past a Stop.
class SshOutput final : public ExportSource {
 public:
  SshOutput(Subprocess& ssh, int wake)
      : output_(ssh.Output()), errors_(ssh.Errors()), wake_(wake) {}

  long Read(char* buffer, std::size_t size, std::string& failure) override {
    if (!pending_.empty()) {
      const std::size_t count = std::min(size, pending_.size());
      std::memcpy(buffer, pending_.data(), count);
      pending_.erase(0, count);
      return static_cast<long>(count);
    }
    for (;;) {
      if (!output_) return 0;
      const Ready ready = Poll(true);
      if (ready == Ready::Stopped) {
        failure = "the scan was stopped";
        return -1;
      }
      if (ready != Ready::Output) continue;
      const ssize_t got = ::read(output_.Get(), buffer, size);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        failure = std::string("the connection cannot be read (") + std::strerror(errno) + ")";
        return -1;
      }
      if (got == 0) output_.Reset();
      return static_cast<long>(got);
    }
  }

  // The line on standard output that begins with the marker, without it; none when the output
  // ended before one, or when kSkippedAtMost bytes came without one (TooMuch). Holds at most
  // that much and a chunk, and looks at each byte once, whatever the server sends.
  std::optional<std::string> MarkerLine() {
    std::string seen;  // the start of a line, and what came after it
    std::size_t searched = 0;
    char chunk[4096];
    for (;;) {
      const auto newline = seen.find('\n', searched);
      if (newline != std::string::npos) {
        if (std::string_view(seen).substr(0, newline).starts_with(kRemoteMarker)) {
          std::string line = seen.substr(kRemoteMarker.size(), newline - kRemoteMarker.size());
          pending_ = seen.substr(newline + 1);
          return line;
        }
        skipped_ += newline + 1;
        seen.erase(0, newline + 1);
        searched = 0;
        continue;
      }
      searched = seen.size();
      if (skipped_ + seen.size() > kSkippedAtMost) {
        tooMuch_ = true;
        return std::nullopt;
      }
      std::string failure;
      const long got = Read(chunk, sizeof chunk, failure);
      if (got <= 0) return std::nullopt;
      seen.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Whether MarkerLine gave up on a server that sent too much without the marker line.
  [[nodiscard]] bool TooMuch() const { return tooMuch_; }

  // Reads standard error to its end (or until a stop).
  void DrainErrors() {
    while (errors_ && Poll(false) != Ready::Stopped) {
    }
  }

  [[nodiscard]] const std::string& Errors() const { return errorText_; }

 private:
  enum class Ready { Output, Other, Stopped };

  Ready Poll(bool wantOutput) {
    pollfd fds[3] = {{wake_, POLLIN, 0},
                     {errors_.Get(), POLLIN, 0},
                     {wantOutput ? output_.Get() : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) return Ready::Other;  // EINTR: ask again
    if (fds[0].revents != 0) return Ready::Stopped;
    if (fds[1].revents != 0) ReadErrors();
    if (fds[2].revents != 0) return Ready::Output;
    return Ready::Other;
  }

  void ReadErrors() {
    char chunk[1024];
    const ssize_t got = ::read(errors_.Get(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
      errors_.Reset();
      return;
    }
    errorText_.append(chunk, static_cast<std::size_t>(got));
    if (errorText_.size() > 2 * kErrorTail) errorText_.erase(0, errorText_.size() - kErrorTail);
  }

  UniqueFd& output_;
  UniqueFd& errors_;
  const int wake_;
  std::string pending_;
  std::string errorText_;
  std::size_t skipped_ = 0;
  bool tooMuch_ = false;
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
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    return fail("Cannot scan " + scan->shown_ + ": " + std::strerror(errno));
  }
  scan->wakeRead_ = UniqueFd(wake[0]);
  scan->wakeWrite_ = UniqueFd(wake[1]);
  std::vector<std::string> words;
  if (scan->administrator_) {
    if (AdminScanner().empty()) {
      return fail("Cannot scan " + scan->shown_ +
                  ": this program's own location is unknown, so root cannot be asked to run it");
    }
    words = AdminCommand(AdminScanner(), address.path);
  } else {
    words = SshArguments(address);
    words.insert(words.begin(), "ssh");
  }
  int error = 0;
  scan->ssh_ = Subprocess::Start(words, error);
  if (!scan->ssh_) {
    // Not there, or only folders and files that may not be run.
    if ((error == ENOENT || error == EACCES) && scan->administrator_) {
      return fail(AdminMissing(scan->shown_));
    }
    if (scan->administrator_) {
      return fail("Cannot scan " + scan->shown_ + ": pkexec cannot be started (" +
                  std::strerror(error) + ")");
    }
    if (error == ENOENT || error == EACCES) {
      return fail("Cannot scan " + scan->shown_ +
                  ": no ssh program was found on PATH (the OpenSSH client, openssh-client)");
    }
    return fail("Cannot scan " + scan->shown_ + ": ssh cannot be started (" + std::strerror(error) +
                ")");
  }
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
  Subprocess& ssh = *ssh_;
  // The script is a few hundred bytes: it fits the socket's buffer at once.
  std::size_t sent = 0;
  while (sent < script_.size()) {
    const ssize_t put =
        ::send(ssh.Input().Get(), script_.data() + sent, script_.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;  // ssh is gone: its status says why
    sent += static_cast<std::size_t>(put);
  }
  ::shutdown(ssh.Input().Get(), SHUT_WR);

  SshOutput output(ssh, wakeRead_.Get());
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
  // A whole export, or a server that sent too much without the marker line: nothing more is
  // read, and ssh is ended here rather than waited for (what it still has to say does not
  // matter, and the server may never end by itself). The root side of an administrator's scan
  // cannot be signalled: it ends once its standard output is closed, here.
  const bool ended = tree != nullptr || output.TooMuch();
  if (ended && !administrator_) ssh.Kill();
  ssh.Output().Reset();
  if (!ended) output.DrainErrors();
  const int status = ssh.WaitForExit();

  const std::string sshLine = LastLine(output.Errors());
  std::string failure;
  // The order of the cases is their precedence; two of them report no failure.
  // NOLINTNEXTLINE(bugprone-branch-clone)
  if (tree) {
    failure.clear();
  } else if (administrator_ && entries_.load(std::memory_order_relaxed) == 0 &&
             (status != 0 || exportFailure.empty())) {
    // Ended before any export came: pkexec's refusal, or the root side's own message.
    failure = AdminFailure(shown_, status, FirstLine(output.Errors()));
  } else if (output.TooMuch()) {
    failure = "Cannot scan " + shown_ + ": the server sent no marker line (\"" +
              std::string(kRemoteMarker) + "...\") in its first " +
              std::to_string(kSkippedAtMost >> 10) + " KiB of output";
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
  } else if (!marker && status == 0) {
    failure = "Cannot scan " + shown_ + ": the server sent no marker line (\"" +
              std::string(kRemoteMarker) + "...\") before its sh ended" +
              (sshLine.empty() ? "" : ": " + sshLine);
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
    // The root side of an administrator's scan cannot be signalled: the reading thread closes its
    // stream, and it ends at once then.
    if (ssh_ && !administrator_) ssh_->Kill();
    if (wakeWrite_) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t put = ::write(wakeWrite_.Get(), &byte, 1);
    }
  }
  thread_.Join();
  auto& live = Live();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

pid_t RemoteScan::Pid() const { return ssh_ ? ssh_->Pid() : 0; }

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
