// SPDX-License-Identifier: MIT
#include "platform/posix/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/FolderListing.h"
#include "platform/Text.h"
#include "platform/posix/Mounts.h"
#include "platform/posix/NativePaths.h"
#include "support/ChildProcess.h"
#include "support/HeapInUse.h"
#include "support/ScopedEnv.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;
using test::BecomeNobody;
using test::RunInChild;
using test::TempTree;

const std::string kBackslashInName = "\xEF\x81\x9C";  // U+F05C
const std::string kTrailingSpace = "\xEF\x80\xA0";    // U+F020

// The system's text of a native path without "\" or trailing spaces (temporary folders).
std::string SystemPathOf(const fs::path& native) { return SlashesToBackslashes(native.string()); }

// How a walk opens a sub-folder: through the folder that handed it out, as a scan does, or by
// asking the service for the path handed out (FolderExists then GetFolder).
enum class Way { ThroughFolder, ByPath };

// Walks a folder with the calls, in the order, that a scan makes: the root by its path, then for
// each sub-folder, while its parent stays open, the opening `way` says; files after the
// sub-folders. One line per folder ("D"), missing folder ("-"), folder that cannot be opened
// ("!") and file ("F", size or "?"), paths relative to the root. Files of one folder are sorted:
// their order is the file system's.
class ScanRecorder {
 public:
  ScanRecorder(iFileSystem& service, std::string root, Way way = Way::ThroughFolder)
      : service_(service), root_(std::move(root)), way_(way) {}

  std::vector<std::string> Run() {
    Visit(root_, nullptr);
    return lines_;
  }

 private:
  std::string Relative(const std::string& path) const {
    if (!path.starts_with(root_)) return "outside " + path;
    return path.size() == root_.size() ? "." : path.substr(root_.size());
  }

  void Visit(const std::string& path, iFolder* parent) {
    SubFolderOpening opening;
    if (parent != nullptr && way_ == Way::ThroughFolder) {
      opening = parent->OpenSubFolder(path);
    } else {
      opening.exists = service_.FolderExists(path);
      if (opening.exists) opening.folder = service_.GetFolder(path);
    }
    if (!opening.exists) {
      lines_.push_back("- " + Relative(path));
      return;
    }
    const std::unique_ptr<iFolder> folder = std::move(opening.folder);
    if (!folder) {
      lines_.push_back("! " + Relative(path));
      return;
    }
    lines_.push_back("D " + Relative(folder->Path()));
    std::string child;
    while (folder->NextSubFolder(child)) Visit(child, folder.get());
    if (!folder->StartFiles()) return;
    std::vector<std::string> files;
    FileReading file;
    while (folder->NextFile(file)) {
      files.push_back("F " + Relative(folder->FilePath(file)) + " " +
                      (file.size ? std::to_string(*file.size) : "?"));
    }
    std::sort(files.begin(), files.end());
    lines_.insert(lines_.end(), files.begin(), files.end());
  }

  iFileSystem& service_;
  std::string root_;
  Way way_;
  std::vector<std::string> lines_;
};

// The walk through the folders, as a scan makes it; a walk that asks by the paths handed out
// finds the same, or its lines follow.
std::vector<std::string> Scan(const std::string& root) {
  PosixFileSystem through;
  std::vector<std::string> lines = ScanRecorder(through, root).Run();
  PosixFileSystem byPath;
  const std::vector<std::string> asked = ScanRecorder(byPath, root, Way::ByPath).Run();
  if (asked != lines) {
    lines.emplace_back("asked by path:");
    lines.insert(lines.end(), asked.begin(), asked.end());
  }
  return lines;
}

std::vector<std::string> SubFolders(iFolder& folder) {
  std::vector<std::string> paths;
  std::string path;
  while (folder.NextSubFolder(path)) paths.push_back(path);
  return paths;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Removes a folder tree through descriptors: std::filesystem cannot reach below PATH_MAX.
void RemoveTreeAt(int parentFd, const std::string& name) {
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    DIR* dir = ::fdopendir(fd);
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string entryName = entry->d_name;
      if (entryName != "." && entryName != "..") {
        entries.emplace_back(entryName, entry->d_type == DT_DIR);
      }
    }
    for (const auto& [entryName, folder] : entries) {
      if (folder) {
        RemoveTreeAt(::dirfd(dir), entryName);
      } else {
        ::unlinkat(::dirfd(dir), entryName.c_str(), 0);
      }
    }
    ::closedir(dir);
  }
  ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::string KindName(FolderKind kind) {
  switch (kind) {
    case FolderKind::Folder:
      return "Folder";
    case FolderKind::FileSystemRoot:
      return "FileSystemRoot";
    case FolderKind::ShareRoot:
      return "ShareRoot";
  }
  return "?";
}

