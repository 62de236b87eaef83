// SPDX-License-Identifier: MIT
// The read-ahead behind the POSIX service: whatever it does, a scan must see exactly what it sees
// with the read-ahead off, also while the tree changes under it, within its memory budget, and
// with walks that nest or are given up half-way.
#include "platform/readahead/ReadAhead.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/readahead/ReaderGovernor.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempTree.h"
#include "support/TimeZone.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;
using test::BecomeNobody;
using test::RunInChild;
using test::ScopedEnv;
using test::TempTree;

std::string SystemPath(const fs::path& native) { return SlashesToBackslashes(native.string()); }

std::string Bits(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

// Everything a scan can observe through the service, one line per answer, in the order a scan
// asks: FolderExists, GetFolder, the sub-folders (each walked while its parent stays open), then
// the files with their readings, dates as exact bits. `onFolder` runs as each folder is entered.
void Record(iFileSystem& service, const std::string& path, std::vector<std::string>& lines,
            const std::function<void(const std::string&)>& onFolder = {}) {
  if (onFolder) onFolder(path);
  if (!service.FolderExists(path)) {
    lines.push_back("missing " + path);
    return;
  }
  const auto folder = service.GetFolder(path);
  if (!folder) {
    lines.push_back("unopenable " + path);
    return;
  }
  lines.push_back("folder " + folder->Path());
  std::string child;
  while (folder->NextSubFolder(child)) Record(service, child, lines, onFolder);
  if (!folder->StartFiles()) {
    lines.push_back("no files");
    return;
  }
  FileReading file;
  while (folder->NextFile(file)) {
    std::string line = "file " + folder->FilePath(file);
    line += file.size ? " " + std::to_string(*file.size) : " ?";
    line += file.dateLastModified ? " " + Bits(*file.dateLastModified) : " ?";
    line += file.dateLastAccessed ? " " + Bits(*file.dateLastAccessed) : " ?";
    lines.push_back(std::move(line));
  }
}

// The record of a whole scan with BRAMBLET_READAHEAD set to `setting`, on a fresh service.
std::vector<std::string> ScanWith(const char* setting, const std::string& path,
                                  const std::function<void(const std::string&)>& onFolder = {}) {
  const ScopedEnv env("BRAMBLET_READAHEAD", setting);
  PosixFileSystem service;
  std::vector<std::string> lines;
  Record(service, path, lines, onFolder);
  return lines;
}

// Waits until every walk has ended and its records are freed (workers finish the read in
// progress first); fails after ten seconds.
bool AllWalksFreed() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const ReadAheadStats stats = ReadAheadStatsForTests();
    if (stats.walks == 0 && stats.nodes == 0 && stats.preparedBytes == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Waits until the workers are at rest (see ReadAheadStats); false after ten seconds.
bool WorkersComeToRest() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ReadAheadStatsForTests().workersAtRest) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void Times(const fs::path& path, std::int64_t modified, long modifiedNs, std::int64_t accessed,
           long accessedNs) {
  const timespec times[2] = {{static_cast<time_t>(accessed), accessedNs},
                             {static_cast<time_t>(modified), modifiedNs}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A chain of `levels` folders below `base`, each name `length` characters long, with a file at
// every level: deeper than the path-length limit when levels × length passes it. Built and
// removed relative to open folders.
class DeepChain {
 public:
  DeepChain(const fs::path& base, int levels, int length) : base_(base), levels_(levels) {
    name_ = std::string(static_cast<std::size_t>(length), 'd');
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels && fd >= 0; ++level) {
      ::mkdirat(fd, name_.c_str(), 0755);
      const int file = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (file >= 0) {
        (void)!::ftruncate(file, 1000 + level);
        ::close(file);
      }
      const int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    if (fd >= 0) ::close(fd);
  }
  ~DeepChain() {
    // From the bottom up, each level by its open parent.
    std::vector<int> fds{::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int level = 0; level < levels_ && fds.back() >= 0; ++level) {
      fds.push_back(::openat(fds.back(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (fds.back() < 0) fds.pop_back();
    for (std::size_t i = fds.size(); i-- > 0;) {
      ::unlinkat(fds[i], "leaf", 0);
      ::unlinkat(fds[i], name_.c_str(), AT_REMOVEDIR);  // emptied just before; none at the bottom
      ::close(fds[i]);
    }
  }
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;

 private:
  fs::path base_;
  int levels_;
  std::string name_;
};

// A tree with a bit of everything a walk meets: sparse files above 4 GB, links to files, to
// folders, dangling and to the root itself, odd names, names that differ only by case, a wide
// folder, a crowded one, and nesting beyond the path-length limit.
void BuildVaried(const TempTree& tree) {
  tree.File("big/huge.bin", 5ull << 30);
  tree.File("big/larger.bin", 70ull << 30);
  tree.File("big/empty", 0);
  tree.File("odd/with space/file", 10);
  tree.File("odd/trailing space /file ", 11);
  tree.File("odd/semi;colon/back\\slash", 12);
  tree.File("odd/new\nline/\xff\xfe not utf-8", 13);
  tree.File("odd/Case/a", 14);
  tree.File("odd/case/a", 15);
  tree.File("odd/CASE/a", 16);
  tree.Symlink("links/to-file", "../big/huge.bin");
  tree.Symlink("links/to-folder", "../odd");
  tree.Symlink("links/dangling", "nowhere");
  tree.Symlink("links/to-root", "..");
  for (int i = 0; i < 300; ++i) tree.Folder("wide/sub" + std::to_string(i * 7919 % 1000));
  for (int i = 0; i < 1500; ++i) tree.File("crowded/f" + std::to_string(i), i * 37);
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      for (int c = 0; c < 4; ++c) {
        const std::string folder =
            "branchy/" + std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c);
        for (int f = 0; f < 5; ++f) tree.File(folder + "/file" + std::to_string(f), a + b + c + f);
      }
    }
  }
  std::int64_t when = 1'600'000'000;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(tree.Root())) {
    if (entry.is_symlink(ec) || entry.is_regular_file(ec)) {
      when += 86'399;
      Times(entry.path(), when, when % 1'000'000'000, when + 77, 999'999'999);
    }
  }
}

// How a child process runs the program: BRAMBLET_READAHEAD (nullptr: unset), the user it runs as
// (0: as it is; another one runs a copy of the program that every user may reach) and limits
// (0: as they are).
struct Child {
  const char* readAhead = nullptr;
  unsigned user = 0;
  rlim_t descriptors = 0;
  rlim_t addressSpaceKiB = 0;
  rlim_t processes = 0;  // threads included; holds for a user other than root only
};

constexpr unsigned kNobody = 65534;

// Under a low limit of descriptors the program uses them to the last, and the sanitizer build's
// check of dynamic types needs one free for a pipe: that build gives the program the pipe of
// tests/support/sanitizer/PipeReserve.cpp, ahead of its libraries (and tells its address
// sanitizer that this library may come first). Empty in the other builds.
std::string PipeReserve() {
#ifdef BRAMBLET_PIPE_RESERVE
  return BRAMBLET_PIPE_RESERVE;
#else
  return {};
#endif
}

// The child's standard output of `--report PATH`, followed by a line with its status when that
// is not 0.
std::string Report(const std::string& path, const Child& how, const fs::path& config) {
  const char* built = std::getenv("BRAMBLET_BINARY");
  if (built == nullptr) return "no BRAMBLET_BINARY";
  const std::string binary = how.user != 0 ? test::ProgramAnyoneCanRun() : std::string(built);
  if (binary.empty()) return "cannot copy " + std::string(built);
  const std::string pipeReserve = PipeReserve();
  std::string asanOptions;
  if (how.descriptors != 0 && !pipeReserve.empty()) {
    const char* options = std::getenv("ASAN_OPTIONS");
    asanOptions = std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0";
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    if (how.readAhead != nullptr) {
      ::setenv("BRAMBLET_READAHEAD", how.readAhead, 1);
    } else {
      ::unsetenv("BRAMBLET_READAHEAD");
    }
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", config.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto lower = [](int resource, rlim_t value) {
      struct rlimit limit {};
      ::getrlimit(resource, &limit);
      limit.rlim_cur = value;
      if (::setrlimit(resource, &limit) != 0) ::_exit(5);
    };
    if (how.processes != 0) lower(RLIMIT_NPROC, how.processes);
    if (how.user != 0 && !test::BecomeUser(how.user)) ::_exit(3);
    if (how.descriptors != 0) {
      lower(RLIMIT_NOFILE, how.descriptors);
      if (!asanOptions.empty()) {
        ::setenv("LD_PRELOAD", pipeReserve.c_str(), 1);
        ::setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
      }
    }
    if (how.addressSpaceKiB != 0) lower(RLIMIT_AS, how.addressSpaceKiB * 1024);
    ::execl(binary.c_str(), binary.c_str(), "--report", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(4);
  }
  ::close(out[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    text += "\nexit status " + std::to_string(status);
  }
  return text;
}

// Runs `body` in a forked child as the user nobody (root may read everything) and returns what
// it wrote; "skipped" when not running as root.
std::string AsNobody(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return "skipped";
  return RunInChild([&] { return BecomeNobody() ? body() : std::string("cannot become nobody"); });
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(ReadAhead, ReportsAreTheSameWithTheReadAheadOnAndOff) {
  TempTree tree;
  BuildVaried(tree);
  const DeepChain deep(tree / "", 130, 40);  // 5200 characters of path below the root
  // Parts nobody may not read: a closed folder and one that lists but cannot be entered.
  tree.File("closed/inside/file", 5);
  tree.File("listable/inside/file", 6);
  fs::permissions(tree / "closed", fs::perms::none);
  fs::permissions(tree / "listable",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(tree.Root(), fs::perms::all);
  TempTree config;
  fs::permissions(config.Root(), fs::perms::all);

  std::vector<bool> users{false};
  if (::geteuid() == 0) users.push_back(true);
  for (const bool asNobody : users) {
    SCOPED_TRACE(asNobody ? "as nobody" : "as this user");
    const unsigned user = asNobody ? kNobody : 0;
    const std::string off =
        Report(tree.Root().string(), {.readAhead = "0", .user = user}, config.Root());
    ASSERT_GT(std::count(off.begin(), off.end(), '\n'), 250) << off.substr(0, 2000);
    for (const char* setting : {"1", "4", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(setting != nullptr ? setting : "unset");
      EXPECT_EQ(Report(tree.Root().string(), {.readAhead = setting, .user = user}, config.Root()),
                off);
    }
  }
}

TEST(ReadAhead, UnderALowLimitOfDescriptorsEveryFolderIsStillOpened) {
  // Wide and two levels deep: many folders with sub-folders at once, for many workers.
  TempTree tree;
  for (int a = 0; a < 60; ++a) {
    for (int b = 0; b < 6; ++b) {
      tree.File("w" + std::to_string(a) + "/s" + std::to_string(b) + "/f", a * 10 + b + 1);
    }
  }
  TempTree config;
  const std::string off =
      Report(tree.Root().string(), {.readAhead = "0", .descriptors = 48}, config.Root());
  ASSERT_EQ(std::count(off.begin(), off.end(), '\n'), 1 + 60 + 360) << off.substr(0, 2000);
  // Asked for 16 threads, the walk reads with fewer and holds fewer folders open.
  EXPECT_EQ(Report(tree.Root().string(), {.readAhead = "16", .descriptors = 48}, config.Root()),
            off);
}

// The number of lines of a report and the total of its first line (the root's).
std::pair<std::size_t, std::string> LinesAndTotal(const std::string& report) {
  const std::size_t lines =
      static_cast<std::size_t>(std::count(report.begin(), report.end(), '\n'));
  std::string total;
  std::size_t field = 0;
  for (const char c : report.substr(0, report.find('\n'))) {
    if (c == '\t') {
      ++field;
    } else if (field == 2) {
      total += c;
    }
  }
  return {lines, total};
}

TEST(ReadAhead, UnderVeryLowLimitsOfDescriptorsNoSubTreeIsLost) {
  // A branch far deeper than the descriptors there are, with side folders at every level, and a
  // wide part where the workers find many folders at once.
  constexpr int kDepth = 300;
  TempTree tree;
  std::size_t folders = 1;
  std::uint64_t bytes = 0;
  std::string branch;
  for (int level = 0; level < kDepth; ++level) {
    for (int side = 0; side < 2; ++side) {
      tree.File(branch + "side" + std::to_string(side) + "/f", level + side + 1);
      bytes += level + side + 1;
    }
    branch += "deep/";
    folders += 3;
  }
  tree.File(branch + "bottom", 99);
  bytes += 99;
  for (int a = 0; a < 40; ++a) {
    for (int b = 0; b < 5; ++b) {
      tree.File("w" + std::to_string(a) + "/s" + std::to_string(b) + "/f", a + b + 1);
      bytes += a + b + 1;
    }
    folders += 6;
  }
  TempTree config;
  const std::string whole = Report(tree.Root().string(), {.readAhead = "0"}, config.Root());
  ASSERT_EQ(LinesAndTotal(whole), std::make_pair(folders, std::to_string(bytes)));
  for (const rlim_t limit : {20, 32, 64}) {
    for (const char* setting : {"0", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(std::to_string(limit) + (setting != nullptr ? " off" : " on"));
      const std::string report =
          Report(tree.Root().string(), {.readAhead = setting, .descriptors = limit}, config.Root());
      EXPECT_EQ(LinesAndTotal(report), LinesAndTotal(whole));
      EXPECT_TRUE(report == whole);
    }
  }
}

TEST(ReadAhead, WhereThreadsCannotBeStartedTheReportIsComplete) {
  // Enough folders for the report to format its lines on helper threads.
  TempTree tree;
  for (int a = 0; a < 30; ++a) {
    for (int b = 0; b < 10; ++b) {
      tree.File("a" + std::to_string(a) + "/b" + std::to_string(b) + "/f", a * 10 + b + 1);
    }
  }
  for (int f = 0; f < 4; ++f) tree.File("f" + std::to_string(f), f + 1);
  fs::permissions(tree.Root(), fs::perms::all);
  TempTree config;
  fs::permissions(config.Root(), fs::perms::all);
  const std::string whole = Report(tree.Root().string(), {}, config.Root());
  ASSERT_EQ(LinesAndTotal(whole), std::make_pair(std::size_t{1 + 30 + 300}, std::string("45160")));

  std::vector<std::pair<std::string, Child>> cases;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory needs far more address space than this.
  cases.push_back({"150 000 KiB of address space", {.addressSpaceKiB = 150000}});
#endif
  if (::geteuid() == 0) {
    // Root is exempt from the limit of processes: another user, which counts this test's
    // threads only. Threads count against the limit of their user whatever process they are in:
    // the user is one of this test process alone (its number is that of no other process now),
    // so that copies of the test running at once (other build folders) do not share it.
    const unsigned user = 2'000'000'000u + static_cast<unsigned>(::getpid());
    cases.push_back({"one thread", {.user = user, .processes = 1}});
    cases.push_back({"eight threads", {.user = user, .processes = 8}});
    cases.push_back(
        {"eight threads, two readers", {.readAhead = "2", .user = user, .processes = 8}});
  }
  if (cases.empty()) GTEST_SKIP() << "needs root, or a build without sanitizers";
  for (const auto& [name, how] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Report(tree.Root().string(), how, config.Root()), whole);
  }
}

TEST(ReadAhead, ServiceAnswersAreTheSameForWhatCannotBeRead) {
  TempTree tree;
  tree.File("open/file", 1);
  tree.File("closed/inside/file", 2);     // may not be listed or entered
  tree.File("listable/inside/file", 3);   // may be listed, not entered
  tree.File("enterable/inside/file", 4);  // may be entered, not listed
  tree.File("open/unreadable-parent/x/file", 5);
  fs::permissions(tree / "closed", fs::perms::none);
  fs::permissions(tree / "listable", fs::perms::owner_read | fs::perms::others_read);
  fs::permissions(tree / "enterable", fs::perms::owner_exec | fs::perms::others_exec);
  fs::permissions(tree / "open/unreadable-parent", fs::perms::others_exec);
  fs::permissions(tree.Root(), fs::perms::all);
  const std::string root = SystemPath(tree.Root());
  const std::string off = AsNobody([&] { return Joined(ScanWith("0", root)); });
  if (off == "skipped") GTEST_SKIP() << "needs root to drop to nobody";
  EXPECT_NE(off.find("unopenable " + SystemPath(tree / "closed")), std::string::npos) << off;
  for (const char* setting : {"1", "4"}) {
    EXPECT_EQ(AsNobody([&] { return Joined(ScanWith(setting, root)); }), off) << setting;
  }
}

TEST(ReadAhead, ServiceAnswersAreTheSameBitForBitInEveryTimeZone) {
  TempTree tree;
  BuildVaried(tree);
  // Files on both sides of changes of the clock, and within the hour that repeats.
  struct Moment {
    std::int64_t seconds;
    long nanoseconds;
  };
  const std::vector<Moment> moments = {
      {1'711'846'799, 999'999'999},  // 2024-03-31 00:59:59.999999999 UTC, before Europe's change
      {1'711'846'800, 0},            // the change itself
      {1'730'008'800, 500'000'000},  // 2024-10-27 06:00:00.5 UTC, the hour of Europe's change
      {1'730'599'200, 1},            // 2024-11-03 02:00:00 UTC: US change of the autumn
      {1'728'142'200, 123},          // 2024-10-05 15:30 UTC: Lord Howe's half-hour change
      {-1, 999'999'999},             // a hair before 1970
      {-2'208'988'800, 0},           // 1900-01-01, beyond day 0's first year
      {253'402'300'799, 0},          // 9999-12-31 23:59:59
  };
  for (std::size_t i = 0; i < moments.size(); ++i) {
    const std::string name = "moments/m" + std::to_string(i);
    tree.File(name, i);
    Times(tree / name, moments[i].seconds, moments[i].nanoseconds, moments[i].seconds + 1800,
          moments[i].nanoseconds);
  }

  for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                         "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "<-0330>3:30"}) {
    SCOPED_TRACE(tz);
    const test::ScopedTimeZone zone(tz);
    const auto off = ScanWith("0", SystemPath(tree.Root()));
    ASSERT_GT(off.size(), 2000u);
    EXPECT_EQ(ScanWith("4", SystemPath(tree.Root())), off);
  }
  EXPECT_TRUE(AllWalksFreed());
}

TEST(ReadAhead, PreparedFoldersStayWithinTheBudget) {
  TempTree tree;
  // 400 folders of 30 files: about a megabyte and a half of listings, against a budget of 64 KiB.
  // All in one folder, whose records the walk makes in the scan's order: were they spread over
  // folders of folders, the workers could spend the budget on the records below later folders
  // while the one reading the first folder is kept off the CPU, and the scan would read the
  // first folder's sub-folders itself, as it is meant to when the workers pause on the budget.
  for (int a = 0; a < 400; ++a) {
    for (int f = 0; f < 30; ++f) {
      tree.File("s" + std::to_string(a) + "/a-file-with-a-longer-name-" + std::to_string(f), f);
    }
  }
  constexpr std::size_t kBudget = 64 << 10;
  (void)ScanWith("4", SystemPath(tree.Root()));  // the workers are started
  SetReadAheadBudgetForTests(kBudget);
  ResetReadAheadPeakForTests();
  const ScopedEnv env("BRAMBLET_READAHEAD", "4");
  std::vector<std::string> lines;
  bool rested = true;
  {
    PosixFileSystem service;
    // A scan slower than the workers whatever the machine does: at each folder it waits until
    // they are at rest, so they run as far ahead as anything lets them.
    Record(service, SystemPath(tree.Root()), lines,
           [&](const std::string&) { rested = rested && WorkersComeToRest(); });
  }
  const ReadAheadStats stats = ReadAheadStatsForTests();
  const std::size_t peak = stats.peakPreparedBytes;
  SetReadAheadBudgetForTests(std::nullopt);

  EXPECT_TRUE(rested) << "workers still reading, or with folders left to read, after ten seconds";
  EXPECT_EQ(lines.size(), 1u + 400 + 12000);
  // In the scan's order and resumed before the scan comes near: the scan found every folder
  // ready but its root, which it reads itself.
  EXPECT_EQ(stats.foldersReadByScan, 1u);
  // Over the budget by at most what the reads in progress bring: each of the four workers
  // claims up to four folders at a time, of about 4 KiB each, and one makes the records of the
  // next 64 sub-folders at once, of about 300 bytes each.
  EXPECT_LE(peak, kBudget + 4 * 4 * 4 * 1024 + 64 * 512);
  EXPECT_GE(peak, kBudget);  // it did read ahead, up to the budget
  EXPECT_TRUE(AllWalksFreed());
}

TEST(ReadAhead, WideFoldersStayWithinTheBudget) {
  // Two levels of wide folders, the second also holding a deeper one, and files at the bottom.
  constexpr int kWide = 20000;
  TempTree tree;
  for (int i = 0; i < kWide; ++i) tree.Folder("wide/" + std::to_string(i));
  for (int i = 0; i < 3000; ++i) tree.Folder("wide/7/" + std::to_string(i));
  for (int i = 0; i < 50; ++i) tree.File("wide/7/12/x/f" + std::to_string(i), i);
  const std::string root = SystemPath(tree.Root());
  const std::vector<std::string> off = ScanWith("0", root);
  ASSERT_EQ(off.size(), 1u + 1 + kWide + 3000 + 1 + 50);

  constexpr std::size_t kBudget = 64 << 10;
  (void)ScanWith("4", root);  // the workers are started
  SetReadAheadBudgetForTests(kBudget);
  ResetReadAheadPeakForTests();
  const ScopedEnv env("BRAMBLET_READAHEAD", "4");
  std::vector<std::string> lines;
  std::size_t mostRecords = 0;
  {
    PosixFileSystem service;
    std::size_t folders = 0;
    Record(service, root, lines, [&](const std::string&) {
      if (++folders % 100 == 0) mostRecords = std::max(mostRecords, ReadAheadStatsForTests().nodes);
    });
  }
  const std::size_t peak = ReadAheadStatsForTests().peakPreparedBytes;
  SetReadAheadBudgetForTests(std::nullopt);
  EXPECT_TRUE(lines == off);
  // A record of a folder takes about 250 bytes: as many as the budget holds, the reads in
  // progress bring and the workers have not yet freed, never one per sub-folder of a wide
  // folder.
  EXPECT_LE(mostRecords, std::size_t{kWide / 5});
  // Beyond the budget: the listing of the widest folder (under 48 bytes a sub-folder) and what
  // the four workers' reads in progress bring.
  EXPECT_LE(peak, kBudget + kWide * 48 + 4 * 4 * 24 * 1024);
  EXPECT_TRUE(AllWalksFreed());
}

// Whether a read waits for a disk cannot be arranged in a test; a tree just written is in the
// kernel's caches, so on a disk taken for a spinning one the walk reads with the few readers it
// starts with there until a run of reads came from the caches, then with one per CPU.
TEST(ReadAhead, OnASpinningDiskThreadsReadTogetherOnlyOnceTheFoldersComeFromTheCaches) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) {
    GTEST_SKIP() << "one CPU: the walk reads with one thread anyway";
  }
  TempTree small;
  for (int a = 0; a < 10; ++a) small.File("s" + std::to_string(a) + "/f", a);
  TempTree large;
  for (int a = 0; a < 30; ++a) {
    for (int b = 0; b < 20; ++b) {
      large.File("t" + std::to_string(a) + "/s" + std::to_string(b) + "/f", a * b);
    }
  }
  const std::string smallRoot = SystemPath(small.Root());
  const std::string largeRoot = SystemPath(large.Root());
  const std::vector<std::string> smallOff = ScanWith("0", smallRoot);
  const std::vector<std::string> largeOff = ScanWith("0", largeRoot);

  SetReadAheadRotationalForTests(true);
  // The scan waits at each folder until the workers are at rest, so that the folders are read
  // by them, and their reads watched, however the threads are scheduled: a scan that went
  // faster than the one reader allowed would read most folders itself.
  bool rested = true;
  const auto slow = [&](const std::string&) { rested = rested && WorkersComeToRest(); };
  ResetReadAheadPeakForTests();
  const std::vector<std::string> smallOn = ScanWith(nullptr, smallRoot, slow);
  const std::size_t smallReaders = ReadAheadStatsForTests().peakAllowedReaders;
  ResetReadAheadPeakForTests();
  const std::vector<std::string> largeOn = ScanWith(nullptr, largeRoot, slow);
  const std::size_t largeReaders = ReadAheadStatsForTests().peakAllowedReaders;
  SetReadAheadRotationalForTests(std::nullopt);

  EXPECT_TRUE(rested) << "workers still reading, or with folders left to read, after ten seconds";
  EXPECT_EQ(smallOn, smallOff);
  EXPECT_EQ(largeOn, largeOff);
  // 11 folders: fewer than a run of reads from the caches.
  EXPECT_EQ(smallReaders, std::min(ReaderGovernor::kRotationalStart, CpusAvailable()));
  // 631 folders: one per CPU once 64 came from the caches.
  EXPECT_GE(largeReaders, CpusAvailable());
  EXPECT_TRUE(AllWalksFreed());
}

TEST(ReadAhead, NestedWalksAndWalksGivenUpHalfWay) {
  TempTree tree;
  for (const char* top : {"a", "b", "c"}) {
    for (int i = 0; i < 30; ++i) {
      const std::string folder = std::string("top/") + top + "/" + std::to_string(i);
      tree.File(folder + "/file", i);
      tree.File(folder + "/deeper/file", i + 100);
    }
  }
  const std::string top = SystemPath(tree / "top");
  const std::string a = SystemPath(tree / "top/a");
  const auto topOff = ScanWith("0", top);
  const auto aOff = ScanWith("0", a);

  const ScopedEnv env("BRAMBLET_READAHEAD", "4");
  {
    // Going up during a scan: the parent is scanned completely inside the scan of a child.
    PosixFileSystem service;
    std::vector<std::string> outer, inner;
    Record(service, a, outer, [&](const std::string& path) {
      if (path == a + "\\7") Record(service, top, inner);
    });
    EXPECT_EQ(outer, aOff);
    EXPECT_EQ(inner, topOff);
  }
  EXPECT_TRUE(AllWalksFreed());

  for (int steps = 1; steps <= 3; ++steps) {
    SCOPED_TRACE(steps);
    {
      // Into the first sub-folders only, then everything is dropped.
      PosixFileSystem service;
      auto root = service.GetFolder(top);
      ASSERT_TRUE(root);
      std::vector<std::unique_ptr<iFolder>> open;
      std::string path;
      iFolder* folder = root.get();
      for (int i = 0; i < steps && folder->NextSubFolder(path); ++i) {
        ASSERT_TRUE(service.FolderExists(path));
        open.push_back(service.GetFolder(path));
        ASSERT_TRUE(open.back());
        folder = open.back().get();
      }
      if (steps == 3) root.reset();  // the root first, its sub-folders after
    }
    EXPECT_TRUE(AllWalksFreed());
  }
  EXPECT_EQ(ScanWith("4", top), topOff);
}

// `count` empty files named 0, 1, ... in `folder`, made relative to the open folder.
void ManyFiles(const fs::path& folder, int count) {
  fs::create_directories(folder);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < count; ++i) {
    const int file = ::openat(fd, std::to_string(i).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
  }
  ::close(fd);
}

// While the scan's thread reads a huge folder, or waits for a worker that reads it, the windows
// go on: the user-interface thread yields, and what the scan sees stays the same. The clock moves
// a whole spacing at every reading, so every look at it finds a yield due: the yields count the
// looks, not the time, and no reading of the real time decides anything here but whether the
// folder was read here or by a worker (a hundred thousand entries take far longer than the scan
// needs to ask for them).
TEST(ReadAhead, AHugeFolderIsReadBetweenYieldsWhicheverThreadReadsIt) {
  TempTree tree;
  constexpr int kFiles = 100000;
  ManyFiles(tree / "top/big", kFiles);
  tree.File("top/big-too/f", 3);
  tree.File("elsewhere/x/f", 5);
  const std::string top = SystemPath(tree / "top");
  const std::string big = SystemPath(tree / "top/big");
  const std::string elsewhere = SystemPath(tree / "elsewhere");
  const auto expected = ScanWith("0", top);
  const auto expectedElsewhere = ScanWith("0", elsewhere);
  const auto expectedBig = ScanWith("0", big);
  ASSERT_EQ(expected.size(), 4u + kFiles);  // three folders, their files

  std::atomic<double> clock{0};
  SetMonotonicClockForTests([&] { return clock.fetch_add(1.0); });
  struct Case {
    const char* setting;
    std::string nested;  // a scan of this path runs inside the first yield; empty: none
    bool held;           // the workers start no reads: the scan's thread reads every folder
  };
  const Case cases[] = {
      {"0", "", false},
      {"1", "", false},
      {"4", "", false},
      {"0", elsewhere, false},
      {"4", elsewhere, false},
      // The very folder being read, asked for again by the scan inside its read's yield.
      {"0", big, false},
      {"4", big, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.nested + (c.held ? " held" : ""));
    const ScopedEnv env("BRAMBLET_READAHEAD", c.setting);
    PosixFileSystem service;
    std::string entered;
    std::map<std::string, int> yieldsIn;  // by the folder entered last
    std::vector<std::string> nested;
    bool inYield = false;
    SetEventPump([&] {
      if (inYield) return;  // the nested scan's own
      ++yieldsIn[entered];
      if (c.nested.empty() || !nested.empty()) return;
      inYield = true;
      Record(service, c.nested, nested);
      inYield = false;
    });
    if (c.held) ReadAheadHoldForDescriptors();
    std::vector<std::string> lines;
    Record(service, top, lines, [&](const std::string& path) { entered = path; });
    if (c.held) ReadAheadGoOn();
    SetEventPump({});
    EXPECT_EQ(lines, expected);
    EXPECT_GE(yieldsIn[big], 1);
    if (std::string(c.setting) == "0" || c.held) {
      EXPECT_GE(yieldsIn[big], kFiles / 16);
    }
    if (!c.nested.empty()) {
      EXPECT_EQ(nested, c.nested == big ? expectedBig : expectedElsewhere);
    }
  }
  SetMonotonicClockForTests({});
  EXPECT_TRUE(AllWalksFreed());
}

TEST(ReadAhead, FoldersChangedAfterTheyWereReadAheadShowWholeAsTheyWereRead) {
  TempTree tree;
  tree.File("top/a-leaf/old", 1);
  tree.File("top/b-folder/old", 2);
  for (int i = 0; i < 5; ++i) tree.File("top/b-folder/sub" + std::to_string(i) + "/file", 3);
  const std::string top = SystemPath(tree / "top");
  ASSERT_TRUE(AllWalksFreed());  // so that the records counted below are this walk's
  // One reader, which reads "a-leaf" first and "b-folder" only after it, whatever the threads'
  // turns: the records of b-folder's sub-folders show that both have been read.
  const ScopedEnv env("BRAMBLET_READAHEAD", "1");
  PosixFileSystem service;
  const auto root = service.GetFolder(top);
  ASSERT_TRUE(root);
  std::string path;
  ASSERT_TRUE(root->NextSubFolder(path));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadAheadStatsForTests().nodes < 1 + 2 + 5) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "not read ahead in ten seconds";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  tree.File("top/a-leaf/new", 10);
  tree.File("top/b-folder/new", 20);
  fs::remove(tree / "top/b-folder/old");

  std::vector<std::string> seen;
  do {
    ASSERT_TRUE(service.FolderExists(path));
    const auto folder = service.GetFolder(path);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(folder->StartFiles());
    FileReading file;
    while (folder->NextFile(file)) seen.push_back(folder->FilePath(file).substr(top.size()));
  } while (root->NextSubFolder(path));
  std::sort(seen.begin(), seen.end());
  // Each folder as it was when it was read, not a mix of before and after: what a scan that
  // came by a little earlier saw.
  EXPECT_EQ(seen, (std::vector<std::string>{"\\a-leaf\\old", "\\b-folder\\old"}));
}

TEST(ReadAhead, TreeChangingUnderTheScanIsSeenAsAScanCouldSeeIt) {
  TempTree tree;
  // Stable files never change: each must be counted exactly once. The churn folder is changed
  // all the time, but only by changes that a scan reading each folder once cannot count twice:
  // files created and removed, folders renamed within their parent, a name that flips between
  // folder and file, whole subtrees created and removed.
  std::map<std::string, std::uint64_t> stable;
  for (int a = 0; a < 8; ++a) {
    for (int f = 0; f < 20; ++f) {
      const std::string name = "stable/s" + std::to_string(a) + "/f" + std::to_string(f);
      stable[SystemPath(tree / name)] = static_cast<std::uint64_t>(a * 100 + f + 1);
      tree.File(name, a * 100 + f + 1);
    }
  }
  constexpr int kPairs = 6;
  for (int j = 0; j < kPairs; ++j)
    tree.File("churn/a" + std::to_string(j) + "/only", 1'000'000 + j);

  std::atomic<bool> stop{false};
  std::thread churn([&] {
    std::error_code ec;
    for (unsigned round = 0; !stop.load(); ++round) {
      const fs::path base = tree / "churn";
      const int j = static_cast<int>(round % kPairs);
      const fs::path from = base / ("a" + std::to_string(j)), to = base / ("b" + std::to_string(j));
      fs::rename(from, to, ec);
      if (ec) fs::rename(to, from, ec);
      const fs::path temp = base / ("t" + std::to_string(round % 3));
      if (!fs::exists(temp, ec)) {
        fs::create_directories(temp / "x/y", ec);
        ::close(::open((temp / "x/y/z").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      } else {
        fs::remove_all(temp, ec);
      }
      const fs::path flip = base / "flip";
      if (fs::is_directory(flip, ec)) {
        fs::remove_all(flip, ec);
        ::close(::open(flip.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      } else {
        fs::remove(flip, ec);
        fs::create_directories(flip / "inner", ec);
      }
      const fs::path file = base / ("n" + std::to_string(round % 5));
      if (::unlink(file.c_str()) != 0)
        ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
  });

  const ScopedEnv env("BRAMBLET_READAHEAD", "4");
  SetReadAheadBudgetForTests(16 << 10);  // small, so that workers stop and go all the time
  for (int scan = 0; scan < 40; ++scan) {
    SCOPED_TRACE(scan);
    PosixFileSystem service;
    std::vector<std::string> lines;
    Record(service, SystemPath(tree.Root()), lines);
    std::map<std::string, int> seen;
    std::uint64_t stableBytes = 0, expectedBytes = 0;
    int pairFiles = 0;
    for (const auto& line : lines) {
      if (line.starts_with("folder ")) ++seen[line];
      if (!line.starts_with("file ")) continue;
      ++seen[line.substr(0, line.find(' ', 5))];
      const std::string rest = line.substr(5);
      const std::string path = rest.substr(0, rest.find(' '));
      if (const auto it = stable.find(path); it != stable.end()) {
        stableBytes += std::stoull(rest.substr(path.size() + 1));
      }
      if (path.ends_with("\\only")) ++pairFiles;
    }
    for (const auto& [path, size] : stable) {
      EXPECT_EQ(seen["file " + path], 1) << path;
      expectedBytes += size;
    }
    EXPECT_EQ(stableBytes, expectedBytes);
    EXPECT_LE(pairFiles, kPairs);
    for (const auto& [entry, count] : seen) EXPECT_EQ(count, 1) << entry;
  }
  stop = true;
  churn.join();
  SetReadAheadBudgetForTests(std::nullopt);
  EXPECT_TRUE(AllWalksFreed());
}

}  // namespace
}  // namespace bramblet
