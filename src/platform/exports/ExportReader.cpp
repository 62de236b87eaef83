// SPDX-License-Identifier: MIT
#include "platform/exports/ExportReader.h"

#include <unistd.h>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>

#include "platform/Clock.h"
#include "platform/FolderListing.h"
#include "platform/LocalDates.h"
#include "platform/exports/ExportStream.h"

namespace bramblet {
namespace {

// A JSON string longer than this is no name and no value the format has: refused as it is
// read, so that no string of a crafted file takes memory beyond it. Names are bounded tighter.
constexpr std::size_t kStringBytes = 64 << 10;
constexpr std::size_t kNameBytes = 4096;  // longer than any file system allows a path

struct StringTooLong {};

// The reader's own stack, growing with the nesting and holding the string being read: a failed
// allocation throws, so that an export nested deeper than memory allows is refused like any other
// bad file instead of ending the program. The stack may grow by a few bytes a level open (the
// parser keeps two counts for each) and by one string: beyond that, a string is too long.
class BoundedAllocator {
 public:
  [[maybe_unused]] static const bool kNeedFree =
      true;                      // the allocator concept; the reader never asks
  BoundedAllocator() = default;  // asked for by the parser's template, never made here
  explicit BoundedAllocator(const std::size_t& open) : open_(&open) {}
  void* Malloc(std::size_t size) {
    if (size == 0) return nullptr;
    Check(size);
    void* memory = std::malloc(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
  }
  void* Realloc(void* original, std::size_t, std::size_t size) {
    if (size == 0) {
      std::free(original);
      return nullptr;
    }
    Check(size);
    void* memory = std::realloc(original, size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
  }
  static void Free(void* memory) { std::free(memory); }

 private:
  // The stack grows by half at a time: twice what it may hold, and room for the start.
  void Check(std::size_t size) const {
    const std::size_t open = open_ != nullptr ? *open_ : 0;
    const std::size_t allowed = 2 * (32 * (open + 4) + kStringBytes) + 4096;
    if (size > allowed) throw StringTooLong{};
  }
  const std::size_t* open_ = nullptr;
};

enum class Field {
  Other,
  Name,
  Asize,
  Dsize,
  Mtime,
  Atime,
  Number,  // a known key whose number must be valid but is not kept (ino, nlink, dev, ...)
  Timestamp,
};

Field EntryFieldOf(std::string_view key) {
  if (key == "name") return Field::Name;
  if (key == "asize") return Field::Asize;
  if (key == "dsize") return Field::Dsize;
  if (key == "mtime") return Field::Mtime;
  if (key == "atime") return Field::Atime;
  if (key == "ino" || key == "nlink" || key == "dev" || key == "uid" || key == "gid" ||
      key == "mode") {
    return Field::Number;
  }
  return Field::Other;
}

// The SAX handler: a small state machine over the format, building the tree folder by folder.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  Builder(ExportStream& stream, std::atomic<std::uint64_t>* entries)
      : stream_(stream), entries_(entries) {}

  bool Null() { return NotNumber() && Scalar(); }
  bool Bool(bool) { return NotNumber() && Scalar(); }
  bool Int(int value) { return Signed(value); }
  bool Int64(std::int64_t value) { return Signed(value); }
  bool Uint(unsigned value) { return Unsigned(value); }
  bool Uint64(std::uint64_t value) { return Unsigned(value); }
  bool Double(double) {
    if (InSkip() || state_ == State::Meta) return Scalar();
    if (state_ == State::Top && element_ < 2) return Fail("a version is not a whole number");
    if (state_ == State::Entry && IsDate(key_)) return UnknownDate();
    if (state_ == State::Entry && IsNumber(key_)) {
      return Fail("a number is not whole or does not fit 64 bits");
    }
    return Scalar();
  }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (InSkip()) return Scalar();
    if (!NotNumber()) return false;
    if (state_ == State::Entry && key_ == Field::Name) {
      if (length > kNameBytes) {
        return Fail("a name is longer than " + std::to_string(kNameBytes) + " bytes");
      }
      entry_.name.assign(text, length);
      entry_.hasName = true;
      return true;
    }
    if (state_ == State::Body) return NotAnEntry();
    return Scalar();
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (InSkip()) return true;
    const std::string_view key(text, length);
    key_ = state_ == State::Meta ? (key == "timestamp" ? Field::Timestamp : Field::Other)
                                 : EntryFieldOf(key);
    return true;
  }

