// SPDX-License-Identifier: MIT
// The --report headless mode: scans and prints one line per node, depth first in the order of
// the children collections, root first, tab-separated: depth, class code, total, own and content
// size in whole bytes, most recent change and access date, and the path as shown.
#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/Headless.h"
#include "model/modMain.h"
#include "platform/Clock.h"
#include "platform/DisplayText.h"
#include "platform/OutputFile.h"
#include "platform/Thread.h"

namespace bramblet {
namespace {

// Output is gathered and written in large pieces: a scan of a whole disk gives millions of lines.
constexpr std::size_t kFlushBytes = 256 << 10;

void AppendWholeBytes(std::string& out, Currency size) {
  CurrencyRaw whole = size.Raw() / Currency::kScale;
  if (whole < 0) {
    out += '-';
    whole = -whole;
  }
  char digits[48];
  char* end = digits + sizeof digits;
  char* p = end;
  auto value = static_cast<CurrencyURaw>(whole);
  // Sizes in bytes fit 64 bits: 128-bit division by ten only above that.
  while (value > UINT64_MAX) {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
  auto small = static_cast<std::uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + static_cast<int>(small % 10));
    small /= 10;
  } while (small != 0);
  out.append(p, end);
}

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out.append(p, end);
}

// One line of the report: what it says of its node, read on the thread that walks the tree, so
// that the text can be written anywhere. Its path lies in the text of its batch of lines.
struct Line {
  std::size_t depth = 0;
  std::int32_t kind = 0;
  Currency total, own, content;
  double change = 0, access = 0;
  std::size_t pathStart = 0;  // the node's path, in the system's text, within the batch's paths
  std::size_t pathBytes = 0;
};

// Lines in the order they are printed, their paths back to back in one text: filling a batch
// writes into one growing text rather than into a string per line.
struct Batch {
  std::vector<Line> lines;
  std::string paths;

  void Clear() {
    lines.clear();
    paths.clear();
  }
  [[nodiscard]] std::string_view PathOf(const Line& line) const {
    return std::string_view(paths).substr(line.pathStart, line.pathBytes);
  }
};

void SetLine(Line& line, std::size_t depth, const iDirObj& node) {
  line.depth = depth;
  line.kind = node.Class();
  line.total = node.TotalSize();
  line.own = node.OwnSize();
  line.content = node.ContentSize();
  line.change = node.MostRecentDateChange();
  line.access = node.MostRecentDateAccess();
}

void AppendLine(std::string& out, const Line& line, std::string_view path) {
  AppendNumber(out, line.depth);
  out += '\t';
  AppendNumber(out, static_cast<std::uint64_t>(line.kind));
  out += '\t';
  AppendWholeBytes(out, line.total);
  out += '\t';
  AppendWholeBytes(out, line.own);
  out += '\t';
  AppendWholeBytes(out, line.content);
  out += '\t';
  AppendDateTime(out, line.change);
  out += '\t';
  AppendDateTime(out, line.access);
  out += '\t';
  AppendDisplayText(out, path, true);
  out += '\n';
}

void AppendBatch(std::string& out, const Batch& batch) {
  for (const Line& line : batch.lines) AppendLine(out, line, batch.PathOf(line));
}

bool Write(const std::string& out) { return WriteStandardOutput(out); }

// The nodes of a tree in pre-order, without recursion, so a tree of any depth is walked. Each
// node's path is made from its parent's by adding its name, so that deep trees cost no more
// than their paths' length per line.
class PreOrder {
 public:
  explicit PreOrder(const std::shared_ptr<iDirObj>& root) {
    if (root) pending_.emplace_back(root.get(), 0);
  }
  // Adds the next node's line to `batch`; false at the end.
  bool Next(Batch& batch) {
    if (pending_.empty()) return false;
    const auto [node, depth] = pending_.back();
    pending_.pop_back();
    // The route holds the paths of the nodes above this one, the last of them its parent.
    route_.resize(std::min(route_.size(), depth));
    const clsPath* record = node->PathRecord();
    if (record != nullptr && depth > 0 && record->Parent() != nullptr &&
        record->Parent() == route_.back().first) {
      path_.resize(route_.back().second);
      record->ExtendParentText(path_);
    } else {
      path_ = record != nullptr ? record->Text() : node->Path();
    }
    route_.emplace_back(record, path_.size());
    Line& line = batch.lines.emplace_back();
    SetLine(line, depth, *node);
    line.pathStart = batch.paths.size();
    line.pathBytes = path_.size();
    batch.paths.append(path_);
    if (const ChildCollection* children = node->Children()) {
      for (std::size_t i = children->Count(); i > 0; --i) {
        pending_.emplace_back((*children)[i - 1].get(), depth + 1);
      }
    }
    return true;
  }

 private:
  std::vector<std::pair<const iDirObj*, std::size_t>> pending_;
  std::vector<std::pair<const clsPath*, std::size_t>> route_;  // record, length of its path
  std::string path_;                                           // the path of the node given last
};

