// SPDX-License-Identifier: MIT
// The scan's fraction on the task bar's icon: the LauncherEntry signals on a session bus of the
// test's own (a private dbus-daemon with a configuration of the test's, watched by dbus-monitor),
// never the user's.
#include "ui/TaskbarProgress.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScopedEnv.h"
#include "support/TempTree.h"

// Checks the D-Bus signals that TaskbarProgress emits by reading what a separate monitor process
// prints about them. SetUp starts a bus daemon and then a monitor connected to it, each writing
// its standard output to a file in the fixture's temporary folder. The tests point
// DBUS_SESSION_BUS_ADDRESS at that bus, feed ScanProgress values to Follow, and poll the monitor's
// file until the expected text turns up or a deadline passes. The order matters: the daemon's
// address is needed to start the monitor, and the monitor must be listening before a test sends
// anything.
extern char** environ;

namespace bramblet {
namespace {

// Starts `command` with its standard output into `output`; the process id, or -1.
pid_t Start(const std::vector<std::string>& command, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers borrow the strings of `command`, which outlives the spawn call. The cast is
  // needed because posix_spawnp takes non-const char pointers, and the list must end with a null.
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number on failure and may leave `pid` unspecified, so it is set
  // back to -1, the value End ignores.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The guard matters: kill() with -1 would signal every process the user may signal, and with 0 the
// test's own process group. Waiting afterwards reaps the child, and blocks until it has exited.
void End(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// A file that does not exist yet reads as empty text, so WaitFor can start polling before the
// child has written anything.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits up to ten seconds for `path` to hold `wanted` (`times` times); its text.
std::string WaitFor(const std::string& path, const std::string& wanted, int times = 1) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::string text = Read(path);
    int found = 0;
    for (std::size_t at = text.find(wanted); at != std::string::npos;
         at = text.find(wanted, at + 1)) {
      ++found;
    }
    // Running out of time is not reported here: the text so far is returned and the caller has to
    // check it.
    if (found >= times || std::chrono::steady_clock::now() > deadline) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class TaskbarProgressTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0 ||
        ::access("/usr/bin/dbus-monitor", X_OK) != 0) {
      GTEST_SKIP() << "dbus-daemon and dbus-monitor are not installed (Debian packages "
                      "dbus-daemon, dbus-bin)";
    }
    const std::string socket = (tree_ / "bus").string();
    // The bus creates its socket inside this folder, so the folder must exist before the daemon
    // starts.
    tree_.Folder("bus");
    std::ofstream(tree_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << socket
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    address_ = (tree_ / "address").string();
    // With --nofork the spawned process stays the daemon itself, so `daemon_` is the process to
    // end later.
    daemon_ = Start({"dbus-daemon", "--config-file=" + (tree_ / "bus.conf").string(), "--nofork",
                     "--nopidfile", "--print-address=1"},
                    address_);
    ASSERT_GT(daemon_, 0);
    // `address_` is first the path of the file the daemon prints to, then the address itself.
    // Waiting for the newline ensures the whole line has been written; pop_back then drops it.
    std::string address = WaitFor(address_, "\n");
    ASSERT_FALSE(address.empty()) << "the bus gave no address";
    address.pop_back();
    address_ = address;
    monitor_ = (tree_ / "monitor").string();
    monitorPid_ = Start({"dbus-monitor", "--address", address_,
                         "type='signal',interface='com.canonical.Unity.LauncherEntry'"},
                        monitor_);
    ASSERT_GT(monitorPid_, 0);
    // The monitor is listening once the bus has told it its name.
    WaitFor(monitor_, "NameAcquired");
  }
  // GoogleTest calls this even when SetUp skipped or failed, so either process id may still be -1.
  void TearDown() override {
    End(monitorPid_);
    End(daemon_);
  }

  test::TempTree tree_;
  std::string address_;
  std::string monitor_;
  pid_t daemon_ = -1;
  pid_t monitorPid_ = -1;
};

ScanProgress Running(std::uint64_t entries, std::optional<std::uint64_t> expected) {
  ScanProgress progress;
  progress.entries = entries;
  progress.expectedEntries = expected;
  progress.running = true;
  return progress;
}

TEST_F(TaskbarProgressTest, TheFractionWhileAScanOfARootRunsThenHiddenOnce) {
  const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
  TaskbarProgress taskbar;
  taskbar.Follow(Running(10, std::nullopt));  // no total known: nothing shown
  // 250 of 1000 gives 0.25, 500 gives 0.5, and 5000 of 1000 is held at 0.99.
  taskbar.Follow(Running(250, 1000));
  taskbar.Follow(Running(251, 1000));  // within the same percent: not sent again
  taskbar.Follow(Running(500, 1000));
  taskbar.Follow(Running(5000, 1000));  // more than the total counted: below 1 while running
  ScanProgress ended = Running(5000, 1000);
  ended.running = false;
  taskbar.Follow(ended);
  taskbar.Follow(ended);  // hidden once

  // Seven calls to Follow should give four signals: three fractions and one that hides the bar.
  const std::string text = WaitFor(monitor_, "progress-visible", 4);
  std::vector<std::string> updates;  // each signal as the monitor prints it, from its first line
  for (std::size_t at = text.find("signal "); at != std::string::npos;) {
    const std::size_t end = text.find("\nsignal ", at);
    const std::string one = text.substr(at, end == std::string::npos ? end : end - at);
    // The monitor also prints signals of the bus itself, such as NameAcquired, which are left out
    // here.
    if (one.find("member=Update") != std::string::npos) updates.push_back(one);
    at = end == std::string::npos ? end : end + 1;
  }
  ASSERT_EQ(updates.size(), 4u) << text;
  const char* fractions[] = {"double 0.25", "double 0.5", "double 0.99", "double 0"};
  for (std::size_t i = 0; i < updates.size(); ++i) {
    SCOPED_TRACE(updates[i]);
    EXPECT_NE(updates[i].find("interface=com.canonical.Unity.LauncherEntry"), std::string::npos);
    EXPECT_NE(updates[i].find("string \"application://bramblet.desktop\""), std::string::npos);
    EXPECT_NE(updates[i].find(fractions[i]), std::string::npos);
    const bool visible = i < 3;
    const std::size_t key = updates[i].find("\"progress-visible\"");
    ASSERT_NE(key, std::string::npos);
    ASSERT_NE(updates[i].find("boolean", key), std::string::npos);
    // Comparing positions requires the first boolean after the key to be the wanted one; a match
    // further on in the signal would not count.
    EXPECT_EQ(updates[i].find(visible ? "boolean true" : "boolean false", key),
              updates[i].find("boolean", key));
  }
}

TEST_F(TaskbarProgressTest, WithoutASessionBusNothingIsSent) {
  const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  TaskbarProgress taskbar;
  taskbar.Follow(Running(250, 1000));
  ScanProgress ended;
  taskbar.Follow(ended);
  // A signal sent to the bus now comes after anything sent before.
  {
    const test::ScopedEnv own("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
    TaskbarProgress marker;
    // 1 of 2 gives 0.5, which cannot be confused with the 0.25 that the first object would have
    // sent.
    marker.Follow(Running(1, 2));
  }
  // Once the marker's 0.5 has been printed, the absence of 0.25 means it was not sent, rather than
  // that it is still on its way.
  const std::string text = WaitFor(monitor_, "double 0.5");
  EXPECT_EQ(text.find("double 0.25"), std::string::npos) << text;
  EXPECT_NE(text.find("double 0.5"), std::string::npos) << text;
}

}  // namespace
}  // namespace bramblet