// Restores the working folder when it goes out of scope.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~WorkingFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(PosixFileSystem, MapsPathTextToFolders) {
  TempTree tree;
  tree.Folder("a/b");
  tree.Folder("we\\ird");
  tree.Folder("sp ");
  tree.File("a/f", 1);
  const std::string r = SystemPathOf(tree.Root());
  const std::string topName = r.substr(1, r.find('\\', 1) - 1);

  struct Case {
    std::string input;
    bool exists;
    std::string path;
  };
  const std::vector<Case> cases = {
      {r, true, r},
      {tree.Root().string() + "/a/", true, r + "\\a"},
      {r + "\\a\\..\\a\\.\\b", true, r + "\\a\\b"},
      {r + "\\\\a\\\\b\\", true, r + "\\a\\b"},
      {r + "\\we" + kBackslashInName + "ird", true, r + "\\we" + kBackslashInName + "ird"},
      {r + "\\we\\ird", false, ""},
      {r + "\\sp" + kTrailingSpace, true, r + "\\sp" + kTrailingSpace},
      {r + "\\sp", false, ""},
      {r + "\\a\\f", false, ""},
      {r + "\\missing", false, ""},
      {"\\", true, "\\"},
      {"/", true, "\\"},
      {"\\" + topName + "\\..\\..\\..", true, "\\"},
      {"C:\\", false, ""},
      {"c:/" + topName, false, ""},
      {"C:", false, ""},
      {"", false, ""},
      {"\\\\no-such-server\\share", false, ""},
      {"\\\\server-only", false, ""},
      {"\\\\\\share", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    PosixFileSystem service;
    EXPECT_EQ(service.FolderExists(c.input), c.exists);
    const auto folder = service.GetFolder(c.input);
    ASSERT_EQ(folder != nullptr, c.exists);
    if (folder) {
      EXPECT_EQ(folder->Path(), c.path);
    }
  }

  // Relative paths start at the working folder; what is reported is absolute and normalised.
  const WorkingFolder inTree(tree.Root() / "a");
  for (const auto& [input, path] : std::vector<std::pair<std::string, std::string>>{
           {".", r + "\\a"}, {"b", r + "\\a\\b"}, {"../a/./b/..", r + "\\a"}, {"..", r}}) {
    SCOPED_TRACE(input);
    PosixFileSystem service;
    const auto folder = service.GetFolder(input);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->Path(), path);
    EXPECT_EQ(SubFolders(*folder).empty(), input == "b");
  }
}

TEST(PosixFileSystem, ListsSubFoldersSortedAndFilesInListingOrder) {
  TempTree tree;
  for (const char* name : {"b", "B", "a", "_x", "Z", "\xC3\xA4", "a1"}) tree.Folder(name);
  for (const char* name : {"f3", "F1", "f2", "e"}) tree.File(name, 1);
  const std::string r = SystemPathOf(tree.Root());

  PosixFileSystem service;
  const auto folder = service.GetFolder(r);
  ASSERT_NE(folder, nullptr);
  // Names differing only by case are both kept: the file system holds both.
  EXPECT_EQ(SubFolders(*folder),
            (std::vector<std::string>{r + "\\_x", r + "\\a", r + "\\a1", r + "\\B", r + "\\b",
                                      r + "\\Z", r + "\\\xC3\xA4"}));

  std::vector<std::string> listed;
  DIR* dir = ::opendir(tree.Root().c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type == DT_REG) listed.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::vector<std::string> walked;
  ASSERT_TRUE(folder->StartFiles());
  FileReading file;
  while (folder->NextFile(file)) walked.emplace_back(file.name);
  EXPECT_EQ(walked, listed);
}

