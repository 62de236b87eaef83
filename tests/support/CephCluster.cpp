// SPDX-License-Identifier: MIT
#include "support/CephCluster.h"

#include <sys/xattr.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "support/ChildProcess.h"

namespace bramblet::test {
namespace {

namespace fs = std::filesystem;

const char* kScript = BRAMBLET_SUPPORT_DIR "/ceph_cluster.sh";

// Makes one bash word of any text: an inner quote closes the string, adds an escaped quote and
// reopens it, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Newlines at the end are dropped first, so "a\n0\n" gives "0" and not an empty line; empty text
// gives empty text.
std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const auto start = trimmed.rfind('\n');
  return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

}  // namespace

// mount_ is built from folder_, so folder_ must be declared before it. The start and the final
// printf share one bash, because the problem text is a shell variable that ends with that process.
CephCluster::CephCluster() : mount_(folder_.Root() / "mnt") {
  const std::string folder = Quoted(folder_.Root().string());
  const ProgramRun run =
      RunProgram({"bash", "-c",
                  std::string("source ") + Quoted(kScript) + "; ceph_cluster_start " + folder +
                      "; status=$?; printf '%s\\n%s\\n' \"$status\" \"$ceph_cluster_problem\""});
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // With an empty problem, "0\n\n" has been trimmed to "0": no newline is left, and the whole text
  // is the status.
  const auto split = out.rfind('\n');
  const std::string status = split == std::string::npos ? out : out.substr(0, split);
  const std::string problem = split == std::string::npos ? std::string() : out.substr(split + 1);
  // Both checks are needed: bash exits with the status of printf, its last command, so a failed
  // start shows only in the printed number.
  ready_ = run.status == 0 && LastLine(status) == "0";
  if (!ready_) {
    problem_ = "no Ceph cluster could start here: " +
               (problem.empty() ? std::string("ceph_cluster.sh failed: ") + run.err : problem);
  }
}

// The members outlive this body, so the folder with the state and pid files is still there for the
// stop command to read.
CephCluster::~CephCluster() {
  // Whatever part of it started is ended, ready or not: the state file names what runs.
  (void)Script("ceph_cluster_stop");
}

// Each call is a new bash that knows nothing of earlier ones, so the cluster's variables are
// loaded before the commands run. The exit status is that of the last command; any other than 0
// gives nullopt, and the output is dropped.
std::optional<std::string> CephCluster::Script(const std::string& commands) const {
  const fs::path state = folder_.Root() / "run" / "state";
  std::string load = "ceph_cluster_load " + Quoted(folder_.Root().string());
  if (!fs::exists(state)) {
    // A start that failed part-way: its daemons' ids are in daemons.pid.
    load = "ceph_cluster_folder=" + Quoted(folder_.Root().string()) +
           "; ceph_cluster_mount=$ceph_cluster_folder/mnt; ceph_cluster_pids=$(cat "
           "\"$ceph_cluster_folder/run/daemons.pid\" 2>/dev/null); ceph_cluster_fuse_pid=$(cat "
           "\"$ceph_cluster_folder/run/fuse.pid\" 2>/dev/null)";
  }
  const ProgramRun run = RunProgram(
      {"bash", "-c", std::string("source ") + Quoted(kScript) + "; " + load + "; " + commands});
  if (run.status != 0) return std::nullopt;
  return run.out;
}

bool CephCluster::Remount() { return ready_ && Script("ceph_cluster_remount").has_value(); }

std::optional<std::uint64_t> CephCluster::FolderListings() const {
  if (!ready_) return std::nullopt;
  const auto out = Script("ceph_cluster_readdirs");
  if (!out) return std::nullopt;
  const std::string line = LastLine(*out);
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), count);
  // from_chars stops at the first character that is no digit, so the end is compared too: "12 x"
  // is refused instead of read as 12. An empty line fails with an error.
  if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return count;
}

// The first call starts the cluster and later calls get the same one, so the tests of a program
// share its state.
CephCluster& SharedCephCluster() {
  // Ended by the destructor at exit, after every test of the program.
  static const std::unique_ptr<CephCluster> cluster = std::make_unique<CephCluster>();
  return *cluster;
}

// Polls because Ceph brings a folder's recursive byte count up to date some time after the writes.
// Only an exact match ends the wait early.
bool WaitForFolderBytes(const fs::path& folder, std::uint64_t bytes, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    char text[64];
    // The value comes without a terminating null, so got bounds the parsing. A failed read gives
    // -1 and is simply tried again.
    const ssize_t got = ::getxattr(folder.c_str(), "ceph.dir.rbytes", text, sizeof text);
    if (got > 0) {
      std::uint64_t value = 0;
      const auto [ptr, error] = std::from_chars(text, text + got, value);
      if (error == std::errc() && value == bytes) return true;
    }
    // Tested after the read, so the value is looked at once even when seconds is 0.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace bramblet::test
