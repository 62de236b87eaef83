// SPDX-License-Identifier: MIT
// Threads that may fail to start, with stacks sized to what they do.
//
// std::thread throws when the system refuses a thread (a limit of processes or of address
// space) and gives each thread the main thread's stack size (8 MiB by default), all of it
// reserved address space. A Thread reports the refusal instead, and its stack is kStackBytes:
// the work given to these threads (reading folders, formatting lines) needs a few kilobytes.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace bramblet {

class Thread {
 public:
  static constexpr std::size_t kStackBytes = std::size_t{1} << 20;

  Thread() = default;
  ~Thread();  // joins a thread still running
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) = delete;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `body` on a new thread named `name` (at most 15 bytes). False when the system
  // refused the thread: nothing runs then.
  [[nodiscard]] bool Start(const char* name, std::function<void()> body);
  // Waits for the thread to finish; nothing when none was started.
  void Join();
  // Lets the thread run on its own: it is never joined.
  void Detach();

  [[nodiscard]] bool Started() const { return started_; }

 private:
  pthread_t handle_{};
  bool started_ = false;
};

// The CPUs this process may run on (its affinity), at least 1.
[[nodiscard]] unsigned CpusAvailable();

}  // namespace bramblet
