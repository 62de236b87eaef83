// SPDX-License-Identifier: MIT
#include "platform/PathSpine.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/NameMapping.h"

namespace bramblet {

SpinePosition SpinePosition::Of(std::string_view path) {
  SpinePosition position{std::make_shared<PathSpine>(), path.size()};
  position.spine->text.assign(path);
  return position;
}

SpinePlace::SpinePlace(SpinePosition position)
    : spine_(std::move(position.spine)), bytes_(position.bytes) {
  spine_->users.push_back(bytes_);
}

SpinePlace::~SpinePlace() { Leave(); }

SpinePosition SpinePlace::Child(std::string_view nativeName) {
  // A deeper open folder still reads its path from this text, so this one moves to a copy of its
  // prefix before writing.
  if (spine_->users.back() != bytes_) {
    auto own = std::make_shared<PathSpine>();
    own->text.assign(Text());
    // Leave works on the current spine_, so it has to run before the swap below.
    Leave();
    spine_ = std::move(own);
    spine_->users.push_back(bytes_);
  }
  std::string& text = spine_->text;
  // Cuts off the previous child's name: after "\a\b", child "c" of "\a" leaves "\a\c", and the
  // position returned for "b" no longer holds its path.
  text.resize(bytes_);
  if (text != "\\") text += '\\';
  if (NeedsMapping(nativeName)) {
    text += SystemNameFromNative(nativeName);
  } else {
    text += nativeName;
  }
  return {spine_, text.size()};
}

void SpinePlace::Leave() {
  std::vector<std::size_t>& users = spine_->users;
  // Removes one entry only, since another place may stand at the same length.
  const auto it = std::find(users.rbegin(), users.rend(), bytes_);
  if (it != users.rend()) users.erase(std::next(it).base());
}

}  // namespace bramblet
