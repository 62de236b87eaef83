// SPDX-License-Identifier: MIT
#include "platform/settings/Settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QSysInfo>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/Text.h"
#include "platform/settings/IniText.h"
#include "platform/settings/SettingKeys.h"
#include "support/ChildProcess.h"
#include "support/RenameWatch.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Values that the INI format gives a meaning to, and texts that are not valid UTF-8.
const std::pair<const char*, std::string> kAwkwardValues[] = {
    {"comma", "a,b, c"},
    {"at prefix", "@x"},
    {"double at", "@@y"},
    {"byte array lookalike", "@ByteArray(abc)"},
    {"variant lookalike", "@Variant(\\0\\0\\0\\x7f)"},
    {"newline", "line 1\nline 2"},
    {"carriage return", "a\r\nb"},
    {"empty", ""},
    {"outer spaces", "  padded  "},
    {"list", "C:\\Data;\\\\server\\share; D:\\"},
    {"quotes and equals", "\"q\" = 'r'"},
    {"comment marks", "#x ;y"},
    {"tab", "\tx\t"},
    {"not utf-8", "caf\xe9 \xff\xfe"},
    {"lone continuation byte", "\x80"},
    {"utf-8", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
    {"private-use",
     "a\xef\x81\x9c"
     "b"},
    {"embedded nul", std::string("a\0b", 3)},
    {"nul then digit", std::string("a\0"
                                   "1",
                                   3)},
    {"control then hex digit",
     "\x01"
     "1\x1f"
     "a\x1b[0m"},
    {"delete",
     "del\x7f"
     "x"},
    {"not utf-8 then hex digit",
     "\x80"
     "1a"},
    {"spaces only", "  "},
    {"brackets", "[x]"},
    {"key=value", "k=v"},
    {"backslashes", "\\\\x\\"},
    {"percent (50%)", "50% / 100%"},
};

// Values must come back byte for byte, including those that the INI format gives a meaning to.
TEST(Settings, ValuesComeBackExactlyAsWritten) {
  const test::TempSettings store;
  for (const auto& [name, value] : kAwkwardValues) WriteSetting(name, value);
  // A fresh store object reads the file, so this checks what is on disk, not a cache.
  UseSettingsFolder(store.Folder().string());
  for (const auto& [name, value] : kAwkwardValues) {
    EXPECT_EQ(ReadSetting(name, "default"), value) << name;
  }
}

// The line of `escapedKey` in an INI text ("" when absent).
std::string LineOf(const std::string& text, const std::string& escapedKey) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(escapedKey + "=", 0) == 0) return line;
  }
  return "";
}

QVariant Stored(std::string_view value) {
  if (IsValidUtf8(value))
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
  return QByteArray(value.data(), static_cast<qsizetype>(value.size()));
}

// The store's file is the file QSettings writes: every value is written as QSettings writes it,
// QSettings reads what the store wrote, and the store reads what QSettings wrote.
TEST(Settings, FileIsTheOneQSettingsReadsAndWrites) {
  const test::TempSettings ours;
  for (const auto& [name, value] : kAwkwardValues) WriteSetting(name, value);
  const test::TempTree theirs;
  const QString theirFile = QString::fromStdString((theirs.Root() / "QTX.ini").string());
  {
    QSettings qt(theirFile, QSettings::IniFormat);
    for (const auto& [name, value] : kAwkwardValues) {
      qt.setValue(QStringLiteral("Bramblet/") + QString::fromUtf8(name), Stored(value));
    }
  }
  const std::string ourText = FileText(ours.Folder() / "QTX.ini");
  const std::string theirText = FileText(theirs.Root() / "QTX.ini");
  QSettings qtReadsOurs(QString::fromStdString((ours.Folder() / "QTX.ini").string()),
                        QSettings::IniFormat);
  for (const auto& [name, value] : kAwkwardValues) {
    const QString key = QString::fromUtf8(name);
    const std::string line = LineOf(theirText, IniText::EscapedKey(name));
    EXPECT_FALSE(line.empty()) << name;
    EXPECT_EQ(LineOf(ourText, IniText::EscapedKey(name)), line) << name;
    EXPECT_EQ(qtReadsOurs.value(QStringLiteral("Bramblet/") + key), Stored(value)) << name;
  }
  UseSettingsFolder(theirs.Root().string());
  for (const auto& [name, value] : kAwkwardValues) {
    EXPECT_EQ(ReadSetting(name, "default"), value) << name;
  }
}

