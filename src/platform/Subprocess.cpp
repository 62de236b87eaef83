// SPDX-License-Identifier: MIT
#include "platform/Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/OutputFile.h"

namespace bramblet {
namespace {

// The child's ends are put in place by dup2 onto 0, 1 and 2, one after the other; none of them
// may stand at one of those numbers already (as it may when this process was started without a
// standard file): a dup2 onto its own number would leave it close-on-exec, and one onto another
// end's number would replace that end before it is used.
bool AboveStandardFiles(UniqueFd& fd) {
  if (fd.Get() > STDERR_FILENO) return true;
  UniqueFd moved(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved) return false;
  fd = std::move(moved);
  return true;
}

// The attributes and file actions of one start, released however it ends.
class SpawnSetUp {
 public:
  SpawnSetUp() {
    okay_ = ::posix_spawnattr_init(&attributes_) == 0;
    attributesMade_ = okay_;
    okay_ = okay_ && ::posix_spawn_file_actions_init(&actions_) == 0;
    actionsMade_ = okay_;
  }
  ~SpawnSetUp() {
    if (actionsMade_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributesMade_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetUp(const SpawnSetUp&) = delete;
  SpawnSetUp& operator=(const SpawnSetUp&) = delete;

  // 0, or the errno value of the step that failed.
  int Prepare(int input, int output, int errors) {
    if (!okay_) return ENOMEM;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (const int error = ::posix_spawnattr_setflags(&attributes_, flags)) return error;
    if (const int error = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return error;
    if (const int error = ::posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    const int ends[3][2] = {
        {input, STDIN_FILENO}, {output, STDOUT_FILENO}, {errors, STDERR_FILENO}};
    for (const auto& [from, to] : ends) {
      if (const int error = ::posix_spawn_file_actions_adddup2(&actions_, from, to)) return error;
    }
    // Descriptors are opened close-on-exec throughout; this also holds for any that a library
    // opened otherwise.
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }

  [[nodiscard]] const posix_spawnattr_t* Attributes() const { return &attributes_; }
  [[nodiscard]] const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool okay_ = false;
  bool attributesMade_ = false;
  bool actionsMade_ = false;
};

}  // namespace

std::unique_ptr<Subprocess> Subprocess::Start(const std::vector<std::string>& arguments,
                                              int& error) {
  error = 0;
  if (arguments.empty()) {
    error = EINVAL;
    return nullptr;
  }
  std::unique_ptr<Subprocess> process(new Subprocess());
  int input[2], output[2], errors[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    error = errno;
    return nullptr;
  }
  process->input_ = UniqueFd(input[0]);
  UniqueFd childInput(input[1]);
  if (::pipe2(output, O_CLOEXEC) != 0) {
    error = errno;
    return nullptr;
  }
  process->output_ = UniqueFd(output[0]);
  UniqueFd childOutput(output[1]);
  WidenPipe(output[0]);
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    error = errno;
    return nullptr;
  }
  process->errors_ = UniqueFd(errors[0]);
  UniqueFd childErrors(errors[1]);
  if (!AboveStandardFiles(childInput) || !AboveStandardFiles(childOutput) ||
      !AboveStandardFiles(childErrors)) {
    error = errno;
    return nullptr;
  }

  SpawnSetUp setUp;
  error = setUp.Prepare(childInput.Get(), childOutput.Get(), childErrors.Get());
  if (error != 0) return nullptr;
  std::vector<std::string> words(arguments);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  error = ::posix_spawnp(&pid, argv[0], setUp.Actions(), setUp.Attributes(), argv.data(), environ);
  if (error != 0) return nullptr;
  process->pid_ = pid;
  return process;  // the child's ends close here: the child holds its own copies
}

Subprocess::~Subprocess() {
  if (Pid() > 0) {
    Kill();
    WaitForExit();
  }
}

pid_t Subprocess::Pid() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return pid_;
}

void Subprocess::Kill() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);  // the session's process group: the child and what it started
  ::kill(pid_, SIGKILL);   // should the child have left its group meanwhile
}

int Subprocess::WaitForExit() {
  pid_t pid = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ <= 0) return status_;
    pid = pid_;
  }
  // Waits for the end without reaping, then reaps under the lock: Kill never signals an id that
  // may have been given to another process.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  int raw = 0;
  pid_t reaped = -1;
  while ((reaped = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
  }
  status_ = reaped == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  pid_ = 0;
  return status_;
}

}  // namespace bramblet
