// SPDX-License-Identifier: MIT
// The drawing benchmark: how long a full redraw of the graph takes (clear, clear the registry,
// lay out and draw the tree, draw the key) and how long one hit test of the registry takes.
//
//   render_bench [--runs N] [PATH]     (PATH default /usr, 200 runs)
//
// Three figures, each the median of many runs on a 1920 x 1080 surface:
//   1. a real deep tree (PATH) with the first-start options (100-pixel columns);
//   2. a generated tree whose every name is 255 characters long, in 50-pixel columns, so that
//      nearly every label has to be shortened;
//   3. a hit test (ToolTipAt and ObjectAt) on the registry the larger of the two drawings left.
// The surface remembers the widths of the texts it measured; each redraw figure is followed by
// the first drawing on a new surface, which measures everything afresh.
// Targets: a redraw under 10 ms, a hit test under 0.1 ms. The exit status is 1 when one is
// missed. Runs headless (offscreen platform) with a settings store in a temporary folder.
#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/modMain.h"
#include "platform/Process.h"
#include "platform/qt/QtSurface.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "render/modDrawTree.h"
#include "render/modNavigate.h"

namespace fs = std::filesystem;
using namespace bramblet;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kRedrawTargetMs = 10.0;
constexpr double kHitTargetMs = 0.1;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figures {
  double median, min, max;
};

// Milliseconds of `work`, after `prepare` (untimed) at every run.
Figures Measure(
    int runs, const std::function<void()>& work, const std::function<void()>& prepare = [] {}) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    prepare();
    const double start = Seconds();
    work();
    times.push_back((Seconds() - start) * 1000.0);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front(), times.back()};
}

// A small deterministic generator (the same tree on every machine).
struct Lcg {
  std::uint64_t state = 20240611;
  std::uint32_t Next(std::uint32_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>((state >> 33) % bound);
  }
};

// 255 characters (and bytes): a distinct number, then words, as long names tend to be.
std::string LongName(int number) {
  static const std::string words =
      "quarterly report archive of the northern region with every draft and the final copies "
      "kept for the auditors and the board of directors together with notes ";
  std::string name = std::to_string(number) + " ";
  while (name.size() < 255) name += words;
  name.resize(255);
  if (name.back() == ' ') name.back() = 'x';  // a name's final space is legal but odd
  return name;
}

void SparseFile(const fs::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) std::perror("ftruncate");
  ::close(fd);
}

// A bushy tree: folders of 2 to 6 children with uneven sizes, each with a file of its own, split
// further while a folder would still get a few pixels of the 1080 (so the columns fill with
// labelled blocks and summary blocks), down to `depth` levels. Names of 255 bytes keep a path of
// 13 levels under the system's path-length limit.
void Generate(const fs::path& folder, int depth, std::uint64_t bytes, std::uint64_t rootBytes,
              Lcg& rng, int& folders) {
  fs::create_directory(folder);
  ++folders;
  const std::uint64_t own = bytes / (20 + rng.Next(40));
  SparseFile(folder / "own files.dat", own);
  std::uint64_t left = bytes - own;
  const bool split = depth > 0 && bytes * 1080 / rootBytes >= 8;
  const int children = split ? 2 + static_cast<int>(rng.Next(5)) : static_cast<int>(rng.Next(3));
  for (int i = 0; i < children && left > 0; ++i) {
    // The first child is the big one, so the large branches reach far to the right.
    const std::uint64_t percent = i == 0 ? 45 + rng.Next(40) : 20 + rng.Next(50);
    const std::uint64_t share = i + 1 == children ? left : left * percent / 100;
    left -= share;
    const fs::path child = folder / LongName(i + 1);
    if (split) {
      Generate(child, depth - 1, share, rootBytes, rng, folders);
    } else {
      fs::create_directory(child);
      ++folders;
      SparseFile(child / "own files.dat", share);
    }
  }
}

bool Scan(const std::string& path) {
  if (!ValidatePathText(path)) return false;
  ScanAsRoot(path);
  return modMain().oRoot && modMain().oRoot->TotalSize() > Currency();
}

