// SPDX-License-Identifier: MIT
// Exports of scans made elsewhere, through the real binary: opened with --report, written with
// --export, and exchanged with the real ncdu and gdu.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;

using test::HaveTool;
using test::ReadWhole;
using test::Write;

class ExportsTest : public testing::Test {
 protected:
  // Runs the binary under test with `args`, in `folder` when given, with the test's standard
  // input.
  [[nodiscard]] test::ProgramRun Run(const std::vector<std::string>& args,
                                     const fs::path& folder = {}) const {
    const char* binary = std::getenv("BRAMBLET_BINARY");
    EXPECT_NE(binary, nullptr) << "BRAMBLET_BINARY names the program under test";
    if (binary == nullptr) return {};
    std::vector<std::string> command{binary};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<std::string> environment = session_.Environment();
    environment.push_back("TZ=UTC");
    return test::RunProgram(command,
                            {.environment = environment, .folder = folder, .sharedInput = true});
  }

  test::TempSession session_;
  test::TempTree tree_;
};

TEST_F(ExportsTest, ABadExportGivesItsOneMessageAndStatus2) {
  const struct {
    const char* content;
    const char* message;
  } cases[] = {
      {"[1,0,{},[{\"name\":\"r\"},{\"name\":\"f\"",
       "Cannot read export web1.json at byte 33: the export ends before it is complete\n"},
      {"[3,0,{},[{\"name\":\"r\"}]]",
       "Cannot read export web1.json at byte 2: the major version is 3, not 1\n"},
      {"[1,0,{},[{\"name\":\"r\"},{\"name\":\"..\"}]]",
       "Cannot read export web1.json at byte 34: an entry is named \"..\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Write(tree_ / "web1.json", c.content);
    const test::ProgramRun result = Run({"--report", "web1.json"}, tree_.Root());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.message);
  }
  // Not an export at all: today's message.
  Write(tree_ / "web1.json", "{\"not\": \"an export\"}");
  const test::ProgramRun plain = Run({"--report", "web1.json"}, tree_.Root());
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.err, "Specified Folder (web1.json) does not exist\n");
}

TEST_F(ExportsTest, ExportsOpenAsRootsAndAsMembersOfAGroup) {
  Write(tree_ / "web1.json",
        "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"a\",\"asize\":100,\"mtime\":86400},"
        "[{\"name\":\"logs\"},{\"name\":\"l\",\"asize\":5,\"mtime\":172800}]]]");
  Write(tree_ / "web2.json", "[1,0,{},[{\"name\":\"/srv\"},{\"name\":\"b\",\"asize\":7}]]");
  const test::ProgramRun one = Run({"--report", "web1.json"}, tree_.Root());
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string root = tree_.Root().string();
  // Named relative to the working folder, the root's line is absolute as its children's are.
  EXPECT_EQ(one.out, "0\t1\t105\t100\t5\t1970-01-03 00:00:00\t-\t" + root +
                         "/web1.json\n"
                         "1\t1\t5\t5\t0\t1970-01-03 00:00:00\t-\t" +
                         root + "/web1.json/logs\n");
  // A list, and the same given as two paths; its line has its members' most recent dates.
  const test::ProgramRun group = Run({"--report", "web1.json;web2.json"}, tree_.Root());
  ASSERT_EQ(group.status, 0) << group.err;
  EXPECT_EQ(group.err, "");
  EXPECT_EQ(test::Lines(group.out).front(), "0\t4\t112\t0\t112\t1970-01-03 00:00:00\t-\t" + root +
                                                "/web1.json;" + root + "/web2.json")
      << group.out;
  EXPECT_NE(group.out.find("\t" + root + "/web2.json\n"), std::string::npos) << group.out;
  const test::ProgramRun two = Run({"--report", "web1.json", "web2.json"}, tree_.Root());
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, group.out);
}

