// SPDX-License-Identifier: MIT
// The --report mode of the real binary, run as a user would run it, against the file system.
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DisplayText.h"
#include "platform/Text.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {

namespace fs = std::filesystem;

class ReportTest : public testing::Test {
 protected:
  // Runs the binary's --report with `args`, with the test's standard input. With `oneCpu`, the
  // program may run on one CPU only.
  [[nodiscard]] test::ProgramRun Report(const std::vector<std::string>& args,
                                        bool oneCpu = false) const {
    const char* binary = std::getenv("BRAMBLET_BINARY");
    EXPECT_NE(binary, nullptr) << "BRAMBLET_BINARY names the program under test";
    if (binary == nullptr) return {};
    std::vector<std::string> command{binary, "--report"};
    command.insert(command.end(), args.begin(), args.end());
    test::ProgramSetup setup{.environment = session_.Environment(), .sharedInput = true};
    if (oneCpu) {
      setup.beforeStart = [] {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return false;
        int first = 0;
        while (!CPU_ISSET(first, &cpus)) ++first;
        CPU_ZERO(&cpus);
        CPU_SET(first, &cpus);
        return ::sched_setaffinity(0, sizeof cpus, &cpus) == 0;
      };
    }
    return test::RunProgram(command, setup);
  }

  test::TempSession session_;
};

using test::Lines;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

TEST_F(ReportTest, OneLinePerNodeDepthFirstWithExactSizesAndDates) {
  test::TempTree tree;
  constexpr std::int64_t t0 = 1700000000;
  const auto file = [&](const char* relative, std::uint64_t size, std::int64_t m, std::int64_t a) {
    tree.File(relative, size);
    tree.Times(relative, m, a);
  };
  file("top dir/own", 7, t0 + 5, t0 + 6);
  file("top dir/a/big", (5ull << 30) + 1, t0 + 10, t0 + 1);
  file("top dir/a/deep/d", 1, t0 + 30, t0 + 40);
  file("top dir/B/b", 100, t0 + 20, t0 + 50);
  tree.Folder("top dir/c");
  file("top dir/tab\tname/f", 3, t0, t0);
  const std::string top = (tree / "top dir").string();
  const auto date = [](std::int64_t seconds) { return FormatDateTime(DateFromPosixTime(seconds)); };
  const auto line = [](int depth, std::uint64_t total, std::uint64_t own, const std::string& change,
                       const std::string& access, const std::string& path) {
    return std::to_string(depth) + "\t1\t" + std::to_string(total) + "\t" + std::to_string(own) +
           "\t" + std::to_string(total - own) + "\t" + change + "\t" + access + "\t" + path + "\n";
  };
  const std::uint64_t big = (5ull << 30) + 1;
  const std::string expected =
      line(0, 7 + big + 1 + 100 + 3, 7, date(t0 + 30), date(t0 + 50), top) +
      line(1, big + 1, big, date(t0 + 30), date(t0 + 40), top + "/a") +
      line(2, 1, 1, date(t0 + 30), date(t0 + 40), top + "/a/deep") +
      line(1, 100, 100, date(t0 + 20), date(t0 + 50), top + "/B") +
      line(1, 0, 0, "-", "-", top + "/c") +
      line(1, 3, 3, date(t0), date(t0), top + "/tab?name");  // no control character printed

  const test::ProgramRun run = Report({top});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
}