// Saving keeps everything it does not change byte for byte: another program's section with its
// comments and spacing, blank lines, and the other lines of this section.
TEST(Settings, SavingKeepsWhatItDoesNotChange) {
  const test::TempSettings store;
  const std::string other =
      "; written by another program\r\n[Other]\r\nKey = \"spaced value\" \r\nList=a, b\r\n"
      "Odd\\Path=\\x41\r\n\r\n";
  const std::string before = other +
                             "[Bramblet]\nDisplay%20Levels=  12 \nShow%20Key=1\n"
                             "# not a key\n\n[Third]\nx=1";
  std::ofstream(store.Folder() / "QTX.ini", std::ios::binary) << before;
  UseSettingsFolder(store.Folder().string());
  WriteSetting("Show Key", "0");
  WriteSetting("Most Recent", "/usr");
  SaveSetting("QTX", "New Section", "k", "v");
  const std::string expected = other +
                               "[Bramblet]\nDisplay%20Levels=  12 \nShow%20Key=0\n"
                               "Most%20Recent=/usr\n# not a key\n\n[Third]\nx=1\n\n"
                               "[New%20Section]\nk=v\n";
  EXPECT_EQ(FileText(store.Folder() / "QTX.ini"), expected);
  EXPECT_EQ(GetSetting("QTX", "Other", "Key", "-"), "spaced value");
  EXPECT_EQ(ReadSetting("Display Levels", "-"), "12");
}

TEST(Settings, AbsentKeyGivesDefaultAndReadingCreatesNothing) {
  const test::TempSettings store;
  EXPECT_EQ(ReadSetting("Most Recent", "c:\\"), "c:\\");
  EXPECT_EQ(ReadSettingInt16("Display Files", 1), 1);
  EXPECT_EQ(ReadSettingInt32("Colour 1", 16777215), 16777215);
  EXPECT_EQ(ReadSettingSingle("Window X", 960.5f), 960.5f);
  FlushSettings();
  EXPECT_FALSE(fs::exists(store.Folder() / "QTX.ini"));
}

// The file is QTX.ini in the store's folder, the section a group in it, and a save is on disk
// when it returns.
TEST(Settings, SaveIsInTheIniFileWhenItReturns) {
  const test::TempSettings store;
  WriteSetting("Alpha", "beta");
  const std::string text = FileText(store.Folder() / "QTX.ini");
  EXPECT_NE(text.find("[Bramblet]"), std::string::npos) << text;
  EXPECT_NE(text.find("Alpha=beta"), std::string::npos) << text;

  WriteSetting("Alpha", "gamma");
  EXPECT_NE(FileText(store.Folder() / "QTX.ini").find("Alpha=gamma"), std::string::npos);
}

// A save removes the temporaries that saves of this host's processes no longer running left
// beside the store, and nothing else: not those of a process that runs, nor another host's
// (a home shared over the network), nor Qt's, nor another file's.
TEST(Settings, SaveRemovesOnlyItsOwnTemporariesLeftByProcessesThatEnded) {
  const test::TempSettings store;
  WriteSetting("Alpha", "beta");
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  std::string host = name[0] != '\0' ? name : "host";
  for (char& c : host) {
    if (c == '/' || c == '.' || c == '-') c = '_';
  }
  const auto temporary = [&](const std::string& file, pid_t pid, const std::string& at) {
    return file + ".bramblet-" + std::to_string(pid) + "-" + at + ".Ab12Cd";
  };
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {temporary("QTX.ini", ended, host), true},
      {temporary("QTX.ini", ::getppid(), host), false},  // its process runs
      {temporary("QTX.ini", ended, "elsewhere"), false},
      {temporary("Other.ini", ended, host), false},
      {"QTX.ini.Ab12Cd", false},  // as Qt names its own
      {temporary("QTX.ini", ended, host) + "x", false},
  };
  for (const Case& c : cases) std::ofstream(store.Folder() / c.name) << "left";
  WriteSetting("Alpha", "gamma");
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(store.Folder() / c.name), !c.removed) << c.name;
  }
  EXPECT_NE(FileText(store.Folder() / "QTX.ini").find("Alpha=gamma"), std::string::npos);
}

TEST(Settings, SectionsAndApplicationsAreSeparate) {
  const test::TempSettings store;
  SaveSetting("QTX", "Bramblet", "Key", "main");
  SaveSetting("QTX", "Other", "Key", "other");
  SaveSetting("Elsewhere", "Bramblet", "Key", "elsewhere");
  EXPECT_EQ(GetSetting("QTX", "Bramblet", "Key", "-"), "main");
  EXPECT_EQ(GetSetting("QTX", "Other", "Key", "-"), "other");
  EXPECT_EQ(GetSetting("Elsewhere", "Bramblet", "Key", "-"), "elsewhere");
  EXPECT_EQ(ReadSetting("Key", "-"), "main");
  EXPECT_TRUE(fs::exists(store.Folder() / "Elsewhere.ini"));
}

