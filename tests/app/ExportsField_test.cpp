// SPDX-License-Identifier: MIT
// Exports as the field writes them, through the real binary: large zstd exports (the program's,
// the zstd command's, several frames), dates before 1970 from the real ncdu and gdu, the bad files
// a crafted export makes, and output files that leave nothing behind when a signal ends the run.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

int Shell(const std::string& command) { return std::system(command.c_str()); }

// The report without its path column (the last), line by line; with `columns`, only that many
// first columns.
std::string WithoutPaths(const std::string& report, std::size_t columns = 0) {
  std::istringstream in(report);
  std::string line, out;
  while (std::getline(in, line)) {
    line.resize(line.rfind('\t'));
    if (columns > 0) {
      std::size_t at = 0;
      for (std::size_t i = 0; i < columns && at != std::string::npos; ++i) {
        at = line.find('\t', at + (i > 0 ? 1 : 0));
      }
      if (at != std::string::npos) line.resize(at);
    }
    out += line + "\n";
  }
  return out;
}

class ExportsFieldTest : public testing::Test {
 protected:
  [[nodiscard]] test::ProgramRun Run(const std::vector<std::string>& args) const {
    const char* binary = std::getenv("BRAMBLET_BINARY");
    EXPECT_NE(binary, nullptr) << "BRAMBLET_BINARY names the program under test";
    if (binary == nullptr) return {};
    std::vector<std::string> command{binary};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<std::string> environment = session_.Environment();
    environment.push_back("TZ=UTC");
    return test::RunProgram(command, {.environment = environment});
  }
  [[nodiscard]] static std::string Binary() { return std::getenv("BRAMBLET_BINARY"); }
  [[nodiscard]] std::string Path(const std::string& name) const { return (tree_ / name).string(); }

  test::TempSession session_;
  test::TempTree tree_;
};

TEST_F(ExportsFieldTest, LargeZstdExportsOpenWithTheReportOfTheirPlainForm) {
  if (!HaveTool("zstd")) GTEST_SKIP() << "zstd is needed";
  // Thousands of entries: a first zstd block is far more than the first 4 KiB of the file.
  for (int i = 0; i < 3000; ++i)
    tree_.File("data/d" + std::to_string(i % 7) + "/file" + std::to_string(i), i);
  ASSERT_EQ(Run({"--export", Path("own.json"), Path("data")}).status, 0);
  ASSERT_EQ(Run({"--export", Path("own.json.zst"), Path("data")}).status, 0);
  ASSERT_GT(fs::file_size(Path("own.json.zst")), 16384u);
  const std::string plain = Path("own.json");
  ASSERT_EQ(Shell("zstd -q -19 " + plain + " -o " + Path("nineteen.json.zst")), 0);
  // Several frames, one after the other, as `cat a.zst b.zst` makes.
  ASSERT_EQ(Shell("head -c 50000 " + plain + " | zstd -q -o " + Path("a.zst") +
                  " && tail -c +50001 " + plain + " | zstd -q -o " + Path("b.zst") + " && cat " +
                  Path("a.zst") + " " + Path("b.zst") + " > " + Path("frames.json.zst")),
            0);
  Write(Path("bom.json"), "\xEF\xBB\xBF" + ReadWhole(plain));

  const test::ProgramRun expected = Run({"--report", plain});
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_GT(expected.out.size(), 100u);
  for (const char* name : {"own.json.zst", "nineteen.json.zst", "frames.json.zst", "bom.json"}) {
    SCOPED_TRACE(name);
    const test::ProgramRun run = Run({"--report", Path(name)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WithoutPaths(run.out), WithoutPaths(expected.out));
  }
}

TEST_F(ExportsFieldTest, ACutZstdExportIsABadFileWithItsOffsetWhereverItIsCut) {
  if (!HaveTool("zstd")) GTEST_SKIP() << "zstd is needed";
  for (int i = 0; i < 2000; ++i) tree_.File("data/file" + std::to_string(i), i);
  ASSERT_EQ(Run({"--export", Path("x.json.zst"), Path("data")}).status, 0);
  const std::string whole = ReadWhole(Path("x.json.zst"));
  for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{5},
                                whole.size() / 2, whole.size() - 6}) {
    SCOPED_TRACE(cut);
    Write(Path("cut.json.zst"), whole.substr(0, whole.size() - cut));
    const test::ProgramRun run = Run({"--report", Path("cut.json.zst")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("Cannot read export " + Path("cut.json.zst") + " at byte "))
        << run.err;
  }
}

