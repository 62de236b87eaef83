// SPDX-License-Identifier: MIT
// Remote folders (ssh://host/path) through the real binary, the real ssh and a private sshd on
// 127.0.0.1 (support/SshServer.h): each scanner the server may have, the report beside the local
// one, a list of servers and a live folder, the failures ssh and the server give, and hostile
// hosts and paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/SshServer.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;

using test::Lines;

// Splits at each tab and keeps empty fields in the middle, but not an empty one at the end:
// "a\t\tb" gives three fields, "a\t" gives one. A tab inside a path would raise the count, so
// callers check for 8 before they index.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

// depth, kind, total, own and content size, and the path with `prefix` dropped.
std::vector<std::string> SizesAndPaths(const std::string& report, const std::string& prefix) {
  std::vector<std::string> result;
  for (const std::string& line : Lines(report)) {
    std::vector<std::string> fields = Fields(line);
    // A line of another shape stays in the result with its text, so a comparison fails and shows
    // it instead of reading past the end of `fields`.
    if (fields.size() != 8) {
      result.push_back("malformed: " + line);
      continue;
    }
    std::string path = fields[7];
    // A path without the prefix is left whole and so shows up as a difference. An empty prefix
    // matches every path and removes nothing.
    if (path.starts_with(prefix)) path.erase(0, prefix.size());
    result.push_back(fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] + " " +
                     fields[4] + " " + path);
  }
  return result;
}

class RemoteTest : public testing::Test {
 protected:
  // One server serves the whole suite, while trees and sessions are made anew for each test. An
  // unset BRAMBLET_BINARY becomes an empty path here, since a string cannot be built from null;
  // SetUp is what reports it.
  static void SetUpTestSuite() {
    const char* binary = std::getenv("BRAMBLET_BINARY");
    const std::string bramblet = std::string("bramblet=") + (binary != nullptr ? binary : "");
    // A scanner that sends the start of an export, then ends the server's side of the
    // connection (its parent is the session's sshd). The pause lets sshd pass on what was sent
    // first: killed at once, it may drop it, and the client sees a cut before any export (the
    // server's PATH holds the scanner alone, so sleep is named by its path).
    const std::string cutting =
        "#!/bin/sh\n"
        "printf '[1,2,{},[{\"name\":\"/x\"},{\"name\":\"f\",\"asize\":1},'\n"
        "/bin/sleep 1\n"
        "kill -9 $PPID\n";
    // Each profile is a server with its own set of scanners, picked by name in Url(). "none" has
    // no scanner to find, and "cut" has the script above under the name bramblet.
    server_ = new test::SshServer({
        {"bramblet", {bramblet}, {}},
        {"all", {bramblet, "ncdu=/usr/bin/ncdu", "gdu=/usr/bin/gdu"}, {}},
        {"ncdu", {"ncdu=/usr/bin/ncdu", "gdu=/usr/bin/gdu"}, {}},
        {"gdu", {"gdu=/usr/bin/gdu"}, {}},
        {"none", {}, {}},
        {"cut", {}, {{"bramblet", cutting}}},
    });
  }
  static void TearDownTestSuite() {
    // Runs once, after the last test of the suite. The null lets a repeated run of the suite start
    // from the same state as the first.
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can use
    // `server_` and `binary_` without checking them.
    if (!server_->Ready()) GTEST_SKIP() << server_->Problem();
    const char* binary = std::getenv("BRAMBLET_BINARY");
    ASSERT_NE(binary, nullptr) << "BRAMBLET_BINARY names the program under test";
    binary_ = binary;
    // The tree every scanner is asked for: nested folders, an empty one, odd names, a sparse
    // file beyond 4 GiB.
    tree_.File("data/a.bin", 1000);
    // The sizes 123456, 7 and 42 are added up by hand in the list test; change them together with
    // its total.
    tree_.File("data/sub/b.bin", 123456);
    tree_.File("data/sub/deeper/c", 7);
    tree_.Folder("data/empty");
    tree_.File("data/with space/é.txt", 42);
    // 5 GiB + 3 is 5368709123 bytes; a size cut to 32 bits would read 1073741827. The shift needs
    // a 64-bit operand, as 5 << 30 does not fit an int.
    tree_.File("data/huge", (std::uint64_t{5} << 30) + 3);
    tree_.Times("data/a.bin", 1600000000, 1600000500);
  }

  fs::path Client(const std::string& name, const test::SshServer::Client& options = {}) {
    return server_->ClientFolder(name, options);
  }

  [[nodiscard]] test::ProgramRun Run(const std::vector<std::string>& args,
                                     const fs::path& client) const {
    std::vector<std::string> command{binary_};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<std::string> environment = session_.Environment();
    // Dates are printed in local time unless the zone is fixed, and the tests compare them as
    // text.
    environment.push_back("TZ=UTC");
    // The client's folder comes first, so a program in it is found before the system's program of
    // the same name. The rest of PATH stays for whatever else is run.
    environment.push_back("PATH=" + client.string() + ":" + std::getenv("PATH"));
    return test::RunProgram(command, {.environment = environment});
  }

