// SPDX-License-Identifier: MIT
// Outputs on a machine that others share, through the real binary run as root: what another user
// planted (links to a pipe, a device, a root-only file or folder, in a sticky folder and in one of
// their own) is refused and nothing is written through it; system links, the user's own links,
// /dev/stdout and /dev/null keep working; and what killed runs leave behind is cleared by the next
// one, never what a live writer holds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;

using test::ReadWhole;
using test::Write;

constexpr uid_t kNobody = 65534;
constexpr const char* kPlanted =
    " may have been planted by another user (a link is followed only when it belongs to the user "
    "or to root and no one else can change its folder)\n";

// The kernel's own guard against links in sticky folders (fs.protected_symlinks) would hide
// whether the program checks for itself: off for the test, as it is on many machines, and put
// back as it was.
class ProtectedSymlinksOff {
 public:
  ProtectedSymlinksOff() {
    std::ifstream in(kFile);
    std::getline(in, old_);
    if (old_ != "0") changed_ = static_cast<bool>(std::ofstream(kFile) << "0\n");
  }
  ~ProtectedSymlinksOff() {
    if (changed_) std::ofstream(kFile) << old_ << "\n";
  }
  ProtectedSymlinksOff(const ProtectedSymlinksOff&) = delete;
  ProtectedSymlinksOff& operator=(const ProtectedSymlinksOff&) = delete;
  [[nodiscard]] bool Off() const { return old_ == "0" || changed_; }

 private:
  static constexpr const char* kFile = "/proc/sys/fs/protected_symlinks";
  std::string old_;
  bool changed_ = false;
};

// An export without the time it was written, which two runs may not share.
std::string WithoutTimestamp(std::string json) {
  const std::size_t at = json.find("\"timestamp\":");
  if (at != std::string::npos) json.erase(at, json.find('}', at) - at);
  return json;
}

class OutputsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's links needs root";
    fs::permissions(tree_.Root(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    tree_.File("data/f", 10);
    // What only root may reach: a file, a pipe, a device node (the numbers of /dev/null).
    tree_.Folder("secret");
    fs::permissions(Path("secret"), fs::perms::owner_all);
    Write(Path("secret/victim"), "root's own\n");
    ASSERT_EQ(::mkfifo(Path("secret/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mknod(Path("secret/node").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
    // Where another user may plant: a sticky folder of root's, and a folder of their own.
    tree_.Folder("sticky");
    fs::permissions(Path("sticky"), fs::perms::all | fs::perms::sticky_bit);
    tree_.Folder("nobodys");
    ASSERT_EQ(::chown(Path("nobodys").c_str(), kNobody, kNobody), 0);
  }

  [[nodiscard]] test::ProgramRun Run(const std::vector<std::string>& args,
                                     test::ProgramSetup setup = {}) const {
    const char* binary = std::getenv("BRAMBLET_BINARY");
    EXPECT_NE(binary, nullptr) << "BRAMBLET_BINARY names the program under test";
    if (binary == nullptr) return {};
    std::vector<std::string> command{setup.beforeStart ? test::ProgramAnyoneCanRun() : binary};
    command.insert(command.end(), args.begin(), args.end());
    setup.environment = session_.Environment();
    return test::RunProgram(command, setup);
  }
  [[nodiscard]] std::string Path(const std::string& name) const { return (tree_ / name).string(); }

  // A link made by nobody.
  void Plant(const std::string& link, const std::string& target) const {
    const std::string problem = test::RunInChild([&]() -> std::string {
      if (!test::BecomeNobody()) return "cannot become nobody";
      if (::symlink(target.c_str(), link.c_str()) != 0) return "symlink: " + ErrnoText();
      return "";
    });
    ASSERT_EQ(problem, "") << link;
  }
  static std::string ErrnoText() { return std::to_string(errno); }

  // Names in the root-only folder other than those the fixture made: a file written through.
  [[nodiscard]] std::vector<std::string> NewInSecret() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(Path("secret"))) {
      const std::string name = entry.path().filename().string();
      if (name != "victim" && name != "fifo" && name != "node") found.push_back(name);
    }
    return found;
  }

  test::TempSession session_;
  test::TempTree tree_;
};

TEST_F(OutputsTest, LinksAnotherUserPlantedAreRefusedAndNothingIsWrittenThroughThem) {
  const ProtectedSymlinksOff guard;
  EXPECT_TRUE(guard.Off()) << "fs.protected_symlinks stays on: the sticky cases prove less";
  // A reader on the pipe, as someone listening there would be: an export written through the
  // link would arrive here.
  const int reader = ::open(Path("secret/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  struct Case {
    const char* link;    // planted in each of the two folders
    const char* target;  // below the tree
    const char* output;  // what the run is given, below the planting folder
  };
  const std::vector<Case> cases = {
      {"to-file", "secret/victim", "to-file"},   {"to-fifo", "secret/fifo", "to-fifo"},
      {"to-device", "secret/node", "to-device"}, {"to-nothing", "secret/new.json", "to-nothing"},
      {"dir", "secret", "dir/victim"},           {"dir2", "secret", "dir2/new.json"},
  };
  for (const char* place : {"sticky", "nobodys"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(place) + "/" + c.output);
      const std::string link = Path(std::string(place) + "/" + c.link);
      Plant(link, Path(c.target));
      const std::string output = Path(std::string(place) + "/" + c.output);
      const test::ProgramRun run = Run({"--export", output, Path("data")});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err,
                "Cannot write export " + output + ": the symbolic link " + link + kPlanted);
      EXPECT_EQ(run.out, "");
    }
  }
  // A picture goes by the same rule.
  const std::string picture = Path("sticky/to-file");
  const test::ProgramRun snapshot = Run({"--snapshot", picture, "--size", "64x48", Path("data")});
  EXPECT_EQ(snapshot.status, 1);
  EXPECT_EQ(snapshot.err, "Bramblet: cannot write the picture to " + picture +
                              ": the symbolic link " + picture + kPlanted);
  // Root's own link is no better in a folder that nobody may change.
  const std::string rootsLink = Path("nobodys/roots");
  fs::create_symlink(Path("secret/victim"), rootsLink);
  EXPECT_EQ(Run({"--export", rootsLink, Path("data")}).err,
            "Cannot write export " + rootsLink + ": the symbolic link " + rootsLink + kPlanted);

  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "the pipe's reader got something";
  ::close(reader);
  EXPECT_EQ(ReadWhole(Path("secret/victim")), "root's own\n");
  EXPECT_EQ(NewInSecret(), std::vector<std::string>{});
}