TEST(PosixFileSystem, ReadsSizesAndDatesOfFiles) {
  TempTree tree;
  constexpr std::uint64_t kHuge = 5ULL * 1024 * 1024 * 1024 + 3;  // sparse, beyond 32 bits
  tree.File("huge", kHuge);
  tree.File("empty", 0);
  tree.Times("huge", 1700000000, 1600000000);
  tree.Times("empty", 86400, 0);
  const std::string r = SystemPathOf(tree.Root());

  PosixFileSystem service;
  const auto folder = service.GetFolder(r);
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(folder->StartFiles());
  struct Seen {
    std::optional<std::uint64_t> size;
    std::optional<double> modified, accessed;
    std::string path;
  };
  std::map<std::string, Seen> seen;
  FileReading file;
  while (folder->NextFile(file)) {
    seen[std::string(file.name)] = {file.size, file.dateLastModified, file.dateLastAccessed,
                                    folder->FilePath(file)};
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["huge"].size, kHuge);
  EXPECT_EQ(seen["huge"].modified, DateFromPosixTime(1700000000));
  EXPECT_EQ(seen["huge"].accessed, DateFromPosixTime(1600000000));
  EXPECT_EQ(seen["huge"].path, r + "\\huge");
  EXPECT_EQ(seen["empty"].size, 0u);
  EXPECT_EQ(seen["empty"].modified, DateFromPosixTime(86400));
  EXPECT_EQ(seen["empty"].accessed, DateFromPosixTime(0));
}

// While an export asks for them, every file and sub-folder comes with its own facts: the files'
// are found one after the other, among the sub-folders' in listing order, and asking twice for
// one file gives its facts again.
TEST(PosixFileSystem, GivesEachEntryItsOwnFactsWhileAskedFor) {
  TempTree tree;
  std::map<std::string, std::int64_t> modified;
  for (int i = 0; i < 40; ++i) {
    const std::string name = (i % 3 == 0 ? "d" : "f") + std::to_string(i);
    if (i % 3 == 0) {
      tree.Folder(name);
    } else {
      tree.File(name, static_cast<std::uint64_t>(i) * 1000);
    }
    tree.Times(name, 1600000000 + i, 1500000000);
    modified[name] = 1600000000 + i;
  }
  SetEntryFactsWanted(true);
  struct Reset {
    ~Reset() { SetEntryFactsWanted(false); }
  } reset;
  PosixFileSystem service;
  const auto folder = service.GetFolder(SystemPathOf(tree.Root()));
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(folder->StartFiles());
  std::size_t files = 0;
  FileReading file;
  while (folder->NextFile(file)) {
    const std::string name(file.name);
    const auto facts = folder->FileFacts();
    ASSERT_TRUE(facts.has_value()) << name;
    EXPECT_EQ(facts->size, std::stoull(name.substr(1)) * 1000) << name;
    EXPECT_EQ(facts->modifiedSeconds, modified[name]) << name;
    const auto again = folder->FileFacts();
    ASSERT_TRUE(again.has_value()) << name;
    EXPECT_EQ(again->modifiedSeconds, modified[name]) << name;
    ++files;
  }
  EXPECT_EQ(files, 26u);
  std::size_t folders = 0;
  std::string sub;
  while (folder->NextSubFolder(sub)) {
    const std::string name = sub.substr(sub.rfind('\\') + 1);
    const auto facts = folder->SubFolderFacts();
    ASSERT_TRUE(facts.has_value()) << name;
    EXPECT_EQ(facts->modifiedSeconds, modified[name]) << name;
    ++folders;
  }
  EXPECT_EQ(folders, 14u);
}

