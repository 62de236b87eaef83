// SPDX-License-Identifier: MIT
#include "model/clsPath.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/Text.h"

namespace bramblet {

// Builds path records as single blocks holding the record and its piece, counts references along
// the parent links, and rebuilds full texts by walking them. Whole and Child both go through Make,
// which takes a reference on the parent; Release gives that reference back once the record's own
// count reaches zero, then carries on with the parent.
void clsPath::Ref::Release(clsPath* record) {
  while (record != nullptr && --record->refs_ == 0) {
    clsPath* const up = record->parent_;
    // Placement new into malloc memory needs the destructor run by hand before free; parent_ was
    // read first because the record is gone afterwards.
    record->~clsPath();
    std::free(record);
    record = up;
  }
}

clsPath::Ref clsPath::Make(clsPath* parent, std::string_view piece, std::size_t chars) {
  if (piece.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  void* memory = std::malloc(sizeof(clsPath) + piece.size());
  if (memory == nullptr) throw std::bad_alloc();
  auto* record = new (memory) clsPath();
  record->parent_ = parent;
  if (parent != nullptr) ++parent->refs_;
  record->chars_ = chars;
  record->pieceBytes_ = static_cast<std::uint32_t>(piece.size());
  // Into the bytes that follow the record in its allocation.
  if (!piece.empty()) {
    std::memcpy(static_cast<char*>(memory) + sizeof(clsPath), piece.data(), piece.size());
  }
  // The count already starts at 1, so this Ref takes it over without Retain.
  return Ref(record);
}

clsPath::Ref clsPath::Whole(std::string_view text) { return Make(nullptr, text, CharCount(text)); }

clsPath::Ref clsPath::Child(const Ref& parent, std::string_view name) {
  // Under "C:\a" (4 characters), "bc" gives 4 + 1 + 2 = 7.
  const std::size_t separator = parent->EndsWithSeparator() ? 0 : 1;
  return Make(parent.record_, name, parent->chars_ + separator + CharCount(name));
}

std::string clsPath::Text() const {
  if (parent_ == nullptr) return std::string(Piece());
  std::vector<const clsPath*> route;
  std::size_t bytes = 0;
  for (const clsPath* at = this; at != nullptr; at = at->parent_) {
    route.push_back(at);
    // The extra byte covers a possible separator, so the appends below never outgrow the
    // reservation.
    bytes += at->pieceBytes_ + 1;
  }
  std::string text;
  text.reserve(bytes);
  text.assign(route.back()->Piece());
  for (auto it = route.rbegin() + 1; it != route.rend(); ++it) (*it)->ExtendParentText(text);
  return text;
}

void clsPath::ExtendParentText(std::string& text) const {
  if (!parent_->EndsWithSeparator()) text += '\\';
  text += Piece();
}

}  // namespace bramblet
