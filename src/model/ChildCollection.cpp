// SPDX-License-Identifier: MIT
#include "model/ChildCollection.h"

#include "model/iDirObj.h"

namespace bramblet {
namespace {
// While a collection is being released, the collections released inside it hand their children
// to this list instead of releasing them recursively; the outermost release drains it.
thread_local std::vector<std::shared_ptr<iDirObj>>* releasing = nullptr;
}  // namespace

ChildCollection::~ChildCollection() {
  if (releasing != nullptr) {
    for (auto& child : items_) releasing->push_back(std::move(child));
    return;
  }
  std::vector<std::shared_ptr<iDirObj>> pending = std::move(items_);
  releasing = &pending;
  while (!pending.empty()) {
    std::shared_ptr<iDirObj> last = std::move(pending.back());
    pending.pop_back();
    last.reset();  // may append this node's children to `pending`
  }
  releasing = nullptr;
}

}  // namespace bramblet