TEST(PosixFileSystem, NeverFollowsLinksInAWalkButFollowsThemForRoots) {
  TempTree tree;
  tree.File("real/inner.txt", 10);
  tree.Symlink("to-real", "real");
  tree.Symlink("to-file", "real/inner.txt");
  tree.Symlink("dangling", "nowhere");
  tree.Symlink("self", "self");
  const std::string r = SystemPathOf(tree.Root());

  // A link is a file of its own size (the length of its target).
  EXPECT_EQ(Scan(r),
            (std::vector<std::string>{"D .", "D \\real", "F \\real\\inner.txt 10", "F \\dangling 7",
                                      "F \\self 4", "F \\to-file 14", "F \\to-real 4"}));

  PosixFileSystem service;
  EXPECT_TRUE(service.FolderExists(r + "\\to-real"));
  EXPECT_EQ(ScanRecorder(service, r + "\\to-real").Run(),
            (std::vector<std::string>{"D .", "F \\inner.txt 10"}));
  for (const char* name : {"\\to-file", "\\dangling", "\\self"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(service.FolderExists(r + name));
    EXPECT_EQ(service.GetFolder(r + name), nullptr);
  }
}

TEST(PosixFileSystem, ScansOddNamesAndOpensThemAgainByTheirPaths) {
  struct Name {
    std::string native;
    std::string system;
  };
  // Listed in the order the walk hands them out.
  const std::vector<Name> names = {
      {"back\\slash", "back" + kBackslashInName + "slash"},
      {"Case", "Case"},
      {"case", "case"},
      {"new\nline", "new\nline"},
      {"semi;colon", "semi;colon"},
      {"trail ", "trail" + kTrailingSpace},
      {"two  ", "two " + kTrailingSpace},
      {"\xFF\xFE", "\xFF\xFE"},
  };
  TempTree tree;
  std::vector<std::string> expected = {"D ."};
  for (std::size_t i = 0; i < names.size(); ++i) {
    tree.File(names[i].native + "/" + names[i].native, i + 1);
    expected.push_back("D \\" + names[i].system);
    expected.push_back("F \\" + names[i].system + "\\" + names[i].system + " " +
                       std::to_string(i + 1));
  }
  const std::string r = SystemPathOf(tree.Root());
  EXPECT_EQ(Scan(r), expected);

  // The reported paths name the same folders when given from outside a walk.
  for (const auto& name : names) {
    SCOPED_TRACE(name.native);
    PosixFileSystem service;
    const auto folder = service.GetFolder(r + "\\" + name.system);
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(folder->StartFiles());
    FileReading file;
    ASSERT_TRUE(folder->NextFile(file));
    EXPECT_EQ(file.name, name.system);
  }
}

TEST(PosixFileSystem, KeepsWalkingWhenEntriesVanishOrChange) {
  for (const Way way : {Way::ThroughFolder, Way::ByPath}) {
    SCOPED_TRACE(way == Way::ThroughFolder ? "through the folder" : "by path");
    TempTree tree;
    for (const char* name : {"a/in", "b/in", "c/in", "d/in"}) tree.File(name, 2);
    tree.File("x", 1);
    const std::string r = SystemPathOf(tree.Root());

    // The service's own reading: a read-ahead could have read the folders before they changed.
    const test::ScopedEnv off("BRAMBLET_READAHEAD", "0");
    PosixFileSystem service;
    const auto root = service.GetFolder(r);
    ASSERT_NE(root, nullptr);
    std::string child;
    ASSERT_TRUE(root->NextSubFolder(child));  // the folder has been listed now
    fs::remove_all(tree / "b");
    tree.File("b", 5);  // a file where the folder was
    fs::remove_all(tree / "c");
    fs::rename(tree / "d", tree / "d-moved");
    tree.Symlink("d", "a");  // a link where the folder was is not followed

    std::vector<std::string> seen;
    do {
      SubFolderOpening opening;
      if (way == Way::ThroughFolder) {
        opening = root->OpenSubFolder(child);
      } else {
        opening.exists = service.FolderExists(child);
        opening.folder = service.GetFolder(child);
      }
      const bool exists = opening.exists;
      const std::unique_ptr<iFolder>& folder = opening.folder;
      seen.push_back(child.substr(r.size()) + (exists ? " exists" : " gone") +
                     (folder ? " opened" : ""));
    } while (root->NextSubFolder(child));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"\\a exists opened", "\\b gone", "\\c gone", "\\d gone"}));
    ASSERT_TRUE(root->StartFiles());
    FileReading file;
    ASSERT_TRUE(root->NextFile(file));
    EXPECT_EQ(file.name, "x");
    EXPECT_FALSE(root->NextFile(file));
  }
}

TEST(PosixFileSystem, SkipsWhatCannotBeReadAndKeepsTheRest) {
  TempTree tree;
  tree.File("locked/hidden", 3);
  tree.File("listonly/f", 100);
  tree.Folder("listonly/s");
  tree.File("open/g", 5);
  tree.File("secret", 7);
  using fs::perms;
  fs::permissions(tree.Root(), perms::owner_all | perms::group_read | perms::group_exec |
                                   perms::others_read | perms::others_exec);
  fs::permissions(tree / "locked", perms::none);
  fs::permissions(tree / "listonly", perms::owner_read | perms::group_read | perms::others_read);
  fs::permissions(tree / "secret", perms::none);
  const std::string r = SystemPathOf(tree.Root());

  // Root may read everything: the walk runs as nobody.
  const std::string report = RunInChild([&] {
    if (::geteuid() == 0 && !BecomeNobody()) {
      return std::string("cannot drop privileges");
    }
    return Lines(Scan(r));
  });
  // A folder that may be listed but not entered gives names without readings; its
  // sub-folders cannot be reached. A folder that may not be listed exists but does not open.
  EXPECT_EQ(report, Lines({"D .", "D \\listonly", "- \\listonly\\s", "F \\listonly\\f ?",
                           "! \\locked", "D \\open", "F \\open\\g 5", "F \\secret 7"}));
}

