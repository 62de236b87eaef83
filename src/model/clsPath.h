// SPDX-License-Identifier: MIT
// clsPath: a node's path, kept as its name under the path of the folder above it, so that a tree
// costs memory in proportion to its folders rather than to the lengths of their paths (a chain of
// n folders would otherwise hold n paths of up to n names each). The records of a tree form a
// tree of their own: each holds a counted reference to its parent's record, so a node whose
// parent node is gone still knows its whole path. The full text is built when it is asked for.
//
// A record either extends its parent's path by one name ("\" between them, none after a path
// ending in "\", such as the root "\"), or holds a whole path of its own (no parent).
//
// Records are immutable. Their counts are not atomic: references are made and dropped only on
// the user-interface thread, as the nodes holding them are; other threads may read the texts of
// records that thread keeps alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace bramblet {

class clsPath {
 public:
  // A counted reference to a record; empty when default-made.
  class Ref {
   public:
    Ref() = default;
    Ref(const Ref& other) noexcept : record_(other.record_) { Retain(); }
    Ref(Ref&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
    Ref& operator=(Ref other) noexcept {
      std::swap(record_, other.record_);
      return *this;
    }
    ~Ref() { Release(record_); }

    [[nodiscard]] const clsPath* get() const { return record_; }
    [[nodiscard]] const clsPath* operator->() const { return record_; }
    [[nodiscard]] const clsPath& operator*() const { return *record_; }
    explicit operator bool() const { return record_ != nullptr; }

   private:
    friend class clsPath;
    explicit Ref(clsPath* record) : record_(record) {}
    void Retain() const {
      if (record_ != nullptr) ++record_->refs_;
    }
    // Drops one reference, and with the last one the record and every ancestor it alone kept,
    // in a loop rather than once per level.
    static void Release(clsPath* record);

    clsPath* record_ = nullptr;
  };

  // A record holding the whole path `text`.
  [[nodiscard]] static Ref Whole(std::string_view text);
  // The record of `parent`'s path extended by `name` (which holds no "\").
  [[nodiscard]] static Ref Child(const Ref& parent, std::string_view name);

  clsPath(const clsPath&) = delete;
  clsPath& operator=(const clsPath&) = delete;

  // The record this one extends; none for a whole path.
  [[nodiscard]] const clsPath* Parent() const { return parent_; }
  // The name this record adds, or the whole path of a record without a parent.
  [[nodiscard]] std::string_view Piece() const { return {PieceData(), pieceBytes_}; }
  // Characters of the full text, as CharCount counts them.
  [[nodiscard]] std::size_t Chars() const { return chars_; }
  // True when the full text ends with "\": a child's name then follows without another one.
  [[nodiscard]] bool EndsWithSeparator() const {
    return pieceBytes_ > 0 && PieceData()[pieceBytes_ - 1] == '\\';
  }

  // The full text.
  [[nodiscard]] std::string Text() const;
  // Turns `text`, the full text of Parent(), into this record's full text (Parent() is set).
  void ExtendParentText(std::string& text) const;

 private:
  clsPath() = default;
  static Ref Make(clsPath* parent, std::string_view piece, std::size_t chars);
  // The piece lives right after the record, in the same allocation.
  [[nodiscard]] const char* PieceData() const {
    return reinterpret_cast<const char*>(this) + sizeof(clsPath);
  }

  clsPath* parent_ = nullptr;  // counted
  std::size_t chars_ = 0;
  std::uint32_t refs_ = 1;
  std::uint32_t pieceBytes_ = 0;
};

}  // namespace bramblet