  bool StartObject() {
    ++open_;
    if (InSkip()) return Nest();
    if (!NotNumber()) return false;
    switch (state_) {
      case State::Top:
        if (element_ == 2) {
          state_ = State::Meta;
          key_ = Field::Other;
          return true;
        }
        if (element_ < 2) return Fail("the export does not begin with its version numbers");
        if (element_ > 3) return Nest();  // after the root: ignored
        return Fail("the export's root is not a folder");
      case State::FolderStart:
        StartEntry(true);
        return true;
      case State::Body:
        StartEntry(false);
        return true;
      case State::Meta:
      case State::Entry:
        return Nest();  // the value of a key: skipped whole
    }
    return true;
  }

  bool EndObject(rapidjson::SizeType) {
    --open_;
    if (InSkip()) return Unnest();
    if (state_ == State::Meta) {
      state_ = State::Top;
      ++element_;
      return true;
    }
    // The end of an entry.
    if (!entry_.hasName) return Fail("an entry has no name");
    ++entryCount_;
    if (entries_ != nullptr) entries_->store(entryCount_, std::memory_order_relaxed);
    if (depth_ > 1 || !entry_.folder) {
      const std::string_view name = entry_.name;
      if (name.empty()) return Fail("an entry has an empty name");
      if (name == "." || name == "..") return Fail("an entry is named \"" + entry_.name + "\"");
      if (name.find('/') != std::string_view::npos) return Fail("a name holds \"/\"");
      if (name.find('\0') != std::string_view::npos) return Fail("a name holds a NUL byte");
    }
    if (tree_.names.size() + entry_.name.size() > std::numeric_limits<std::uint32_t>::max()) {
      return Fail("the export's names take more than 4 GiB");
    }
    const auto offset = static_cast<std::uint32_t>(tree_.names.size());
    const auto length = static_cast<std::uint32_t>(entry_.name.size());
    tree_.names += entry_.name;
    if (entry_.folder) {
      if (tree_.folders.size() >= ExportTree::kNoParent) return Fail("too many folders");
      const auto index = static_cast<std::uint32_t>(tree_.folders.size());
      ExportTree::Folder& folder = tree_.folders.emplace_back();
      folder.nameOffset = offset;
      folder.nameLength = length;
      if (depth_ > 1) {
        Level& parent = levels_[depth_ - 2];
        folder.parent = parent.folder;
        parent.children.push_back(index);
      }
      levels_[depth_ - 1].folder = index;
      state_ = State::Body;
      return true;
    }
    Level& level = levels_[depth_ - 1];
    ExportTree::File& file = level.files.emplace_back();
    file.size = entry_.asize;
    file.nameOffset = offset;
    file.nameLength = length;
    file.modified = DateOf(entry_.mtime);
    level.accessed.push_back(DateOf(entry_.atime));
    if (entry_.atime) anyAccessed_ = true;
    state_ = State::Body;
    return true;
  }

  bool StartArray() {
    ++open_;
    if (InSkip()) return Nest();
    if (!NotNumber()) return false;
    switch (state_) {
      case State::Top:
        if (!opened_) {
          opened_ = true;
          return true;
        }
        if (element_ < 2) return Fail("the export does not begin with its version numbers");
        if (element_ == 2) return Fail("the export has no metadata");
        if (element_ > 3) return Nest();  // after the root: ignored
        return OpenFolder();
      case State::Body:
        return OpenFolder();
      case State::FolderStart:
        return Fail("a folder does not begin with its own entry");
      case State::Meta:
      case State::Entry:
        return Nest();
    }
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    --open_;
    if (InSkip()) return Unnest();
    if (state_ == State::Top) {
      if (element_ < 4) return Fail("the export has no root folder");
      finished_ = true;
      return true;
    }
    if (state_ == State::FolderStart) return Fail("a folder does not begin with its own entry");
    CloseFolder();
    return true;
  }

  [[nodiscard]] bool Finished() const { return finished_; }
  // JSON values open (arrays and objects), which bound the reader's stack.
  [[nodiscard]] const std::size_t& Open() const { return open_; }
  [[nodiscard]] const std::optional<ExportError>& Error() const { return error_; }
  ExportTree Take() { return std::move(tree_); }

 private:
  enum class State { Top, Meta, FolderStart, Entry, Body };

  struct Level {
    std::uint32_t folder = 0;
    std::vector<std::uint32_t> children;
    std::vector<ExportTree::File> files;
    std::vector<double> accessed;
  };

