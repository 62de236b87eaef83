// SPDX-License-Identifier: MIT
// Child processes of a test: a program (the one under test, or a peer tool) run as a user would
// run it, with its output and the way it ended; and part of a test run in a forked child, to drop
// privileges (root may read everything, so unreadable folders need another user) or to enter a
// mount namespace of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/TempTree.h"

namespace bramblet::test {

// How RunProgram starts a program.
// (Every member has a default, so that designated initializers may leave any out.)
struct ProgramSetup {
  // "NAME=value" sets NAME for the program, "NAME" alone leaves it out; the rest of the test's
  // own environment is passed on.
  std::vector<std::string> environment{};
  // The folder it runs in; empty: the test's own.
  std::filesystem::path folder{};
  // Its standard input is the test's own when true, /dev/null otherwise.
  bool sharedInput = false;
  // Its standard output goes to this file (made, or emptied) instead of into `out`.
  std::filesystem::path outputFile{};
  // Its standard output is handed over piece by piece as it comes, instead of kept in `out`.
  std::function<void(std::string_view)> onOutput{};
  // Called in the child just before the program starts, to set limits and the like. The test
  // process may have threads, so it may make async-signal-safe calls only (no allocation). False
  // ends the child with status 126.
  std::function<bool()> beforeStart{};
};

// How a program ended, and what it wrote.
struct ProgramRun {
  int status = -1;  // its exit status; -1 when it did not exit (then `signal`, if it was killed)
  int signal = 0;   // the signal that ended it; 0 when it exited
  std::string out;  // its standard output (unless the setup sent it elsewhere)
  std::string err;  // its standard error
};

// Runs `command` (a program, found on PATH when it names no folder, and its arguments) as a child
// and waits for it to end. A program that cannot be started exits with 127 and says so on its
// standard error.
[[nodiscard]] ProgramRun RunProgram(const std::vector<std::string>& command,
                                    const ProgramSetup& setup = {});

// A user's session for the program under test, for the life of the object: a fresh settings
// store and a private runtime folder, in a temporary folder of their own.
class TempSession {
 public:
  TempSession();
  // XDG_CONFIG_HOME and XDG_RUNTIME_DIR naming them, and the offscreen platform, for
  // ProgramSetup::environment.
  [[nodiscard]] std::vector<std::string> Environment() const;

 private:
  TempTree home_;
};

// Runs `body` in a forked child and returns the text it produced; a child that fails to finish
// adds a line saying so.
[[nodiscard]] std::string RunInChild(const std::function<std::string()>& body);

// In a child: becomes the user and group nobody (65534) with no supplementary groups. False when
// that failed.
[[nodiscard]] bool BecomeNobody();

// In a child: becomes the user and group `id` with no supplementary groups. False when that failed.
[[nodiscard]] bool BecomeUser(unsigned id);

// The program under test ($BRAMBLET_BINARY) and the windows' program beside it, copied once per
// test process into a temporary folder that every user may enter, for children that drop
// privileges: the build folder may lie where only its owner can reach it. Empty when
// BRAMBLET_BINARY is not set or the copy failed.
[[nodiscard]] std::string ProgramAnyoneCanRun();

}  // namespace bramblet::test
