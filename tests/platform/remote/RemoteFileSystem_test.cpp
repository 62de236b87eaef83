// SPDX-License-Identifier: MIT
// The remote service as the scan and the windows ask it, against a private sshd
// (support/SshServer.h): scanning again for F5, going up inside an export and from its root, and
// stopping a scan that is awaited, with its ssh process gone; the pipe the export comes through.
#include "platform/remote/RemoteFileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/EventPump.h"
#include "platform/RemoteAddress.h"
#include "platform/remote/RemoteScan.h"
#include "support/AllocatedBytes.h"
#include "support/ChainWalk.h"
#include "support/Files.h"
#include "support/ScopedEnv.h"
#include "support/SshServer.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;

std::size_t LinesOf(const fs::path& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

std::vector<std::string> SubFolders(iFolder& folder) {
  std::vector<std::string> paths;
  for (std::string path; folder.NextSubFolder(path);) paths.push_back(path);
  return paths;
}

class RemoteFileSystemTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* binary = std::getenv("BRAMBLET_BINARY");
    // A scanner that never ends by itself: it writes white space until the connection goes.
    const std::string endless = "#!/bin/sh\nwhile printf '          '; do :; done\n";
    // A scanner that writes a chain of folders as deep as the number its path ends in.
    const std::string chain =
        "#!/bin/sh\n"
        "n=${3##*[!0-9]}\n"
        "printf '[1,2,{},\\n[{\"name\":\"/chain\"},'\n"
        "i=1; while [ $i -lt $n ]; do printf '[{\"name\":\"d\"},'; i=$((i + 1)); done\n"
        "printf '{\"name\":\"f\",\"asize\":1}'\n"
        "i=0; while [ $i -lt $n ]; do printf ']'; i=$((i + 1)); done\n"
        "printf ']\\n'\n";
    server_ = new test::SshServer({
        {"bramblet", {std::string("bramblet=") + (binary != nullptr ? binary : "")}, {}},
        {"endless", {}, {{"bramblet", endless}}},
        {"chain", {}, {{"bramblet", chain}}},
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->Ready()) GTEST_SKIP() << server_->Problem();
    ASSERT_NE(std::getenv("BRAMBLET_BINARY"), nullptr);
    client_ = server_->ClientFolder("service", {});
    path_.emplace("PATH", (client_.string() + ":" + std::getenv("PATH")).c_str());
    // The suite's server lives on from test to test: each counts the ssh runs of its own.
    callsBefore_ = LinesOf(server_->Calls("service"));
    tree_.File("top/srv/logs/a", 10);
    tree_.File("top/srv/b", 5);
  }
  void TearDown() override { SetEventPump({}); }

  std::string Url(const std::string& profile, const std::string& relative) const {
    return server_->Url(profile, (tree_ / relative).string());
  }
  std::size_t SshCalls() const { return LinesOf(server_->Calls("service")) - callsBefore_; }

  static test::SshServer* server_;
  fs::path client_;
  std::size_t callsBefore_ = 0;
  std::optional<test::ScopedEnv> path_;
  test::TempTree tree_;
};

test::SshServer* RemoteFileSystemTest::server_ = nullptr;

TEST_F(RemoteFileSystemTest, AScanIsAnsweredFromItsExportAndF5ScansTheServerAgain) {
  RemoteFileSystem service;
  const std::string url = Url("bramblet", "top/srv");
  // As "Change To:" and then the scan ask: one ssh for all of it.
  ASSERT_TRUE(service.FolderExists(url)) << service.WhyNotFound(url);
  ASSERT_TRUE(service.FolderExists(url));
  auto root = service.GetFolder(url);
  ASSERT_NE(root, nullptr);
  const std::vector<std::string> first = SubFolders(*root);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(service.FolderExists(first[0]));  // the sub-folder just handed out
  EXPECT_EQ(SshCalls(), 1u);

  // F5: the shown root asked for again from outside a walk reads the server again.
  tree_.File("top/srv/new/c", 1);
  ASSERT_TRUE(service.FolderExists(url));
  EXPECT_EQ(SshCalls(), 2u);
  root = service.GetFolder(url);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(SubFolders(*root).size(), 2u);
  EXPECT_EQ(test::LiveChildren(), 0);
}

TEST_F(RemoteFileSystemTest, GoingUpInsideTheExportReadsNothingAndFromItsRootScansTheParent) {
  RemoteFileSystem service;
  const std::string url = Url("bramblet", "top/srv");
  ASSERT_TRUE(service.FolderExists(url)) << service.WhyNotFound(url);
  auto root = service.GetFolder(url);
  ASSERT_NE(root, nullptr);
  const std::vector<std::string> subs = SubFolders(*root);
  ASSERT_EQ(subs.size(), 1u);
  ASSERT_TRUE(service.FolderExists(subs[0]));
  auto logs = service.GetFolder(subs[0]);
  ASSERT_NE(logs, nullptr);
  const std::string rootPath = root->Path();
  root.reset();

  // Clicked into logs, then up: its parent comes from the same export.
  const auto inside = logs->ParentFolder();
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->path, rootPath);
  ASSERT_TRUE(service.FolderExists(inside->path));
  ASSERT_NE(service.GetFolder(inside->path), nullptr);
  EXPECT_EQ(SshCalls(), 1u);

  // Up from the scan's root: the server's parent folder, scanned there.
  const auto above = service.GetFolder(url)->ParentFolder();
  ASSERT_TRUE(above.has_value());
  EXPECT_EQ(above->kind, FolderKind::Folder);
  ASSERT_TRUE(service.FolderExists(above->path)) << service.WhyNotFound(above->path);
  EXPECT_EQ(SshCalls(), 2u);
  auto top = service.GetFolder(above->path);
  ASSERT_NE(top, nullptr);
  const std::vector<std::string> topSubs = SubFolders(*top);
  ASSERT_EQ(topSubs.size(), 1u);
  EXPECT_EQ(topSubs[0], rootPath);
}

