// SPDX-License-Identifier: MIT
// Runs part of a test on a thread with a small stack, so that work recursing once per tree level
// runs out of stack on trees of a modest depth rather than only on enormous ones.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace bramblet::test {

// Runs `body` on a new thread with a stack of `bytes` and waits for it. False when the thread
// could not be started.
inline bool RunOnStackOf(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool started =
      pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace bramblet::test