// Whole numbers: optional spaces, a sign, digits, and a fraction rounded halves to even on the
// decimal text; anything else or a result out of range gives the default.
TEST(Settings, WholeNumberReaders) {
  const test::TempSettings store;
  constexpr std::int16_t kDefault = -7;
  const std::pair<const char*, std::int16_t> int16Cases[] = {
      {"42", 42},
      {" 42  ", 42},
      {"+42", 42},
      {"-42", -42},
      {"0042", 42},
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"0.5", 0},
      {"1.5", 2},
      {"2.4999", 2},
      {"2.5000000000000000000001", 3},
      {"7.", 7},
      {".5", 0},
      {".6", 1},
      {"-0", 0},
      {"32767", 32767},
      {"32767.4", 32767},
      {"32767.5", kDefault},
      {"-32768", -32768},
      {"-32768.5", -32768},
      {"-32768.6", kDefault},
      {"32768", kDefault},
      {"-32769", kDefault},
      {"99999999999999999999999999", kDefault},
      {"", kDefault},
      {"   ", kDefault},
      {"abc", kDefault},
      {"12abc", kDefault},
      {"1e3", kDefault},
      {"0x10", kDefault},
      {"1,5", kDefault},
      {"- 5", kDefault},
      {".", kDefault},
      {"-", kDefault},
      {"--5", kDefault},
      {"5-", kDefault},
      {"1.2.3", kDefault},
      {"\t5", kDefault},
      {"\xef\xbc\x95", kDefault},
  };
  for (const auto& [text, expected] : int16Cases) {
    WriteSetting("Number", text);
    EXPECT_EQ(ReadSettingInt16("Number", kDefault), expected) << '"' << text << '"';
  }

  const std::pair<const char*, std::int32_t> int32Cases[] = {
      {"16777215", 16777215}, {"2147483647", 2147483647},
      {"2147483648", -1},     {"-2147483648", -2147483647 - 1},
      {"-2147483649", -1},    {"65535.5", 65536},
      {"32768", 32768},       {"green", -1},
  };
  for (const auto& [text, expected] : int32Cases) {
    WriteSetting("Number", text);
    EXPECT_EQ(ReadSettingInt32("Number", -1), expected) << '"' << text << '"';
  }
}

TEST(Settings, SingleReader) {
  const test::TempSettings store;
  const std::pair<std::string, float> cases[] = {
      {"1440", 1440.0f},
      {"-3.25", -3.25f},
      {"0.1", 0.1f},
      {" 7 ", 7.0f},
      {".5", 0.5f},
      {"-.5", -0.5f},
      {"+2", 2.0f},
      {"16777217", 16777216.0f},  // the nearest float, rounded once from the decimal text
      {"0." + std::string(60, '0') + "1", 0.0f},
      {"1" + std::string(50, '0'), -1.0f},
      {"abc", -1.0f},
      {"1e3", -1.0f},
      {"1,5", -1.0f},
      {"", -1.0f},
      {"nan", -1.0f},
      {"inf", -1.0f},
  };
  for (const auto& [text, expected] : cases) {
    WriteSetting("Window X", text);
    EXPECT_EQ(ReadSettingSingle("Window X", -1.0f), expected) << '"' << text << '"';
  }
}

// Expects that reading gives defaults, writing neither throws nor crashes, and the failure is
// reported on one line, once, however many writes fail.
void ExpectWritesFailQuietly(const fs::path& iniFile) {
  EXPECT_EQ(ReadSetting("Colour 1", "xxx"), "xxx");
  testing::internal::CaptureStderr();
  WriteSetting("Colour 1", "65535");
  WriteSetting("Colour 2", "65280");
  FlushSettings();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "Bramblet: cannot write settings to " + iniFile.string() + "\n");
}

TEST(Settings, FolderWhereTheIniFileShouldBe) {
  const test::TempSettings store;
  fs::create_directories(store.Folder() / "QTX.ini" / "inside");
  UseSettingsFolder(store.Folder().string());
  ExpectWritesFailQuietly(store.Folder() / "QTX.ini");
}

TEST(Settings, FileWhereTheStoreFolderShouldBe) {
  const test::TempSettings store;
  std::ofstream(store.Folder() / "config") << "not a folder";
  UseSettingsFolder((store.Folder() / "config" / "sub").string());
  ExpectWritesFailQuietly(store.Folder() / "config" / "sub" / "QTX.ini");
}

// Each store folder reports its own failure once: the program points the store at one folder
// for its whole life, so that is once per process.
TEST(Settings, EveryFailingStoreIsReportedOnce) {
  const test::TempSettings store;
  std::ofstream(store.Folder() / "config") << "";
  for (const char* sub : {"a", "b"}) {
    UseSettingsFolder((store.Folder() / "config" / sub).string());
    testing::internal::CaptureStderr();
    WriteSetting("Key", "value");
    WriteSetting("Key", "value 2");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "Bramblet: cannot write settings to " +
                          (store.Folder() / "config" / sub / "QTX.ini").string() + "\n");
  }
}

// A write that failed is not retried when the store moves on: that would write into a place
// the failure already ruled out, or recreate a folder removed since.
TEST(Settings, FailedWriteIsNotRetriedElsewhere) {
  const test::TempSettings store;
  std::ofstream(store.Folder() / "blocked") << "";
  UseSettingsFolder((store.Folder() / "blocked" / "sub").string());
  testing::internal::CaptureStderr();
  WriteSetting("Key", "value");
  (void)testing::internal::GetCapturedStderr();
  fs::remove(store.Folder() / "blocked");
  UseSettingsFolder(store.Folder().string());
  EXPECT_FALSE(fs::exists(store.Folder() / "blocked"));
  EXPECT_EQ(ReadSetting("Key", "-"), "-");
}

