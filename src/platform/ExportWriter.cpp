/*
 * Writes a folder tree as nested JSON arrays, zstd-compressed when the target ends in ".zst", to
 * standard output or to a file that takes its final name only once complete. The calls run Open,
 * Begin, then folders and files in tree order with each BeginFolder matched by an EndFolder, and
 * Finish last. Text gathers in buffer_, and Flush hands it to WriteOut, through the encoder if
 * there is one. The first failure stays in failure_, stops further output and is reported by
 * Finish.
 */
#include "platform/ExportWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bramblet {
namespace {

std::string SystemError(int code) { return std::strerror(code); }

}  // namespace

std::unique_ptr<ExportWriter> ExportWriter::Open(const std::string& target, std::string& error) {
  std::unique_ptr<ExportWriter> writer(new ExportWriter());
  writer->target_ = target;
  if (target == "-") {
    writer->fd_ = STDOUT_FILENO;
  } else {
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) {
      error = "Cannot write export " + target + ": the name of a file is needed";
      return nullptr;
    }
    // Made in the target's own folder, because rename cannot cross file systems: "out/a.zst" is
    // written as "out/.a.zst." plus six characters that mkostemp fills in.
    std::string temporary = folder + "." + name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
      error = "Cannot write export " + target + ": " + SystemError(errno);
      return nullptr;
    }
    // The finished file gets the permissions a newly created file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    writer->fd_ = fd;
    // From here on the destructor closes and removes the temporary file, so the early return below
    // leaves nothing behind.
    writer->ownsFd_ = true;
    writer->temporary_ = std::move(temporary);
  }
  if (target.size() > 4 && target.ends_with(".zst")) {
    writer->zstd_ = ZSTD_createCCtx();
    if (writer->zstd_ == nullptr) {
      error = "Cannot write export " + target + ": the zstd encoder cannot start";
      return nullptr;
    }
    ZSTD_CCtx_setParameter(writer->zstd_, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(writer->zstd_, ZSTD_c_checksumFlag, 1);
  }
  writer->buffer_.reserve(kFlushAt + 4096);
  return writer;
}

ExportWriter::~ExportWriter() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  // Runs when Finish was not reached or failed; a file already at the target keeps its content.
  if (!finished_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  ZSTD_freeCCtx(zstd_);
}

// Opens the outer array, which stays open until Finish writes its "]". Entries can therefore each
// start with a comma.
void ExportWriter::Begin(std::string_view progname, std::string_view progver,
                         std::int64_t timestamp) {
  Put("[1,2,{\"progname\":");
  Name(progname);
  Put(",\"progver\":");
  Name(progver);
  Put(",\"timestamp\":");
  Signed(timestamp);
  Put("}");
}

// A folder is an array whose first element describes the folder itself; its children follow, each
// bringing its own leading comma.
void ExportWriter::BeginFolder(const ExportEntry& entry) {
  Put(",\n[");
  Entry(entry);
}

void ExportWriter::EndFolder() {
  Put("]");
}

void ExportWriter::File(const ExportEntry& entry) {
  Put(",\n");
  Entry(entry);
}

void ExportWriter::Entry(const ExportEntry& entry) {
  Put("{\"name\":");
  Name(entry.name);
  if (entry.asize) {
    Put(",\"asize\":");
    Number(*entry.asize);
  }
  if (entry.dsize) {
    Put(",\"dsize\":");
    Number(*entry.dsize);
  }
  if (entry.device) {
    Put(",\"dev\":");
    Number(*entry.device);
  }
  // Link fields are written only for an inode with several names: a link count of 1 leaves out all
  // three.
  if (entry.inode && entry.links && *entry.links > 1) {
    Put(",\"ino\":");
    Number(*entry.inode);
    Put(",\"hlnkc\":true,\"nlink\":");
    Number(*entry.links);
  }
  if (entry.readError) Put(",\"read_error\":true");
  if (entry.pseudoFileSystem) Put(",\"excluded\":\"kernfs\"");
  if (entry.notRegular) Put(",\"notreg\":true");
  if (entry.mtime) {
    Put(",\"mtime\":");
    Signed(*entry.mtime);
  }
  if (entry.atime) {
    Put(",\"atime\":");
    Signed(*entry.atime);
  }
  Put("}");
}