  static test::SshServer* server_;
  std::string binary_;
  test::TempTree tree_;
  test::TempSession session_;
};

// Null until SetUpTestSuite fills it, which happens before the first SetUp reads it.
test::SshServer* RemoteTest::server_ = nullptr;

TEST_F(RemoteTest, ReportThroughRemoteBrambletEqualsTheLocalReportLineByLine) {
  const fs::path client = Client("plain");
  const std::string folder = (tree_ / "data").string();
  const test::ProgramRun local = Run({"--report", folder}, client);
  const test::ProgramRun remote = Run({"--report", server_->Url("bramblet", folder)}, client);
  ASSERT_EQ(local.status, 0) << local.err;
  ASSERT_EQ(remote.status, 0) << remote.err;
  // Success must be silent too: a warning passed on from ssh or from the remote scanner would fail
  // here.
  EXPECT_EQ(remote.err, "");
  // Whole lines but for the access dates, which exports do not carry: sizes and change dates
  // exact, the paths under the URL.
  std::string expected, got;
  for (const std::string& line : Lines(local.out)) {
    std::vector<std::string> fields = Fields(line);
    ASSERT_EQ(fields.size(), 8u) << line;
    fields[6] = "";
    // Only the local side is rewritten, because the remote report already names every folder by
    // its URL. Both sides are then joined alike, with a tab after each field, so the order and
    // number of lines count as well as their content.
    fields[7] = server_->Url("bramblet", fields[7]);
    for (const std::string& field : fields) expected += field + "\t";
    expected += "\n";
  }
  for (const std::string& line : Lines(remote.out)) {
    std::vector<std::string> fields = Fields(line);
    ASSERT_EQ(fields.size(), 8u) << line;
    fields[6] = "";
    for (const std::string& field : fields) got += field + "\t";
    got += "\n";
  }
  EXPECT_EQ(got, expected);
}

TEST_F(RemoteTest, EachScannerTheServerMayHaveGivesTheSizesOfTheLocalReport) {
  const std::string folder = (tree_ / "data").string();
  const fs::path client = Client("plain");
  const test::ProgramRun local = Run({"--report", folder}, client);
  ASSERT_EQ(local.status, 0) << local.err;
  // The local paths are kept whole; the remote ones lose their scheme, host and port below and
  // become the same absolute paths.
  const std::vector<std::string> expected = SizesAndPaths(local.out, "");
  // "all" has the three, and takes bramblet; "ncdu" has ncdu and gdu.
  for (const char* profile : {"all", "ncdu", "gdu"}) {
    SCOPED_TRACE(profile);
    const test::ProgramRun remote = Run({"--report", server_->Url(profile, folder)}, client);
    ASSERT_EQ(remote.status, 0) << remote.err;
    // Both date columns are left out by SizesAndPaths, so scanners are held only to structure,
    // kinds, sizes and paths.
    EXPECT_EQ(SizesAndPaths(remote.out, server_->Url(profile, "")), expected);
  }
}

TEST_F(RemoteTest, ListOfTwoRemoteMembersAndALiveFolder) {
  const fs::path client = Client("plain");
  const std::string sub = (tree_ / "data/sub").string();
  const std::string space = (tree_ / "data/with space").string();
  const std::string a = (tree_ / "data").string();
  const std::string subUrl = server_->Url("bramblet", sub);
  const std::string spaceUrl = server_->Url("all", space);
  // Two servers with different profiles and one local folder, joined by semicolons into a single
  // argument.
  const std::string list = subUrl + ";" + spaceUrl + ";" + a + "/empty";
  const test::ProgramRun run = Run({"--report", list}, client);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = SizesAndPaths(run.out, "");
  // The list itself, sub, sub/deeper, "with space" and empty make five lines. It is fatal because
  // `lines[0]` is read next.
  ASSERT_GE(lines.size(), 5u) << run.out;
  // Twelve characters cover depth, kind, the total and the first digit of the list's own size.
  EXPECT_EQ(lines[0].substr(0, 12), "0 4 123505 0");  // 123456 + 7 + 42 + 0
  const std::string all = run.out;
  // The tab before and the newline after pin the whole last column; without them the line of
  // /deeper would satisfy this search too.
  EXPECT_NE(all.find("\t" + subUrl + "\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\t" + subUrl + "/deeper\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\t" + spaceUrl + "\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\t" + a + "/empty\n"), std::string::npos) << all;
}

