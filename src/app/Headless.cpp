// SPDX-License-Identifier: MIT
#include "app/Headless.h"

#include <QCoreApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "app/CommandLine.h"
#include "app/HeadlessProgress.h"
#include "model/ChildCollection.h"
#include "model/iDirObj.h"
#include "model/modMain.h"
#include "platform/DisplayText.h"
#include "platform/EventPump.h"
#include "platform/OutputFile.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"

namespace bramblet {
namespace {

constexpr const char* kSynopsis =
    "Usage: bramblet [PATH]\n"
    "       bramblet --report PATH...\n"
    "       bramblet --snapshot FILE [--size WxH] [--scale N] PATH...\n"
    "       bramblet --blocks [--size WxH] PATH...\n"
    "       bramblet --export FILE PATH\n"
    "       bramblet --help | -h\n"
    "       bramblet --version | -V\n";

constexpr const char* kHelpText =
    "\n"
    "Bramblet scans a folder, a drive root, a network share or a \";\"-separated list of them\n"
    "and draws the tree as columns of blocks, each as tall as its share of its parent.\n"
    "\n"
    "Without an option the whole command line is the path to scan, and the windows open.\n"
    "The headless modes take each PATH as one path (quote a name with spaces) and scan\n"
    "several PATHs as one \";\" list. After \"--\" every word is a PATH, even one that begins\n"
    "with \"-\"; before it such a word must be an option of the mode.\n"
    "\n"
    "Headless modes (no display needed):\n"
    "  --report PATH...     scan and print one line per folder, depth first, tab-separated:\n"
    "                       depth, kind (1 folder, 2 file-system root, 3 share, 4 list),\n"
    "                       total, own and content size in bytes (own: the files in the\n"
    "                       folder itself; content: its sub-folders), most recent change\n"
    "                       and access date, path\n"
    "  --snapshot FILE      scan, draw the graph and the key with the stored options and write\n"
    "                       the picture: JPEG for a FILE ending .jpg or .jpeg, PNG for one\n"
    "                       ending .png or without an ending (any other is refused)\n"
    "  --blocks             scan, draw as --snapshot does and print the drawn blocks:\n"
    "                       left, right, top, bottom, kind (0 for a summary block), total\n"
    "                       size in bytes (\"-\" for a summary block), tooltip\n"
    "  --export FILE        scan one folder, drive or share and write it as an export that\n"
    "                       ncdu and gdu read and Bramblet opens as a folder; FILE \"-\" is\n"
    "                       standard output, a name ending \".zst\" is compressed\n"
    "  --size WxH           the size of the drawing in pixels (default 1280x800)\n"
    "  --scale N            write the picture at N times the pixels, 1 to 4 (default 1); the\n"
    "                       drawing and its blocks stay the same\n"
    "  -h, --help           show this text\n"
    "  -V, --version        show the version\n"
    "\n"
    "Environment:\n"
    "  BRAMBLET_READAHEAD=0|N  0 turns the parallel read-ahead of the scan off; N reads ahead\n"
    "                          on at most N threads, 1 for one reader (default: as many as\n"
    "                          the disk rewards, measured while the scan runs)\n"
    "  BRAMBLET_CEPH_RSTATS=0  walk CephFS folders as any other, instead of drawing them from\n"
    "                          the cluster's recursive statistics (sizes and change dates of\n"
    "                          whole trees, read as the folders come into view)\n"
    "  XDG_CONFIG_HOME         where the options are kept (default ~/.config): QTX.ini\n"
    "\n"
    "A PATH may be ssh://[user@]host[:port]/absolute/path: the server scans it with the first\n"
    "of bramblet, ncdu or gdu on its PATH, through the ssh found on this PATH (no prompts).\n"
    "A PATH may be admin:///absolute/path: this machine's folder, scanned as administrator\n"
    "through pkexec (the desktop asks for the administrator's password), so that folders only\n"
    "root may read are counted too.\n"
    "A PATH may name an export written by ncdu, gdu or bramblet --export: it opens as a folder,\n"
    "and the folders inside it as FILE/NAME/...\n"
    "\n"
    "When standard error is a terminal, a scan longer than half a second shows one line of\n"
    "progress there (entries, bytes, time, and a percentage for a file system's root), erased\n"
    "at the end; nothing on a pipe or in a file.\n"
    "\n"
    "Exit status: 0 on success, 2 for a wrong command line or a path that does not exist, 1 when\n"
    "an output cannot be written and, as with du, when --report, --snapshot or --blocks met\n"
    "folders they could not read: they name the first 10 on standard error and say how many\n"
    "there were; the output is complete for the rest.\n";

// Critical and fatal messages still get through to standard error.
void DropToolkitNotes(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) return;
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// A path of this machine as the shell names it: its bytes on disk, as one word.
std::string ShellPath(std::string_view systemText) {
  std::string bytes;
  AppendPathBytes(bytes, systemText);
  return ShellWord(bytes);
}

// The administrator's address of a folder on this machine ("admin:///var/lib"), as one word of
// the shell; empty for what cannot be scanned so (a share, a folder elsewhere, a list).
std::string AdminForm(const iDirObj& node) {
  const std::string path = node.Path();
  if (!path.starts_with('\\') || path.starts_with("\\\\")) return {};
  std::string address = "admin://";
  AppendPathBytes(address, path);
  return ShellWord(address);
}

// After a scan that met folders it could not read, as du says so: the first few by name, how
// many there were, and the form that reads them.
void SayWhatWasNotRead() {
  const std::uint64_t notRead = FoldersNotRead();
  const std::shared_ptr<iDirObj> root = modMain().oRoot;
  if (notRead == 0 || !root) return;
  std::string said;
  for (const std::string& path : FirstFoldersNotRead()) {
    said += "bramblet: cannot read " + ShellPath(path) + "\n";
  }
  if (const std::size_t named = FirstFoldersNotRead().size(); notRead > named) {
    said += "bramblet: ... and " + std::to_string(notRead - named) + " more\n";
  }
  std::string forms;
  if (const ChildCollection* members =
          root->Class() == NodeClass::Group ? root->Children() : nullptr) {
    for (const auto& member : *members) {
      const std::string form = AdminForm(*member);
      if (form.empty()) continue;
      if (!forms.empty()) forms += ' ';
      forms += form;
    }
  } else {
    forms = AdminForm(*root);
  }
  said += "bramblet: " + std::to_string(notRead) + (notRead == 1 ? " folder" : " folders") +
          " could not be read and count as empty";
  if (!forms.empty()) said += " (scan " + forms + " to read them as administrator)";
  std::fprintf(stderr, "%s\n", said.c_str());
}

// True for a first word that looks like an option but names no mode: a usage error, never a
// path for the windows ("--" alone ends the options, "-" alone is a path).
bool IsUnknownOption(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && word != "--" && word != "--report" &&
         word != "--export" && word != "--snapshot" && word != "--blocks" && word != "--help" &&
         word != "-h" && word != "--version" && word != "-V";
}

}  // namespace

int UsageError(std::string_view reason, std::string_view synopsis) {
  std::string said;
  if (!reason.empty()) said += "bramblet: " + std::string(reason) + "\n";
  said += "Usage: bramblet " + std::string(synopsis) + "\n";
  if (!reason.empty()) said += "Try 'bramblet --help' for more information.\n";
  std::fputs(said.c_str(), stderr);
  return 2;
}

bool HeadlessScan(const std::vector<std::string>& paths) {
  // Each PATH is one path, several a ";" list.
  std::string text;
  for (const auto& path : paths) {
    if (&path != &paths.front()) text += ';';
    text += path;
  }
  const std::string trimmed(TrimSpaces(text));
  // From the check on: a remote folder's check waits for its stream.
  std::optional<HeadlessProgress> progress(std::in_place);  // erased before anything more is said
  if (!ValidatePathText(trimmed)) return false;
  // The seeding is all that a headless run writes, and any later run repeats it while it is
  // missing. Where it cannot be kept (a configuration folder that cannot be written) this run
  // draws and reports with the seeded values all the same, and a run that succeeds says nothing
  // on standard error.
  KeepSettingsWriteFailuresQuiet();
  SeedFirstRun();
  ResetFoldersNotRead();
  ScanAsRoot(trimmed);
  progress.reset();
  SayWhatWasNotRead();
  return true;
}

int HeadlessScanStatus() { return FoldersNotRead() > 0 ? 1 : 0; }

bool IsModeWithoutDrawing(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string_view mode = argv[1];
  return mode == "--report" || mode == "--export" || mode == "--help" || mode == "-h" ||
         mode == "--version" || mode == "-V" || IsUnknownOption(mode);
}

void PrepareHeadlessRun() {
  // A headless run that succeeds writes nothing to standard error: the toolkit's own notes (such
  // as a missing runtime folder) are not the user's concern here.
  qInstallMessageHandler(DropToolkitNotes);
  PrepareLocaleForQt();
  // No window waits for the scan's yields here.
  SetEventPump([] {});
}

std::optional<int> RunHeadless(int argc, char** argv) {
  if (!IsModeWithoutDrawing(argc, argv)) return std::nullopt;
  const std::string_view mode = argv[1];
  if (IsUnknownOption(mode)) {
    std::fprintf(stderr,
                 "bramblet: unknown option %s\n%sTry 'bramblet --help' for more information.\n",
                 argv[1], kSynopsis);
    return 2;
  }
  const bool help = mode == "--help" || mode == "-h";
  const bool version = mode == "--version" || mode == "-V";
  if (help || version) {
    const std::string text =
        help ? std::string(kSynopsis) + kHelpText : AppTitle() + " " + VersionText() + "\n";
    if (!WriteStandardOutput(text) || !FinishStandardOutput()) {
      std::fprintf(stderr, "bramblet: cannot write the %s to standard output\n",
                   help ? "help text" : "version");
      return 1;
    }
    return 0;
  }

  PrepareHeadlessRun();
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  const std::vector<std::string> args(argv + 2, argv + argc);
  QCoreApplication app(qtArgc, qtArgv);
  return mode == "--report" ? RunReport(args) : RunExport(args);
}

}  // namespace bramblet
