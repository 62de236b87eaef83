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

#include "app/CommandLine.h"
#include "app/Headless.h"
#include "model/ChildCollection.h"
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

bool Write(const std::string& out) { return WriteStandardOutput(out); }

// A node of the report, in the order it is printed, with its depth below the root.
struct Item {
  const iDirObj* node = nullptr;
  std::size_t depth = 0;
};

// Nodes in the order they are printed. The thread that walks the tree notes only which nodes
// come; their lines, paths included, are made wherever the batch is turned into text.
struct Batch {
  std::vector<Item> items;
  std::size_t pathChars = 0;  // the characters of the items' paths, for the batch's size

  void Clear() {
    items.clear();
    pathChars = 0;
  }
};

// The most recent dates below a node. A group's own are a fixed placeholder (the windows colour
// it white whatever its members hold): its line gives the most recent of its members'.
struct Dates {
  double change = 0;
  double access = 0;
};

Dates DatesBelow(const iDirObj& node) {
  if (node.Class() != NodeClass::Group) {
    return {node.MostRecentDateChange(), node.MostRecentDateAccess()};
  }
  Dates dates;
  if (const ChildCollection* members = node.Children()) {
    for (const auto& member : *members) {
      dates.change = std::max(dates.change, member->MostRecentDateChange());
      dates.access = std::max(dates.access, member->MostRecentDateAccess());
    }
  }
  return dates;
}

void AppendLine(std::string& out, std::size_t depth, const iDirObj& node, std::string_view path) {
  AppendNumber(out, depth);
  out += '\t';
  AppendNumber(out, static_cast<std::uint64_t>(ClassCode(node.Class())));
  out += '\t';
  AppendWholeBytes(out, node.TotalSize());
  out += '\t';
  AppendWholeBytes(out, node.OwnSize());
  out += '\t';
  AppendWholeBytes(out, node.ContentSize());
  out += '\t';
  const Dates dates = DatesBelow(node);
  AppendDateTime(out, dates.change);
  out += '\t';
  AppendDateTime(out, dates.access);
  out += '\t';
  AppendPathBytes(out, path);
  out += '\n';
}

// Turns nodes into lines. Each node's path is made from its parent's by adding its name, so that
// deep trees cost no more than their paths' length per line. The nodes may come in pieces of the
// order from anywhere in the tree: a node whose parent's path is not at hand climbs to the
// nearest record above it whose path is, and only a node with none of them on hand has its path
// made whole.
class LineMaker {
 public:
  void Append(std::string& out, const Batch& batch) {
    for (const Item& item : batch.items) {
      MakePath(item);
      AppendLine(out, item.depth, *item.node, path_);
    }
  }

 private:
  struct Step {
    std::size_t depth;
    const clsPath* record;
    std::size_t bytes;  // the record's whole text is the first this many bytes of path_
  };

  void MakePath(const Item& item) {
    // The route holds the paths of nodes above this one at depths one apart, each extending the
    // one before it, so a depth finds its step directly.
    while (!route_.empty() && route_.back().depth >= item.depth) route_.pop_back();
    const clsPath* record = item.node->PathRecord();
    if (record == nullptr || record->Parent() == nullptr || item.depth == 0) {
      route_.clear();
      path_ = record != nullptr ? record->Text() : item.node->Path();
      route_.push_back({item.depth, record, path_.size()});
      return;
    }
    climbed_.clear();  // the records below `at`, nearest first
    const clsPath* at = record;
    std::size_t depth = item.depth;
    bool onRoute = false;
    while (at->Parent() != nullptr && depth > 0 && !onRoute) {
      climbed_.push_back(at);
      at = at->Parent();
      --depth;
      if (route_.empty() || depth < route_.front().depth) continue;
      const std::size_t index = depth - route_.front().depth;
      onRoute = index < route_.size() && route_[index].record == at;
      if (onRoute) {
        route_.resize(index + 1);
        path_.resize(route_.back().bytes);
      }
    }
    if (!onRoute) {
      route_.clear();
      path_ = at->Text();
      route_.push_back({depth, at, path_.size()});
    }
    for (auto below = climbed_.rbegin(); below != climbed_.rend(); ++below) {
      (*below)->ExtendParentText(path_);
      route_.push_back({route_.back().depth + 1, *below, path_.size()});
    }
  }

  std::vector<Step> route_;
  std::vector<const clsPath*> climbed_;
  std::string path_;  // the path of the node given last
};