  struct Entry {
    bool folder = false;
    bool hasName = false;
    std::string name;
    std::uint64_t asize = 0;
    std::optional<std::int64_t> mtime, atime;  // POSIX seconds; none when absent or unreadable
  };

  bool InSkip() const { return skip_ > 0; }
  bool Nest() {
    ++skip_;
    return true;
  }
  bool Unnest() {
    --skip_;
    AfterValue();
    return true;
  }
  // A value has ended at the current level.
  void AfterValue() {
    if (skip_ == 0 && state_ == State::Top) ++element_;
  }
  bool Scalar() {
    if (InSkip()) return true;
    if (state_ == State::Body) return NotAnEntry();
    if (state_ == State::FolderStart) return Fail("a folder does not begin with its own entry");
    if (state_ == State::Top) {
      if (element_ == 0) return Fail("the version is not a number");
      if (element_ == 1) return Fail("the minor version is not a number");
      if (element_ == 2) return Fail("the export has no metadata");
      if (element_ == 3) return Fail("the export's root is not a folder");
      ++element_;
    }
    return true;
  }
  bool NotAnEntry() { return Fail("an element of a folder is neither a file nor a folder"); }

  static bool IsDate(Field field) { return field == Field::Mtime || field == Field::Atime; }
  static bool IsNumber(Field field) { return field != Field::Other && field != Field::Name; }
  // A value of an entry's key that must be a number and is something else (text, true, null,
  // an object or an array) is a bad file: false, with the message.
  bool NotNumber() {
    if (InSkip() || state_ != State::Entry || !IsNumber(key_)) return true;
    return Fail(IsDate(key_) ? "a date is not a number" : "a size or count is not a number");
  }
  // A number that is no whole count of seconds: that entry's date is unknown.
  bool UnknownDate() {
    (key_ == Field::Mtime ? entry_.mtime : entry_.atime).reset();
    return true;
  }
  // The local date of a time, NaN when there is none or it is no date.
  double DateOf(const std::optional<std::int64_t>& seconds) {
    if (!seconds || !IsDateSeconds(*seconds)) return NAN;
    return dates_->Convert(*seconds);
  }

  bool Signed(std::int64_t value) {
    if (value >= 0) return Unsigned(static_cast<std::uint64_t>(value));
    if (InSkip() || state_ == State::Meta) return Scalar();
    if (state_ == State::Entry && IsDate(key_)) {
      // A date before 1970, as gdu writes it.
      (key_ == Field::Mtime ? entry_.mtime : entry_.atime) = value;
      return true;
    }
    if (state_ == State::Entry && IsNumber(key_)) return Fail("a number is negative");
    if (state_ == State::Top && element_ == 0) return Fail("the major version is not 1");
    return Scalar();
  }

  bool Unsigned(std::uint64_t value) {
    if (InSkip()) return true;
    switch (state_) {
      case State::Top:
        if (element_ == 0 && value != 1) {
          return Fail("the major version is " + std::to_string(value) + ", not 1");
        }
        if (element_ == 2) return Fail("the export has no metadata");
        if (element_ == 3) return Fail("the export's root is not a folder");
        ++element_;
        return true;
      case State::Meta:
        if (key_ == Field::Timestamp) tree_.timestamp = value;
        return true;
      case State::Entry:
        switch (key_) {
          case Field::Asize:
            entry_.asize = value;
            break;
          case Field::Mtime:
          case Field::Atime:
            // Above 2^63: a date before 1970 as ncdu writes it, wrapped to an unsigned number.
            (key_ == Field::Mtime ? entry_.mtime : entry_.atime) = static_cast<std::int64_t>(value);
            break;
          default:
            break;
        }
        return true;
      default:
        return Scalar();
    }
  }

  void StartEntry(bool folder) {
    entry_.folder = folder;
    entry_.hasName = false;
    entry_.name.clear();
    entry_.asize = 0;
    entry_.mtime.reset();
    entry_.atime.reset();
    key_ = Field::Other;
    state_ = State::Entry;
  }

  bool OpenFolder() {
    ++depth_;
    if (levels_.size() < depth_) levels_.emplace_back();
    state_ = State::FolderStart;
    return true;
  }

