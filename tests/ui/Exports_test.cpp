// Exports of scans made elsewhere, through the real binary: opened with --report, written with
// --export, and exchanged with the real ncdu and gdu.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;

// Runs the program under test as a separate process and compares its exit status and output with
// exact texts. A test writes small JSON exports into tree_ and passes their names to Run, which
// forks, sends stdout and stderr to files under home_, executes the program and reads those files
// back once the child has ended. The program's configuration and output stay in home_, apart from
// the exports in tree_. BRAMBLET_BINARY must name the program unless a call passes its own.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

bool HaveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class ExportsTest : public testing::Test {
 protected:
  ExportsTest() {
    fs::create_directories(home_.Root() / "config");
    fs::create_directories(home_.Root() / "runtime");
    // Qt warns on stderr about a runtime folder open to others, and the tests compare stderr
    // exactly.
    fs::permissions(home_.Root() / "runtime", fs::perms::owner_all);
  }

  // Runs `program` (the binary under test when empty) with `args`, in `folder` when given.
  [[nodiscard]] RunResult Run(const std::vector<std::string>& args, std::string program = {},
                              const fs::path& folder = {}) const {
    if (program.empty()) {
      const char* binary = std::getenv("BRAMBLET_BINARY");
      EXPECT_NE(binary, nullptr) << "BRAMBLET_BINARY names the program under test";
      // ASSERT_NE needs a function returning void, so the check above only records the failure and
      // this return ends the run with status -1.
      if (binary == nullptr) return {};
      program = binary;
    }
    // With files instead of pipes the child can write any amount while the parent just waits. Each
    // run truncates them.
    const fs::path outFile = home_.Root() / "out", errFile = home_.Root() / "err";
    const std::string config = (home_.Root() / "config").string();
    const std::string runtime = (home_.Root() / "runtime").string();
    const pid_t child = ::fork();
    if (child == 0) {
      const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0) ::_exit(127);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      // A relative program path containing a slash is resolved after this change of folder, so it
      // must be absolute when `folder` is given.
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
      ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("TZ", "UTC", 1);
      std::vector<char*> argv{program.data()};
      // execvp wants writable char pointers while `args` is const; the copies own the text until
      // the program is replaced.
      std::vector<std::string> copies(args);
      for (auto& arg : copies) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execvp(program.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    RunResult result;
    // A child that calls exit(2) gives 2; one ended by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadWhole(outFile);
    result.err = ReadWhole(errFile);
    return result;
  }

  test::TempTree home_;
  test::TempTree tree_;
};

TEST_F(ExportsTest, ABadExportGivesItsOneMessageAndStatus2) {
  const struct {
    const char* content;
    const char* message;
  } cases[] = {
      {"[1,0,{},[{\"name\":\"r\"},{\"name\":\"f\"",
       "Cannot read export web1.json at byte 33: the export ends before it is complete\n"},
      {"[3,0,{},[{\"name\":\"r\"}]]", "Cannot read export web1.json at byte 2: the major version is 3, not 1\n"},
      {"[1,0,{},[{\"name\":\"r\"},{\"name\":\"..\"}]]",
       "Cannot read export web1.json at byte 34: an entry is named \"..\"\n"},
  };
  // The byte in each message counts what was read, including the offending part. The first text is
  // 33 bytes long and ends early at 33; in the second, "[3" makes 2; in the third, the quoted ".."
  // fills offsets 30 to 33, giving 34.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Write(tree_ / "web1.json", c.content);
    const RunResult result = Run({"--report", "web1.json"}, {}, tree_.Root());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.message);
  }
  // Not an export at all: today's message.
  Write(tree_ / "web1.json", "{\"not\": \"an export\"}");
  const RunResult plain = Run({"--report", "web1.json"}, {}, tree_.Root());
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.err, "Specified Folder (web1.json) does not exist\n");
}

TEST_F(ExportsTest, ExportsOpenAsRootsAndAsMembersOfAGroup) {
  Write(tree_ / "web1.json",
        "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"a\",\"asize\":100,\"mtime\":86400},"
        "[{\"name\":\"logs\"},{\"name\":\"l\",\"asize\":5,\"mtime\":172800}]]]");
  Write(tree_ / "web2.json", "[1,0,{},[{\"name\":\"/srv\"},{\"name\":\"b\",\"asize\":7}]]");
  const RunResult one = Run({"--report", "web1.json"}, {}, tree_.Root());
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string root = tree_.Root().string();
  // The root's 105 is its own file of 100 plus 5 from "logs". Its date is the newest below it:
  // 172800 seconds are two days after 1970-01-01, in the UTC set by Run.
  EXPECT_EQ(one.out,
            "0\t1\t105\t100\t5\t1970-01-03 00:00:00\t-\tweb1.json\n"
            "1\t1\t5\t5\t0\t1970-01-03 00:00:00\t-\t" + root + "/web1.json/logs\n");
  const RunResult group = Run({"--report", "web1.json;web2.json"}, {}, tree_.Root());
  ASSERT_EQ(group.status, 0) << group.err;
  EXPECT_EQ(group.err, "");
  // The group adds up its members: 105 from web1.json and 7 from web2.json.
  EXPECT_NE(group.out.find("\t112\t"), std::string::npos) << group.out;
  EXPECT_NE(group.out.find("\tweb2.json\n"), std::string::npos) << group.out;
}

}  // namespace
}  // namespace bramblet
