// SPDX-License-Identifier: MIT
// A real one-node Ceph cluster for the tests of CephFS folders (support/ceph_cluster.sh): a
// monitor on 127.0.0.1 alone on a free port, a manager, one OSD on the in-memory object store, a
// metadata server and a file system, mounted with ceph-fuse in a temporary folder of its own, for
// the life of the object. Configuration, data, logs and admin sockets live in that folder; the
// daemons and the client are ended by their process ids. It starts in a few seconds, so a test
// program shares one (SharedCephCluster).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/TempTree.h"

namespace bramblet::test {

class CephCluster {
 public:
  CephCluster();   // Ready() says whether it runs
  ~CephCluster();  // unmounts, then ends the client and the daemons
  CephCluster(const CephCluster&) = delete;
  CephCluster& operator=(const CephCluster&) = delete;

  [[nodiscard]] bool Ready() const { return ready_; }
  // Why it does not run: a tool missing, no /dev/fuse, a daemon that did not start.
  [[nodiscard]] const std::string& Problem() const { return problem_; }
  // The mounted file system's root.
  [[nodiscard]] const std::filesystem::path& Mount() const { return mount_; }

  // Unmounts the client and mounts it again, so that its caches are empty. False on failure.
  [[nodiscard]] bool Remount();
  // The metadata server's count of folder listings answered since it started; none when its
  // admin socket did not answer.
  [[nodiscard]] std::optional<std::uint64_t> FolderListings() const;

 private:
  // Runs `commands` in bash after loading the cluster's script and state; its standard output.
  [[nodiscard]] std::optional<std::string> Script(const std::string& commands) const;

  TempTree folder_;
  std::filesystem::path mount_;
  bool ready_ = false;
  std::string problem_;
};

// The cluster of this test program, started at the first call and ended at exit.
[[nodiscard]] CephCluster& SharedCephCluster();

// Waits until `folder` (native) on the cluster reports `bytes` as the total of its tree, polling
// the attribute up to `seconds`: the cluster propagates its statistics lazily. True once it does.
[[nodiscard]] bool WaitForFolderBytes(const std::filesystem::path& folder, std::uint64_t bytes,
                                      double seconds = 60);

}  // namespace bramblet::test
