// SPDX-License-Identifier: MIT
#include "platform/Thread.h"

#include <sched.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

namespace bramblet {
namespace {

// Starts pthreads by passing a heap-allocated Launch to Run, which frees it once the body returns.
// started_ means handle_ still awaits a join or detach; Join and Detach clear it, so repeating
// either does nothing.
struct Launch {
  const char* name;
  std::function<void()> body;
};

void* Run(void* argument) {
  const std::unique_ptr<Launch> start(static_cast<Launch*>(argument));
  ::pthread_setname_np(::pthread_self(), start->name);
  start->body();
  return nullptr;
}

}  // namespace

Thread::~Thread() { Join(); }

// Clearing the source's flag leaves one owner, so the handle is not joined twice.
Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

bool Thread::Start(const char* name, std::function<void()> body) {
  if (started_) return false;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setstacksize(&attributes, kStackBytes);
  auto start = std::make_unique<Launch>(Launch{name, std::move(body)});
  // If creation fails, Run never executes and start still frees the Launch.
  started_ = ::pthread_create(&handle_, &attributes, Run, start.get()) == 0;
  ::pthread_attr_destroy(&attributes);
  if (started_) (void)start.release();  // the thread owns it now
  return started_;
}

void Thread::Join() {
  if (!started_) return;
  ::pthread_join(handle_, nullptr);
  started_ = false;
}

void Thread::Detach() {
  if (!started_) return;
  ::pthread_detach(handle_);
  started_ = false;
}

unsigned CpusAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace bramblet