// A user whose configuration folder cannot be written (a read-only home, a locked-down service
// account) runs a report on a store never seeded: the seeding cannot be kept, which
// changes nothing in what the run prints (the seeded values serve it all the same), and the run
// succeeds without a word on standard error. As nobody where the test runs as root.
TEST_F(ReportTest, ConfigFolderThatCannotBeWrittenLeavesTheRunSilent) {
  test::TempTree tree;
  tree.File("data/a", 100);
  tree.Folder("config");
  constexpr auto kReadAndEnter = fs::perms::owner_read | fs::perms::owner_exec |
                                 fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(tree.Root(), kReadAndEnter | fs::perms::owner_write);
  fs::permissions(tree / "config", kReadAndEnter);
  const bool root = ::geteuid() == 0;
  const char* built = std::getenv("BRAMBLET_BINARY");
  ASSERT_NE(built, nullptr);
  const std::string binary = root ? test::ProgramAnyoneCanRun() : std::string(built);
  ASSERT_FALSE(binary.empty());
  const std::string data = (tree / "data").string();
  test::ProgramSetup setup{
      .environment = {"XDG_CONFIG_HOME=" + (tree / "config").string(), "XDG_RUNTIME_DIR"}};
  if (root) setup.beforeStart = [] { return test::BecomeNobody(); };
  const test::ProgramRun run = test::RunProgram({binary, "--report", data}, setup);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
  EXPECT_NE(run.out.find("\t100\t100\t0\t"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_empty(tree / "config"));
}

// What a shell makes of `word`: the bytes printf prints for it, as bash reads it.
std::string AsTheShellReadsIt(const std::string& word) {
  return test::RunProgram({"bash", "-c", "printf %s " + word}, {.sharedInput = true}).out;
}

// A scan as a user who may not read some folders: each of the first 10 is named once on
// standard error as a word a shell reads back as its path (quoted where it holds a space, a
// quote or bytes that are not UTF-8), the rest are counted, the total and the administrator's
// form follow, and the status is 1, as du's. The report itself lists every folder with its
// path's bytes. As nobody where the test runs as root.
TEST_F(ReportTest, UnreadableFoldersAreNamedAsTheShellReadsThemAndCounted) {
  test::TempTree tree;
  const std::string latin1 =
      "Gr\xfc\xdf"
      "e";
  std::vector<std::string> locked = {"a b", latin1, "it's"};
  for (int i = 1; i <= 9; ++i) locked.push_back("n0" + std::to_string(i));
  tree.File("data/ok/f", 5);
  for (const std::string& name : locked) tree.File("data/" + name + "/hidden", 1000);
  constexpr auto kReadAndEnter = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;
  fs::permissions(tree.Root(), kReadAndEnter);
  fs::permissions(tree / "data", kReadAndEnter);
  fs::permissions(tree / "data/ok", kReadAndEnter);
  for (const std::string& name : locked) fs::permissions(tree / ("data/" + name), fs::perms::none);
  const bool root = ::geteuid() == 0;
  const char* built = std::getenv("BRAMBLET_BINARY");
  ASSERT_NE(built, nullptr);
  const std::string binary = root ? test::ProgramAnyoneCanRun() : std::string(built);
  ASSERT_FALSE(binary.empty());
  const std::string data = (tree / "data").string();
  tree.Folder("config");
  fs::permissions(tree / "config", fs::perms::all);
  test::ProgramSetup setup{.environment = {"XDG_CONFIG_HOME=" + (tree / "config").string()}};
  if (root) setup.beforeStart = [] { return test::BecomeNobody(); };

  const test::ProgramRun run = test::RunProgram({binary, "--report", data}, setup);

  EXPECT_EQ(run.status, 1);
  // Sub-folders are scanned in name order ("G" as "g"): the first 10 are named, in that order.
  const std::vector<std::string> said = Lines(run.err);
  ASSERT_EQ(said.size(), 12u) << run.err;
  for (std::size_t i = 0; i < 10; ++i) {
    const std::string prefix = "bramblet: cannot read ";
    ASSERT_TRUE(said[i].starts_with(prefix)) << said[i];
    EXPECT_EQ(AsTheShellReadsIt(said[i].substr(prefix.size())), data + "/" + locked[i]) << said[i];
  }
  EXPECT_EQ(said[0], "bramblet: cannot read '" + data + "/a b'");
  EXPECT_EQ(said[1], "bramblet: cannot read '" + data + "/Gr'$'\\374\\337''e'");
  EXPECT_EQ(said[2], "bramblet: cannot read '" + data + "/it'\\''s'");
  EXPECT_EQ(said[3], "bramblet: cannot read " + data + "/n01");
  EXPECT_EQ(said[10], "bramblet: ... and 2 more");
  EXPECT_EQ(said[11], "bramblet: 12 folders could not be read and count as empty (scan admin://" +
                          data + " to read them as administrator)");
  // Every folder is reported, each by the bytes of its path.
  std::set<std::string> paths;
  for (const std::string& line : Lines(run.out)) paths.insert(Fields(line).back());
  EXPECT_EQ(paths.size(), locked.size() + 2) << run.out;
  for (const std::string& name : locked) EXPECT_EQ(paths.count(data + "/" + name), 1u) << name;
  EXPECT_NE(run.out.find("\t5\t5\t0\t"), std::string::npos) << run.out;
}

// A folder named in Latin-1 is printed as its bytes: the printed path reaches it again, as a
// second report of it shows, where the display's U+FFFD would name nothing.
TEST_F(ReportTest, ANameThatIsNotUtf8IsPrintedAsItsBytesAndReachesTheFolder) {
  test::TempTree tree;
  const std::string latin1 =
      "Gr\xfc\xdf"
      "e";
  tree.File("data/" + latin1 + "/f", 40);
  tree.File("data/" + latin1 + "/caf\xe9/g", 2);
  const std::string data = (tree / "data").string();

  const test::ProgramRun run = Report({data});

  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(Fields(lines[1])[7], data + "/" + latin1);
  EXPECT_EQ(Fields(lines[2])[7], data + "/" + latin1 + "/caf\xe9");
  EXPECT_EQ(run.out.find("\xEF\xBF\xBD"), std::string::npos) << run.out;
  const test::ProgramRun again = Report({Fields(lines[1])[7]});
  ASSERT_EQ(again.status, 0) << again.err;
  // The same folders, one level higher.
  EXPECT_EQ(again.out, "0" + lines[1].substr(1) + "\n" + "1" + lines[2].substr(1) + "\n");
}

// A report of many lines is made on several threads where there are CPUs for them: the same
// text, line for line in the same order, as on one CPU.
TEST_F(ReportTest, ManyLinesComeInOrderOnOneCpuAndOnMany) {
  test::TempTree tree;
  constexpr std::int64_t t0 = 1700000000;
  constexpr int kTop = 40, kInner = 30;  // 1 + 40 + 1200 lines: several batches of lines
  std::uint64_t all = 0;
  std::vector<std::uint64_t> tops(kTop, 0);
  for (int i = 0; i < kTop; ++i) {
    for (int j = 0; j < kInner; ++j) {
      char relative[32];
      std::snprintf(relative, sizeof relative, "d%02d/e%02d/f", i, j);
      const std::uint64_t size = static_cast<std::uint64_t>(i) * 1000 + j + 1;
      tree.File(relative, size);
      tree.Times(relative, t0 + i, t0 + 100 + j);
      tops[i] += size;
      all += size;
    }
  }
  const std::string root = tree.Root().string();
  const auto date = [](std::int64_t seconds) { return FormatDateTime(DateFromPosixTime(seconds)); };
  const auto line = [](int depth, std::uint64_t total, std::uint64_t own, const std::string& change,
                       const std::string& access, const std::string& path) {
    return std::to_string(depth) + "\t1\t" + std::to_string(total) + "\t" + std::to_string(own) +
           "\t" + std::to_string(total - own) + "\t" + change + "\t" + access + "\t" + path + "\n";
  };
  std::string expected = line(0, all, 0, date(t0 + kTop - 1), date(t0 + 100 + kInner - 1), root);
  for (int i = 0; i < kTop; ++i) {
    char top[8];
    std::snprintf(top, sizeof top, "/d%02d", i);
    expected += line(1, tops[i], 0, date(t0 + i), date(t0 + 100 + kInner - 1), root + top);
    for (int j = 0; j < kInner; ++j) {
      char inner[8];
      std::snprintf(inner, sizeof inner, "/e%02d", j);
      const std::uint64_t size = static_cast<std::uint64_t>(i) * 1000 + j + 1;
      expected += line(2, size, size, date(t0 + i), date(t0 + 100 + j), root + top + inner);
    }
  }

  const test::ProgramRun many = Report({root});
  const test::ProgramRun one = Report({root}, true);

  EXPECT_EQ(many.status, 0);
  EXPECT_EQ(many.out, expected);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, expected);
}

