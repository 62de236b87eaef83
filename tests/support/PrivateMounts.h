// SPDX-License-Identifier: MIT
// Mounts of a test program's own: a mount namespace that only this process (and what it starts)
// sees, and file systems mounted in it, so that free space, capacity and mount points come from
// volumes no other program uses. Needs CAP_SYS_ADMIN; where it is missing the tests say so.
//
// The namespace is made before any test runs, while the process has a single thread, so that every
// thread started later (the file-system service may read ahead on threads of its own) lives in it
// too. A test program registers it once, in one of its files:
//   [[maybe_unused]] testing::Environment* const kPrivateMounts =
//       testing::AddGlobalTestEnvironment(new test::PrivateMountNamespace);
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace bramblet::test {

class PrivateMountNamespace : public testing::Environment {
 public:
  void SetUp() override {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      failure_ = std::string("mounts are not allowed here (") + std::strerror(errno) +
                 "): needs CAP_SYS_ADMIN";
    } else {
      failure_.clear();
    }
  }
  // Why the namespace could not be made, or "" when it was: nothing is mounted outside it.
  static const std::string& Failure() { return failure_; }

 private:
  static inline std::string failure_ = "the test program registers no private mount namespace";
};

// A tmpfs of `options` ("size=64m") on the folder `at`, named `source` in the mount table, in the
// program's namespace; unmounted when the object goes. Failure() is "" or why it is not mounted.
class TmpfsMount {
 public:
  TmpfsMount(std::filesystem::path at, const char* source, const char* options)
      : at_(std::move(at)) {
    failure_ = PrivateMountNamespace::Failure();
    if (failure_.empty() && ::mount(source, at_.c_str(), "tmpfs", 0, options) != 0) {
      failure_ = "cannot mount tmpfs on " + at_.string() + ": " + std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    if (failure_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  [[nodiscard]] const std::string& Failure() const { return failure_; }

 private:
  std::filesystem::path at_;
  std::string failure_;
};

}  // namespace bramblet::test
