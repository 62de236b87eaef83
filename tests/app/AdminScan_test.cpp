// SPDX-License-Identifier: MIT
// Folders scanned as administrator (admin:///path) through the real program, the real pkexec and
// the real polkit of a private mount namespace (support/PolkitSession.h), by the user nobody:
// root's own report of a folder only root may read, the same folder without admin:// unreadable,
// the refusal, Bramblet's own polkit action, a missing pkexec, hostile and literal paths, the root
// side leaving nothing behind, and the root side ending once its reader is gone.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/PolkitSession.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;

using test::Lines;
using test::PolkitSession;

constexpr unsigned kNobody = 65534;

// The processes whose program is `program` and whose user is root: the root side of a scan.
std::vector<pid_t> RootScanners(const std::string& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (ec || exe != program) continue;
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0 && info.st_uid == 0) {
      found.push_back(static_cast<pid_t>(std::stoi(id)));
    }
  }
  return found;
}

// The processes of user nobody running `program`.
std::vector<pid_t> NobodysScanners(const std::string& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    struct stat info {};
    if (!ec && exe == program && ::stat(entry.path().c_str(), &info) == 0 &&
        info.st_uid == kNobody) {
      found.push_back(static_cast<pid_t>(std::stoi(id)));
    }
  }
  return found;
}

template <typename Condition>
bool WaitFor(double seconds, Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class AdminScanTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    problem_ = PolkitSession::Missing();
    if (problem_.empty() && test::ProgramAnyoneCanRun().empty()) {
      problem_ = "no copy of the program for nobody";
    }
    if (!problem_.empty()) return;
    allow_ = new PolkitSession(PolkitSession::Rule::Allow);
    refuse_ = new PolkitSession(PolkitSession::Rule::Refuse);
    for (PolkitSession* session : {allow_, refuse_}) {
      if (!session->Ready()) problem_ = session->Problem();
    }
  }
  static void TearDownTestSuite() {
    delete allow_;
    delete refuse_;
    allow_ = refuse_ = nullptr;
  }

  void SetUp() override {
    if (!problem_.empty()) GTEST_SKIP() << problem_;
    program_ = test::ProgramAnyoneCanRun();
    // nobody may enter the tree and keep its settings in it; "secret" is root's alone.
    fs::permissions(tree_.Root(), fs::perms::owner_all | fs::perms::others_read |
                                      fs::perms::others_exec | fs::perms::group_read |
                                      fs::perms::group_exec);
    tree_.Folder("config");
    tree_.Folder("runtime");
    tree_.Folder("bin");
    fs::create_symlink("/usr/bin/pkexec", tree_ / "bin" / "pkexec");
    for (const char* own : {"config", "runtime"}) {
      ASSERT_EQ(::chown((tree_ / own).c_str(), kNobody, kNobody), 0);
    }
    fs::permissions(tree_ / "runtime", fs::perms::owner_all);
    tree_.File("secret/a.bin", 1000);
    tree_.File("secret/sub/b.bin", 123456);
    tree_.File("secret/sub/deeper/c", 7);
    tree_.Folder("secret/empty");
    tree_.File("secret/with space/é.txt", 42);
    tree_.File("secret/huge", (std::uint64_t{5} << 30) + 3);
    tree_.Times("secret/a.bin", 1600000000, 1600000500);
    fs::permissions(tree_ / "secret", fs::perms::owner_all);
  }

  [[nodiscard]] std::string Secret(const std::string& below = "") const {
    return (tree_ / "secret").string() + below;
  }

  [[nodiscard]] std::vector<std::string> Environment(const std::string& path) const {
    return {"XDG_CONFIG_HOME=" + (tree_ / "config").string(),
            "XDG_RUNTIME_DIR=" + (tree_ / "runtime").string(), "TZ=UTC", "PATH=" + path,
            "QT_QPA_PLATFORM=offscreen"};
  }

  // A PATH of the test's own that holds the real pkexec alone.
  [[nodiscard]] std::string RealPkexecPath() const { return (tree_ / "bin").string(); }

  // The program run by nobody in `session` (none: outside every polkit session) with `path` as
  // its PATH (by default RealPkexecPath()).
  [[nodiscard]] test::ProgramRun RunAsNobody(const PolkitSession* session,
                                             const std::vector<std::string>& args,
                                             const std::string& path = {}) const {
    std::vector<std::string> command{program_};
    command.insert(command.end(), args.begin(), args.end());
    const std::string searched = path.empty() ? RealPkexecPath() : path;
    return test::RunProgram(
        command, {.environment = Environment(searched), .beforeStart = [session] {
                    return (session == nullptr || session->Enter()) && test::BecomeNobody();
                  }});
  }

  // A folder holding a `pkexec` of the test's own, anyone may run it.
  [[nodiscard]] std::string StubPkexec(const std::string& name, const std::string& script) const {
    const fs::path folder = tree_ / ("stub-" + name);
    fs::create_directories(folder);
    test::Write(folder / "pkexec", "#!/bin/sh\n" + script);
    fs::permissions(folder / "pkexec", fs::perms::owner_all | fs::perms::others_read |
                                           fs::perms::others_exec | fs::perms::group_read |
                                           fs::perms::group_exec);
    return folder.string();
  }

  // A root-only tree whose export is several times what the pipes between the two sides hold.
  void MakeBigTree() const {
    for (int folder = 0; folder < 60; ++folder) {
      for (int file = 0; file < 1000; ++file) {
        tree_.File("secret/big/folder-" + std::to_string(folder) + "/a-file-with-a-longer-name-" +
                       std::to_string(file),
                   0);
      }
    }
    fs::permissions(tree_ / "secret", fs::perms::owner_all);
  }

  // A big root-only tree reported as administrator by nobody on `user`; once the root side runs
  // (false when it was never seen), the user's side is stopped and its ids are in `readers`.
  bool StartBigReportAndStopItsReaders(const std::string& url, test::ProgramRun& run,
                                       std::thread& user, std::vector<pid_t>& readers) const {
    MakeBigTree();
    user = std::thread([this, url, &run] { run = RunAsNobody(allow_, {"--report", url}); });
    if (!WaitFor(20, [&] { return !RootScanners(program_).empty(); })) return false;
    readers = NobodysScanners(program_);
    for (const pid_t reader : readers) ::kill(reader, SIGSTOP);
    return true;
  }

  static std::string problem_;
  static PolkitSession* allow_;
  static PolkitSession* refuse_;
  std::string program_;
  test::TempTree tree_;
};

