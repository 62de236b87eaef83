// SPDX-License-Identifier: MIT
// parwalk: the fastest walk of a tree this machine can do, as the yardstick for the scan
// benchmarks. Sums st_size of every entry that is not a folder (what Bramblet's totals count),
// never following links, with N threads (default: the CPUs this process may run on).
//
//   parwalk [-j N] FOLDER      prints "bytes files folders"
//
// Each thread takes an open folder from a shared stack, reads it with getdents64 into a large
// buffer, stats non-folders with fstatat relative to it and pushes its sub-folders as open
// descriptors. When the stack holds many descriptors a thread walks a sub-folder itself instead
// of pushing it, so the number of open descriptors stays bounded.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class Walk {
 public:
  explicit Walk(std::size_t maxQueued) : maxQueued_(maxQueued) {}

  void Push(int fd) {
    {
      std::lock_guard lock(mutex_);
      stack_.push_back(fd);
    }
    wake_.notify_one();
  }

  void Worker() {
    std::vector<char> buffer(1 << 17);
    Totals mine;
    for (;;) {
      int fd;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        if (idle_ == threads_ && stack_.empty()) wake_.notify_all();
        wake_.wait(lock, [&] { return !stack_.empty() || idle_ == threads_; });
        if (stack_.empty()) break;
        --idle_;
        fd = stack_.back();
        stack_.pop_back();
      }
      ReadFolder(fd, buffer, mine);
    }
    bytes_ += mine.bytes;
    files_ += mine.files;
    folders_ += mine.folders;
  }

  void Run(int rootFd, int threads) {
    threads_ = threads;
    Push(rootFd);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back([this] { Worker(); });
    for (auto& t : pool) t.join();
  }

  std::atomic<std::uint64_t> bytes_{0}, files_{0}, folders_{0};

 private:
  struct Totals {
    std::uint64_t bytes = 0, files = 0, folders = 0;
  };

  bool QueueFull() {
    std::lock_guard lock(mutex_);
    return stack_.size() >= maxQueued_;
  }

  void ReadFolder(int fd, std::vector<char>& buffer, Totals& totals) {
    ++totals.folders;
    for (;;) {
      const long got = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        // glibc's dirent64 has the kernel's linux_dirent64 layout.
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        unsigned char type = entry->d_type;
        struct stat st;
        if (type != DT_DIR) {
          if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          if (S_ISDIR(st.st_mode)) {
            type = DT_DIR;
          } else {
            totals.bytes += static_cast<std::uint64_t>(st.st_size);
            ++totals.files;
            continue;
          }
        }
        const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        if (QueueFull()) {
          // Walking it here needs a buffer of its own: ours is still being read.
          std::vector<char> inner(1 << 16);
          ReadFolder(child, inner, totals);
        } else {
          Push(child);
        }
      }
    }
    close(fd);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int> stack_;
  std::size_t maxQueued_;
  int threads_ = 1;
  int idle_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  const char* folder = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else {
      folder = argv[i];
    }
  }
  if (folder == nullptr) {
    std::fprintf(stderr, "usage: parwalk [-j N] FOLDER\n");
    return 2;
  }
  if (threads <= 0) {
    cpu_set_t set;
    threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  }

  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const std::size_t maxQueued = limit.rlim_cur > 512 ? (limit.rlim_cur - 256) / 2 : 64;

  const int root = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::perror(folder);
    return 1;
  }
  Walk walk(maxQueued);
  walk.Run(root, threads);
  std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(walk.bytes_.load()),
              static_cast<unsigned long long>(walk.files_.load()),
              static_cast<unsigned long long>(walk.folders_.load()));
  return 0;
}
