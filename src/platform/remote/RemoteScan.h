// SPDX-License-Identifier: MIT
// One scan on another machine: the ssh process (RemoteCommand.h) and the thread that reads what
// it sends, the marker line and then the export, as it arrives. An administrator's scan reads
// the export of this program run as root through pkexec (AdminCommand.h) the same way.
//
// Start never waits on the network: it starts ssh (Subprocess.h) and the reading thread and
// returns. The reading thread sends the script, reads the export into a tree, collects the last
// line ssh writes on its standard error and reaps the process. The export's closing bracket ends
// the scan: ssh is ended then, whatever the server still holds open (a job it left running in the
// background keeps the connection up). So does a server that sends 64 KiB without the marker
// line. Stop ends the scan at once: ssh (and whatever it started, such as a ProxyCommand, all in
// ssh's own session) is killed by its process id, the reading thread is woken, and both are gone
// when Stop returns; no zombie stays. A scan still running when the program ends is stopped by
// an end step; should this process die without one, ssh finds its standard output closed and
// ends at its next write.
//
// The root side of an administrator's scan (pkexec, which becomes this program run as root) is
// never signalled, as this process may not: the reading thread closes its standard output
// instead, on a stop as after the closing bracket, and the root side ends at once then (it
// watches that stream); the thread reaps it before Stop returns.
//
// Everything but the reading thread's own work happens on the user-interface thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/RemoteAddress.h"
#include "platform/Subprocess.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"

namespace bramblet {

struct ExportTree;

class RemoteScan {
 public:
  // Starts the scan of `address`; `shown` is the address as messages name it.
  [[nodiscard]] static std::shared_ptr<RemoteScan> Start(const RemoteAddress& address,
                                                         std::string shown);
  ~RemoteScan();  // stops a scan still running
  RemoteScan(const RemoteScan&) = delete;
  RemoteScan& operator=(const RemoteScan&) = delete;

  // Waits until the scan ends or is stopped, pumping events meanwhile and reporting how far the
  // export has come (FetchProgress.h); the last report is an empty line.
  void Wait();
  // Ends the scan at once (see above); nothing when it has ended.
  void Stop();

  // After Wait: the tree read, if the scan gave one; else the message for the user (empty when
  // the folder does not exist there, which the caller reports as for any folder).
  [[nodiscard]] std::unique_ptr<ExportTree> TakeTree();
  [[nodiscard]] const std::string& Failure() const { return failure_; }
  [[nodiscard]] bool Stopped() const { return stopped_; }
  // The process id of ssh while it may run; 0 before it started and once it has been reaped.
  [[nodiscard]] pid_t Pid() const;

  // Stops every scan still running (the program's end step).
  static void StopAll();

 private:
  RemoteScan() = default;
  void Read();  // the reading thread's body
  void Finish(std::string failure, std::unique_ptr<ExportTree> tree);

  [[nodiscard]] std::string ProgressText() const;

  std::string shown_;
  bool administrator_ = false;  // pkexec runs this program as root, rather than ssh a server
  std::string progressName_;    // the root's name for the user, as it will be shown (system text)
  std::string script_;
  std::unique_ptr<Subprocess> ssh_;  // set before the reading thread starts, kept to the end
  UniqueFd wakeRead_, wakeWrite_;    // Stop wakes the reading thread through this pipe
  Thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::atomic<bool> exporting_{false};     // the server's scanner has begun its export
  std::atomic<std::uint64_t> entries_{0};  // entries of the export read so far
  bool done_ = false;
  bool stopped_ = false;
  std::string failure_;
  std::unique_ptr<ExportTree> tree_;
};

}  // namespace bramblet
