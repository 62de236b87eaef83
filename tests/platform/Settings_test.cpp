#include "platform/Settings.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

// Values must come back byte for byte, including those that the INI format gives a meaning to.
TEST(Settings, ValuesComeBackExactlyAsWritten) {
  const test::TempSettings store;
  const std::pair<const char*, std::string> cases[] = {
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
  };
  for (const auto& [name, value] : cases) WriteSetting(name, value);
  // A fresh store object reads the file, so this checks what is on disk, not a cache.
  UseSettingsFolder(store.Folder().string());
  for (const auto& [name, value] : cases) {
    EXPECT_EQ(ReadSetting(name, "default"), value) << name;
  }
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

// A read-only file system under a store that was written before: its values still read, and
// writes fail without harm. Needs a private mount namespace (root with CAP_SYS_ADMIN).
TEST(Settings, ReadOnlyFileSystem) {
  const test::TempSettings store;
  const fs::path folder = store.Folder() / "ro";
  fs::create_directories(folder);
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a file system here";
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{folder};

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

}  // namespace
}  // namespace bramblet