TEST_F(ExportsFieldTest, DatesBefore1970FromNcduAndGduOpenAsThePeerMeantThem) {
  if (!HaveTool("ncdu") || !HaveTool("gdu")) GTEST_SKIP() << "ncdu and gdu are needed";
  tree_.File("old/sub/f", 3000);
  tree_.File("old/g", 12345);
  ASSERT_EQ(Shell("touch -d '1960-06-01 00:00:00 UTC' " + Path("old/sub/f") + " && touch -d " +
                  "'1969-12-31 23:59:59 UTC' " + Path("old/g") + " " + Path("old/sub")),
            0);
  const test::ProgramRun live = Run({"--report", Path("old")});
  ASSERT_EQ(live.status, 0);
  ASSERT_NE(live.out.find("1969-12-31 23:59:59"), std::string::npos) << live.out;
  ASSERT_EQ(Shell("ncdu -e -o " + Path("n.json") + " " + Path("old") + " 2>/dev/null"), 0);
  ASSERT_EQ(Shell("gdu -n -o " + Path("g.json") + " " + Path("old") + " >/dev/null 2>&1"), 0);
  ASSERT_NE(ReadWhole(Path("n.json")).find("18446744073709551615"), std::string::npos);
  ASSERT_NE(ReadWhole(Path("g.json")).find("\"mtime\":-1"), std::string::npos);
  for (const char* name : {"n.json", "g.json"}) {
    SCOPED_TRACE(name);
    const test::ProgramRun run = Run({"--report", Path(name)});
    ASSERT_EQ(run.status, 0) << run.err;
    // Every size and every change date as the live scan has them (the peers write no access
    // dates).
    EXPECT_EQ(WithoutPaths(run.out, 6), WithoutPaths(live.out, 6));
  }
  // Bramblet's own export writes such a date as 0, the one form both peers read back.
  ASSERT_EQ(Run({"--export", Path("own.json"), Path("old")}).status, 0);
  EXPECT_EQ(Shell("ncdu -f " + Path("own.json") + " -o /dev/null 2>" + Path("ncdu.err")), 0);
  EXPECT_EQ(ReadWhole(Path("ncdu.err")).find("nvalid"), std::string::npos);
  EXPECT_EQ(Shell("gdu -f " + Path("own.json") + " -n -p >/dev/null"), 0);
}

TEST_F(ExportsFieldTest, TypeErrorsAndLongStringsAreBadFilesAndOddDatesUnknownForTheirEntry) {
  const std::string head = R"([1,2,{},[{"name":"/r"},)";
  struct Case {
    const char* entry;
    const char* reason;
  };
  const std::vector<Case> bad = {
      {R"({"name":"f","asize":"12"})", "a size or count is not a number"},
      {R"({"name":"f","asize":true})", "a size or count is not a number"},
      {R"({"name":"f","dsize":{}})", "a size or count is not a number"},
      {R"({"name":"f","ino":[1]})", "a size or count is not a number"},
      {R"({"name":"f","mtime":"1"})", "a date is not a number"},
      {R"({"name":"f","asize":-1})", "a number is negative"},
      {R"({"name":"f","asize":1.5})", "a number is not whole or does not fit 64 bits"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.entry);
    Write(Path("bad.json"), head + c.entry + "]]");
    const test::ProgramRun run = Run({"--report", Path("bad.json")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("Cannot read export " + Path("bad.json") + " at byte "));
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
  Write(Path("long.json"), head + R"({"name":")" + std::string(4097, 'a') + R"("}]])");
  EXPECT_NE(Run({"--report", Path("long.json")}).err.find("a name is longer than 4096 bytes"),
            std::string::npos);
  // A huge string is refused as it is read, long before it is whole.
  Write(Path("huge.json"), head + R"({"other":")" + std::string(8 << 20, 'a') + R"("}]])");
  const test::ProgramRun huge = Run({"--report", Path("huge.json")});
  EXPECT_EQ(huge.status, 2);
  EXPECT_NE(huge.err.find("a string is longer than any name"), std::string::npos) << huge.err;

  // Dates that overflow any calendar, or are no whole seconds: that entry's date alone unknown.
  Write(
      Path("dates.json"),
      head + R"({"name":"f","asize":5,"mtime":67768036191676799},)" +
          R"({"name":"g","asize":7,"mtime":1.5},{"name":"h","asize":1,"mtime":-9223372036854775808}]])");
  const test::ProgramRun dates = Run({"--report", Path("dates.json")});
  ASSERT_EQ(dates.status, 0) << dates.err;
  EXPECT_TRUE(dates.out.starts_with("0\t1\t13\t13\t0\t-\t-\t")) << dates.out;
}

// Sends `signal` to an --export of a large tree once its temporary file exists.
TEST_F(ExportsFieldTest, ASignalDuringAnExportLeavesNoTemporaryFile) {
  Write(Path("wide.json"), test::WideExport(400000));
  fs::create_directories(Path("out"));
  for (const char* signal : {"INT", "TERM", "HUP", "PIPE"}) {
    SCOPED_TRACE(signal);
    // The signals' default actions first: a shell's background job ignores SIGINT.
    const std::string script =
        "export XDG_CONFIG_HOME=" + Path("config") + "; env --default-signal " + Binary() +
        " --export " + Path("out/x.json") + " " + Path("wide.json") + " & pid=$!; i=0; until ls " +
        Path("out") + " | grep -q bramblet- || [ $i -gt 2000 ]; do i=$((i+1)); " +
        "sleep 0.01; done; kill -s " + signal + " $pid; wait $pid; exit 0";
    ASSERT_EQ(Shell("sh -c '" + script + "'"), 0);
    EXPECT_TRUE(fs::is_empty(Path("out")))
        << "left: " << fs::directory_iterator(Path("out"))->path();
    fs::remove_all(Path("out"));
    fs::create_directories(Path("out"));
  }
}

}  // namespace
}  // namespace bramblet
