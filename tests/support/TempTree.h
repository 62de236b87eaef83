// SPDX-License-Identifier: MIT
// Real fixture trees in temporary folders, removed when the fixture goes away (however deep).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bramblet::test {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }
  // Native path of a relative path below the root ("a/b").
  [[nodiscard]] std::filesystem::path operator/(std::string_view relative) const;

  // Creates folders as needed.
  void Folder(std::string_view relative) const;
  // A file of `size` bytes (sparse beyond the first bytes), creating its folders.
  void File(std::string_view relative, std::uint64_t size) const;
  // Sets the modification and access times (POSIX seconds).
  void Times(std::string_view relative, std::int64_t modified, std::int64_t accessed) const;
  // A chain of `depth` nested folders all named `name` below `relative` (made as needed), with a
  // file "f" of `bottomFileSize` bytes in the deepest one when that is above 0. Made relative to
  // open folders, so chains may be far deeper than the system's path-length limit.
  void Chain(std::string_view relative, std::size_t depth, std::string_view name = "d",
             std::uint64_t bottomFileSize = 0) const;
  void Symlink(std::string_view relative, std::string_view target) const;

 private:
  std::filesystem::path root_;
};

// A settings store in a temporary folder for the life of the object.
class TempSettings {
 public:
  TempSettings();
  ~TempSettings();
  [[nodiscard]] const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace bramblet::test
