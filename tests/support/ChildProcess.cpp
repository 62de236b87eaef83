// SPDX-License-Identifier: MIT
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

// Starts child processes for tests and gathers what they report. One path forks and execs a
// program, reads its pipes until both have ended, then waits for it and records how it ended. The
// other forks the test itself, runs a function in the copy and sends its text back through one
// pipe. In both, the parent closes its write ends before reading, since a pipe reports its end
// once no writer is left, and it reads before it waits, so a child with much to write is not stuck
// on a full pipe. The remaining helpers prepare a session's folders, switch users and make a
// runnable copy of the program.
extern char** environ;

namespace bramblet::test {

namespace {

// 1 MiB, used both as the pipe size asked for and as the size of the read buffer, so one read can
// empty a full pipe.
constexpr int kLargePipe = 1 << 20;

// A descriptor closed with the object.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  // Not copyable, because two objects holding the same number would both close it.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    // Marks it closed, so that the destructor after an explicit Close does nothing.
    fd = -1;
  }
};

// Both ends of a pipe; the child's copies are closed as its program starts.
struct Pipe {
  Descriptor read, write;
  bool Open() {
    int fds[2];
    // Close-on-exec keeps the spare ends out of the started program; the copies dup2 makes do not
    // inherit the flag and stay open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.fd = fds[0];
    write.fd = fds[1];
    return true;
  }
};