std::string AdminScanTest::problem_;
PolkitSession* AdminScanTest::allow_ = nullptr;
PolkitSession* AdminScanTest::refuse_ = nullptr;

TEST_F(AdminScanTest,
       ReportAsAdministratorIsRootsOwnReportLineByLineAndTheFolderIsUnreadableWithout) {
  const test::ProgramRun asRoot = test::RunProgram({program_, "--report", Secret()},
                                                   {.environment = Environment(RealPkexecPath())});
  ASSERT_EQ(asRoot.status, 0) << asRoot.err;
  const test::ProgramRun admin = RunAsNobody(allow_, {"--report", "admin://" + Secret()});
  ASSERT_EQ(admin.status, 0) << admin.err;
  EXPECT_EQ(admin.err, "");
  std::string expected;
  for (const std::string& line : Lines(asRoot.out)) {
    const auto path = line.rfind('\t') + 1;
    expected += line.substr(0, path) + "admin://" + line.substr(path) + "\n";
  }
  EXPECT_EQ(admin.out, expected);
  ASSERT_GE(Lines(admin.out).size(), 5u);
  EXPECT_NE(admin.out.find("\t5368833628\t"), std::string::npos) << admin.out;

  // Without admin:// the folder is nobody's to read: it counts as empty, the note says how
  // many folders could not be read and offers the form that reads them, and the status is 1,
  // as du's.
  const test::ProgramRun plain = RunAsNobody(allow_, {"--report", Secret()});
  ASSERT_EQ(plain.status, 1) << plain.err;
  EXPECT_EQ(plain.out, "0\t1\t0\t0\t0\t-\t-\t" + Secret() + "\n");
  EXPECT_EQ(plain.err, "bramblet: cannot read " + Secret() +
                           "\nbramblet: 1 folder could not be read and count as empty (scan "
                           "admin://" +
                           Secret() + " to read them as administrator)\n");
  EXPECT_EQ(RunAsNobody(allow_, {"--blocks", Secret()}).status, 1);

  // The root side read no settings store and wrote nothing into root's home or its config.
  EXPECT_TRUE(fs::is_empty(allow_->RootHome()));
}