TEST_F(RemoteTest, FailuresGiveOneClearMessageAndNoReport) {
  const std::string folder = (tree_ / "data").string();
  const std::string url = server_->Url("bramblet", folder);
  const std::string missing = server_->Url("bramblet", folder + "/missing");
  struct Case {
    const char* name;
    fs::path client;
    std::string url;
    std::vector<std::string> said;  // each in the message
    // The default lets a case leave this list out.
    std::vector<std::string> notSaid = {};
  };
  test::SshServer::Client unknownHost;
  // Each of these clients differs from the plain one in a single setting, so the message can come
  // from that cause alone.
  unknownHost.knowsHostKey = false;
  test::SshServer::Client refusedKey;
  refusedKey.authorizedKey = false;
  const std::vector<Case> cases = {
      {"unknown host key",
       Client("unknown-host", unknownHost),
       url,
       {"Cannot scan " + url, "Host key verification failed", "known_hosts"}},
      {"refused key",
       Client("refused-key", refusedKey),
       url,
       {"Cannot scan " + url, "Permission denied", "without a password"}},
      {"no scanner",
       Client("plain"),
       server_->Url("none", folder),
       {"Cannot scan " + server_->Url("none", folder), "bramblet", "ncdu", "gdu"}},
      {"no such folder",
       Client("plain"),
       missing,
       {"Specified Folder (" + missing + ") does not exist"}},
      // Nothing listens there: ssh's own words, and no advice on keys that would not help.
      {"no server",
       Client("plain"),
       "ssh://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + folder,
       {"Cannot scan ssh://127.0.0.1:", "Connection refused"},
       {"BatchMode", ".."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ProgramRun run = Run({"--report", c.url}, c.client);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    for (const std::string& part : c.said) {
      EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    }
    for (const std::string& part : c.notSaid) {
      EXPECT_EQ(run.err.find(part), std::string::npos) << run.err;
    }
    // Whatever ssh prints has to be folded into the one message, however many lines it took.
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  }
}

TEST_F(RemoteTest, ConnectionCutPartWayGivesTheBadExportMessage) {
  const fs::path client = Client("plain");
  const std::string url = server_->Url("cut", (tree_ / "data").string());
  const test::ProgramRun run = Run({"--report", url}, client);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  // The number after "at byte" is left open. This message differs from "Cannot scan" because part
  // of an export had already arrived when the connection ended.
  EXPECT_NE(run.err.find("Cannot read export " + url + " at byte "), std::string::npos) << run.err;
}

TEST_F(RemoteTest, HostileHostsPortsAndPathsAreRefusedBeforeAnythingRuns) {
  const fs::path client = Client("hostile");
  // A port that does answer, so in the last address the line break in the path is the only reason
  // to refuse it.
  const std::string port = std::to_string(server_->Port("bramblet"));
  const std::vector<std::string> refused = {
      "ssh://-oProxyCommand=touch${IFS}pwned/tmp",
      "ssh://-p/tmp",
      "ssh://-l@127.0.0.1/tmp",
      "ssh://127.0.0.1\t-oProxyCommand=x/tmp",
      "ssh://127.0.0.1\x01/tmp",
      "ssh://127.0.0.1:0/tmp",
      "ssh://127.0.0.1:65536/tmp",
      "ssh://127.0.0.1:22x/tmp",
      "ssh://127.0.0.1:/tmp",
      "ssh://127.0.0.1:" + port + "/tmp/a\nb",
  };
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    const test::ProgramRun run = Run({"--report", url}, client);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Cannot scan ssh://"), std::string::npos) << run.err;
    // The record of calls is shared by all the addresses, so once ssh has run for one of them, the
    // later ones fail here as well.
    EXPECT_FALSE(fs::exists(server_->Calls("hostile"))) << "ssh ran for " << url;
  }
}

TEST_F(RemoteTest, PathsWithShellTextAreScannedAsThoseLiteralFolders) {
  const fs::path mark = tree_ / "mark";
  test::SshServer::Client options;
  // The names below use $MARK, so a shell that expanded one of them could create this file.
  options.mark = mark.string();
  const fs::path client = Client("literal", options);
  const std::vector<std::string> names = {
      "it's", "\"quoted\"", "$(touch $MARK)", "`touch $MARK`", "x'||touch $MARK||'", "$MARK",
      "*",    "-rf",        "a  b",           " lead",
  };
  // Every folder gets its own size, 1 for "it's" up to 10 for " lead". A scan that landed in
  // another folder, as an expanded "*" might, would show the wrong total.
  std::uint64_t size = 1;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    tree_.File("hostile/" + name + "/f", size);
    const std::string url = server_->Url("bramblet", (tree_ / "hostile").string() + "/" + name);
    const test::ProgramRun run = Run({"--report", url}, client);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // The folder holds a single file and no sub-folder, and the report has a line for the folder
    // alone.
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const std::vector<std::string> fields = Fields(lines[0]);
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[2], std::to_string(size));
    // The URL comes back exactly as given, with quotes, doubled spaces and the leading space
    // intact.
    EXPECT_EQ(fields[7], url);
    EXPECT_FALSE(fs::exists(mark)) << "a command in the path ran";
    ++size;
  }
}

}  // namespace
}  // namespace bramblet
