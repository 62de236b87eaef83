// SPDX-License-Identifier: MIT
#include "platform/exports/ExportWriter.h"

#include <unistd.h>
#include <zstd.h>

#include <charconv>
#include <cstdio>

#include "platform/OutputFile.h"

namespace bramblet {

// Streams a scan as one nested JSON array to a file or standard output, through a zstd encoder
// when the target's name asks for it. After Open, the calls must follow the document's order:
// Begin, then BeginFolder, File and EndFolder in balanced nesting, and Finish last. Text gathers
// in buffer_, which Flush hands to WriteOut, packed first if there is an encoder. The first
// failure stays in failure_, later output is dropped, and the caller learns of it from Finish.
std::unique_ptr<ExportWriter> ExportWriter::Open(const std::string& target, std::string& error) {
  std::unique_ptr<ExportWriter> writer(new ExportWriter());
  writer->target_ = target;
  if (target != "-") {
    writer->file_ = std::make_unique<OutputFile>(target);
    if (!writer->file_->Open()) {
      error = "Cannot write export " + target + ": " + writer->file_->Reason();
      return nullptr;
    }
  } else {
    // Standard output is mostly a pipe to another program (ssh, taking it to another machine; a
    // compressor): a wide one lets the scan go on while that program carries what came before.
    WidenPipe(STDOUT_FILENO);
  }
  // The length test leaves a target named just ".zst" uncompressed, while "a.zst" is compressed.
  // Standard output ("-") never is.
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

// An unfinished file is removed with its OutputFile.
ExportWriter::~ExportWriter() { ZSTD_freeCCtx(zstd_); }

// Leaves the outer array open: each entry after it brings its own leading comma, and Finish writes
// the closing bracket.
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

// The folder's own entry becomes the first element of its array, so whatever follows inside can
// start with a comma, and an empty folder is still valid JSON.
void ExportWriter::BeginFolder(const ExportEntry& entry) {
  Put(",\n[");
  Entry(entry);
}

void ExportWriter::EndFolder() { Put("]"); }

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
  // The three hard link keys go out together or not at all; a file with a single link gets none.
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

// Copies runs of ordinary bytes whole, with `plain` marking where the uncopied run starts. For
// a"b, the quote at 1 appends a, sets `plain` to 2 and adds the escape; the last append brings b.
// Bytes from 0x80 up pass unchanged, whatever their encoding.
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
  // The largest 64-bit value has 20 digits, so the conversion always fits.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  buffer_.append(digits, end);
}

void ExportWriter::Signed(std::int64_t value) {
  // Dates before 1970 cannot be written in the format: they count as 0.
  Number(value < 0 ? 0 : static_cast<std::uint64_t>(value));
}

// Every path empties buffer_, even after a failure, so a long scan does not pile up text that
// cannot be written.
void ExportWriter::Flush(bool end) {
  if (!failure_.empty()) {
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
    // When ending, the encoder must report nothing left to flush, or the frame would be cut short.
    // Otherwise taking all the input is enough, as the encoder may keep data for later calls.
    if (end ? left == 0 : in.pos == in.size) break;
  }
  buffer_.clear();
}

void ExportWriter::WriteOut(const char* data, std::size_t size) {
  if (!failure_.empty()) return;
  const std::string_view bytes(data, size);
  if (file_ ? !file_->Write(bytes) : !WriteStandardOutput(bytes)) {
    failure_ = file_ ? file_->Reason() : "standard output cannot be written";
  }
}

// The last flush must come before the output is finished, since it writes the closing bracket and
// the end of the zstd frame.
bool ExportWriter::Finish(std::string& error) {
  Put("]\n");
  Flush(true);
  if (failure_.empty()) {
    if (file_ && !file_->Finish()) failure_ = file_->Reason();
    if (!file_ && !FinishStandardOutput()) failure_ = "standard output cannot be written";
  }
  if (!failure_.empty()) {
    error = "Cannot write export " + target_ + ": " + failure_;
    file_.reset();
    return false;
  }
  return true;
}

}  // namespace bramblet