TEST_F(ReportTest, LinesWithLongPathsComeInOrderOnOneCpuAndOnMany) {
  // Paths of about 600 bytes: every batch of lines ends on its bytes, the first one too.
  test::TempTree tree;
  const std::string name(200, 'n');
  constexpr int kTop = 12, kInner = 40;
  for (int i = 0; i < kTop; ++i) {
    for (int j = 0; j < kInner; ++j) {
      tree.File(name + std::to_string(i) + "/" + name + std::to_string(j) + "/" + name + "/f",
                static_cast<std::uint64_t>(i * kInner + j + 1));
    }
  }
  const std::string root = tree.Root().string();
  const test::ProgramRun many = Report({root});
  const test::ProgramRun one = Report({root}, true);
  ASSERT_EQ(many.status, 0);
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(many.out, one.out);
  const std::vector<std::string> lines = Lines(many.out);
  ASSERT_EQ(lines.size(), 1u + kTop + 2 * kTop * kInner);
  // Depth first: each line's path extends its parent's, the nearest line above it one level up.
  std::vector<std::string> route;
  for (const std::string& text : lines) {
    const std::vector<std::string> fields = Fields(text);
    ASSERT_EQ(fields.size(), 8u);
    const std::size_t depth = std::stoul(fields[0]);
    ASSERT_LE(depth, route.size());
    route.resize(depth);
    if (depth > 0) {
      EXPECT_EQ(fields[7].rfind(route.back() + "/", 0), 0u) << fields[7];
    }
    route.push_back(fields[7]);
  }
}

