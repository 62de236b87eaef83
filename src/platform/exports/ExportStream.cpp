// SPDX-License-Identifier: MIT
#include "platform/exports/ExportStream.h"

#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/exports/ExportReader.h"

namespace bramblet {
namespace {

constexpr std::size_t kReadSize = 256 << 10;
constexpr char kByteOrderMark[3] = {'\xEF', '\xBB', '\xBF'};

// Whether the bytes begin a zstd stream: a frame, or a skippable frame (magic numbers 0x184D2A50
// to 0x184D2A5F, little-endian), as pzstd writes one before each of its frames and other tools
// put their own data first.
bool IsZstd(std::string_view head) {
  if (head.size() < 4) return false;
  const auto byte = [&head](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  const bool frame = byte(0) == 0x28 && byte(1) == 0xB5 && byte(2) == 0x2F && byte(3) == 0xFD;
  const bool skippable =
      (byte(0) & 0xF0) == 0x50 && byte(1) == 0x2A && byte(2) == 0x4D && byte(3) == 0x18;
  return frame || skippable;
}

}  // namespace

ExportStream::ExportStream(int fd)
    : fd_(fd), raw_(new char[kReadSize]), out_(new char[kReadSize]) {}

ExportStream::ExportStream(ExportSource& source)
    : source_(&source), raw_(new char[kReadSize]), out_(new char[kReadSize]) {}

ExportStream::~ExportStream() { ZSTD_freeDStream(zstd_); }

bool ExportStream::ReadRaw() {
  rawAt_ = 0;
  rawEnd_ = 0;
  if (source_ != nullptr) {
    const long got = source_->Read(raw_.get(), kReadSize, failure_);
    rawEnd_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    return got > 0;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, raw_.get(), kReadSize);
    if (got >= 0) {
      rawEnd_ = static_cast<std::size_t>(got);
      return got > 0;
    }
    if (errno == EINTR) continue;
    failure_ = std::string("the file cannot be read (") + std::strerror(errno) + ")";
    rawEnd_ = 0;
    return false;
  }
}

// Refill and Deliver call each other at most once more: Deliver refills again only for the first
// delivery, when it held the byte order mark alone.
// NOLINTNEXTLINE(misc-no-recursion)
bool ExportStream::Refill() {
  if (done_) return false;
  if (!started_) {
    started_ = true;
    if (!ReadRaw()) return Finish();
    if (IsZstd(std::string_view(raw_.get(), rawEnd_))) {
      zstd_ = ZSTD_createDStream();
      if (zstd_ == nullptr || ZSTD_isError(ZSTD_initDStream(zstd_))) {
        failure_ = "the zstd decoder cannot start";
        return Finish();
      }
    }
  } else if (zstd_ == nullptr && !ReadRaw()) {
    return Finish();
  }
  if (zstd_ == nullptr) {
    return Deliver(raw_.get(), rawEnd_);
  }
  // Decode until some output comes, or the input ends. The decoder may hold output back when
  // the last call filled the buffer: it is asked again before the input counts as ended.
  for (;;) {
    if (rawAt_ == rawEnd_ && !outputPending_ && !ReadRaw()) {
      if (frameOpen_ && failure_.empty()) {
        failure_ = "the zstd data ends before its frame does";
        truncated_ = true;
      }
      return Finish();
    }
    ZSTD_inBuffer in{raw_.get(), rawEnd_, rawAt_};
    ZSTD_outBuffer out{out_.get(), kReadSize, 0};
    const std::size_t left = ZSTD_decompressStream(zstd_, &out, &in);
    rawAt_ = in.pos;
    if (ZSTD_isError(left)) {
      failure_ = std::string("the zstd data is damaged (") + ZSTD_getErrorName(left) + ")";
      return Finish();
    }
    frameOpen_ = left != 0;
    outputPending_ = out.pos == out.size;
    if (out.pos > 0) return Deliver(out_.get(), out.pos);
  }
}

// NOLINTNEXTLINE(misc-no-recursion): once at most, as Refill says
bool ExportStream::Deliver(const char* data, std::size_t size) {
  at_ = data;
  end_ = data + size;
  if (!delivered_) {
    delivered_ = true;
    // A byte order mark may open the document, as JSON readers allow; it counts as read.
    if (size >= sizeof kByteOrderMark &&
        std::memcmp(data, kByteOrderMark, sizeof kByteOrderMark) == 0) {
      at_ += sizeof kByteOrderMark;
      consumed_ += sizeof kByteOrderMark;
      if (at_ == end_) return Refill();
    }
  }
  return true;
}

bool ExportStream::Finish() {
  done_ = true;
  at_ = end_ = nullptr;
  return false;
}

bool LooksLikeExport(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  // "[", a version number, ",": any major version, so that an export of a version this reader
  // does not know gets a message that says so rather than being taken for no folder at all. Read
  // as far as it takes to tell, past white space of any length, as the reader takes it.
  ExportStream stream(fd);
  const auto skipSpace = [&stream] {
    while (IsJsonSpace(stream.Peek())) stream.Take();
  };
  // A zstd file cut short before its content says what it is goes to the reader, which says
  // where it ends, as for a cut anywhere later.
  const auto cut = [&stream] { return stream.AtEnd() && stream.Truncated(); };
  skipSpace();
  if (stream.Peek() != '[') return cut();
  stream.Take();
  skipSpace();
  bool digits = false;
  for (char c = stream.Peek(); c >= '0' && c <= '9'; c = stream.Peek()) {
    stream.Take();
    digits = true;
  }
  if (!digits) return cut();
  skipSpace();
  return stream.Peek() == ',' || cut();
}

}  // namespace bramblet
