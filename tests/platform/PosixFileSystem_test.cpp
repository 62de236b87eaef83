/*
 * Runs the POSIX file system service on real temporary trees and on the machine's own /proc and
 * /sys, giving it paths as text and checking the folders, files, sizes, dates, parents and drives
 * it answers with. Where a test reads both, it takes an open folder's sub-folders before its
 * files, and StartFiles comes before the first NextFile. ScanRecorder repeats this down a whole
 * tree and turns it into lines of text, so one comparison covers content and order. The final test
 * needs no tree and matches mount sources and GVFS names against a share.
 */
#include "platform/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "platform/Text.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;
using test::TempTree;

const std::string kBackslashInName = "\xEF\x81\x9C";  // U+F05C
// Replaces only the final space of a name: "two  " keeps its first space and has the second one
// mapped.
const std::string kTrailingSpace = "\xEF\x80\xA0";    // U+F020

// The system's text of a native path without "\" or trailing spaces (temporary folders).
std::string SystemPathOf(const fs::path& native) { return SlashesToBackslashes(native.string()); }

// Walks a folder with the calls, in the order, that a scan makes: for each sub-folder, while its
// parent stays open, FolderExists then GetFolder; files after the sub-folders. One line per
// folder ("D"), missing folder ("-"), folder that cannot be opened ("!") and file ("F", size or
// "?"), paths relative to the root. Files of one folder are sorted: their order is the file
// system's.
class ScanRecorder {
 public:
  // The service is kept by reference and must outlive the recorder. The root is cut off as plain
  // text, so it has to be spelled the way Path() reports it.
  ScanRecorder(iFileSystem& service, std::string root)
      : service_(service), root_(std::move(root)) {}

  std::vector<std::string> Run() {
    Visit(root_);
    return lines_;
  }

 private:
  // With the root "\tmp\t", the path "\tmp\t\real" becomes "\real" and the root itself ".", which
  // keeps expected lists free of the temporary folder's name.
  std::string Relative(const std::string& path) const {
    if (!path.starts_with(root_)) return "outside " + path;
    return path.size() == root_.size() ? "." : path.substr(root_.size());
  }

  void Visit(const std::string& path) {
    if (!service_.FolderExists(path)) {
      lines_.push_back("- " + Relative(path));
      return;
    }
    const auto folder = service_.GetFolder(path);
    if (!folder) {
      lines_.push_back("! " + Relative(path));
      return;
    }
    // Records the path the service reports, not the one it was given, so a change of spelling
    // would show up.
    lines_.push_back("D " + Relative(folder->Path()));
    // Each level has its own text here; the recursive call reads it by reference, and the loop
    // changes it only once that call is back.
    std::string child;
    while (folder->NextSubFolder(child)) Visit(child);
    if (!folder->StartFiles()) return;
    std::vector<std::string> files;
    FileReading file;
    while (folder->NextFile(file)) {
      files.push_back("F " + Relative(folder->FilePath(file)) + " " +
                      (file.size ? std::to_string(*file.size) : "?"));
    }
    // Sorts this folder's files alone. The order of sub-folders is the service's own and stays
    // part of what is compared.
    std::sort(files.begin(), files.end());
    lines_.insert(lines_.end(), files.begin(), files.end());
  }

  iFileSystem& service_;
  std::string root_;
  std::vector<std::string> lines_;
};

std::vector<std::string> Scan(const std::string& root) {
  PosixFileSystem service;
  return ScanRecorder(service, root).Run();
}

std::vector<std::string> SubFolders(iFolder& folder) {
  std::vector<std::string> paths;
  std::string path;
  while (folder.NextSubFolder(path)) paths.push_back(path);
  return paths;
}

// Restores the working folder when it goes out of scope.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  // The working folder belongs to the whole process, so later tests would start in the tree
  // without this. The guard is declared after the tree and is therefore destroyed before it.
  ~WorkingFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(PosixFileSystem, MapsPathTextToFolders) {
  TempTree tree;
  tree.Folder("a/b");
  // One native folder whose name holds a "\", not two nested ones, so "\we\ird" must not find it.
  tree.Folder("we\\ird");
  tree.Folder("sp ");
  tree.File("a/f", 1);
  const std::string r = SystemPathOf(tree.Root());
  // The first part of the root: for "\tmp\x" the second "\" is at 4, so three characters from
  // position 1 give "tmp".
  const std::string topName = r.substr(1, r.find('\\', 1) - 1);

  struct Case {
    std::string input;
    bool exists;
    std::string path;
  };
  // The ".." parts stop at the top: from "\" + topName the first one reaches "\" and the other two
  // stay there. Doubled separators collapse inside a path, but at its start they name a server.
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
  // From "a", the text "../a/./b/.." goes up to the root, down to "a" and "b" and back to "a".
  for (const auto& [input, path] : std::vector<std::pair<std::string, std::string>>{
           {".", r + "\\a"}, {"b", r + "\\a\\b"}, {"../a/./b/..", r + "\\a"}, {"..", r}}) {
    SCOPED_TRACE(input);
    PosixFileSystem service;
    const auto folder = service.GetFolder(input);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->Path(), path);
    // Only "b" has no sub-folders, so this tells whether the folder that was opened is the one its
    // path names.
    EXPECT_EQ(SubFolders(*folder).empty(), input == "b");
  }
}

