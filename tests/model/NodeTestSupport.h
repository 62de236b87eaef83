// SPDX-License-Identifier: MIT
// What the node and scan tests share: the system's text of a native path, a clean shared state
// and clock/pump hooks undone after every test, and walks over a built tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/iDirObj.h"
#include "model/modMain.h"
#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/Text.h"
#include "support/TempTree.h"

namespace bramblet::test {

// The system's text of a native path ("/" becomes "\"), as nodes hold it.
inline std::string Sys(const std::filesystem::path& native) {
  return SlashesToBackslashes(native.string());
}

// A fresh shared state, a settings store and a fixture tree for each test; the pump and the
// monotonic clock are given back afterwards.
class NodeTest : public testing::Test {
 protected:
  NodeTest() { ResetSharedState(); }
  ~NodeTest() override {
    SetEventPump({});
    SetMonotonicClockForTests({});
    SetNowDateForTests(std::nullopt);
    ResetSharedState();
  }

  // A new node for the native path, populated as a root (parentless, no container).
  [[nodiscard]] std::shared_ptr<iDirObj> Scan(const std::filesystem::path& native) const {
    std::shared_ptr<iDirObj> node = CreateDirObj(Sys(native), nullptr);
    node->PopulateTree(nullptr);
    return node;
  }

  TempSettings settings_;
  TempTree tree_;
};

// Every node below `root` (root first, depth first in collection order).
inline std::vector<std::shared_ptr<iDirObj>> NodesOf(const std::shared_ptr<iDirObj>& root) {
  std::vector<std::shared_ptr<iDirObj>> out;
  std::vector<std::shared_ptr<iDirObj>> pending{root};
  while (!pending.empty()) {
    auto node = pending.back();
    pending.pop_back();
    out.push_back(node);
    if (const ChildCollection* children = node->Children()) {
      for (std::size_t i = children->Count(); i > 0; --i) pending.push_back((*children)[i - 1]);
    }
  }
  return out;
}

// The child of `node` with that path, or null.
inline std::shared_ptr<iDirObj> ChildAt(const iDirObj& node, const std::filesystem::path& native) {
  if (const ChildCollection* children = node.Children()) {
    for (const auto& child : *children) {
      if (child->Path() == Sys(native)) return child;
    }
  }
  return nullptr;
}

}  // namespace bramblet::test