bool Report(const char* what, const Figures& f, double target, const char* unit, double factor) {
  const bool met = f.median < target;
  std::printf("%-58s median %9.4f %s (min %.4f, max %.4f)  target < %g %s: %s\n", what,
              f.median * factor, unit, f.min * factor, f.max * factor, target * factor, unit,
              met ? "met" : "MISSED");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  std::string path = "/usr";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.empty() && arg[0] != '-') {
      path = arg;
    } else {
      std::fprintf(stderr, "usage: render_bench [--runs N] [PATH]\n");
      return 2;
    }
  }

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  PrepareLocaleForQt();
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);

  const fs::path work =
      fs::temp_directory_path() / ("bramblet-render-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "settings");
  UseSettingsFolder((work / "settings").string());
  SeedFirstRun();

  QtSurface surface(kWidth, kHeight);
  auto redraw = [&] { DrawGraph(surface, modMain().oRoot); };
  // The first drawing on a new surface, which has measured no text yet.
  std::unique_ptr<QtSurface> fresh;
  auto newSurface = [&] { fresh = std::make_unique<QtSurface>(kWidth, kHeight); };
  auto firstRedraw = [&] { DrawGraph(*fresh, modMain().oRoot); };
  const int coldRuns = std::max(1, runs / 10);
  bool met = true;

  // 1. The real tree.
  double start = Seconds();
  if (!Scan(path)) {
    std::fprintf(stderr, "render_bench: nothing to draw in %s\n", path.c_str());
    fs::remove_all(work);
    return 2;
  }
  std::printf("%s scanned in %.2f s\n", path.c_str(), Seconds() - start);
  redraw();
  const std::size_t realBlocks = Blocks().size();
  std::string what =
      "redraw " + path + ", 100-pixel columns, " + std::to_string(realBlocks) + " blocks";
  met &= Report(what.c_str(), Measure(runs, redraw), kRedrawTargetMs, "ms", 1);
  met &= Report("  the same, first drawing on a new surface",
                Measure(coldRuns, firstRedraw, newSurface), kRedrawTargetMs, "ms", 1);

  // 2. The generated tree of long names.
  Lcg rng;
  int folders = 0;
  start = Seconds();
  Generate(work / "tree", 12, 1ULL << 40, 1ULL << 40, rng, folders);
  if (!Scan((work / "tree").string())) {
    std::fprintf(stderr, "render_bench: the generated tree did not scan\n");
    fs::remove_all(work);
    return 2;
  }
  std::printf("generated %d folders of 255-character names, made and scanned in %.2f s\n", folders,
              Seconds() - start);
  WriteSetting(keys::kLevelWidth, "50");
  redraw();
  const std::size_t longBlocks = Blocks().size();
  what = "redraw, 50-pixel columns, 255-character names, " + std::to_string(longBlocks) + " blocks";
  met &= Report(what.c_str(), Measure(runs, redraw), kRedrawTargetMs, "ms", 1);
  met &= Report("  the same, first drawing on a new surface",
                Measure(coldRuns, firstRedraw, newSurface), kRedrawTargetMs, "ms", 1);

  // 3. Hit tests on the larger registry: a batch of queries spread over the surface, timed as a
  // whole and divided, since one query is far below the clock's resolution.
  if (realBlocks > longBlocks) {
    WriteSetting(keys::kLevelWidth, "100");
    Scan(path);
    redraw();
  }
  const std::size_t blocks = Blocks().size();
  constexpr int kBatch = 1000;
  std::size_t found = 0;
  Lcg points;
  const Figures batch = Measure(runs, [&] {
    for (int i = 0; i < kBatch; ++i) {
      const auto x = static_cast<std::int32_t>(points.Next(kWidth));
      const auto y = static_cast<std::int32_t>(points.Next(kHeight));
      found += ToolTipAt(x, y).size();
      found += ObjectAt(x, y) != nullptr;
    }
  });
  const Figures perQuery{batch.median / kBatch, batch.min / kBatch, batch.max / kBatch};
  what = "hit test (tooltip and node), " + std::to_string(blocks) + " blocks";
  met &= Report(what.c_str(), perQuery, kHitTargetMs, "us", 1000);
  if (found == 0) std::printf("(no query hit a block)\n");

  modMain().oRoot.reset();
  modMain().oScanRoot.reset();
  ClearBlocks();
  fs::remove_all(work);
  return met ? 0 : 1;
}