TEST(PosixFileSystem, ScansFoldersNestedBeyondThePathLengthLimit) {
  TempTree tree;
  const std::string name(200, 'n');
  constexpr int kLevels = 25;
  struct Cleanup {
    const TempTree& tree;
    const std::string& name;
    ~Cleanup() {
      const int fd = ::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY);
      RemoveTreeAt(fd, name);
      ::close(fd);
    }
  } cleanup{tree, name};
  int fd = ::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(fd = next, 0);
  }
  const int file = ::openat(fd, "leaf.bin", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(file, 12345), 0);
  ::close(file);
  ::close(fd);

  const std::string r = SystemPathOf(tree.Root());
  std::vector<std::string> expected = {"D ."};
  std::string relative;
  for (int i = 0; i < kLevels; ++i) {
    relative += "\\" + name;
    expected.push_back("D " + relative);
  }
  expected.push_back("F " + relative + "\\leaf.bin 12345");
  const std::string deepest = r + relative;
  ASSERT_GT(deepest.size(), std::size_t{PATH_MAX});
  EXPECT_EQ(Scan(r), expected);

  // Given from outside a walk, the path is opened name by name; so is its parent.
  PosixFileSystem service;
  EXPECT_TRUE(service.FolderExists(deepest));
  const auto folder = service.GetFolder(deepest);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->Path(), deepest);
  ASSERT_TRUE(folder->StartFiles());
  FileReading leaf;
  ASSERT_TRUE(folder->NextFile(leaf));
  EXPECT_EQ(leaf.name, "leaf.bin");
  EXPECT_EQ(leaf.size, 12345u);
  const auto parent = folder->ParentFolder();
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(parent->path, deepest.substr(0, deepest.size() - name.size() - 1));
  EXPECT_EQ(parent->kind, FolderKind::Folder);
}

// Open folders share their paths: a chain of n open folders holds one path of n names, not n
// paths of up to n names each, and every folder still answers its own path, also when folders
// are opened and closed out of order.
TEST(PosixFileSystem, OpenFoldersShareOnePathPerChain) {
  TempTree tree;
  constexpr std::size_t kLevels = 6000;
  tree.Chain("c", kLevels, "d", 7);
  const test::ScopedEnv off("BRAMBLET_READAHEAD", "0");
  PosixFileSystem service;
  std::string path = SystemPathOf(tree / "c");
  const std::size_t before = test::HeapInUse();
  std::vector<std::unique_ptr<iFolder>> open;
  open.push_back(service.GetFolder(path));
  std::string child;
  while (open.back() && open.back()->NextSubFolder(child)) {
    ASSERT_EQ(child, path + "\\d");
    path = child;
    ASSERT_TRUE(service.FolderExists(child));
    open.push_back(service.GetFolder(child));
  }
  const std::size_t grown = test::HeapInUse() - before;
  ASSERT_EQ(open.size(), kLevels + 1);
  ASSERT_NE(open.back(), nullptr);
  // Some hundred bytes a level; a path per level would take kLevels * kLevels bytes (36 MB).
  EXPECT_LT(grown, kLevels * 2048);
  EXPECT_TRUE(open.back()->Path() == path);
  EXPECT_TRUE(open[kLevels / 2]->Path() == path.substr(0, path.size() - 2 * (kLevels / 2)));
  ASSERT_TRUE(open.back()->StartFiles());
  FileReading file;
  ASSERT_TRUE(open.back()->NextFile(file));
  EXPECT_TRUE(open.back()->FilePath(file) == path + "\\f");
  EXPECT_EQ(file.size, 7u);
  open.clear();

  // Out of order: a folder opens a sub-folder while one of its earlier sub-folders (and that
  // one's own) is still open.
  tree.File("t/a/x/f", 1);
  tree.Folder("t/b/y");
  const std::string t = SystemPathOf(tree / "t");
  const auto top = service.GetFolder(t);
  ASSERT_NE(top, nullptr);
  ASSERT_TRUE(top->NextSubFolder(child));
  const auto a = service.GetFolder(child);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->NextSubFolder(child));
  const auto x = service.GetFolder(child);
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(top->NextSubFolder(child));
  EXPECT_EQ(child, t + "\\b");
  ASSERT_TRUE(service.FolderExists(child));
  const auto b = service.GetFolder(child);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->NextSubFolder(child));
  EXPECT_EQ(child, t + "\\b\\y");
  EXPECT_EQ(top->Path(), t);
  EXPECT_EQ(a->Path(), t + "\\a");
  EXPECT_EQ(x->Path(), t + "\\a\\x");
  EXPECT_EQ(b->Path(), t + "\\b");
  ASSERT_TRUE(x->StartFiles());
  ASSERT_TRUE(x->NextFile(file));
  EXPECT_EQ(x->FilePath(file), t + "\\a\\x\\f");
}

