// SPDX-License-Identifier: MIT
#include "platform/readahead/ReadAheadRecords.h"

namespace bramblet::readahead {

Node::~Node() {
  // Children may form chains as deep as the tree: release them without recursing.
  std::vector<std::shared_ptr<Node>> pending;
  children.MoveInto(pending);
  while (!pending.empty()) {
    std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    if (node && node.use_count() == 1) {
      // The last reference: the thread that published the node's children let go of its own
      // before. The fence pairs with that; the state's load with the publishing itself.
      std::atomic_thread_fence(std::memory_order_acquire);
      (void)node->state.load(std::memory_order_acquire);
      node->children.MoveInto(pending);
    }
  }
  liveNodes.fetch_sub(1);
}

std::size_t NodeBytes(const Node& node) {
  std::size_t bytes = sizeof(Node) + 48 + node.place.key.capacity() * sizeof(std::uint32_t);
  if (node.name.capacity() > 15) bytes += node.name.capacity() + 1;
  return bytes;
}

std::shared_ptr<Node> MakeChild(const Node& parent, std::size_t index,
                                const std::shared_ptr<SharedFd>& parentDir) {
  const FolderListing& listing = parent.outcome.listing;
  auto child = std::make_shared<Node>(std::string(listing.NameOf(listing.subFolders[index])),
                                      parent.place.Child(index, listing.subFolders.size()),
                                      parent.outcome.self);
  child->parentDir = parentDir;
  child->accounted.store(NodeBytes(*child), std::memory_order_relaxed);
  return child;
}

}  // namespace bramblet::readahead
