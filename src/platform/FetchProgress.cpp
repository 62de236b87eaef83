// SPDX-License-Identifier: MIT
#include "platform/FetchProgress.h"

#include <utility>

namespace bramblet {
namespace {
FetchProgressHandler& Handler() {
  static FetchProgressHandler handler;
  return handler;
}
}  // namespace

// An empty handler turns the reports off again.
void SetFetchProgressHandler(FetchProgressHandler handler) { Handler() = std::move(handler); }

void ReportFetchProgress(std::string_view text) {
  // Without a handler the text is dropped, so callers need not check for one.
  if (Handler()) Handler()(text);
}

}  // namespace bramblet