// The nodes of a tree in pre-order, without recursion, so a tree of any depth is walked.
class PreOrder {
 public:
  explicit PreOrder(const std::shared_ptr<iDirObj>& root) {
    if (root) pending_.push_back({root.get(), 0});
  }
  // Adds the next node to `batch`; false at the end.
  bool Next(Batch& batch) {
    if (pending_.empty()) return false;
    const Item item = pending_.back();
    pending_.pop_back();
    batch.items.push_back(item);
    if (const clsPath* record = item.node->PathRecord()) batch.pathChars += record->Chars();
    if (const ChildCollection* children = item.node->Children()) {
      for (std::size_t i = children->Count(); i > 0; --i) {
        pending_.push_back({(*children)[i - 1].get(), item.depth + 1});
      }
    }
    return true;
  }

 private:
  std::vector<Item> pending_;
};

// Output is written once this much is gathered; a batch is written whole.
bool PrintSerially(Batch& batch, PreOrder& order) {
  LineMaker maker;
  std::string out;
  out.reserve(kFlushBytes + 4096);
  do {
    maker.Append(out, batch);
    batch.Clear();
    if (out.size() >= kFlushBytes) {
      if (!Write(out)) return false;
      out.clear();
    }
  } while (order.Next(batch));
  return Write(out);
}

// Nodes a helper turns into text at a time, and batches in flight per helper.
constexpr std::size_t kBatchNodes = 1024;
// A batch ends early once its paths hold about this many characters, so that a deep tree, whose
// paths are long, keeps a bounded text in flight.
constexpr std::size_t kBatchPathChars = 128 << 10;
constexpr std::size_t kBatchesPerHelper = 2;
constexpr unsigned kMostHelpers = 6;

// Adds nodes to `batch` until it holds a batch's nodes or paths; false once the tree ended.
bool Fill(Batch& batch, PreOrder& order) {
  while (batch.items.size() < kBatchNodes && batch.pathChars < kBatchPathChars) {
    if (!order.Next(batch)) return false;
  }
  return true;
}

// Prints with helper threads turning batches of nodes into text while this thread walks the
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

  // `first` holds the nodes walked already, in order.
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
        if (!batch.items.empty()) Hand(slot, filled);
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
      Format(ownMaker_, slot);
      slot.formatted = true;
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(&slot);
    }
    ready_.notify_one();
  }

  static void Format(LineMaker& maker, Slot& slot) {
    slot.text.clear();
    maker.Append(slot.text, slot.batch);
  }

  void Help() {
    LineMaker maker;
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || next_ < queue_.size(); });
        if (next_ >= queue_.size()) return;
        slot = queue_[next_++];
      }
      Format(maker, *slot);
      {
        const std::lock_guard lock(mutex_);
        slot->formatted = true;
      }
      done_.notify_all();
    }
  }

  std::vector<Slot> slots_;
  std::vector<Thread> helpers_;
  // Where no helper could be started, this thread's own: it keeps its route from one batch to
  // the next, so a deep tree's lines are not each made from the root.
  LineMaker ownMaker_;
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
  // One helper is worth it too: this thread then only walks the tree.
  if (!more || helpers == 0) {
    written = PrintSerially(first, order);
  } else {
    written = ParallelPrinter(helpers).Print(std::move(first), order);
  }
  return written && FinishStandardOutput();
}

}  // namespace

int RunReport(const std::vector<std::string>& args) {
  constexpr const char* kSynopsis = "--report PATH...";
  const ParsedWords words = ParseWords(args, {});
  if (!words.error.empty()) return UsageError(words.error, kSynopsis);
  if (words.operands.empty()) return UsageError({}, kSynopsis);
  // Every folder is listed: on CephFS a walk does it in half the time of reading each level from
  // the cluster's statistics (a round trip per sub-folder; bench/ceph.sh), exactly.
  SetFolderTotalsAllowed(false);
  if (!HeadlessScan(words.operands)) return 2;
  // What the scan's threads kept but no longer use goes back to the system before the lines are
  // made, so that the report adds little to the scan's peak (glibc's allocator; jemalloc's one
  // arena serves the lines from what the scan freed).
  ::malloc_trim(0);
  // The tree stays held by the shared state while it is printed.
  if (!PrintTree(modMain().oRoot)) {
    std::fputs("bramblet: cannot write the report to standard output\n", stderr);
    return 1;
  }
  return HeadlessScanStatus();
}

}  // namespace bramblet
