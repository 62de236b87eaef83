// SPDX-License-Identifier: MIT
// The bytes of an export: from the file as it is or through the zstd decoder, and whether a
// file's first bytes open an export at all (see ExportReader.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct ZSTD_DCtx_s;

namespace bramblet {

// Bytes of an export that come from elsewhere than a file read from its start (a pipe, a
// process's output), as they arrive.
class ExportSource {
 public:
  virtual ~ExportSource() = default;
  // Up to `size` bytes into `buffer`, waiting for them as long as it takes: the count, 0 at the
  // end, or -1 with `failure` set to why reading stopped (a clause: "the connection was cut").
  [[nodiscard]] virtual long Read(char* buffer, std::size_t size, std::string& failure) = 0;
};

[[nodiscard]] inline bool IsJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes of the document, from the file as it is or through the zstd decoder (any number of
// frames, one after the other, and skippable frames anywhere, first too, as pzstd writes them);
// a RapidJSON input stream that counts the document's bytes. A UTF-8 byte order mark at the
// start is passed over (and counted). A zstd stream that ends inside a frame is a failure,
// wherever it is cut.
class ExportStream {
 public:
  using Ch = char;

  // Reads `fd` from where it stands.
  explicit ExportStream(int fd);
  // Reads what `source` gives, as it arrives.
  explicit ExportStream(ExportSource& source);
  ~ExportStream();
  ExportStream(const ExportStream&) = delete;
  ExportStream& operator=(const ExportStream&) = delete;

  Ch Peek() {
    if (at_ == end_ && !Refill()) return '\0';
    return *at_;
  }
  Ch Take() {
    if (at_ == end_ && !Refill()) return '\0';
    ++consumed_;
    return *at_++;
  }
  [[nodiscard]] std::size_t Tell() const { return consumed_; }

  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  // True when everything there was has been read (the document ended with the file).
  [[nodiscard]] bool AtEnd() { return at_ == end_ && !Refill(); }
  // A reason reading stopped other than the document's own content, if any.
  [[nodiscard]] const std::string& Failure() const { return failure_; }
  // True when that reason is zstd data that ends inside a frame.
  [[nodiscard]] bool Truncated() const { return truncated_; }

 private:
  bool ReadRaw();
  bool Refill();
  bool Finish();
  bool Deliver(const char* data, std::size_t size);

  int fd_ = -1;
  ExportSource* source_ = nullptr;
  std::unique_ptr<char[]> raw_;
  std::unique_ptr<char[]> out_;
  std::size_t rawAt_ = 0, rawEnd_ = 0;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  std::size_t consumed_ = 0;
  ZSTD_DCtx_s* zstd_ = nullptr;
  bool started_ = false, done_ = false, frameOpen_ = false, outputPending_ = false;
  bool delivered_ = false, truncated_ = false;
  std::string failure_;
};

}  // namespace bramblet