// --export names its root as the root's own service names it and writes what that service
// knows of it: a live folder by its absolute path with its facts, a folder of an export by the
// path the export recorded (the export file is not the folder).
TEST_F(ExportsTest, AnExportNamesItsRootAsItsServiceDoes) {
  tree_.File("live/a/f", 3);
  Write(tree_ / "web1.json",
        "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"a\",\"asize\":100},"
        "[{\"name\":\"logs\"},{\"name\":\"l\",\"asize\":5}]]]");
  struct stat live {};
  ASSERT_EQ(::stat((tree_ / "live").c_str(), &live), 0);
  struct Case {
    std::string root;
    std::string rootEntry;  // how the root's entry begins
    std::string below;      // an entry below it
  };
  const std::vector<Case> cases{
      {"live",
       "[{\"name\":\"" + (tree_ / "live").string() +
           "\",\"asize\":" + std::to_string(live.st_size) + ",",
       "{\"name\":\"f\",\"asize\":3,"},
      {"web1.json", "[{\"name\":\"/srv\"},\n",
       "[{\"name\":\"logs\"},\n{\"name\":\"l\",\"asize\":5}]"},
      {"web1.json/logs", "[{\"name\":\"/srv/logs\"},\n", "{\"name\":\"l\",\"asize\":5}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    const test::ProgramRun run = Run({"--export", "out.json", c.root}, tree_.Root());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string json = ReadWhole(tree_ / "out.json");
    EXPECT_NE(json.find("},\n" + c.rootEntry), std::string::npos) << json;
    EXPECT_NE(json.find(c.below), std::string::npos) << json;
    if (c.root == "live") {
      EXPECT_NE(json.find("\"dev\":" + std::to_string(live.st_dev) + ","), std::string::npos)
          << json;
    }
  }
}

// Per folder of a --report, its path below the root ("" for the root) and the line without the
// path.
std::map<std::string, std::string> ReportByFolder(const std::string& report) {
  std::map<std::string, std::string> folders;
  std::istringstream lines(report);
  std::string line, root;
  while (std::getline(lines, line)) {
    const auto tab = line.rfind('\t');
    const std::string path = line.substr(tab + 1);
    const std::string fields = line.substr(0, tab);
    if (line.starts_with("0\t")) {
      root = path;
      folders[""] = fields;
      continue;
    }
    // Sub-folders are shown by absolute path: keep what follows the root's last name.
    const auto at = path.find(root.substr(root.rfind('/') + 1) + "/");
    folders[at == std::string::npos ? path : path.substr(at + root.size() - root.rfind('/') - 1)] =
        fields;
  }
  return folders;
}

// The totals column of each folder.
std::map<std::string, std::string> Totals(const std::map<std::string, std::string>& folders) {
  std::map<std::string, std::string> totals;
  for (const auto& [path, fields] : folders) {
    std::istringstream in(fields);
    std::string depth, kind, total;
    in >> depth >> kind >> total;
    totals[path] = total;
  }
  return totals;
}

// A tree with what exports must carry: odd names, links of both kinds, a sparse file, an
// unreadable folder and (as root, in a mount namespace of the run's own) a pseudo file system.
void BuildFixture(const test::TempTree& tree) {
  tree.File("plain/a.txt", 1234);
  tree.File("plain/\xff\xfe not utf-8", 77);
  tree.File("with space/ends in space /f", 10);
  tree.File("back\\slash/semi;colon/g", 20);
  tree.File("new\nline/h", 30);
  tree.File("sparse/big", std::uint64_t{5} << 30);
  tree.File("links/target", 500);
  fs::create_hard_link(tree / "links/target", tree / "links/hard");
  tree.Symlink("links/soft", "target");
  tree.Symlink("links/up", "..");
  tree.File("locked/inside", 999);
  tree.Folder("proc");
  tree.Times("plain/a.txt", 1600000000, 1600000100);
  tree.Times("links/target", 1500000000, 1500000100);
  fs::permissions(tree / "locked", fs::perms::none);
  fs::permissions(tree.Root(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
}

TEST_F(ExportsTest, PeersAndBrambletExchangeExportsOfOneTreeWithTheSameTotals) {
  if (!HaveTool("ncdu") || !HaveTool("gdu")) GTEST_SKIP() << "ncdu and gdu are needed";
  BuildFixture(tree_);
  const test::TempTree work;
  fs::permissions(work.Root(), fs::perms::all);
  const std::string binary =
      ::geteuid() == 0 ? test::ProgramAnyoneCanRun() : std::getenv("BRAMBLET_BINARY");
  ASSERT_FALSE(binary.empty());
  const std::string t = tree_.Root().string(), w = work.Root().string();
  const std::string config = w + "/config";
  const std::string notes = test::RunInChild([&]() -> std::string {
    std::string said;
    if (::geteuid() == 0) {
      if (::unshare(CLONE_NEWNS) == 0 &&
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount("proc", (t + "/proc").c_str(), "proc", 0, nullptr) == 0) {
        said += "proc mounted\n";
      } else {
        said += std::string("proc not mounted: ") + std::strerror(errno) + "\n";
      }
      if (!test::BecomeNobody()) return said + "cannot become nobody\n";
    } else {
      said += "proc not mounted: that needs root\n";
    }
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TZ", "UTC", 1);
    const std::string b = "'" + binary + "'";
    const std::string commands[] = {
        // 1, as du's: the tree holds a folder nobody may read.
        "{ " + b + " --report '" + t + "' > " + w + "/live.txt; [ $? -eq 1 ]; }",
        "ncdu -0 -e --exclude-kernfs -o " + w + "/ncdu.json '" + t + "'",
        "gdu -n -p -i '" + t + "/proc' -o " + w + "/gdu.json '" + t + "'",
        b + " --export " + w + "/own.json '" + t + "'",
        b + " --export " + w + "/own.json.zst '" + t + "'",
        b + " --report " + w + "/ncdu.json > " + w + "/ncdu.txt",
        b + " --report " + w + "/gdu.json > " + w + "/gdu.txt",
        b + " --report " + w + "/own.json > " + w + "/own.txt",
        b + " --report " + w + "/own.json.zst > " + w + "/zst.txt",
        "gdu -f " + w + "/own.json -n -a -p > " + w + "/gdu-own.txt",
        "gdu -n -a -p -i '" + t + "/proc' '" + t + "' > " + w + "/gdu-live.txt",
    };
    for (const auto& command : commands) {
      if (std::system((command + " 2>>" + w + "/stderr.txt").c_str()) != 0) {
        said += "failed: " + command + "\n";
      }
    }
    return said;
  });
  ASSERT_EQ(notes.find("cannot become"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("failed"), std::string::npos) << notes << ReadWhole(work / "stderr.txt");
  const bool proc = notes.find("proc mounted") != std::string::npos;

  const auto live = ReportByFolder(ReadWhole(work / "live.txt"));
  ASSERT_GE(live.size(), 10u) << ReadWhole(work / "live.txt");
  // Bramblet's own export reads back as the scan it was made from, dates included.
  EXPECT_EQ(ReportByFolder(ReadWhole(work / "own.txt")), live);
  EXPECT_EQ(ReportByFolder(ReadWhole(work / "zst.txt")), live);

  // The peers' exports: the same total in every folder (gdu was told to leave the pseudo file
  // system out, so that folder alone is missing from its export).
  auto liveTotals = Totals(live);
  EXPECT_EQ(Totals(ReportByFolder(ReadWhole(work / "ncdu.txt"))), liveTotals);
  if (proc) liveTotals.erase("/proc");
  EXPECT_EQ(Totals(ReportByFolder(ReadWhole(work / "gdu.txt"))), liveTotals);

  // gdu reads Bramblet's export with the sizes of its own live scan (hard links once; the
  // pseudo file system aside), listed in an order of its own.
  std::string own = ReadWhole(work / "gdu-own.txt"), theirs = ReadWhole(work / "gdu-live.txt");
  if (proc) {
    const auto line = own.find("/proc\n");
    ASSERT_NE(line, std::string::npos) << own;
    own.erase(own.rfind('\n', line) + 1, line + 6 - own.rfind('\n', line) - 1);
  }
  const auto sorted = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // The sizes only: gdu flags a folder it could not read itself with "!".
      if (line.starts_with("!")) line[0] = ' ';
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sorted(own), sorted(theirs));

  // The export names its writer and version, and carries what the peers need.
  const std::string json = ReadWhole(work / "own.json");
  EXPECT_TRUE(json.starts_with("[1,2,{\"progname\":\"bramblet\",\"progver\":\"")) << json;
  EXPECT_NE(json.find("\"name\":\"" + t + "\""), std::string::npos);
  EXPECT_NE(json.find("\"name\":\"\xff\xfe not utf-8\",\"asize\":77"), std::string::npos);
  EXPECT_NE(json.find("\"name\":\"new\\nline\""), std::string::npos);
  EXPECT_NE(json.find("\"name\":\"back\\\\slash\""), std::string::npos);
  EXPECT_NE(json.find("\"hlnkc\":true,\"nlink\":2"), std::string::npos);
  EXPECT_NE(json.find("\"name\":\"soft\",\"asize\":6"), std::string::npos);
  EXPECT_NE(json.find("\"notreg\":true"), std::string::npos);
  EXPECT_NE(json.find("\"name\":\"locked\""), std::string::npos);
  EXPECT_NE(json.find("\"read_error\":true"), std::string::npos) << json;
  if (proc) {
    const auto entry = json.find("[{\"name\":\"proc\",");
    ASSERT_NE(entry, std::string::npos) << json;
    EXPECT_NE(json.substr(entry, json.find('}', entry) - entry).find("\"excluded\":\"kernfs\""),
              std::string::npos)
        << json;
  } else {
    // All the rest was checked: the run says what it left out, rather than passing.
    const auto why = notes.find("proc not mounted");
    GTEST_SKIP() << "the pseudo file system was left out of the tree ("
                 << notes.substr(why, notes.find('\n', why) - why) << ")";
  }
}

TEST_F(ExportsTest, AnExportThatCannotBeWrittenLeavesNothingAndExitsWith1) {
  tree_.File("data/f", 10);
  const test::TempTree out;
  const std::string folder = out.Root().string();
  const test::ProgramRun missing =
      Run({"--export", folder + "/no/such/x.json", (tree_ / "data").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("Cannot write export " + folder + "/no/such/x.json: "))
      << missing.err;
  // Written whole, then it cannot take the target's place (a folder is there): nothing is left
  // of it.
  fs::create_directories(out.Root() / "taken.json" / "inside");
  const test::ProgramRun taken =
      Run({"--export", folder + "/taken.json", (tree_ / "data").string()});
  EXPECT_EQ(taken.status, 1);
  EXPECT_TRUE(taken.err.starts_with("Cannot write export " + folder + "/taken.json: "))
      << taken.err;
  fs::remove_all(out.Root() / "taken.json");
  // A full disk.
  if (fs::exists("/dev/full")) {
    const test::ProgramRun full = Run({"--export", "/dev/full", (tree_ / "data").string()});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "Cannot write export /dev/full: No space left on device\n");
  }
  EXPECT_TRUE(fs::is_empty(out.Root()));
  const test::ProgramRun list = Run({"--export", folder + "/x.json", "a;b"});
  EXPECT_EQ(list.status, 2);
  EXPECT_NE(list.err, "");
  const test::ProgramRun usage = Run({"--export", folder + "/x.json"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(fs::is_empty(out.Root()));
}

// Names on disk are exported and reported as they are: a folder or file whose name holds the
// private characters that stand for a "\\" inside a name (U+F05C) or its final space (U+F020)
// is not taken for one that holds a "\\" or ends in a space, beside which it lies.
TEST_F(ExportsTest, NamesOnDiskAreExportedAndReportedAsTheyAre) {
  const std::string backslash = "\xEF\x81\x9C", space = "\xEF\x80\xA0", escape = "\xEF\x80\x9B";
  const std::vector<std::string> names = {
      "x\\y",
      "x" + backslash + "y",
      "ends ",
      "ends" + space,
      "mid" + space + "dle",
      "esc" + escape + "ape",
      "both\\" + backslash,
  };
  std::uint64_t size = 1;
  for (const std::string& name : names) {
    tree_.File("data/" + name + "/f", size++);
    tree_.File("data/files/" + name, size++);
  }
  const std::string data = (tree_ / "data").string();
  const std::string exported = (tree_ / "data.json").string();
  ASSERT_EQ(Run({"--export", exported, data}).status, 0);
  const std::string json = ReadWhole(exported);
  for (const std::string& name : names) {
    std::string written;  // as JSON writes it
    for (const char c : name) written += c == '\\' ? std::string("\\\\") : std::string(1, c);
    std::size_t count = 0;
    for (auto at = json.find("\"name\":\"" + written + "\""); at != std::string::npos;
         at = json.find("\"name\":\"" + written + "\"", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 2u) << name;  // the folder and the file
  }

  // The report shows each folder by its name on disk, once, and so does the export's.
  const test::ProgramRun live = Run({"--report", data});
  ASSERT_EQ(live.status, 0) << live.err;
  std::set<std::string> paths;
  for (const std::string& line : test::Lines(live.out))
    paths.insert(line.substr(line.rfind('\t') + 1));
  for (const std::string& name : names) EXPECT_EQ(paths.count(data + "/" + name), 1u) << name;
  EXPECT_EQ(paths.size(), names.size() + 2);  // and the root and "files"
  const test::ProgramRun opened = Run({"--report", exported});
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(ReportByFolder(opened.out), ReportByFolder(live.out));
}

// A folder named in Latin-1 goes into the export as its bytes, as ncdu writes it: ncdu reads
// them back exactly (its own export of what it read holds the same bytes, and Bramblet reports
// that export with the folder's path as on disk), and gdu, whose JSON reader turns each byte
// that is not UTF-8 into U+FFFD, shows our export as it shows its own export of the same tree.
TEST_F(ExportsTest, ANameThatIsNotUtf8GoesThroughTheExportAsNcduAndGduReadIt) {
  if (!HaveTool("ncdu") || !HaveTool("gdu")) GTEST_SKIP() << "ncdu and gdu are needed";
  const std::string latin1 =
      "Gr\xfc\xdf"
      "e";
  tree_.File("data/" + latin1 + "/f", 40);
  tree_.File("data/" + latin1 + "/sub/g", 2);
  tree_.File("data/plain/h", 7);
  const std::string data = (tree_ / "data").string(), own = (tree_ / "own.json").string();
  const std::string again = (tree_ / "again.json").string(), gdu = (tree_ / "gdu.json").string();
  ASSERT_EQ(Run({"--export", own, data}).status, 0);
  EXPECT_NE(ReadWhole(own).find("{\"name\":\"" + latin1 + "\","), std::string::npos);

  const test::ProgramRun ncdu = test::RunProgram({"ncdu", "-f", own, "-o", again}, {});
  ASSERT_EQ(ncdu.status, 0) << ncdu.err;
  EXPECT_NE(ReadWhole(again).find("{\"name\":\"" + latin1 + "\","), std::string::npos)
      << ReadWhole(again);
  const test::ProgramRun reported = Run({"--report", again});
  ASSERT_EQ(reported.status, 0) << reported.err;
  EXPECT_NE(reported.out.find("\t" + again + "/" + latin1 + "/sub\n"), std::string::npos)
      << reported.out;

  ASSERT_EQ(test::RunProgram({"gdu", "-n", "-o", gdu, data}, {}).status, 0);
  const test::ProgramRun ours = test::RunProgram({"gdu", "-f", own, "-n", "-p", "-a"}, {});
  const test::ProgramRun theirs = test::RunProgram({"gdu", "-f", gdu, "-n", "-p", "-a"}, {});
  ASSERT_EQ(ours.status, 0) << ours.err;
  EXPECT_NE(ours.out.find("/Gr\xEF\xBF\xBD\xEF\xBF\xBD"
                          "e\n"),
            std::string::npos)
      << ours.out;
  EXPECT_EQ(ours.out, theirs.out);
}

// An export to standard output mostly goes into a pipe to ssh: the export widens that pipe to
// 1 MiB (where the system allows) so that the scan and the program reading take turns less
// often, and never narrows one made wider by whoever set it up.
TEST_F(ExportsTest, AnExportToAPipeWidensThePipeAndWritesTheWholeExport) {
  tree_.File("data/sub/f", 10);
  tree_.File("data/g", 20);
  const char* binary = std::getenv("BRAMBLET_BINARY");
  ASSERT_NE(binary, nullptr);
  const int most = std::stoi(ReadWhole("/proc/sys/fs/pipe-max-size"));
  const int wide = std::min(1 << 20, most);
  const test::TempTree out;
  struct Case {
    int before;  // the pipe's size as the program finds it
    int after;   // and as the export leaves it
  };
  for (const Case& c : {Case{4096, wide}, Case{64 << 10, wide}, Case{2 << 20, 2 << 20}}) {
    SCOPED_TRACE(c.before);
    const fs::path fifo = out / ("pipe-" + std::to_string(c.before));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading first, so that the program's open for writing does not wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    if (::fcntl(reader, F_SETPIPE_SZ, c.before) < 0) {
      ::close(reader);
      continue;  // more than this user may ask for
    }
    std::vector<std::string> environment = session_.Environment();
    const test::ProgramRun run =
        test::RunProgram({binary, "--export", "-", (tree_ / "data").string()},
                         {.environment = environment, .outputFile = fifo});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(::fcntl(reader, F_GETPIPE_SZ), c.after);
    // Everything the export wrote is in the pipe: it fits a pipe of any of these sizes.
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;) text.append(chunk, got);
    ::close(reader);
    EXPECT_TRUE(text.starts_with("[1,2,{")) << text;
    EXPECT_TRUE(text.ends_with("]\n")) << text;
    EXPECT_NE(text.find("\"name\":\"f\""), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace bramblet