TEST_F(AdminScanTest, AnExportOfAScanAsAdministratorNamesItsRootByTheFolderScanned) {
  const test::ProgramRun run = RunAsNobody(allow_, {"--export", "-", "admin://" + Secret("/sub")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("[{\"name\":\"" + Secret("/sub") + "\"}"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("{\"name\":\"b.bin\",\"asize\":123456"), std::string::npos) << run.out;
}

TEST_F(AdminScanTest, ARefusalIsFastAndSaysSoAloneAndNothingReachesStandardOutput) {
  const auto start = std::chrono::steady_clock::now();
  const test::ProgramRun run = RunAsNobody(refuse_, {"--report", "admin://" + Secret()});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_TRUE(run.err.starts_with("Cannot scan admin://" + Secret() +
                                  ": the administrator's authorisation was refused or dismissed"))
      << run.err;
  EXPECT_NE(run.err.find("Not authorized"), std::string::npos) << run.err;  // pkexec's words
  EXPECT_LT(seconds, 5.0);
  EXPECT_TRUE(fs::is_empty(refuse_->RootHome()));
}

TEST_F(AdminScanTest, BrambletsOwnActionNamesTheProgramThatPkexecRunsWithExport) {
  // The action as the package installs it, naming this test's copy of the program: polkit
  // allows that action alone here, so the scan passes only when pkexec picks it.
  const fs::path policy = tree_ / "io.github.bramblet.Bramblet.policy";
  std::string text = test::ReadWhole(BRAMBLET_POLICY_FILE);
  const std::string installed = BRAMBLET_INSTALLED_PROGRAM;
  const auto at = text.find(">" + installed + "<");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at + 1, installed.size(), program_);
  test::Write(policy, text);
  const PolkitSession ours(PolkitSession::Rule::Action, policy);
  ASSERT_TRUE(ours.Ready()) << ours.Problem();
  const test::ProgramRun run = RunAsNobody(&ours, {"--report", "admin://" + Secret("/sub")});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Lines(run.out).size(), 2u) << run.out;
  EXPECT_NE(run.out.find("\t123463\t"), std::string::npos) << run.out;
  // Any other program run through pkexec gets the generic action, which is refused here.
  const test::ProgramRun other =
      test::RunProgram({"/usr/bin/pkexec", "/usr/bin/true"},
                       {.beforeStart = [&ours] { return ours.Enter() && test::BecomeNobody(); }});
  EXPECT_EQ(other.status, 127) << other.err;
}

TEST_F(AdminScanTest, FaultsGiveOneClearMessageEach) {
  struct Case {
    const char* name;
    std::string path;  // PATH for the program
    std::string url;
    std::vector<std::string> said;
  };
  const std::string url = "admin://" + Secret();
  const std::vector<Case> cases = {
      {"no pkexec",
       (tree_ / "config").string(),
       url,
       {"Cannot scan " + url, "Debian package pkexec"}},
      {"dismissed",
       StubPkexec("dismissed", "exit 126\n"),
       url,
       {"Cannot scan " + url + ": the administrator's authorisation was refused or dismissed"}},
      // A root side that may not read the folder either (pkexec runs it without privileges).
      {"unreadable",
       StubPkexec("unprivileged", "exec \"$@\"\n"),
       url,
       {"Cannot scan " + url + ": Cannot read " + Secret() + ": Permission denied"}},
      {"missing folder",
       RealPkexecPath(),
       url + "/missing",
       {"Specified Folder (" + url + "/missing) does not exist"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ProgramRun run = RunAsNobody(allow_, {"--report", c.url}, c.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    for (const std::string& part : c.said) {
      EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    }
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  }
}

TEST_F(AdminScanTest, HostilePathsAreRefusedBeforeAnythingRunsAndShellTextIsALiteralFolder) {
  const fs::path mark = tree_ / "config" / "pkexec-ran";
  const std::string noting = StubPkexec("noting", ": > '" + mark.string() + "'\nexit 1\n");
  for (const std::string& url :
       {"admin://" + Secret("/a\nb"), "admin://web1" + Secret(), std::string("admin://relative")}) {
    SCOPED_TRACE(url);
    const test::ProgramRun run = RunAsNobody(allow_, {"--report", url}, noting);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Cannot scan admin://")) << run.err;
    EXPECT_FALSE(fs::exists(mark)) << "pkexec ran for " << url;
  }

  // As root, through the real pkexec: names a shell would read are scanned as those folders,
  // and nothing in them runs (a command would run in root's home, the root side's folder).
  const std::vector<std::string> names = {
      "it's", "\"quoted\"", "$(touch pwned)", "`touch pwned`", "x'||touch pwned||'", "$HOME", "*",
      "-rf",  "a  b"};
  std::uint64_t size = 1;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    tree_.File("secret/hostile/" + name + "/f", size);
    fs::permissions(tree_ / "secret", fs::perms::owner_all);
    const std::string url = "admin://" + Secret("/hostile/" + name);
    const test::ProgramRun run = RunAsNobody(allow_, {"--report", url});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_NE(lines[0].find("\t" + std::to_string(size) + "\t"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("\t" + url)) << lines[0];
    ++size;
  }
  EXPECT_TRUE(fs::is_empty(allow_->RootHome())) << "something ran in root's home";
}

TEST_F(AdminScanTest, AStreamCutPartWaySaysWhereAndGivesNoReport) {
  const std::string url = "admin://" + Secret("/big");
  test::ProgramRun run;
  std::thread user;
  // The reader held while the root side fills the pipes, then the root side killed part-way.
  std::vector<pid_t> readers;
  const bool rootStarted = StartBigReportAndStopItsReaders(url, run, user, readers);
  if (rootStarted) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const pid_t root : RootScanners(program_)) ::kill(root, SIGKILL);
  }
  for (const pid_t reader : readers) ::kill(reader, SIGCONT);
  user.join();
  ASSERT_TRUE(rootStarted) << "no root side was seen";
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("Cannot read export " + url + " at byte ")) << run.err;
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
}