  void CloseFolder() {
    Level& level = levels_[depth_ - 1];
    ExportTree::Folder& folder = tree_.folders[level.folder];
    std::sort(
        level.children.begin(), level.children.end(), [this](std::uint32_t a, std::uint32_t b) {
          return FolderNameLess(tree_.NameOf(tree_.folders[a]), tree_.NameOf(tree_.folders[b]));
        });
    folder.firstChild = static_cast<std::uint32_t>(tree_.children.size());
    folder.childCount = static_cast<std::uint32_t>(level.children.size());
    tree_.children.insert(tree_.children.end(), level.children.begin(), level.children.end());
    folder.firstFile = tree_.files.size();
    folder.fileCount = static_cast<std::uint32_t>(level.files.size());
    if (anyAccessed_ && tree_.accessed.size() < tree_.files.size()) {
      tree_.accessed.resize(tree_.files.size(), NAN);
    }
    tree_.files.insert(tree_.files.end(), level.files.begin(), level.files.end());
    if (anyAccessed_) {
      tree_.accessed.insert(tree_.accessed.end(), level.accessed.begin(), level.accessed.end());
    }
    level.children.clear();
    level.files.clear();
    level.accessed.clear();
    --depth_;
    if (depth_ == 0) {
      state_ = State::Top;
      ++element_;
    } else {
      state_ = State::Body;
    }
  }

  bool Fail(std::string reason) {
    if (!error_) error_ = ExportError{stream_.Tell(), std::move(reason)};
    return false;
  }

  ExportStream& stream_;
  ExportTree tree_;
  // Its own table: a time zone changed since the last export read is looked up again.
  std::unique_ptr<LocalDates> dates_ = std::make_unique<LocalDates>();
  // The first depth_ levels are the open folders, outermost first; deeper ones keep their room
  // for the next folder opened at that depth.
  std::vector<Level> levels_;
  std::size_t depth_ = 0;
  State state_ = State::Top;
  Field key_ = Field::Other;
  Entry entry_;
  std::size_t element_ = 0;  // of the top array
  std::size_t skip_ = 0;     // nesting within a value that is skipped
  bool opened_ = false;
  bool finished_ = false;
  bool anyAccessed_ = false;
  std::size_t open_ = 0;
  std::optional<ExportError> error_;
  std::atomic<std::uint64_t>* entries_;  // none: nobody watches
  std::uint64_t entryCount_ = 0;
};

}  // namespace

namespace {

// `untilDocumentEnd`: nothing after the document's closing bracket is read (a stream from
// elsewhere may stay open after it), so nothing after it is checked either.
std::variant<ExportTree, ExportError> ReadExportStream(
    ExportStream& stream, std::atomic<std::uint64_t>* entries = nullptr,
    bool untilDocumentEnd = false) {
  try {
    Builder builder(stream, entries);
    BoundedAllocator allocator(builder.Open());
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, BoundedAllocator> reader(
        &allocator);
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(stream,
                                                                                         builder);
    if (!stream.Failure().empty()) return ExportError{stream.Tell(), stream.Failure()};
    if (builder.Error()) return *builder.Error();
    if (result.IsError()) {
      const std::uint64_t offset = result.Offset();
      if (stream.AtEnd() && offset >= stream.Tell()) {
        return ExportError{offset, "the export ends before it is complete"};
      }
      std::string reason = rapidjson::GetParseError_En(result.Code());
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
      if (reason.ends_with('.')) reason.pop_back();
      return ExportError{offset, "the file is not valid JSON (" + reason + ")"};
    }
    if (!builder.Finished()) {
      return ExportError{stream.Tell(), "the export ends before it is complete"};
    }
    if (untilDocumentEnd) return builder.Take();
    // Only white space may follow the export.
    while (!stream.AtEnd()) {
      if (!IsJsonSpace(stream.Peek())) {
        return ExportError{stream.Tell(), "something follows the end of the export"};
      }
      stream.Take();
    }
    if (!stream.Failure().empty()) return ExportError{stream.Tell(), stream.Failure()};
    return builder.Take();
  } catch (const StringTooLong&) {
    return ExportError{stream.Tell(), "a string is longer than any name or value of an export"};
  } catch (const std::bad_alloc&) {
    // What was read so far is released by now.
    return ExportError{stream.Tell(), "the export needs more memory than there is"};
  }
}

}  // namespace

std::variant<ExportTree, ExportError> ReadExport(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return ExportError{0, std::string("the file cannot be read (") + std::strerror(errno) + ")"};
  }
  ExportStream stream(fd);
  return ReadExportStream(stream);
}

std::variant<ExportTree, ExportError> ReadExport(ExportSource& source,
                                                 std::atomic<std::uint64_t>* entries) {
  ExportStream stream(source);
  return ReadExportStream(stream, entries, true);
}

}  // namespace bramblet