// Copies runs of plain bytes whole and escapes only what JSON requires; `plain` is the start of
// the run not yet copied. For a"b the quote at index 1 flushes "a", adds the escape and sets
// `plain` to 2, and the append after the loop brings "b". Bytes from 0x80 up pass unchanged, so a
// name that is not UTF-8 keeps its bytes.
void ExportWriter::Name(std::string_view name) {
  buffer_ += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    buffer_.append(name.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        buffer_ += "\\\"";
        break;
      case '\\':
        buffer_ += "\\\\";
        break;
      case '\n':
        buffer_ += "\\n";
        break;
      case '\t':
        buffer_ += "\\t";
        break;
      case '\r':
        buffer_ += "\\r";
        break;
      default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        buffer_ += escape;
      }
    }
  }
  buffer_.append(name.substr(plain));
  buffer_ += '"';
}

void ExportWriter::Number(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  buffer_.append(digits, end);
}

void ExportWriter::Signed(std::int64_t value) {
  // Dates before 1970 cannot be written in the format: they count as 0.
  Number(value < 0 ? 0 : static_cast<std::uint64_t>(value));
}

void ExportWriter::Flush(bool end) {
  if (!failure_.empty()) {
    // Text is dropped after a failure, so the buffer does not grow through the rest of the tree.
    buffer_.clear();
    return;
  }
  if (zstd_ == nullptr) {
    WriteOut(buffer_.data(), buffer_.size());
    buffer_.clear();
    return;
  }
  ZSTD_inBuffer in{buffer_.data(), buffer_.size(), 0};
  packed_.resize(ZSTD_CStreamOutSize());
  for (;;) {
    ZSTD_outBuffer out{packed_.data(), packed_.size(), 0};
    const std::size_t left =
        ZSTD_compressStream2(zstd_, &out, &in, end ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(left)) {
      failure_ = std::string("compression failed (") + ZSTD_getErrorName(left) + ")";
      break;
    }
    WriteOut(packed_.data(), out.pos);
    if (!failure_.empty()) break;
    // While the export goes on, it is enough that the encoder has taken all the input, some of
    // which it may hold back; at the end the loop runs until it reports 0 bytes left to flush.
    if (end ? left == 0 : in.pos == in.size) break;
  }
  buffer_.clear();
}

void ExportWriter::WriteOut(const char* data, std::size_t size) {
  while (size > 0 && failure_.empty()) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      // A call interrupted by a signal wrote nothing and is repeated.
      if (errno == EINTR) continue;
      failure_ = SystemError(errno);
      return;
    }
    // A write may take only part: 60 of 100 bytes leaves 40 for the next round.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

bool ExportWriter::Finish(std::string& error) {
  Put("]\n");
  Flush(true);
  if (failure_.empty() && ownsFd_) {
    // The data reaches the disk before the rename, so that a crash cannot leave the final name on
    // a file with missing content.
    if (::fsync(fd_) != 0) failure_ = SystemError(errno);
    if (::close(fd_) != 0 && failure_.empty()) failure_ = SystemError(errno);
    // Keeps the destructor from closing the descriptor a second time, when its number may already
    // belong to another file.
    fd_ = -1;
    if (failure_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
      failure_ = SystemError(errno);
    }
  }
  if (!failure_.empty()) {
    error = "Cannot write export " + target_ + ": " + failure_;
    return false;
  }
  // Set on success alone: after a failure the destructor still removes the temporary file.
  finished_ = true;
  return true;
}

}  // namespace bramblet
