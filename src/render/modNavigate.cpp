// SPDX-License-Identifier: MIT
#include "render/modNavigate.h"

#include <optional>
#include <utility>
#include <vector>

namespace bramblet {
namespace {

// The rectangles are kept a second time in a compact array of their own: a hit test runs on
// every pointer move and then touches 16 bytes per block rather than a whole clsBlock.
struct Rect {
  std::int32_t left, right, top, bottom;
};

struct BlockList {
  std::vector<Rect> rects;
  std::vector<clsBlock> blocks;
};

std::optional<BlockList>& List() {
  static std::optional<BlockList> list;
  return list;
}

// Index of the winning block, or -1. Walking from the last block backwards and stopping at the
// first that contains the point gives exactly the block that a full forward walk, overwriting
// its result at every hit, ends with.
std::ptrdiff_t WinnerAt(std::int32_t X, std::int32_t Y) {
  const auto& list = List();
  if (!list) return -1;
  const auto& rects = list->rects;
  for (auto i = static_cast<std::ptrdiff_t>(rects.size()) - 1; i >= 0; --i) {
    const Rect& r = rects[static_cast<std::size_t>(i)];
    if (r.left <= X && X <= r.right && r.top <= Y && Y <= r.bottom) return i;
  }
  return -1;
}

}  // namespace

void ClearBlocks() {
  // Replace rather than clear, so the old list (and every node it holds) goes at once.
  List().emplace();
}

void AddBlock(std::int32_t iLeft, std::int32_t iRight, std::int32_t iTop, std::int32_t iBottom,
              std::string_view sCaption, std::shared_ptr<iDirObj> oDir) {
  auto& list = List();
  // Blocks are only ever added after a ClearBlocks; one added before starts the list.
  if (!list) list.emplace();
  list->rects.push_back({iLeft, iRight, iTop, iBottom});
  list->blocks.emplace_back().Init(iLeft, iRight, iTop, iBottom, sCaption, std::move(oDir));
}

std::string ToolTipAt(std::int32_t X, std::int32_t Y) {
  const auto i = WinnerAt(X, Y);
  if (i < 0) return {};
  return List()->blocks[static_cast<std::size_t>(i)].Caption();
}

std::shared_ptr<iDirObj> ObjectAt(std::int32_t X, std::int32_t Y) {
  const auto i = WinnerAt(X, Y);
  if (i < 0) return nullptr;
  return List()->blocks[static_cast<std::size_t>(i)].Object();
}

std::span<const clsBlock> Blocks() {
  const auto& list = List();
  if (!list) return {};
  return list->blocks;
}

}  // namespace bramblet
