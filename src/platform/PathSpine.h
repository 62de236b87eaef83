// SPDX-License-Identifier: MIT
// The text the paths of a service's open folders are made of, shared by the services that hand
// out folders one inside the other (POSIX, exports). An open folder's path is the first bytes of a
// spine, so that a chain of n open folders keeps one path, the deepest one's, rather than n ever
// longer ones (n paths of up to n names each). The prefix of a folder on a spine never changes
// while the folder is open: the text is cut back and extended only by its deepest user, and a
// folder that is not the deepest and places a sub-folder first moves to a text of its own.
// The thread of the service that owns the folders only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bramblet {

struct PathSpine {
  std::string text;
  std::vector<std::size_t> users;  // the path lengths of the open folders on it, ascending
};

// Where a path stands: the first `bytes` of a spine's text.
struct SpinePosition {
  std::shared_ptr<PathSpine> spine;
  std::size_t bytes = 0;

  // A spine of its own, holding `path`.
  [[nodiscard]] static SpinePosition Of(std::string_view path);
  [[nodiscard]] std::string_view Text() const {
    return spine ? std::string_view(spine->text).substr(0, bytes) : std::string_view();
  }
  // Whether `path` is a view of this very text, as it was handed out: told without reading it,
  // so that a path handed back as it was handed out is known at the same cost at every depth.
  [[nodiscard]] bool IsViewOf(std::string_view path) const {
    return spine && path.data() == spine->text.data() && path.size() == bytes;
  }
  // Whether `path` is this text: a view of it at once, any other text by its bytes.
  [[nodiscard]] bool Holds(std::string_view path) const {
    return spine && (IsViewOf(path) || path == Text());
  }
};

// An open folder's place on its spine, for the folder's life: the folder counts among the spine's
// users while the place lives.
class SpinePlace {
 public:
  explicit SpinePlace(SpinePosition position);
  ~SpinePlace();
  SpinePlace(const SpinePlace&) = delete;
  SpinePlace& operator=(const SpinePlace&) = delete;

  // The folder's path.
  [[nodiscard]] std::string_view Text() const {
    return std::string_view(spine_->text).substr(0, bytes_);
  }

  // Where the path of the sub-folder named `nativeName` stands (the folder's path, "\" unless it
  // is the root "\", the name as the system's text): written on this folder's spine when the
  // folder is the deepest there, else on a spine of the folder's own first.
  [[nodiscard]] SpinePosition Child(std::string_view nativeName);

 private:
  void Leave();

  std::shared_ptr<PathSpine> spine_;
  std::size_t bytes_;
};

}  // namespace bramblet
