// SPDX-License-Identifier: MIT
// The headless modes on CephFS folders, run as the real program against a real one-node Ceph
// cluster of the test's own (support/CephCluster.h): --blocks and --report of a tree there are
// those of a copy of the same tree on local disk, the drawing lists no folder below what it
// draws, a write after a scan shows in the next once the cluster has settled, and colouring by
// access date or BRAMBLET_CEPH_RSTATS=0 walks the tree, its files' own dates included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/CephCluster.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kChanged = 1700000000;
constexpr std::int64_t kAccessed = 1700050000;

// The same tree below `root`, on the cluster and on local disk, its files' dates set.
void MakeTree(const fs::path& root) {
  const auto file = [&root](const std::string& relative, std::uint64_t size, std::int64_t later) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << std::string(static_cast<std::size_t>(size), 'x');
    const timespec times[2] = {{kAccessed + later, 0}, {kChanged + later, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  file("own", 700, 1);
  file("big/one/f", 300000, 2);
  file("big/one/deeper/g", 123456, 3);
  file("big/one/deeper/more/h", 5000, 4);
  file("big/two/h", 50000, 5);
  file("big/i", 9900, 6);
  file("small/j", 7000, 7);
  fs::create_directories(root / "empty/inner");
}
constexpr std::uint64_t kTreeBytes = 700 + 300000 + 123456 + 5000 + 50000 + 9900 + 7000;

class CephHeadlessTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::SharedCephCluster().Ready()) GTEST_SKIP() << test::SharedCephCluster().Problem();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    onCluster_ = test::SharedCephCluster().Mount() / info->name() / "tree";
    local_ = folder_.Root() / "tree";
    fs::remove_all(onCluster_.parent_path());
    MakeTree(onCluster_);
    MakeTree(local_);
    ASSERT_TRUE(Settled(onCluster_)) << "the cluster never settled";
    // A store seeded as a first run seeds it, for the options the tests change.
    (void)Run({"--report", local_.string()});
  }

  // Waits until the statistics of every folder of the tree on the cluster say what its copy's
  // files add up to.
  [[nodiscard]] bool Settled(const fs::path& root) const {
    std::map<fs::path, std::uint64_t> sums;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_directory()) sums[entry.path()];
      if (!entry.is_regular_file()) continue;
      for (fs::path up = entry.path().parent_path(); up.string().size() >= root.string().size();
           up = up.parent_path()) {
        sums[up] += entry.file_size();
      }
    }
    for (const auto& [folder, bytes] : sums) {
      if (!test::WaitForFolderBytes(folder, bytes)) return false;
    }
    return true;
  }

  // The program's output with `args`, its environment changed by `environment`.
  [[nodiscard]] test::ProgramRun Run(const std::vector<std::string>& args,
                                     const std::vector<std::string>& environment = {}) const {
    const char* binary = std::getenv("BRAMBLET_BINARY");
    EXPECT_NE(binary, nullptr) << "BRAMBLET_BINARY names the program under test";
    if (binary == nullptr) return {};
    std::vector<std::string> command{binary};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<std::string> env = session_.Environment();
    env.insert(env.end(), environment.begin(), environment.end());
    return test::RunProgram(command, {.environment = env});
  }

  // Sets an option in the session's store, as the control panel's Apply stores it.
  void SetOption(const std::string& storedKey, const std::string& value) const {
    const fs::path store = fs::path(session_.Environment()[0].substr(16)) / "QTX.ini";
    std::ifstream in(store);
    std::string text, line;
    while (std::getline(in, line)) {
      if (!line.starts_with(storedKey + "=")) text += line + "\n";
    }
    in.close();
    std::ofstream(store) << text << storedKey << "=" << value << "\n";
  }

  // The output's lines with the tree's root replaced by "ROOT", keeping the given fields
  // (all when none are given).
  [[nodiscard]] static std::vector<std::string> Normalised(const std::string& out,
                                                           const fs::path& root,
                                                           const std::vector<int>& fields = {}) {
    std::vector<std::string> lines;
    for (std::string line : test::Lines(out)) {
      for (std::size_t at; (at = line.find(root.string())) != std::string::npos;) {
        line.replace(at, root.string().size(), "ROOT");
      }
      if (!fields.empty()) {
        std::vector<std::string> parts;
        std::stringstream split(line);
        for (std::string part; std::getline(split, part, '\t');) parts.push_back(part);
        std::string kept;
        for (const int field : fields) {
          kept += (static_cast<std::size_t>(field) < parts.size()
                       ? parts[static_cast<std::size_t>(field)]
                       : "?") +
                  "\t";
        }
        line = kept;
      }
      lines.push_back(line);
    }
    return lines;
  }

  test::TempTree folder_;
  test::TempSession session_;
  fs::path onCluster_;
  fs::path local_;
};