TEST(PosixFileSystem, KeepsDescriptorsBoundedInDeepTrees) {
  // Every level holds the next level "a" and a leaf "z" with one file. Each "z" is opened only
  // after the whole walk below its "a" has come back, so every level must still be reachable.
  constexpr std::size_t kLevels = 400;
  TempTree tree;
  std::string relative;
  for (std::size_t i = 0; i < kLevels; ++i) {
    tree.File(relative + "z/f", 1);
    relative += "a/";
  }
  tree.Folder(relative);

  // The service alone keeps fewer than one per level; with the read-ahead's folders beside them
  // the whole stays well under the usual limit of 1024.
  for (const auto& [readAhead, bound] :
       {std::pair<const char*, std::size_t>{"0", 300}, {"4", 800}}) {
    SCOPED_TRACE(readAhead);
    const test::ScopedEnv env("BRAMBLET_READAHEAD", readAhead);
    const std::size_t before = OpenDescriptors();
    PosixFileSystem service;
    std::size_t most = 0, folders = 0, files = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& path) {
      ASSERT_TRUE(service.FolderExists(path)) << path;
      const auto folder = service.GetFolder(path);
      ASSERT_NE(folder, nullptr) << path;
      ++folders;
      std::string child;
      bool any = false;
      while (folder->NextSubFolder(child)) {
        any = true;
        visit(child);
      }
      if (!any) most = std::max(most, OpenDescriptors());
      ASSERT_TRUE(folder->StartFiles());
      FileReading file;
      while (folder->NextFile(file)) files += file.size.value_or(0);
    };
    visit(SystemPathOf(tree.Root()));
    EXPECT_EQ(folders, 2 * kLevels + 1);
    EXPECT_EQ(files, kLevels);
    EXPECT_LT(most - before, bound);  // one descriptor per open level would take 400
  }
}

TEST(PosixFileSystem, OpensEveryFolderWhenOnlyAFewDescriptorsAreFree) {
  // A chain deeper than the descriptors there are, with a side folder and a file at each level:
  // each side folder is opened after the walk below its level came back.
  constexpr int kLevels = 60;
  TempTree tree;
  std::string relative;
  for (int i = 0; i < kLevels; ++i) {
    tree.File(relative + "side/f", i + 1);
    relative += "down/";
  }
  tree.File(relative + "bottom", 99);
  const std::string root = SystemPathOf(tree.Root());
  const test::ScopedEnv env("BRAMBLET_READAHEAD", "0");
  const std::string expected = Lines(Scan(root));
  ASSERT_EQ(std::count(expected.begin(), expected.end(), 'D'), 2 * kLevels + 1) << expected;

  // The root, the folder being read and the one opened from it: three are enough.
  for (const int free : {3, 5, 16}) {
    SCOPED_TRACE(free);
    const std::string scarce = RunInChild([&] {
      struct rlimit limit {};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = 64;
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
      std::vector<int> taken;
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
      for (int i = 0; i < free && !taken.empty(); ++i) {
        ::close(taken.back());
        taken.pop_back();
      }
      std::string lines = Lines(Scan(root));
      for (const int fd : taken) ::close(fd);
      return lines;
    });
    EXPECT_EQ(scarce, expected);
  }
}

