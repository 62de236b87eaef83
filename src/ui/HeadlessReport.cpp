// The --report headless mode: scans and prints one line per node, depth first in the order of
// the children collections, root first, tab-separated: depth, class code, total, own and content
// size in whole bytes, most recent change and access date, and the path as shown.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/modMain.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "ui/Headless.h"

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

void AppendLine(std::string& out, std::size_t depth, iDirObj& node) {
  AppendNumber(out, depth);
  out += '\t';
  AppendNumber(out, static_cast<std::uint64_t>(node.Class()));
  out += '\t';
  AppendWholeBytes(out, node.TotalSize());
  out += '\t';
  AppendWholeBytes(out, node.OwnSize());
  out += '\t';
  AppendWholeBytes(out, node.ContentSize());
  out += '\t';
  AppendDateTime(out, node.MostRecentDateChange());
  out += '\t';
  AppendDateTime(out, node.MostRecentDateAccess());
  out += '\t';
  AppendDisplayText(out, node.Path(), true);
  out += '\n';
}

bool Write(const std::string& out) {
  return out.empty() || std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
}

// Pre-order without recursion, so a tree of any depth is printed.
bool PrintTree(const std::shared_ptr<iDirObj>& root) {
  std::string out;
  out.reserve(kFlushBytes + 4096);
  std::vector<std::pair<iDirObj*, std::size_t>> pending;
  if (root) pending.emplace_back(root.get(), 0);
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    AppendLine(out, depth, *node);
    if (const ChildCollection* children = node->Children()) {
      for (std::size_t i = children->Count(); i > 0; --i) {
        pending.emplace_back((*children)[i - 1].get(), depth + 1);
      }
    }
    if (out.size() >= kFlushBytes) {
      if (!Write(out)) return false;
      out.clear();
    }
  }
  return Write(out) && std::fflush(stdout) == 0;
}

}  // namespace

int RunReport(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs("Usage: bramblet --report PATH...\n", stderr);
    return 2;
  }
  if (!HeadlessScan(args)) return 2;
  // The tree stays held by the shared state while it is printed.
  if (!PrintTree(modMain().oRoot)) {
    std::fputs("bramblet: cannot write the report to standard output\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace bramblet
