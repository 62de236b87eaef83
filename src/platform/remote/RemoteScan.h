// SPDX-License-Identifier: MIT
// One scan on another machine: the ssh process (RemoteCommand.h) and the thread that reads what
// it sends, the marker line and then the export, as it arrives. An administrator's scan reads
// the export of this program run as root through pkexec (AdminCommand.h) the same way.
//
// Start never waits on the network: it starts ssh and the reading thread and returns. The reading
// thread sends the script, reads the export into a tree, collects the last line ssh writes on
// its standard error and reaps the process. Stop ends the scan at once: ssh (and whatever it
// started, such as a ProxyCommand, all in ssh's own session) is killed by its process id, the
// reading thread is woken, and both are gone when Stop returns; no zombie stays. A scan still
// running when the program ends is stopped by an end step, and the kernel kills ssh should this
// process die without one (PR_SET_PDEATHSIG).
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
#include "platform/Thread.h"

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

  struct Pipes;  // the descriptors of one process, shared with the reading thread

 private:
  RemoteScan() = default;
  void Read();  // the reading thread's body
  void Finish(std::string failure, std::unique_ptr<ExportTree> tree);

  [[nodiscard]] std::string ProgressText() const;

  std::string shown_;
  bool administrator_ = false;  // pkexec runs this program as root, rather than ssh a server
  std::string progressName_;    // the root's name for the user, as it will be shown (system text)
  std::string script_;
  std::unique_ptr<Pipes> pipes_;
  Thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::atomic<bool> exporting_{false};     // the server's scanner has begun its export
  std::atomic<std::uint64_t> entries_{0};  // entries of the export read so far
  pid_t pid_ = 0;  // guarded by mutex_: reaped only under it, so the id is never reused early
  bool done_ = false;
  bool stopped_ = false;
  std::string failure_;
  std::unique_ptr<ExportTree> tree_;
};

}  // namespace bramblet