TEST_F(ReportTest, RefusedPathsAndMissingWordsExitWithStatusTwo) {
  test::TempTree tree;
  tree.Folder("here");
  const std::string here = (tree / "here").string(), gone = (tree / "gone").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, "Usage: bramblet --report PATH...\n"},
      {{gone}, "Specified Folder (" + gone + ") does not exist\n"},
      {{here + ";" + gone + ";"},
       "Specified Folder (" + gone + ") does not exist\nSpecified Folder () does not exist\n"},
  };
  for (const auto& c : cases) {
    const test::ProgramRun run = Report(c.args);
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

// What find(1) prints with `args`.
std::string Find(std::vector<std::string> args) {
  args.insert(args.begin(), "find");
  return test::RunProgram(args, {.sharedInput = true}).out;
}

// Against find(1) on a tree of the test's own with the shapes a system tree has: every folder's
// total and own size is the sum of the sizes of the entries that are not folders below it, and
// of those directly in it.
TEST_F(ReportTest, EveryFolderAddsUpAsFindCountsIt) {
  const test::TempTree fixture;
  fixture.File("share/doc/pkg/changelog.gz", 4321);
  fixture.File("share/doc/pkg/copyright", 1200);
  fixture.File("share/doc/other/README", 77);
  fixture.Folder("share/doc/empty");
  fixture.Folder("share/locale/de/LC_MESSAGES");                  // folders of folders, no file
  fixture.File("share/icons/hicolor/48x48/apps/a.png", 5000000);  // sparse
  fixture.File("share/icons/hicolor/index.theme", 0);
  fixture.Symlink("share/icons/default", "hicolor");      // a link to a folder: a file
  fixture.Symlink("share/doc/pkg/NEWS", "changelog.gz");  // a link to a file
  fixture.Symlink("share/doc/broken", "nowhere");         // a link to nothing
  fixture.File("share/odd/back\\slash/f", 10);            // a "\\" in a name
  fixture.File("share/odd/trailing /f", 20);              // a space at the end of a name
  fixture.File("share/odd/\xff\xfe bytes/f", 30);         // a name that is not UTF-8
  fs::create_hard_link(fixture / "share/doc/pkg/copyright", fixture / "share/odd/copyright");
  const fs::path root = fixture / "share";
  const std::string rootText = root.string();
  std::map<std::string, std::uint64_t> total, own;
  for (const auto& line : Lines(Find({rootText, "!", "-type", "d", "-printf", "%h\\t%s\\n"}))) {
    const auto fields = Fields(line);
    ASSERT_EQ(fields.size(), 2u) << line;
    const std::uint64_t size = std::stoull(fields[1]);
    own[fields[0]] += size;
    for (std::string folder = fields[0];; folder = fs::path(folder).parent_path().string()) {
      total[folder] += size;
      if (folder.size() <= rootText.size()) break;
    }
  }
  const auto folders = Lines(Find({rootText, "-type", "d"}));
  // A native path as the report shows it: a "\\" inside a name is the system's U+F05C, "/" its
  // separator "\\", and the report turns both back and keeps the bytes that are not UTF-8.
  const auto shown = [](const std::string& native) {
    std::string system;
    for (const char c : native) {
      system += c == '\\' ? std::string("\xEF\x81\x9C") : std::string(1, c == '/' ? '\\' : c);
    }
    std::string bytes;
    AppendPathBytes(bytes, system);
    return bytes;
  };

  const test::ProgramRun run = Report({rootText});

  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const auto lines = Lines(run.out);
  EXPECT_EQ(lines.size(), folders.size());
  std::map<std::string, std::uint64_t> shownTotal, shownOwn;
  for (const auto& [folder, bytes] : total) shownTotal[shown(folder)] = bytes;
  for (const auto& [folder, bytes] : own) shownOwn[shown(folder)] = bytes;
  for (const auto& line : lines) {
    const auto fields = Fields(line);
    ASSERT_EQ(fields.size(), 8u) << line;
    const std::string& path = fields[7];
    EXPECT_EQ(fields[1], "1") << line;
    EXPECT_EQ(fields[2], std::to_string(shownTotal[path])) << line;
    EXPECT_EQ(fields[3], std::to_string(shownOwn[path])) << line;
    EXPECT_EQ(std::stoull(fields[4]), shownTotal[path] - shownOwn[path]) << line;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Fields(lines[0])[0], "0");
  EXPECT_EQ(Fields(lines[0])[7], rootText);
  EXPECT_EQ(Fields(lines[0])[2], std::to_string(total[rootText]));
}

}  // namespace
}  // namespace bramblet