TEST_F(OutputsTest, SystemLinksTheUsersOwnLinksAndNamedDevicesKeepWorking) {
  // A system's links, root's in root's folders, as a merged /usr has them: followed.
  tree_.Folder("usr/lib");
  tree_.Symlink("lib", "usr/lib");
  ASSERT_EQ(Run({"--export", Path("lib/out.json"), Path("data")}).status, 0);
  EXPECT_TRUE(ReadWhole(Path("usr/lib/out.json")).starts_with("[1,2,"));
  // The user's own link to a file of the user's is followed, and stays a link.
  Write(Path("real.json"), "old\n");
  tree_.Symlink("mine.json", "real.json");
  ASSERT_EQ(Run({"--export", Path("mine.json"), Path("data")}).status, 0);
  EXPECT_TRUE(fs::is_symlink(Path("mine.json")));
  EXPECT_TRUE(ReadWhole(Path("real.json")).starts_with("[1,2,"));
  // ... but not to a file of another user's, nor to a name that is not there.
  Write(Path("nobodys/theirs"), "nobody's\n");
  ASSERT_EQ(::chown(Path("nobodys/theirs").c_str(), kNobody, kNobody), 0);
  tree_.Symlink("to-theirs", "nobodys/theirs");
  EXPECT_EQ(Run({"--export", Path("to-theirs"), Path("data")}).err,
            "Cannot write export " + Path("to-theirs") + ": the symbolic link " +
                Path("to-theirs") + " leads to a file that is not the user's own\n");
  EXPECT_EQ(ReadWhole(Path("nobodys/theirs")), "nobody's\n");
  tree_.Symlink("dangling", "nowhere/x.json");
  EXPECT_EQ(Run({"--export", Path("dangling"), Path("data")}).status, 1);

  // Devices and the process's own descriptors, named directly.
  const test::ProgramRun toStdout = Run({"--export", "/dev/stdout", Path("data")});
  EXPECT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_TRUE(toStdout.out.starts_with("[1,2,")) << toStdout.out;
  EXPECT_EQ(WithoutTimestamp(Run({"--export", "/dev/fd/1", Path("data")}).out),
            WithoutTimestamp(toStdout.out));
  EXPECT_EQ(Run({"--export", "/dev/null", Path("data")}).status, 0);
  // Into a file the shell opened: written there, whole.
  const test::ProgramRun redirected =
      Run({"--export", "/dev/stdout", Path("data")}, {.outputFile = Path("redirected.json")});
  EXPECT_EQ(redirected.status, 0) << redirected.err;
  EXPECT_EQ(WithoutTimestamp(ReadWhole(Path("redirected.json"))), WithoutTimestamp(toStdout.out));
  // A folder is no output.
  EXPECT_EQ(Run({"--export", Path("usr"), Path("data")}).err,
            "Cannot write export " + Path("usr") + ": Is a directory\n");

  // Not root: the system's links to the process's own output are the user's to use.
  const test::ProgramRun asNobody = Run({"--export", "/dev/stdout", Path("data")},
                                        {.beforeStart = [] { return test::BecomeNobody(); }});
  EXPECT_TRUE(asNobody.out.starts_with("[1,2,")) << asNobody.err;
}

std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".bramblet-") != std::string::npos) found.push_back(name);
  }
  return found;
}

TEST_F(OutputsTest, TheNextExportClearsWhatKilledOnesLeftButNeverALiveWritersFile) {
  Write(Path("wide.json"), test::WideExport(400000));
  tree_.Folder("out");
  const std::string target = Path("out/x.json");
  for (const char* signal : {"KILL", "QUIT"}) {
    SCOPED_TRACE(signal);
    const std::size_t before = Temporaries(Path("out")).size();
    const std::string script =
        "ulimit -c 0; export XDG_CONFIG_HOME=" + Path("config") + "; " + "env --default-signal " +
        std::getenv("BRAMBLET_BINARY") + " --export " + target + " " + Path("wide.json") +
        " & pid=$!; i=0; until [ $(find " + Path("out") +
        " -name \"*bramblet-*\" -size +0c | wc -l) -gt " + std::to_string(before) +
        " ] || [ $i -gt 2000 ]; do i=$((i+1)); sleep 0.01; done; kill -s " + signal +
        " $pid; wait $pid; exit 0";
    ASSERT_EQ(std::system(("sh -c '" + script + "'").c_str()), 0);
    ASSERT_EQ(Temporaries(Path("out")).size(), before + 1) << "the killed run left nothing";
  }
  const std::vector<std::string> killed = Temporaries(Path("out"));

  // A writer that lives on in another PID namespace: its pid means nothing here, its lock does.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  std::string held = killed.front();
  const std::size_t pidAt = held.find(".bramblet-") + 10;
  held.replace(pidAt, held.find('-', pidAt) - pidAt, std::to_string(gone));
  Write(Path("out/" + held), "[1,2,");
  const int lock = ::open(Path("out/" + held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  // Another program's file of a like name, and another host's, are not ours to remove.
  Write(Path("out/x.json.bramblet-notes"), "mine\n");
  std::string otherHost = killed.front();
  otherHost.insert(otherHost.rfind('.'), "_elsewhere");
  Write(Path("out/" + otherHost), "[1,2,");

  ASSERT_EQ(Run({"--export", target, Path("data")}).status, 0);
  std::vector<std::string> left = Temporaries(Path("out"));
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {held, "x.json.bramblet-notes", otherHost};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  ::close(lock);
  EXPECT_TRUE(ReadWhole(Path("out/x.json")).starts_with("[1,2,"));
}

}  // namespace
}  // namespace bramblet
