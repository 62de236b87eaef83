// SPDX-License-Identifier: MIT
#include "platform/exports/ExportStream.h"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/exports/ExportReader.h"

namespace bramblet {
namespace {

constexpr std::size_t kReadSize = 256 << 10;
constexpr unsigned char kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr char kByteOrderMark[3] = {'\xEF', '\xBB', '\xBF'};
// Telling an export from another file reads at most this much of it: a few zstd blocks, well
// past any export's first characters.
constexpr std::size_t kRecogniseInputLimit = 1 << 20;
constexpr std::size_t kRecogniseChars = 4096;

bool IsZstd(std::string_view head) {
  return head.size() >= 4 && std::memcmp(head.data(), kZstdMagic, 4) == 0;
}

// "[", a version number, ",": any major version, so that an export of a version this reader
// does not know gets a message that says so rather than being taken for no folder at all. With
// `cut`, the text may stop anywhere before the ",".
bool BeginsLikeExport(std::string_view text, bool cut = false) {
  std::size_t at = 0;
  const auto skip = [&] {
    while (at < text.size() && IsJsonSpace(text[at])) ++at;
  };
  skip();
  if (at >= text.size()) return cut;
  if (text[at] != '[') return false;
  ++at;
  skip();
  if (at >= text.size()) return cut;
  const std::size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == digits && at < text.size()) return false;
  skip();
  if (at >= text.size()) return cut;
  return at > digits && text[at] == ',';
}

}  // namespace

ExportStream::ExportStream(int fd, std::size_t inputLimit)
    : fd_(fd), inputLimit_(inputLimit), raw_(new char[kReadSize]), out_(new char[kReadSize]) {}

ExportStream::ExportStream(ExportSource& source)
    : source_(&source), raw_(new char[kReadSize]), out_(new char[kReadSize]) {}

ExportStream::~ExportStream() { ZSTD_freeDStream(zstd_); }

bool ExportStream::ReadRaw() {
  rawAt_ = 0;
  rawEnd_ = 0;
  if (inputRead_ >= inputLimit_) return false;
  const std::size_t want = std::min(kReadSize, inputLimit_ - inputRead_);
  if (source_ != nullptr) {
    const long got = source_->Read(raw_.get(), want, failure_);
    rawEnd_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    inputRead_ += rawEnd_;
    return got > 0;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, raw_.get(), want);
    if (got >= 0) {
      rawEnd_ = static_cast<std::size_t>(got);
      inputRead_ += rawEnd_;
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
  // As much of the document as it takes to tell: a zstd frame gives nothing before a whole block
  // (up to 128 KiB of input, more with a frame of skippable data first) is in.
  ExportStream stream(fd, kRecogniseInputLimit);
  std::string text;
  while (text.size() < kRecogniseChars) {
    const char c = stream.Peek();
    if (c == '\0' && stream.AtEnd()) break;
    text += stream.Take();
    // Enough once the version's "," has come (white space may run on before it).
    if (c == ',') break;
  }
  // A zstd file cut short before its content says what it is goes to the reader, which says
  // where it ends, as for a cut anywhere later.
  return BeginsLikeExport(text, stream.Truncated());
}

}  // namespace bramblet