// Runs `step` in a child process of its own, with `seconds` to finish there: what it changes in
// its process (a mount namespace, a limit) stays in the child, and a step that would block ends
// with the child instead of hanging the test. The child's failures are printed as they happen and
// fail the test; a step that skips skips the test.
void ExpectInChild(unsigned seconds, const std::function<void()>& step) {
  const std::string said = test::RunInChild([&]() -> std::string {
    struct Disarm {
      ~Disarm() {
        alarm(0);
        std::fflush(stdout);
      }
    } disarm;
    alarm(seconds);
    step();
    if (testing::Test::IsSkipped()) return "skipped";
    return testing::Test::HasFailure() ? "failed" : "";
  });
  if (said == "skipped") GTEST_SKIP() << "skipped in its child process (above)";
  EXPECT_EQ(said, "") << "in its child process (above)";
}

// A read-only file system under a store that was written before: its values still read, and
// writes fail without harm. Needs a private mount namespace (root with CAP_SYS_ADMIN).
TEST(Settings, ReadOnlyFileSystem) {
  const test::TempSettings store;
  const fs::path folder = store.Folder() / "ro";
  fs::create_directories(folder);
  // The mount ends with the child's namespace.
  ExpectInChild(60, [&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "cannot mount a file system here";
    }
    UseSettingsFolder(folder.string());
    WriteSetting("Most Recent", "/usr");
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    UseSettingsFolder(folder.string());

    EXPECT_EQ(ReadSetting("Most Recent", "/"), "/usr");
    testing::internal::CaptureStderr();
    WriteSetting("Most Recent", "/home");
    WriteSetting("Show Key", "0");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "Bramblet: cannot write settings to " + (folder / "QTX.ini").string() + "\n");
    // The rest of the session sees what it wrote; the disk keeps what was there.
    EXPECT_EQ(ReadSetting("Most Recent", "/"), "/home");
    const std::string text = FileText(folder / "QTX.ini");
    EXPECT_NE(text.find("Most%20Recent=/usr"), std::string::npos) << text;
    EXPECT_EQ(text.find("Show"), std::string::npos) << text;
  });
}

// ---- Stores that are not ours to replace ------------------------------------------------------

struct FileState {
  bool exists = false;
  mode_t type = 0;
  std::string content;  // of a regular file or the target of a link
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  FileState state{true, static_cast<mode_t>(st.st_mode & S_IFMT), ""};
  if (S_ISLNK(st.st_mode)) state.content = fs::read_symlink(path).string();
  if (S_ISREG(st.st_mode)) state.content = FileText(path);
  return state;
}

void MakeSocket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}