TEST_F(AdminScanTest, TheRootSideEndsAtOnceWhenItsReaderIsGone) {
  const std::string url = "admin://" + Secret("/big");
  test::ProgramRun run;
  std::thread user;
  // The user's side, stopped once the root side runs: the root side fills the pipes and waits.
  std::vector<pid_t> readers;
  const bool rootStarted = StartBigReportAndStopItsReaders(url, run, user, readers);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const bool stillScanning = !RootScanners(program_).empty();
  // The reader goes away: its end of the stream closes with it.
  for (const pid_t reader : readers) ::kill(reader, SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  const bool rootEnded = WaitFor(1.0, [&] { return RootScanners(program_).empty(); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  user.join();
  ASSERT_TRUE(rootStarted) << "no root side was seen";
  EXPECT_FALSE(readers.empty());
  EXPECT_TRUE(stillScanning) << "the root side ended before its reader went";
  EXPECT_TRUE(rootEnded) << "a root side still runs " << seconds << " s after its reader went";
  EXPECT_EQ(run.signal, SIGKILL);
}

// The access time of a folder, in nanoseconds.
std::int64_t AccessedNs(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return -1;
  return std::int64_t{info.st_atim.tv_sec} * 1000000000 + info.st_atim.tv_nsec;
}

// Sets a folder's access time well before its change time, so that the next listing of it
// updates the access time under relatime too; false when listing it does not.
bool MarkUnread(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return false;
  const timespec times[2] = {{info.st_mtim.tv_sec - 1000, 0}, {UTIME_OMIT, UTIME_OMIT}};
  return ::utimensat(AT_FDCWD, folder.c_str(), times, 0) == 0;
}

// The root side of an administrator's scan is `bramblet --export -`: its reader cannot signal it
// and closes the stream instead. However the process came to ignore SIGPIPE, the export ends
// then, and the rest of the tree is never walked.
TEST(ExportReaderGoneTest, TheExportEndsAtOnceWhenItsReaderClosesTheStreamWithSigpipeIgnored) {
  const char* binary = std::getenv("BRAMBLET_BINARY");
  ASSERT_NE(binary, nullptr);
  test::TempTree tree;
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 1000; ++file) {
      tree.File("big/folder-" + std::to_string(100 + folder) + "/a-file-with-a-longer-name-" +
                    std::to_string(file),
                0);
    }
  }
  const fs::path last = tree / "big/folder-139";
  // Whether listing a folder updates its access time here (not on a noatime mount).
  tree.Folder("probe");
  ASSERT_TRUE(MarkUnread(tree / "probe"));
  const std::int64_t before = AccessedNs(tree / "probe");
  if (DIR* probe = ::opendir((tree / "probe").c_str())) {
    while (::readdir(probe) != nullptr) {
    }
    ::closedir(probe);
  }
  if (AccessedNs(tree / "probe") == before) GTEST_SKIP() << "listings leave access times here";
  ASSERT_TRUE(MarkUnread(last));
  const std::int64_t unread = AccessedNs(last);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const std::string folder = (tree / "big").string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("BRAMBLET_READAHEAD", "0", 1);  // each folder listed when the walk comes to it
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(binary, binary, "--export", "-", folder.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string start(64 << 10, '\0');
  std::size_t got = 0;
  while (got < start.size()) {
    const ssize_t n = ::read(out[0], start.data() + got, start.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(out[0]);
  int status = 0;
  const bool ended = WaitFor(5, [&] { return ::waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_EQ(got, start.size()) << "the export is smaller than expected";
  EXPECT_TRUE(ended) << "the export runs on without a reader";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(AccessedNs(last), unread) << "the walk went on to the last folder";
}

}  // namespace
}  // namespace bramblet
