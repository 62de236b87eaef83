// SPDX-License-Identifier: MIT
// Counting the times a file is replaced by a rename into its folder, as the settings store and
// every other whole-file writer replace a file (a new file under a temporary name, renamed over
// the old one).
#pragma once

#include <filesystem>
#include <string_view>

namespace bramblet::test {

// Watches `folder` from its construction on (inotify).
class RenameWatch {
 public:
  explicit RenameWatch(const std::filesystem::path& folder);
  ~RenameWatch();
  RenameWatch(const RenameWatch&) = delete;
  RenameWatch& operator=(const RenameWatch&) = delete;

  // False when the folder cannot be watched.
  [[nodiscard]] bool Watching() const { return fd_ >= 0; }

  // How many times a file was renamed onto `name` since the watch began or this was last asked.
  // Every rename that has returned is counted.
  [[nodiscard]] int RenamesOnto(std::string_view name);

 private:
  int fd_ = -1;
};

}  // namespace bramblet::test
