// SPDX-License-Identifier: MIT
// The --export headless mode: scans one folder, drive or share through the file-system service,
// with the same walk and rules as a scan (links never followed, pseudo file systems listed but
// not entered, a folder that repeats an ancestor not entered again, any depth), and writes what
// it finds as an export that ncdu, gdu and Bramblet read.
//
// The walk keeps one open folder per level on a stack of its own (no recursion), and writes each
// folder as it comes to it: its own entry, its files, then its sub-folders in the service's order.
// Only the root is asked of the service by its path; each sub-folder opens through the folder
// that handed it out. The root's name and facts are what its service says of it, so a live
// folder, a folder inside an export and a remote folder are written alike.
//
// Written to standard output, the export may be read by a process that cannot signal this one:
// the user's windows reading an administrator's scan (pkexec runs this program as root), or a
// remote scan's ssh. Such a reader ends the scan by closing the stream, and the export then ends
// at once, as a failed write would end it, also while the walk is deep in a folder and writes
// nothing for a while.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Headless.h"
#include "app/HeadlessProgress.h"
#include "model/modMain.h"
#include "model/modProgress.h"
#include "platform/DisplayText.h"
#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/NameMapping.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/exports/ExportWriter.h"

namespace bramblet {
namespace {

// The native bytes of a name in the system's text, as the name is on disk.
std::string_view NativeName(std::string_view systemName, std::string& storage) {
  if (!HoldsPrivateCharacters(systemName)) return systemName;
  storage = NativeNameFromSystem(systemName);
  return storage;
}

std::string_view LastName(std::string_view path) {
  const auto sep = path.rfind('\\');
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

void AddFacts(ExportEntry& entry, const EntryFacts& facts, bool folder) {
  entry.asize = facts.size;
  entry.dsize = facts.allocated;
  entry.mtime = facts.modifiedSeconds;
  entry.atime = facts.accessedSeconds;
  entry.notRegular = !facts.regular;
  if (!folder && facts.links > 1) {
    entry.inode = facts.inode;
    entry.links = facts.links;
  }
}

// Watches standard output, when it is a pipe or a socket, on a thread of its own: once no one
// reads it any more, the process ends by SIGPIPE, as at a write that finds the reader gone.
void EndWhenTheReaderLeaves() {
  struct stat info {};
  if (::fstat(STDOUT_FILENO, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
    return;
  }
  Thread watcher;
  const bool started = watcher.Start("reader watch", [] {
    // With no events asked for, poll reports only the errors and the hang-up that a closed
    // reading end gives.
    pollfd end{STDOUT_FILENO, 0, 0};
    while (::poll(&end, 1, -1) < 0 && errno == EINTR) {
    }
    if ((end.revents & (POLLERR | POLLHUP)) == 0) return;
    ::raise(SIGPIPE);
    std::_Exit(1);  // SIGPIPE ignored, as the program that started this one may have left it
  });
  // Without the thread, the next write ends the export instead.
  if (started) watcher.Detach();
}

struct Level {
  std::unique_ptr<iFolder> folder;
  std::uint64_t device = 0;
};

// Writes the files of an open folder.
void WriteFiles(iFolder& folder, ExportWriter& writer) {
  FileReading file;
  std::string storage;
  std::uint64_t files = 0, bytes = 0;
  while (!writer.Failed() && folder.NextFile(file)) {
    ExportEntry entry;
    entry.name = NativeName(file.name, storage);
    if (const auto facts = folder.FileFacts()) {
      AddFacts(entry, *facts, false);
    } else {
      entry.asize = file.size;
    }
    writer.File(entry);
    ++files;
    bytes += file.size.value_or(0);
  }
  CountScanned(files, bytes);
}

// Writes one opened folder's entry and files (a folder that could not be opened as one that
// cannot be read); returns the open folder when its sub-folders are to follow (the caller then
// ends it with EndFolder).
std::unique_ptr<iFolder> WriteFolder(std::unique_ptr<iFolder> folder, ExportEntry& entry,
                                     ExportWriter& writer) {
  if (folder && folder->OnPseudoFileSystem()) {
    entry.pseudoFileSystem = true;
    writer.BeginFolder(entry);
    writer.EndFolder();
    return nullptr;
  }
  // As a scan does on entering a folder: the progress line is drawn in these yields.
  CountScanned(1, 0);
  Yield();
  const bool readable = folder && folder->StartFiles();
  entry.readError = !readable;
  writer.BeginFolder(entry);
  if (!readable) {
    writer.EndFolder();
    return nullptr;
  }
  WriteFiles(*folder, writer);
  return folder;
}

int WriteExport(const std::string& target, const std::string& rootText) {
  // A folder that is there but cannot be read is refused before anything is written: its export
  // would be no scan of it (an administrator's scan asks root for exactly such folders).
  SetEntryFactsWanted(true);  // the root's own facts too
  iFileSystem& service = FileSystemService();
  std::unique_ptr<iFolder> rootFolder;
  if (service.FolderExists(rootText)) {
    rootFolder = service.GetFolder(rootText);
    if (!rootFolder) {
      const std::string reason = service.WhyNotOpened(rootText);
      std::fprintf(stderr, "Cannot read %s: %s\n", DisplayText(rootText).c_str(),
                   reason.empty() ? "it cannot be opened" : reason.c_str());
      return 1;
    }
  }
  std::string error;
  std::unique_ptr<ExportWriter> writer = ExportWriter::Open(target, error);
  if (!writer) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  writer->Begin("bramblet", VersionText(), static_cast<std::int64_t>(std::time(nullptr)));

  // The root's entry is named by its path as the system holding it names it (its absolute
  // native path here); a root that cannot be opened by the text it was given.
  ExportEntry root;
  const std::string rootName = rootFolder ? rootFolder->NativePath() : DisplayText(rootText);
  root.name = rootName;
  std::uint64_t rootDevice = 0;
  if (const auto facts = rootFolder ? rootFolder->Facts() : std::nullopt) {
    AddFacts(root, *facts, true);
    rootDevice = facts->device;
    root.device = rootDevice;
  }

  std::optional<std::uint64_t> expected;
  if (const auto drive = service.GetDrive(rootText)) expected = drive->usedEntries;
  BeginScanProgress(expected);
  std::optional<HeadlessProgress> progress(std::in_place);  // erased before anything is said
  std::vector<Level> stack;
  if (auto folder = WriteFolder(std::move(rootFolder), root, *writer)) {
    stack.push_back(Level{std::move(folder), rootDevice});
  }
  // The sub-folder's path as its folder handed it out, and asked for so: a level costs the same
  // at every depth.
  std::string_view subPath;
  std::string storage;
  // A write that failed ends the walk at once (a reader gone, with SIGPIPE ignored): nothing more
  // of the export could reach anyone.
  while (!stack.empty() && !writer->Failed()) {
    Level& level = stack.back();
    if (!level.folder->NextSubFolder(subPath)) {
      writer->EndFolder();
      stack.pop_back();
      continue;
    }
    ExportEntry entry;
    entry.name = NativeName(LastName(subPath), storage);
    std::uint64_t device = level.device;
    if (const auto facts = level.folder->SubFolderFacts()) {
      AddFacts(entry, *facts, true);
      device = facts->device;
      if (device != level.device) entry.device = device;
    }
    if (auto folder = WriteFolder(level.folder->OpenSubFolder(subPath).folder, entry, *writer)) {
      stack.push_back(Level{std::move(folder), device});
    }
  }
  progress.reset();
  EndScanProgress();
  SetEntryFactsWanted(false);
  if (!writer->Finish(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int RunExport(const std::vector<std::string>& args) {
  constexpr const char* kSynopsis = "--export FILE PATH";
  // FILE comes first ("-" for standard output); a word that looks like an option there is no
  // file the user meant (one named so is ./--x).
  if (args.empty()) return UsageError({}, kSynopsis);
  const std::string& target = args.front();
  if (target.size() > 1 && target[0] == '-') {
    return UsageError(target == "--" ? "FILE is missing" : "unknown option " + target, kSynopsis);
  }
  const ParsedWords words = ParseWords({args.begin() + 1, args.end()}, {});
  if (!words.error.empty()) return UsageError(words.error, kSynopsis);
  if (words.operands.empty()) return UsageError({}, kSynopsis);
  const std::string trimmed(TrimSpaces(words.operands.front()));
  if (words.operands.size() > 1 || trimmed.find(';') != std::string::npos) {
    return UsageError("--export writes one folder, drive or share, not a list of them", kSynopsis);
  }
  if (!ValidatePathText(trimmed)) return 2;
  if (target == "-") EndWhenTheReaderLeaves();
  return WriteExport(target, AbsolutePathText(trimmed));
}

}  // namespace bramblet