// Whatever the store's name leads to that is not a regular file of the user's, or that is reached
// through a link someone else controls, is neither written nor created: one message, the place
// left as it was, reads give defaults and the program goes on.
TEST(Settings, StoresThatAreNotOursAreLeftAlone) {
  // A store that blocks would otherwise hang the test.
  ExpectInChild(60, [] {
    const bool root = geteuid() == 0;
    struct Case {
      const char* name;
      bool needsRoot;
      void (*make)(const fs::path& folder, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"link to a character device", false,
         [](const fs::path& c, const fs::path&) {
           fs::create_symlink("/dev/null", c / "QTX.ini");
         }},
        {"link to a FIFO", false,
         [](const fs::path& c, const fs::path& v) {
           mkfifo((v / "fifo").c_str(), 0600);
           fs::create_symlink(v / "fifo", c / "QTX.ini");
         }},
        {"FIFO", false,
         [](const fs::path& c, const fs::path&) { mkfifo((c / "QTX.ini").c_str(), 0600); }},
        {"socket", false, [](const fs::path& c, const fs::path&) { MakeSocket(c / "QTX.ini"); }},
        {"link to a folder", false,
         [](const fs::path& c, const fs::path& v) { fs::create_symlink(v, c / "QTX.ini"); }},
        {"dangling link", false,
         [](const fs::path& c, const fs::path& v) {
           fs::create_symlink(v / "new", c / "QTX.ini");
         }},
        {"dangling link to a dangling link", false,
         [](const fs::path& c, const fs::path& v) {
           fs::create_symlink(v / "new", v / "link");
           fs::create_symlink(v / "link", c / "QTX.ini");
         }},
        {"link loop", false,
         [](const fs::path& c, const fs::path&) { fs::create_symlink("QTX.ini", c / "QTX.ini"); }},
        {"link to another user's file", true,
         [](const fs::path& c, const fs::path& v) {
           std::ofstream(v / "passwd") << "root:x:0:0:root:/root:/bin/bash\n";
           ASSERT_EQ(chown((v / "passwd").c_str(), 65534, 65534), 0);
           fs::create_symlink(v / "passwd", c / "QTX.ini");
         }},
        {"another user's link", true,
         [](const fs::path& c, const fs::path& v) {
           std::ofstream(v / "passwd") << "root:x:0:0:root:/root:/bin/bash\n";
           fs::create_symlink(v / "passwd", c / "QTX.ini");
           ASSERT_EQ(lchown((c / "QTX.ini").c_str(), 65534, 65534), 0);
         }},
        {"link in another user's folder", true,
         [](const fs::path& c, const fs::path& v) {
           std::ofstream(v / "passwd") << "root:x:0:0:root:/root:/bin/bash\n";
           fs::create_symlink(v / "passwd", c / "QTX.ini");
           ASSERT_EQ(chown(c.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
      if (c.needsRoot && !root) continue;
      const test::TempTree tree;
      const fs::path config = tree / "c", elsewhere = tree / "v";
      fs::create_directories(config);
      fs::create_directories(elsewhere);
      c.make(config, elsewhere);
      const auto snapshot = [&] {
        std::vector<std::pair<std::string, FileState>> states;
        for (const auto& folder : {config, elsewhere}) {
          for (const auto& entry : fs::directory_iterator(folder)) {
            states.emplace_back(entry.path().string(), StateOf(entry.path()));
          }
        }
        std::sort(states.begin(), states.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return states;
      };
      const auto before = snapshot();
      UseSettingsFolder(config.string());
      EXPECT_EQ(ReadSetting("Colour 1", "xxx"), "xxx") << c.name;
      testing::internal::CaptureStderr();
      EXPECT_TRUE(SeedFirstRun()) << c.name;
      WriteSetting("Most Recent", "/usr");
      FlushSettings();
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "Bramblet: cannot write settings to " + (config / "QTX.ini").string() + "\n")
          << c.name;
      EXPECT_EQ(snapshot(), before) << c.name;
      // The session goes on with what it wrote.
      EXPECT_EQ(ReadSetting("Most Recent", "-"), "/usr") << c.name;
      UseSettingsFolder(tree.Root().string());
    }
  });
}

// A user's own link to a file of the user's (a dotfile kept elsewhere) is followed: the file it
// leads to gets the new content and stays where it is, the link stays a link.
TEST(Settings, OwnLinkToOwnFileIsFollowed) {
  const test::TempTree tree;
  fs::create_directories(tree / "c");
  fs::create_directories(tree / "keep");
  std::ofstream(tree / "keep" / "QTX.ini") << "[Other]\nk=v\n";
  tree.Symlink("dotfiles/QTX.ini", "../keep/QTX.ini");
  fs::create_symlink(tree / "dotfiles" / "QTX.ini", tree / "c" / "QTX.ini");
  fs::permissions(tree / "keep" / "QTX.ini", fs::perms(0640));
  UseSettingsFolder((tree / "c").string());
  WriteSetting("Most Recent", "/usr");
  EXPECT_TRUE(fs::is_symlink(tree / "c" / "QTX.ini"));
  EXPECT_TRUE(fs::is_symlink(tree / "dotfiles" / "QTX.ini"));
  EXPECT_EQ(FileText(tree / "keep" / "QTX.ini"),
            "[Other]\nk=v\n\n[Bramblet]\nMost%20Recent=/usr\n");
  EXPECT_EQ(fs::status(tree / "keep" / "QTX.ini").permissions(), fs::perms(0640));
  std::vector<std::string> names;
  for (const auto& folder : {"c", "dotfiles", "keep"}) {
    for (const auto& entry : fs::directory_iterator(tree / folder)) {
      names.push_back(entry.path().filename().string());
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"QTX.ini", "QTX.ini", "QTX.ini"}));
  UseSettingsFolder(tree.Root().string());
}

// ---- Writes that cannot complete ----------------------------------------------------------------

// Expects a store whose every write fails to keep `before` on disk, to report once and to leave
// no temporary file in `folder`.
void ExpectStoreKept(const fs::path& folder, const std::string& before) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(SeedFirstRun());
  WriteSetting("Most Recent", "/usr");
  FlushSettings();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Bramblet: cannot write settings to " + (folder / "QTX.ini").string() + "\n");
  EXPECT_EQ(FileText(folder / "QTX.ini"), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"QTX.ini"}));
  EXPECT_EQ(ReadSetting("Most Recent", "-"), "/usr");
}

std::string LargeStore() {
  return "[Other]\nBig=" + std::string(200000, 'o') + "\nKept=yes\n\n[Bramblet]\nShow%20Key=0\n";
}

// A write that stops part-way (here at the file-size limit, as a full disk or an I/O error would
// stop it) never replaces the store.
TEST(Settings, WriteThatStopsPartWayKeepsTheStore) {
  const test::TempSettings store;
  const std::string before = LargeStore();
  std::ofstream(store.Folder() / "QTX.ini", std::ios::binary) << before;
  UseSettingsFolder(store.Folder().string());
  ExpectInChild(60, [&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    ExpectStoreKept(store.Folder(), before);
  });
}

// A nearly full disk: the store, another program's section included, stays whole. Needs a small
// file system of its own (a private mount namespace).
TEST(Settings, NearlyFullDiskKeepsTheStore) {
  const test::TempSettings store;
  const fs::path folder = store.Folder() / "small";
  fs::create_directories(folder);
  // The mount ends with the child's namespace.
  ExpectInChild(60, [&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "cannot mount a file system here";
    }
    const fs::path config = folder / "c";
    fs::create_directories(config);
    const std::string before = LargeStore();
    std::ofstream(config / "QTX.ini", std::ios::binary) << before;
    {
      std::ofstream fill(folder / "fill", std::ios::binary);
      const std::string block(4096, 'x');
      while (fill.write(block.data(), block.size())) fill.flush();
    }
    fs::resize_file(folder / "fill", fs::file_size(folder / "fill") - 8192);
    UseSettingsFolder(config.string());
    ExpectStoreKept(config, before);
  });
}