// In the child: makes `fd` the descriptor `target`, kept open across exec.
bool MoveTo(int fd, int target) {
  // dup2 onto the same number changes nothing and would leave close-on-exec set, so the flag is
  // cleared here instead.
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// The test's environment with `changes` made to it.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  // Takes the text before the first '=', or the whole entry when there is none: both "LANG=C" and
  // "LANG" give "LANG".
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool changed = false;
    // Inherited entries named by a change are dropped first. With changes "LANG=C" and "DISPLAY",
    // both old values go, and then only "LANG=C" is added back, as "DISPLAY" has no '='.
    for (const auto& change : changes) changed = changed || nameOf(change) == nameOf(*entry);
    if (!changed) environment.emplace_back(*entry);
  }
  for (const auto& change : changes) {
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  return environment;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged; the closing null is
// what exec needs to find the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& command, const ProgramSetup& setup) {
  ProgramRun run;
  if (command.empty()) {
    run.err = "no program to run\n";
    return run;
  }
  // All that the child needs is made here: between fork and exec it may only make
  // async-signal-safe calls.
  std::vector<std::string> arguments(command), environment = EnvironmentWith(setup.environment);
  const std::vector<char*> argv = Pointers(arguments), envp = Pointers(environment);
  const std::string cannotStart = "cannot start " + command[0] + "\n";
  const std::string folder = setup.folder.string();
  const std::string noFolder = "cannot enter " + folder + "\n";
  Descriptor input, outputFile;
  // With shared input the descriptor stays -1, and the child then leaves its inherited standard
  // input alone.
  if (!setup.sharedInput) input.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (!setup.outputFile.empty()) {
    outputFile.fd =
        ::open(setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  Pipe out, err;
  if ((!setup.sharedInput && input.fd < 0) || (!setup.outputFile.empty() && outputFile.fd < 0) ||
      (setup.outputFile.empty() && !out.Open()) || !err.Open()) {
    run.err =
        "cannot set up the standard files of " + command[0] + ": " + std::strerror(errno) + "\n";
    return run;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    run.err = "cannot fork: " + std::string(std::strerror(errno)) + "\n";
    return run;
  }
  if (child == 0) {
    const int output = outputFile.fd >= 0 ? outputFile.fd : out.write.fd;
    // Standard error is moved last, so a failure up to here ends the child with 127 and no
    // message.
    if ((input.fd >= 0 && !MoveTo(input.fd, STDIN_FILENO)) || !MoveTo(output, STDOUT_FILENO) ||
        !MoveTo(err.write.fd, STDERR_FILENO)) {
      ::_exit(127);
    }
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
      [[maybe_unused]] const ssize_t said =
          ::write(STDERR_FILENO, noFolder.data(), noFolder.size());
      ::_exit(127);
    }
    // Runs after the redirections and the change of folder, so limits set here do not affect those
    // steps.
    if (setup.beforeStart && !setup.beforeStart()) ::_exit(126);
    ::execvpe(argv[0], argv.data(), envp.data());
    // Reached only when exec failed; the text goes through the error pipe and so ends up in
    // `run.err`.
    [[maybe_unused]] const ssize_t said =
        ::write(STDERR_FILENO, cannotStart.data(), cannotStart.size());
    ::_exit(127);
  }
  // While the parent held a write end, read would never return 0 and the loop below would not
  // finish.
  out.write.Close();
  err.write.Close();
  // Both pipes are read as the program writes to them, so that neither fills up and stops it;
  // standard output in large pieces, as some programs write a great deal (where the system allows
  // a larger pipe than its default of 64 KiB).
  if (out.read.fd >= 0) ::fcntl(out.read.fd, F_SETPIPE_SZ, kLargePipe);
  std::vector<char> buffer(kLargePipe);
  // With an output file the first descriptor is -1 from the start, so the loop waits for standard
  // error alone.
  pollfd ends[2] = {{out.read.fd, POLLIN, 0}, {err.read.fd, POLLIN, 0}};
  while (ends[0].fd >= 0 || ends[1].fd >= 0) {
    if (::poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& end : ends) {
      // A hang-up without data also sets `revents`; the read then returns 0 and retires that end.
      if (end.fd < 0 || end.revents == 0) continue;
      const ssize_t got = ::read(end.fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        end.fd = -1;  // poll passes over negative descriptors
        continue;
      }
      const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
      if (&end == &ends[1]) {
        run.err += piece;
      } else if (setup.onOutput) {
        // The piece points into the shared buffer, which the next read overwrites, so the callback
        // must copy what it wants to keep.
        setup.onOutput(piece);
      } else {
        run.out += piece;
      }
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  // Exit code 3 gives status 3 and signal 0; a kill by signal 9 leaves status at -1 and sets
  // signal to 9.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

TempSession::TempSession() {
  std::filesystem::create_directories(home_ / "config");
  std::filesystem::create_directories(home_ / "runtime");
  // Replaces the mode with 0700, as a user's runtime folder is expected to be closed to others.
  std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
}

std::vector<std::string> TempSession::Environment() const {
  return {"XDG_CONFIG_HOME=" + (home_ / "config").string(),
          "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(), "QT_QPA_PLATFORM=offscreen"};
}

std::string RunInChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string report;
    // An exception must not leave the child's branch, or the copy would carry on running the
    // test's code; it becomes the report instead.
    try {
      report = body();
    } catch (const std::exception& error) {
      report = std::string("exception: ") + error.what();
    }
    // A write to a pipe may take only part of the text, so the rest is sent from where it stopped.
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
  // Covers death by a signal as well as another exit status; text that arrived before then is kept
  // in front of the note.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "\nchild did not finish";
  return report;
}

bool BecomeNobody() { return BecomeUser(65534); }

bool BecomeUser(unsigned id) {
  // The user is changed last, because giving up root first would take away the right to change the
  // groups. The first step that fails stops the rest.
  return ::setgroups(0, nullptr) == 0 && ::setgid(id) == 0 && ::setuid(id) == 0;
}

std::string ProgramAnyoneCanRun() {
  namespace fs = std::filesystem;
  constexpr fs::perms kAnyoneMayRun = fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec;
  // Removed when the test process ends (not by forked children, which leave with _exit).
  struct Copy {
    // Stays empty unless the folder was made, which tells the destructor whether there is anything
    // to remove.
    fs::path folder;
    std::string program;
    Copy() {
      const char* binary = std::getenv("BRAMBLET_BINARY");
      if (binary == nullptr) return;
      std::string pattern = (fs::temp_directory_path() / "bramblet-program-XXXXXX").string();
      // mkdtemp writes the chosen name over the X's in `pattern` and opens the folder to its owner
      // only, hence the wider permissions set below.
      if (::mkdtemp(pattern.data()) == nullptr) return;
      folder = pattern;
      std::error_code ec;
      fs::permissions(folder, kAnyoneMayRun, ec);
      // The windows' program beside it too, where bramblet looks for it.
      const fs::path windows = fs::path(binary).parent_path() / "bramblet-windows";
      for (const fs::path& original : {fs::path(binary), windows}) {
        std::error_code missing;
        // An error from an earlier step skips the remaining copies, while an absent windows'
        // program is passed over without counting as one.
        if (ec || (original == windows && !fs::is_regular_file(windows, missing))) continue;
        const fs::path copy = folder / original.filename();
        if (fs::copy_file(original, copy, ec) && !ec) fs::permissions(copy, kAnyoneMayRun, ec);
      }
      // Set only when everything succeeded, so callers get either a complete copy or an empty
      // string.
      if (!ec) program = (folder / fs::path(binary).filename()).string();
    }
    ~Copy() {
      std::error_code ec;
      if (!folder.empty()) fs::remove_all(folder, ec);
    }
  };
  // Made on the first call and shared by later ones, so BRAMBLET_BINARY is read just once per
  // process.
  static const Copy copy;
  return copy.program;
}

}  // namespace bramblet::test