bool PrintSerially(PreOrder& order) {
  std::string out;
  out.reserve(kFlushBytes + 4096);
  Batch one;
  while (order.Next(one)) {
    AppendBatch(out, one);
    one.Clear();
    if (out.size() >= kFlushBytes) {
      if (!Write(out)) return false;
      out.clear();
    }
  }
  return Write(out);
}

// Lines a helper turns into text at a time, and batches in flight per helper.
constexpr std::size_t kBatchLines = 256;
// A batch ends early once its paths hold this many bytes, so that the lines of a deep tree,
// whose paths are long, keep little in flight.
constexpr std::size_t kBatchPathBytes = 64 << 10;
constexpr std::size_t kBatchesPerHelper = 2;
constexpr unsigned kMostHelpers = 6;

// Adds lines to `batch` until it holds a batch's lines or path bytes; false once the tree ended.
bool Fill(Batch& batch, PreOrder& order) {
  while (batch.lines.size() < kBatchLines && batch.paths.size() < kBatchPathBytes) {
    if (!order.Next(batch)) return false;
  }
  return true;
}

// Prints with helper threads turning batches of lines into text while this thread walks the
// tree and writes the texts in order; at most a few batches exist at a time.
class ParallelPrinter {
 public:
  // As many helpers as the system lets start, up to `helpers`; with none, this thread formats
  // each batch as it hands it out.
  explicit ParallelPrinter(unsigned helpers) : slots_(helpers * kBatchesPerHelper) {
    helpers_.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
      Thread helper;
      if (!helper.Start("report", [this] { Help(); })) break;
      helpers_.push_back(std::move(helper));
    }
  }
  ~ParallelPrinter() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (Thread& helper : helpers_) helper.Join();
  }
  ParallelPrinter(const ParallelPrinter&) = delete;
  ParallelPrinter& operator=(const ParallelPrinter&) = delete;

  // `first` holds the lines walked already, in order.
  bool Print(Batch first, PreOrder& order) {
    std::size_t filled = 0;  // batches handed to the helpers
    std::size_t written = 0;
    bool more = true;
    Slot& start = slots_[0];
    start.batch = std::move(first);
    Hand(start, filled);
    while (more || written < filled) {
      if (more && filled - written < slots_.size()) {
        Slot& slot = slots_[filled % slots_.size()];
        // Filled in place, so the batch keeps its room from one use to the next.
        Batch& batch = slot.batch;
        batch.Clear();
        more = Fill(batch, order);
        if (!batch.lines.empty()) Hand(slot, filled);
        continue;
      }
      Slot& slot = slots_[written % slots_.size()];
      {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return slot.formatted; });
        slot.formatted = false;
      }
      if (!Write(slot.text)) return false;
      ++written;
    }
    return true;
  }

 private:
  struct Slot {
    Batch batch;
    std::string text;
    bool formatted = false;  // under the lock
  };

  void Hand(Slot& slot, std::size_t& filled) {
    ++filled;
    if (helpers_.empty()) {
      Format(slot);
      slot.formatted = true;
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(&slot);
    }
    ready_.notify_one();
  }

  static void Format(Slot& slot) {
    slot.text.clear();
    AppendBatch(slot.text, slot.batch);
  }

  void Help() {
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || next_ < queue_.size(); });
        if (next_ >= queue_.size()) return;
        slot = queue_[next_++];
      }
      Format(*slot);
      {
        const std::lock_guard lock(mutex_);
        slot->formatted = true;
      }
      done_.notify_all();
    }
  }

  std::vector<Slot> slots_;
  std::vector<Thread> helpers_;
  std::mutex mutex_;
  std::condition_variable ready_;  // helpers: a batch to format, or the end
  std::condition_variable done_;   // this thread: a batch formatted
  std::vector<Slot*> queue_;       // batches in the order handed out; under the lock
  std::size_t next_ = 0;           // the next one for a helper; under the lock
  bool stopping_ = false;
};

// Root first, then each child's subtree in the order of the children collections. A tree of
// more than one batch of lines is turned into text on helper threads, when there are CPUs for
// them; the output is the same either way.
bool PrintTree(const std::shared_ptr<iDirObj>& root) {
  PreOrder order(root);
  Batch first;
  const bool more = Fill(first, order);
  const unsigned helpers = std::min(kMostHelpers, CpusAvailable() - 1);
  bool written = false;
  // A first batch ends early on long paths: only a tree that ended within it is printed here.
  if (!more || helpers < 2) {
    std::string out;
    AppendBatch(out, first);
    written = Write(out) && PrintSerially(order);
  } else {
    written = ParallelPrinter(helpers).Print(std::move(first), order);
  }
  return written && FinishStandardOutput();
}

}  // namespace

int RunReport(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs("Usage: bramblet --report PATH...\n", stderr);
    return 2;
  }
  if (!HeadlessScan(args)) return 2;
  // What the scan's threads kept but no longer use goes back to the system before the lines are
  // made: the report then needs no more memory than the scan did.
  ::malloc_trim(0);
  // The tree stays held by the shared state while it is printed.
  if (!PrintTree(modMain().oRoot)) {
    std::fputs("bramblet: cannot write the report to standard output\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace bramblet