// ---- The lock -----------------------------------------------------------------------------------

// A lock file as Qt writes it, for a process of this program's name.
std::string LockInfo(long pid) {
  return std::to_string(pid) + "\n" + fs::read_symlink("/proc/self/exe").filename().string() +
         "\n" + QSysInfo::machineHostName().toStdString() + "\n";
}

// Another process's lock is waited for, but only for a few seconds; a lock left by a process that
// has ended is removed; a lock that can neither be taken nor removed fails the write at once.
// Each failure is reported once and the store stays as it was.
TEST(Settings, LockWaitIsBounded) {
  // A lock that blocks would otherwise hang the test.
  ExpectInChild(60, [] {
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    struct Case {
      const char* name;
      std::string lock;  // content of QTX.ini.lock ("fifo": a FIFO of that name)
      bool readOnlyFolder;
      bool writes;
    };
    const Case cases[] = {
        {"held by a live process", LockInfo(getpid()), false, false},
        {"left by an ended process", LockInfo(ended), false, true},
        {"left long ago", LockInfo(getpid()), false, true},
        {"a FIFO", "fifo", false, false},
        {"left in a read-only folder", LockInfo(ended), true, false},
    };
    for (const Case& c : cases) {
      if (c.readOnlyFolder && geteuid() == 0) continue;  // root writes into read-only folders
      const test::TempSettings store;
      const std::string before = "[Bramblet]\nShow%20Key=0\n";
      std::ofstream(store.Folder() / "QTX.ini") << before;
      const fs::path lock = store.Folder() / "QTX.ini.lock";
      if (c.lock == "fifo") {
        mkfifo(lock.c_str(), 0600);
      } else {
        std::ofstream(lock) << c.lock;
      }
      if (std::string(c.name) == "left long ago") {
        const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, lock.c_str(), old, 0);
      }
      if (c.readOnlyFolder) fs::permissions(store.Folder(), fs::perms(0555));
      UseSettingsFolder(store.Folder().string());
      testing::internal::CaptureStderr();
      WriteSetting("Show Key", "1");
      WriteSetting("Most Recent", "/usr");
      const std::string errors = testing::internal::GetCapturedStderr();
      fs::permissions(store.Folder(), fs::perms(0700));
      if (c.writes) {
        EXPECT_EQ(errors, "") << c.name;
        EXPECT_NE(FileText(store.Folder() / "QTX.ini").find("Most%20Recent=/usr"),
                  std::string::npos)
            << c.name;
        EXPECT_FALSE(fs::exists(lock)) << c.name;
      } else {
        EXPECT_EQ(errors, "Bramblet: cannot write settings to " +
                              (store.Folder() / "QTX.ini").string() + "\n")
            << c.name;
        EXPECT_EQ(FileText(store.Folder() / "QTX.ini"), before) << c.name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(lock))) << c.name;
      }
      EXPECT_EQ(ReadSetting("Most Recent", "-"), "/usr") << c.name;
    }
  });
}

// The lock is the one Qt's programs use: while this store writes, a QSettings of the same file
// sees it held, and the store leaves none behind.
TEST(Settings, LockIsSharedWithQtAndReleased) {
  const test::TempSettings store;
  WriteSetting("Most Recent", "/usr");
  EXPECT_FALSE(fs::exists(store.Folder() / "QTX.ini.lock"));
  {
    QSettings qt(QString::fromStdString((store.Folder() / "QTX.ini").string()),
                 QSettings::IniFormat);
    qt.setValue("Other/Key", "qt");
  }
  WriteSetting("Show Key", "0");
  EXPECT_EQ(GetSetting("QTX", "Other", "Key", "-"), "qt");
  EXPECT_EQ(ReadSetting("Most Recent", "-"), "/usr");
}

// A store whose path is not UTF-8 cannot be named to Qt's lock (it would lock another name, and
// QSettings would not wait for it): its writes fail, the file stays as it was.
TEST(Settings, StoreThatQtCannotNameIsNotWrittenWithoutTheLock) {
  const test::TempSettings store;
  const fs::path folder = store.Folder() / "caf\xe9";
  fs::create_directories(folder);
  fs::create_directories(store.Folder() / "caf\xef\xbf\xbd");  // the name as Qt reads it
  std::ofstream(folder / "QTX.ini") << "[Bramblet]\nShow%20Key=0\n";
  UseSettingsFolder(folder.string());
  testing::internal::CaptureStderr();
  WriteSetting("Show Key", "1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Bramblet: cannot write settings to " + (folder / "QTX.ini").string() + "\n");
  EXPECT_EQ(FileText(folder / "QTX.ini"), "[Bramblet]\nShow%20Key=0\n");
  EXPECT_EQ(ReadSetting("Show Key", "-"), "1");
}

