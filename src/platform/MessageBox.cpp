// SPDX-License-Identifier: MIT
#include "platform/MessageBox.h"

#include <cstdio>

namespace bramblet {
namespace {
// Keeps the message handler in a function-local static, built at first use, so one can be
// installed even during static initialisation. Setting an empty function brings back standard
// error.
std::function<void(const std::string&)>& Handler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}
}  // namespace

void ShowMessage(std::string_view text) {
  if (Handler()) {
    Handler()(std::string(text));
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void SetMessageHandler(std::function<void(const std::string&)> handler) {
  Handler() = std::move(handler);
}

}  // namespace bramblet
