// SPDX-License-Identifier: MIT
// The ordered children of a node. Children are only ever enumerated, in the order added; nothing
// looks one up by its key, so no key is stored (a folder node stays small). Releasing a very deep
// tree does not recurse once per level: see the destructor.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace bramblet {

class iDirObj;

class ChildCollection {
 public:
  ChildCollection() = default;
  ChildCollection(const ChildCollection&) = delete;
  ChildCollection& operator=(const ChildCollection&) = delete;
  ~ChildCollection();

  void Add(std::shared_ptr<iDirObj> child) { items_.push_back(std::move(child)); }
  // Keeps room for `count` children in all.
  void Reserve(std::size_t count) { items_.reserve(count); }
  // Gives back the room kept for more children: called once a folder's children are all in.
  void Trim() { items_.shrink_to_fit(); }

  [[nodiscard]] std::size_t Count() const { return items_.size(); }
  [[nodiscard]] bool Empty() const { return items_.empty(); }
  [[nodiscard]] auto begin() const { return items_.begin(); }
  [[nodiscard]] auto end() const { return items_.end(); }
  [[nodiscard]] const std::shared_ptr<iDirObj>& operator[](std::size_t i) const {
    return items_[i];
  }

 private:
  std::vector<std::shared_ptr<iDirObj>> items_;
};

}  // namespace bramblet