// ---- A writer in another PID namespace ---------------------------------------------------------

// What the status of a writer's parent says when this system cannot make such a writer.
constexpr int kNoSuchWriter = 77;

// True when `pid` is stopped at the entry of a rename (the last step of every save: the new file
// takes the store's name).
bool AtRename(pid_t pid) {
  __ptrace_syscall_info info{};
  if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
  if (info.op != PTRACE_SYSCALL_INFO_ENTRY) return false;
  const auto call = static_cast<long>(info.entry.nr);
#ifdef SYS_rename
  if (call == SYS_rename) return true;
#endif
  return call == SYS_renameat || call == SYS_renameat2;
}

// Lets `writer` (a child waiting for a byte on `start`) run under this process's tracing and
// holds it at its first rename until a byte comes on `go` (`held` gets one then). Returns its
// exit status.
int TraceWriter(pid_t writer, int start, int held, int go) {
  int status = 0;
  if (ptrace(PTRACE_SEIZE, writer, 0, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0 ||
      ptrace(PTRACE_INTERRUPT, writer, 0, 0) != 0 || waitpid(writer, &status, 0) != writer ||
      ptrace(PTRACE_SYSCALL, writer, 0, 0) != 0 || write(start, "s", 1) != 1) {
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    return kNoSuchWriter;
  }
  bool stopped = false;
  for (;;) {
    if (waitpid(writer, &status, 0) != writer) return kNoSuchWriter;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    int signal = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      if (!stopped && AtRename(writer)) {
        stopped = true;
        char byte = 0;
        if (write(held, "h", 1) != 1 || read(go, &byte, 1) < 0) kill(writer, SIGKILL);
      }
    } else if (status >> 16 == 0) {
      signal = WSTOPSIG(status);  // a signal on its way to the writer, delivered
    }
    ptrace(PTRACE_SYSCALL, writer, 0, signal);
  }
}

