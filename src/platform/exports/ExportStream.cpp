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
constexpr unsigned char kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};

bool IsZstd(std::string_view head) {
  return head.size() >= 4 && std::memcmp(head.data(), kZstdMagic, 4) == 0;
}

// "[", a version number, ",": any major version, so that an export of a version this reader
// does not know gets a message that says so rather than being taken for no folder at all.
bool BeginsLikeExport(std::string_view text) {
  std::size_t at = 0;
  const auto skip = [&] {
    while (at < text.size() && IsJsonSpace(text[at])) ++at;
  };
  skip();
  if (at >= text.size() || text[at] != '[') return false;
  ++at;
  skip();
  const std::size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == digits) return false;
  skip();
  return at < text.size() && text[at] == ',';
}

}  // namespace

ExportStream::ExportStream(int fd)
    : fd_(fd), raw_(new char[kReadSize]), out_(new char[kReadSize]) {}

ExportStream::ExportStream(ExportSource& source)
    : source_(&source), raw_(new char[kReadSize]), out_(new char[kReadSize]) {}

ExportStream::~ExportStream() { ZSTD_freeDStream(zstd_); }

bool ExportStream::ReadRaw() {
  rawAt_ = 0;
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
    at_ = raw_.get();
    end_ = at_ + rawEnd_;
    return true;
  }
  // Decode until some output comes, or the input ends.
  for (;;) {
    if (rawAt_ == rawEnd_ && !ReadRaw()) {
      if (frameOpen_ && failure_.empty()) failure_ = "the zstd frame ends early";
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
    if (out.pos > 0) {
      at_ = out_.get();
      end_ = at_ + out.pos;
      return true;
    }
  }
}

bool ExportStream::Finish() {
  done_ = true;
  at_ = end_ = nullptr;
  return false;
}

bool LooksLikeExport(std::string_view head) {
  if (!IsZstd(head)) return BeginsLikeExport(head);
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (context == nullptr) return false;
  char out[256];
  ZSTD_inBuffer in{head.data(), head.size(), 0};
  std::string text;
  while (in.pos < in.size && text.size() < sizeof out) {
    ZSTD_outBuffer buffer{out, sizeof out, 0};
    const std::size_t left = ZSTD_decompressStream(context, &buffer, &in);
    if (ZSTD_isError(left)) break;
    text.append(out, buffer.pos);
    if (left == 0 || buffer.pos == 0) break;
  }
  ZSTD_freeDCtx(context);
  return BeginsLikeExport(text);
}

}  // namespace bramblet