TEST(PosixFileSystem, ListsSubFoldersSortedAndFilesInListingOrder) {
  TempTree tree;
  // The expected order compares letters as lower case: "_" is 0x5F, after "Z" at 0x5A but before
  // "a" at 0x61, and comes first. Names that differ only by case follow their bytes, so "B"
  // precedes "b". The last name starts with byte 0xC3, above all the ASCII ones.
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

  // Files keep the order of the file system, which a test cannot know beforehand, so a plain
  // readdir gives the expected list.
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
  // Cut to 32 bits this size would read 1073741827, so a narrow type on the way fails the test.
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
    // The next call fills the same reading again, so the values are stored under a copy of the
    // name.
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

TEST(PosixFileSystem, NeverFollowsLinksInAWalkButFollowsThemForRoots) {
  TempTree tree;
  tree.File("real/inner.txt", 10);
  tree.Symlink("to-real", "real");
  tree.Symlink("to-file", "real/inner.txt");
  tree.Symlink("dangling", "nowhere");
  tree.Symlink("self", "self");
  const std::string r = SystemPathOf(tree.Root());

  // A link is a file of its own size (the length of its target).
  EXPECT_EQ(Scan(r), (std::vector<std::string>{"D .", "D \\real", "F \\real\\inner.txt 10",
                                               "F \\dangling 7", "F \\self 4", "F \\to-file 14",
                                               "F \\to-real 4"}));

  PosixFileSystem service;
  EXPECT_TRUE(service.FolderExists(r + "\\to-real"));
  // As a root the link is followed, yet Path() keeps the link's name: with the target's path the
  // recorder would write "outside" in place of ".".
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
    // Each name serves for a folder and for the file in it. The size is the position counted from
    // 1, so "back\slash" has 1 byte and the last name 8, and a swapped pair shows.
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
    // Sends the mapped text back in: the service must turn it into the native name to find the
    // folder.
    const auto folder = service.GetFolder(r + "\\" + name.system);
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(folder->StartFiles());
    FileReading file;
    ASSERT_TRUE(folder->NextFile(file));
    EXPECT_EQ(file.name, name.system);
  }
}

TEST(PosixFileSystem, KeepsWalkingWhenEntriesVanishOrChange) {
  TempTree tree;
  for (const char* name : {"a/in", "b/in", "c/in", "d/in"}) tree.File(name, 2);
  tree.File("x", 1);
  const std::string r = SystemPathOf(tree.Root());

  PosixFileSystem service;
  ScanRecorder recorder(service, r);
  const auto root = service.GetFolder(r);
  ASSERT_NE(root, nullptr);
  std::string child;
  ASSERT_TRUE(root->NextSubFolder(child));  // the folder has been listed now
  // The names are already in the listing, so each change below hits an entry still to be handed
  // out.
  fs::remove_all(tree / "b");
  tree.File("b", 5);  // a file where the folder was
  fs::remove_all(tree / "c");
  fs::rename(tree / "d", tree / "d-moved");
  tree.Symlink("d", "a");  // a link where the folder was is not followed

  std::vector<std::string> seen;
  do {
    const bool exists = service.FolderExists(child);
    const auto folder = service.GetFolder(child);
    seen.push_back(child.substr(r.size()) + (exists ? " exists" : " gone") +
                   (folder ? " opened" : ""));
  } while (root->NextSubFolder(child));
  // "b" is a file now, "c" is deleted and "d" is a link. A link given as a root is followed, but
  // this path came out of a folder that is still open, and is refused.
  EXPECT_EQ(seen, (std::vector<std::string>{"\\a exists opened", "\\b gone", "\\c gone",
                                            "\\d gone"}));
  ASSERT_TRUE(root->StartFiles());
  FileReading file;
  // Only "x" is left: the new file "b" and the link "d" are not added to the files.
  ASSERT_TRUE(root->NextFile(file));
  EXPECT_EQ(file.name, "x");
  EXPECT_FALSE(root->NextFile(file));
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
  // "/proc" is a mount of its own, so as a parent it counts as a file system's root just as "\"
  // does.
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
    // The top folder has no parent, so the kind in its row is not compared.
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
    // The kernel shows a folder for each process in /proc, but none may be handed out, or a scan
    // would walk into it.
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
  // Case and a final "/" do not matter. The share must be the whole path after the host, so
  // "share/sub", "shared" and "export/share" fail. The form "host:/share" counts for nfs and nfs4
  // but not for tmpfs, while "//host/share" counts even there.
  const std::vector<Case> mounts = {
      {"//srv/share", "cifs", true},     {"//SRV/Share/", "smb3", true},
      {"//srv/share", "tmpfs", true},    {"//srv/share/sub", "cifs", false},
      {"//srv/shared", "cifs", false},   {"//other/share", "cifs", false},
      {"srv:/share", "nfs", true},       {"Srv:/SHARE/", "nfs4", true},
      {"srv:/share", "tmpfs", false},    {"srv:/export/share", "nfs", false},
      {"/dev/sda1", "ext4", false},      {"//srv", "cifs", false},
  };
  for (const auto& c : mounts) {
    SCOPED_TRACE(c.source + " " + c.type);
    EXPECT_EQ(MountSourceIsShare(c.source, c.type, "srv", "share"), c.matches);
  }
  // Other fields, such as domain and user, may stand around the two that count. Both server and
  // share must be present, and the part before ":" must be "smb-share".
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