// In a child of the test: runs `write` in a new PID namespace as a process whose pid there is
// `pid`, held at its rename as TraceWriter holds it. Returns the status to exit with: `write`'s
// result (0 when it succeeded), or kNoSuchWriter.
int WriteInNewPidNamespace(pid_t pid, int held, int go, bool (*write)(const fs::path&),
                           const fs::path& folder) {
  if (unshare(CLONE_NEWPID) != 0) return kNoSuchWriter;
  // The namespace's first process, pid 1 there: the namespace lives as long as it does.
  // It ends with this process, and the namespace with it.
  const pid_t init = fork();
  if (init == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
  int start[2];
  if (init < 0 || pipe(start) != 0) return kNoSuchWriter;
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uintptr_t>(&pid);
  args.set_tid_size = 1;
  const long writer = syscall(SYS_clone3, &args, sizeof args);
  if (writer == 0) {
    char byte = 0;
    if (read(start[0], &byte, 1) != 1 || getpid() != pid) _exit(kNoSuchWriter);
    _exit(write(folder) ? 0 : 1);
  }
  const int result =
      writer > 0 ? TraceWriter(static_cast<pid_t>(writer), start[1], held, go) : kNoSuchWriter;
  kill(init, SIGKILL);
  waitpid(init, nullptr, 0);
  return result;
}

bool WriteThroughTheStore(const fs::path&) {
  testing::internal::CaptureStderr();
  WriteSetting("Most Recent", "/from/elsewhere");
  return testing::internal::GetCapturedStderr().empty();
}

bool WriteThroughQSettings(const fs::path& folder) {
  QSettings qt(QString::fromStdString((folder / "QTX.ini").string()), QSettings::IniFormat);
  qt.setValue("Bramblet/Most Recent", "/from/elsewhere");
  qt.sync();
  return qt.status() == QSettings::NoError;
}

// A writer in another PID namespace of this host (a container that shares the home): the pid in
// its lock names no process here. While it is inside its write, a save of this process waits for
// it instead of taking its lock (or its temporary file) for a dead process's, and both saves
// reach the disk; so too when its lock is older than a left-over lock may be (a long write). The
// writer is this store or QSettings, under a pid that has just ended here, held at the rename
// that ends its write while this process saves. Needs root (a PID namespace, a chosen pid in it,
// tracing).
TEST(Settings, WriterInAnotherPidNamespaceIsWaitedFor) {
  // A writer that never lets go would otherwise hang the test.
  ExpectInChild(60, [] {
    struct Case {
      const char* name;
      bool (*writeThere)(const fs::path& folder);
      bool oldLock;  // the lock's time set an hour back while the writer is held
    };
    const Case cases[] = {
        {"this store", WriteThroughTheStore, false},
        {"QSettings", WriteThroughQSettings, false},
        {"this store, for longer than a lock lasts", WriteThroughTheStore, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const test::TempSettings store;
      const fs::path folder = store.Folder();
      std::ofstream(folder / "QTX.ini") << "[Bramblet]\nShow%20Key=0\n";
      UseSettingsFolder(folder.string());
      const pid_t ended = fork();
      if (ended == 0) _exit(0);
      ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
      int held[2], go[2];
      ASSERT_EQ(pipe(held), 0);
      ASSERT_EQ(pipe(go), 0);
      const pid_t parent = fork();
      if (parent == 0) {
        close(held[0]);
        close(go[1]);
        _exit(WriteInNewPidNamespace(ended, held[1], go[0], c.writeThere, folder));
      }
      close(held[1]);
      close(go[0]);
      pollfd signalled{held[0], POLLIN, 0};
      char byte = 0;
      const bool stopped = poll(&signalled, 1, 30000) == 1 && read(held[0], &byte, 1) == 1;
      std::string errors;
      if (stopped) {
        if (c.oldLock) {
          const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
          EXPECT_EQ(utimensat(AT_FDCWD, (folder / "QTX.ini.lock").c_str(), old, 0), 0);
        }
        // The writer goes on a little after this save has begun.
        std::thread release([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          EXPECT_EQ(write(go[1], "g", 1), 1);
        });
        testing::internal::CaptureStderr();
        WriteSetting("Show Key", "1");
        errors = testing::internal::GetCapturedStderr();
        release.join();
      } else {
        kill(parent, SIGKILL);
      }
      close(go[1]);
      close(held[0]);
      int status = 0;
      ASSERT_EQ(waitpid(parent, &status, 0), parent);
      const int result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (result == kNoSuchWriter) GTEST_SKIP() << "no PID namespace with a chosen pid and tracing";
      ASSERT_TRUE(stopped) << "the writer did not reach its rename";
      EXPECT_EQ(result, 0) << "the writer's save failed";
      EXPECT_EQ(errors, "");
      const std::string text = FileText(folder / "QTX.ini");
      EXPECT_NE(text.find("Most%20Recent=/from/elsewhere"), std::string::npos) << text;
      EXPECT_NE(text.find("Show%20Key=1"), std::string::npos) << text;
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(names, (std::vector<std::string>{"QTX.ini"}));
    }
  });
}

// Seeding writes its eleven keys with one rewrite of the file, in their documented order.
TEST(Settings, SeedingRewritesTheFileOnce) {
  const test::TempSettings store;
  const std::string before = LargeStore();
  std::ofstream(store.Folder() / "QTX.ini", std::ios::binary) << before;
  UseSettingsFolder(store.Folder().string());
  test::RenameWatch watch(store.Folder());
  ASSERT_TRUE(watch.Watching());
  ASSERT_TRUE(SeedFirstRun());
  EXPECT_EQ(watch.RenamesOnto("QTX.ini"), 1);
  const std::string seeded =
      "Colour%201=65535\nColour%202=65280\nColour%203=16776960\nColour%204=16711680\n"
      "Colour%205=16711935\nColour%206=255\nDays%201=1\nDays%202=7\nDays%203=30\n"
      "Days%204=92\nDays%205=365\n";
  EXPECT_EQ(FileText(store.Folder() / "QTX.ini"), before + seeded);
}

TEST(Settings, HandEditedFileIsReadAsText) {
  const test::TempSettings store;
  std::ofstream(store.Folder() / "QTX.ini")
      << "[Bramblet]\nDays%201=2 weeks\nDisplay%20Levels=  12 \nMost%20Recent=a, b\n"
         "Level%20Width=wide\ngarbage line without equals\n";
  UseSettingsFolder(store.Folder().string());
  EXPECT_EQ(ReadSetting("Days 1", "0"), "2 weeks");
  EXPECT_EQ(ReadSettingInt32("Display Levels", 999), 12);
  EXPECT_EQ(ReadSetting("Most Recent", "/"), "a, b");
  EXPECT_EQ(ReadSettingInt32("Level Width", 100), 100);
}

// A U+FEFF in a hand-edited value reads as QSettings reads it: dropped where it begins the
// value's first run of text, kept anywhere else (a list's later item, after a quote).
TEST(Settings, ByteOrderMarksInValuesReadAsQSettingsReadsThem) {
  const test::TempSettings store;
  const std::string mark = "\xEF\xBB\xBF";
  const std::vector<std::string> values = {
      mark + "y",           " " + mark + "y",   "x" + mark + "y",
      "\"" + mark + "y\"",  "a," + mark + "b",  "\"a\"," + mark + "b",
      "x,y, " + mark + "z", "\\t" + mark + "y", "\\xfeffy"};
  std::string text = "[Bramblet]\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += "K" + std::to_string(i) + "=" + values[i] + "\n";
  }
  std::ofstream(store.Folder() / "QTX.ini", std::ios::binary) << text;
  UseSettingsFolder(store.Folder().string());
  QSettings qt(QString::fromStdString((store.Folder() / "QTX.ini").string()), QSettings::IniFormat);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string key = "K" + std::to_string(i);
    SCOPED_TRACE(values[i]);
    const QByteArray theirs =
        qt.value(QString::fromStdString("Bramblet/" + key)).toStringList().join(", ").toUtf8();
    EXPECT_EQ(ReadSetting(key, "(none)"), theirs.toStdString());
  }
}

}  // namespace
}  // namespace bramblet