TEST(PosixFileSystem, FindsSharesAndStopsAtLoopsAndPseudoFileSystemsOfRealMounts) {
  TempTree tree;
  tree.File("loop/l.txt", 3);
  tree.Folder("loop/inner");
  for (const char* name : {"share", "pseudo/proc", "pseudo/dev", "pseudo/tmp"}) tree.Folder(name);
  const std::string r = SystemPathOf(tree.Root());
  // A server name of this run's own: the mount table the test starts from is the machine's, and
  // another program may have mounted a share of a common name such as //srv/share.
  const std::string server = "bramblet-test-" + std::to_string(::getpid());
  std::string upperServer = server;
  for (char& c : upperServer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::string report = RunInChild([&]() -> std::string {
    const auto failed = [](const std::string& what) {
      const bool denied = errno == EPERM || errno == EACCES;
      return std::string(denied ? "SKIP: mounts are not permitted here (" : "mount failed (") +
             what + ": " + std::strerror(errno) + ")";
    };
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare");
    if (::mount(nullptr, "/", nullptr, MS_PRIVATE | MS_REC, nullptr) != 0) return failed("private");
    struct Mount {
      std::string source;
      fs::path target;
      const char* type;
      unsigned long flags;
      const char* options;
    };
    const Mount mounts[] = {
        {"//" + server + "/share", tree / "share", "tmpfs", 0, "size=8m"},
        {(tree / "loop").string(), tree / "loop/inner", nullptr, MS_BIND, nullptr},
        {"proc", tree / "pseudo/proc", "proc", 0, nullptr},
        {"devtmpfs", tree / "pseudo/dev", "devtmpfs", 0, nullptr},
        {"scratch", tree / "pseudo/tmp", "tmpfs", 0, "size=4m"},
        {"gvfs-test", "/run", "tmpfs", 0, "size=1m"},
    };
    for (const auto& m : mounts) {
      if (::mount(m.source.c_str(), m.target.c_str(), m.type, m.flags, m.options) != 0) {
        return failed(m.target.string());
      }
    }
    tree.File("share/docs/a.txt", 1000);
    tree.File("pseudo/tmp/x/t.txt", 4);
    const fs::path gvfs = "/run/user/" + std::to_string(::getuid()) +
                          "/gvfs/smb-share:server=gsrv,share=gshare,user=me";
    fs::create_directories(gvfs);
    ::close(::open((gvfs / "g.txt").c_str(), O_WRONLY | O_CREAT, 0644));

    std::string out;
    const auto relative = [&](std::string text) {
      return text.starts_with(r) ? "R" + text.substr(r.size()) : text;
    };
    out += "share\n" + Lines(Scan("\\\\" + upperServer + "\\Share"));
    out += "gvfs\n" + Lines(Scan("\\\\GSrv\\gshare"));
    out += "loop\n" + Lines(Scan(r + "\\loop"));
    out += "pseudo\n" + Lines(Scan(r + "\\pseudo"));
    PosixFileSystem service;
    for (const std::string& path :
         std::vector<std::string>{"//" + server + "/share", "\\\\" + server + "\\other"}) {
      out += "exists " + path + " " + (service.FolderExists(path) ? "yes" : "no") + "\n";
    }
    for (const std::string& path :
         std::vector<std::string>{"\\\\" + server + "\\share", r + "\\share", r + "\\share\\docs",
                                  r + "\\pseudo\\tmp", r + "\\pseudo\\tmp\\x"}) {
      const auto drive = service.GetDrive(path);
      out += "drive " + relative(path) + " " +
             (drive ? std::to_string(drive->totalSize.value_or(0)) : "none") + "\n";
    }
    for (const std::string& path : std::vector<std::string>{
             "\\\\" + server + "\\share", "\\\\" + server + "\\share\\docs", r + "\\share\\docs",
             r + "\\pseudo\\tmp", r + "\\pseudo\\tmp\\x"}) {
      const auto folder = service.GetFolder(path);
      const auto parent = folder ? folder->ParentFolder() : std::nullopt;
      out += "parent " + relative(path) + " " +
             (parent ? relative(parent->path) + " " + KindName(parent->kind) : "none") + "\n";
    }
    return out;
  });
  if (report.starts_with("SKIP")) GTEST_SKIP() << report;
  for (std::size_t at; (at = report.find(server)) != std::string::npos;) {
    report.replace(at, server.size(), "srv");
  }
  EXPECT_EQ(report,
            "share\n"
            "D .\nD \\docs\nF \\docs\\a.txt 1000\n"
            "gvfs\n"
            "D .\nF \\g.txt 0\n"
            "loop\n"  // the bound folder is the loop's own folder again: not entered
            "D .\nD \\inner\nF \\l.txt 3\n"
            "pseudo\n"  // proc and devtmpfs listed but not entered; tmpfs entered
            "D .\nD \\dev\nD \\proc\nD \\tmp\nD \\tmp\\x\nF \\tmp\\x\\t.txt 4\n"
            "exists //srv/share yes\n"
            "exists \\\\srv\\other no\n"
            "drive \\\\srv\\share 8388608\n"
            "drive R\\share 8388608\n"
            "drive R\\share\\docs none\n"
            "drive R\\pseudo\\tmp 4194304\n"
            "drive R\\pseudo\\tmp\\x none\n"
            "parent \\\\srv\\share none\n"
            "parent \\\\srv\\share\\docs \\\\srv\\share ShareRoot\n"
            "parent R\\share\\docs R\\share FileSystemRoot\n"
            "parent R\\pseudo\\tmp R\\pseudo Folder\n"
            "parent R\\pseudo\\tmp\\x R\\pseudo\\tmp FileSystemRoot\n");
}

TEST(PosixFileSystem, AnswersParentFoldersWithTheirKind) {
  TempTree tree;
  tree.Folder("a/b");
  const std::string r = SystemPathOf(tree.Root());
  const std::string top = r.substr(0, r.find('\\', 1));  // such as \tmp

  struct Case {
    std::string path;
    std::optional<std::string> parent;
    FolderKind kind;
  };
  const std::vector<Case> cases = {
      {"\\", std::nullopt, FolderKind::Folder},
      {top, "\\", FolderKind::FileSystemRoot},
      {r + "\\a", r, FolderKind::Folder},
      {r + "\\a\\b", r + "\\a", FolderKind::Folder},
      {"/proc/self", "\\proc", FolderKind::FileSystemRoot},
  };
  PosixFileSystem service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto folder = service.GetFolder(c.path);
    ASSERT_NE(folder, nullptr);
    const auto parent = folder->ParentFolder();
    ASSERT_EQ(parent.has_value(), c.parent.has_value());
    if (!parent) continue;
    EXPECT_EQ(parent->path, *c.parent);
    EXPECT_EQ(parent->kind, c.kind);
  }
}