TEST_F(RemoteFileSystemTest, ANewRequestWhileAScanIsAwaitedStopsItAndLeavesNoSsh) {
  RemoteFileSystem service;
  const std::string endless = Url("endless", "top/srv");
  const std::string other = Url("bramblet", "top/srv");
  bool inner = false;
  // The first pump of the wait stands for a "Change To:" pressed meanwhile.
  SetEventPump([&] {
    if (inner) return;
    inner = true;
    EXPECT_TRUE(service.FolderExists(other)) << service.WhyNotFound(other);
  });
  EXPECT_FALSE(service.FolderExists(endless));
  EXPECT_TRUE(inner);
  EXPECT_NE(service.WhyNotFound(endless).find("stopped"), std::string::npos)
      << service.WhyNotFound(endless);
  EXPECT_EQ(test::LiveChildren(), 0);
  SetEventPump({});

  // Started for a list and never awaited: stopped with the service.
  service.Prefetch(endless);
  EXPECT_EQ(test::LiveChildren(), 1);  // forked before Prefetch returns
  service.StopAll();
  EXPECT_EQ(test::LiveChildren(), 0);
}

// A remote chain is walked as an export's is: each level costs the same at every depth (counted
// as the bytes the walk allocates; a copy of the path per level would cost sixteen times as much
// for a chain four times as deep).
TEST_F(RemoteFileSystemTest, AWalkOfAChainCostsTheSameAtEveryLevel) {
  RemoteFileSystem service;
  std::vector<std::uint64_t> bytes;
  for (const int depth : {2000, 8000}) {
    const std::string folder = "chain" + std::to_string(depth);
    tree_.Folder(folder);  // the scanner is called only for a folder there
    const std::string url = Url("chain", folder);
    ASSERT_TRUE(service.FolderExists(url)) << service.WhyNotFound(url);  // scanned once
    const std::uint64_t before = test::BytesAllocated();
    EXPECT_EQ(test::WalkDown(service, url), static_cast<std::size_t>(depth - 1));
    bytes.push_back(test::BytesAllocated() - before);
  }
  EXPECT_LT(bytes[1], 6 * bytes[0]) << bytes[0] << " bytes, then " << bytes[1];
}

// The export crosses from ssh to the reading thread through a pipe of 1 MiB (where the system
// allows), not the default 64 KiB, so that ssh seldom waits for the reader.
TEST_F(RemoteFileSystemTest, TheExportComesFromSshThroughAWidePipe) {
  const std::string url = Url("endless", "top/srv");
  auto parsed = ParseRemoteAddress(url);
  ASSERT_TRUE(std::holds_alternative<RemoteAddress>(parsed));
  const std::shared_ptr<RemoteScan> scan = RemoteScan::Start(std::get<RemoteAddress>(parsed), url);
  const pid_t pid = scan->Pid();
  ASSERT_GT(pid, 0) << scan->Failure();
  // Until ssh runs, the child's standard output may still be this process's own.
  const auto exe = [](const std::string& process) {
    std::error_code error;
    return fs::read_symlink("/proc/" + process + "/exe", error);
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (exe(std::to_string(pid)) == exe("self") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string output = "/proc/" + std::to_string(pid) + "/fd/1";
  const int pipe = ::open(output.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe, 0) << output;
  const int most = std::stoi(test::ReadWhole("/proc/sys/fs/pipe-max-size"));
  const int wanted = std::min(1 << 20, most);
  const int size = ::fcntl(pipe, F_GETPIPE_SZ);
  ::close(pipe);
  // The kernel gives no user more pipe room than fs.pipe-user-pages-soft while the user's pipes
  // hold that much (root too, without CAP_SYS_RESOURCE, as in containers), and a suite run in
  // parallel may hold it for a moment: the pipe then stays as it was, as WidenPipe says.
  bool atQuota = false;
  if (size != wanted) {
    int probe[2];
    if (::pipe2(probe, O_CLOEXEC) == 0) {
      atQuota = ::fcntl(probe[1], F_SETPIPE_SZ, wanted) < 0 && errno == EPERM;
      ::close(probe[0]);
      ::close(probe[1]);
    }
  }
  if (!atQuota) EXPECT_EQ(size, wanted);
  scan->Stop();
  EXPECT_TRUE(scan->Stopped());
  EXPECT_EQ(test::LiveChildren(), 0);
  if (atQuota) GTEST_SKIP() << "the user's pipes are at fs.pipe-user-pages-soft: none can widen";
}

}  // namespace
}  // namespace bramblet