const std::vector<int> kReportSizes = {0, 1, 2, 3, 4, 7};

TEST_F(CephHeadlessTest, BlocksAndReportAreThoseOfACopyOfTheTreeOnLocalDisk) {
  struct Case {
    const char* levels;
    std::vector<std::string> args;
    std::vector<int> fields;
  };
  const Case cases[] = {
      {"999", {"--report"}, kReportSizes},
      {"999", {"--blocks", "--size", "640x480"}, {}},
      {"1", {"--blocks", "--size", "640x480"}, {}},
      {"2", {"--blocks", "--size", "300x200"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " at levels " + c.levels);
    SetOption("Display%20Levels", c.levels);
    std::vector<std::string> cluster = c.args, local = c.args;
    cluster.push_back(onCluster_.string());
    local.push_back(local_.string());
    const test::ProgramRun fromCluster = Run(cluster);
    const test::ProgramRun fromDisk = Run(local);
    ASSERT_EQ(fromCluster.status, 0) << fromCluster.err;
    EXPECT_EQ(fromCluster.err, "");
    ASSERT_EQ(fromDisk.status, 0) << fromDisk.err;
    EXPECT_EQ(Normalised(fromCluster.out, onCluster_, c.fields),
              Normalised(fromDisk.out, local_, c.fields));
  }
}

TEST_F(CephHeadlessTest, TheDrawingListsTheFoldersItDrawsAndNoneBelowThem) {
  test::CephCluster& cluster = test::SharedCephCluster();
  SetOption("Display%20Levels", "1");
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    const char* highlight;
    std::uint64_t listings;
  };
  const Case cases[] = {
      // The root and the one sub-folder drawn as a block of its own (its tooltip tells its own
      // files from its sub-folders'), nothing of the two gathered into the small folders' block
      // or of the five folders below.
      {"from the statistics", {}, "1", 2},
      // A walk lists all nine but the empty one (the client knows it is empty from its
      // parent's listing).
      {"switched off", {"BRAMBLET_CEPH_RSTATS=0"}, "1", 8},
      {"coloured by access date", {}, "2", 8},
  };
  std::string drawn;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetOption("Highlight", c.highlight);
    ASSERT_TRUE(cluster.Remount());  // no listing in the client's caches
    const auto before = cluster.FolderListings();
    ASSERT_TRUE(before.has_value());
    const test::ProgramRun run =
        Run({"--blocks", "--size", "640x480", onCluster_.string()}, c.environment);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(cluster.FolderListings(), *before + c.listings);
    // The same blocks every way (their frames' colours aside).
    if (drawn.empty()) drawn = run.out;
    EXPECT_EQ(run.out, drawn);
  }
}

TEST_F(CephHeadlessTest, AWriteAfterAScanShowsInTheNextOnceTheClusterHasSettled) {
  const std::vector<std::string> blocks = {"--blocks", "--size", "640x480"};
  const auto draw = [&](const fs::path& root) {
    std::vector<std::string> args = blocks;
    args.push_back(root.string());
    const test::ProgramRun run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return Normalised(run.out, root);
  };
  const std::vector<std::string> first = draw(onCluster_);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.back().find("\t" + std::to_string(kTreeBytes) + "\t"), std::string::npos);

  std::ofstream(onCluster_ / "big/two/new") << std::string(43210, 'n');
  std::ofstream(local_ / "big/two/new") << std::string(43210, 'n');
  ASSERT_TRUE(Settled(onCluster_)) << "the cluster never settled";
  const std::vector<std::string> next = draw(onCluster_);
  EXPECT_EQ(next, draw(local_));
  EXPECT_NE(next, first);
}

// The report lists every folder, which a walk does faster than the statistics: with the files'
// own dates, as on local disk, however the options colour the blocks.
TEST_F(CephHeadlessTest, TheReportWalksWithTheFilesOwnDates) {
  const test::ProgramRun fromDisk = Run({"--report", local_.string()});
  ASSERT_EQ(fromDisk.status, 0) << fromDisk.err;
  const std::vector<int> everything = {0, 1, 2, 3, 4, 5, 6, 7};
  for (const std::vector<std::string>& environment :
       {std::vector<std::string>{}, std::vector<std::string>{"BRAMBLET_CEPH_RSTATS=0"}}) {
    const test::ProgramRun fromCluster = Run({"--report", onCluster_.string()}, environment);
    ASSERT_EQ(fromCluster.status, 0) << fromCluster.err;
    EXPECT_EQ(Normalised(fromCluster.out, onCluster_, everything),
              Normalised(fromDisk.out, local_, everything));
  }
}

}  // namespace
}  // namespace bramblet