TEST(PosixFileSystem, AnswersDrivesOnlyForRootsOfFileSystems) {
  TempTree tree;
  PosixFileSystem service;
  const auto root = service.GetDrive("\\");
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(root->totalSize && root->freeSpace);
  EXPECT_GT(*root->totalSize, 0u);
  EXPECT_LE(*root->freeSpace, *root->totalSize);
  EXPECT_TRUE(service.GetDrive("/proc").has_value());  // a mount of its own

  for (const std::string& path : {SystemPathOf(tree.Root()), std::string("C:\\"),
                                  std::string("\\\\no-such-server\\share"), std::string("")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(service.GetDrive(path).has_value());
  }
}

TEST(PosixFileSystem, ListsPseudoFileSystemsAsEmptyFolders) {
  PosixFileSystem service;
  const auto root = service.GetFolder("\\");
  ASSERT_NE(root, nullptr);
  const auto subFolders = SubFolders(*root);
  ASSERT_NE(std::find(subFolders.begin(), subFolders.end(), "\\proc"), subFolders.end());

  for (const char* path : {"\\proc", "\\proc\\self", "\\sys"}) {
    SCOPED_TRACE(path);
    if (!service.FolderExists(path)) continue;
    const auto folder = service.GetFolder(path);
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(SubFolders(*folder).empty());
    ASSERT_TRUE(folder->StartFiles());
    FileReading file;
    EXPECT_FALSE(folder->NextFile(file));
  }
}

TEST(PosixFileSystem, MatchesMountSourcesAndGvfsFoldersToShares) {
  struct Case {
    std::string source, type;
    bool matches;
  };
  const std::vector<Case> mounts = {
      {"//srv/share", "cifs", true},   {"//SRV/Share/", "smb3", true},
      {"//srv/share", "tmpfs", true},  {"//srv/share/sub", "cifs", false},
      {"//srv/shared", "cifs", false}, {"//other/share", "cifs", false},
      {"srv:/share", "nfs", true},     {"Srv:/SHARE/", "nfs4", true},
      {"srv:/share", "tmpfs", false},  {"srv:/export/share", "nfs", false},
      {"/dev/sda1", "ext4", false},    {"//srv", "cifs", false},
  };
  for (const auto& c : mounts) {
    SCOPED_TRACE(c.source + " " + c.type);
    EXPECT_EQ(MountSourceIsShare(c.source, c.type, "srv", "share"), c.matches);
  }
  const std::vector<std::pair<std::string, bool>> gvfs = {
      {"smb-share:server=srv,share=share", true},
      {"smb-share:domain=WORK,server=SRV,share=Share,user=bob", true},
      {"smb-share:server=srv,share=other", false},
      {"smb-share:server=srv", false},
      {"sftp:host=srv,user=share", false},
  };
  for (const auto& [name, matches] : gvfs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GvfsNameIsShare(name, "srv", "share"), matches);
  }
}

}  // namespace
}  // namespace bramblet
