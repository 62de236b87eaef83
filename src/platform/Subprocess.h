// SPDX-License-Identifier: MIT
// A program this process runs as a child, its standard input, output and error connected to
// this process: the ssh of remote scans (and the pkexec of administrator scans, which reads the
// same stream).
//
// Start runs posix_spawnp: the program is found on PATH as execvp finds it (the first executable
// regular file of that name; a folder or a file that may not be run is passed over) and run with
// an argument vector, so no shell on this machine reads any word of it. The child runs no code of
// this process between its start and the program (no fork handler, no allocation), in a session
// of its own (no terminal to prompt on, and one process group to end together), with every
// signal at its default action and none blocked (but the two the C library keeps for itself), and
// with no descriptor of this process but the three it is given.
//
// Ending and reaping: Kill may be called from any thread while another waits in WaitForExit. The
// child's id is signalled only while the child is unreaped, so a signal never reaches another
// process that got the id afterwards. The destructor kills and reaps a child still there, so no
// zombie is left.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace bramblet {

class Subprocess {
 public:
  // Starts `arguments` (the program's name first). Null, with `error` set to the errno value,
  // when it cannot start: ENOENT when no program of that name is on PATH, EACCES when only ones
  // that may not be run are.
  [[nodiscard]] static std::unique_ptr<Subprocess> Start(const std::vector<std::string>& arguments,
                                                         int& error);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // This process's ends: the child's standard input is a socket (write it with MSG_NOSIGNAL, so
  // that a child that went away never raises SIGPIPE here); its standard output a pipe that holds
  // kStreamPipeBytes (OutputFile.h) where the system allows, since what these children send is
  // an export of tens of megabytes; its standard error a pipe. Each may be closed on its own.
  [[nodiscard]] UniqueFd& Input() { return input_; }
  [[nodiscard]] UniqueFd& Output() { return output_; }
  [[nodiscard]] UniqueFd& Errors() { return errors_; }

  // The child's process id until it has been reaped; 0 afterwards. Any thread.
  [[nodiscard]] pid_t Pid() const;

  // Ends the child's session at once (SIGKILL to its process group and to the child itself):
  // the child and whatever it started there. Nothing once it has been reaped. Any thread.
  void Kill();

  // Waits for the child to end and reaps it: its exit status, or -1 when a signal ended it. One
  // thread at a time; once reaped, returns the same status at once.
  int WaitForExit();

 private:
  Subprocess() = default;

  UniqueFd input_, output_, errors_;
  mutable std::mutex mutex_;
  pid_t pid_ = 0;  // guarded by mutex_: reaped only under it
  int status_ = -1;
};

}  // namespace bramblet
