// SPDX-License-Identifier: MIT
// Exports opened as folders through the chooser, from real files in temporary folders.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zstd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "platform/routing/RoutingFileSystem.h"
#include "support/AllocatedBytes.h"
#include "support/ChainWalk.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {
namespace fs = std::filesystem;
using test::TempTree;

std::string SystemPathOf(const fs::path& native) { return SlashesToBackslashes(native.string()); }

using test::Write;

std::string Zstd(const std::string& content) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3));
  return out;
}

// Walks a folder as a scan does (FolderExists then GetFolder of each sub-folder while its parent
// is open; files after the sub-folders): one line per folder, "D path", and per file
// "F name size modified accessed" (dates as POSIX-like text, "-" when absent).
void Walk(iFileSystem& service, const std::string& path, const std::string& root,
          std::vector<std::string>& lines) {
  std::vector<std::pair<std::unique_ptr<iFolder>, std::string>> stack;
  const auto open = [&](const std::string& p) {
    EXPECT_TRUE(service.FolderExists(p)) << p;
    auto folder = service.GetFolder(p);
    EXPECT_NE(folder, nullptr) << p;
    if (!folder) return;
    lines.push_back("D " + folder->Path().substr(root.size()));
    stack.emplace_back(std::move(folder), std::string());
  };
  open(path);
  while (!stack.empty()) {
    iFolder& top = *stack.back().first;
    std::string sub;
    if (top.NextSubFolder(sub)) {
      open(sub);
      continue;
    }
    EXPECT_TRUE(top.StartFiles());
    FileReading file;
    while (top.NextFile(file)) {
      std::string line =
          "F " + std::string(file.name) + " " + (file.size ? std::to_string(*file.size) : "?");
      line += " " + (file.dateLastModified ? FormatDateTime(*file.dateLastModified) : "-");
      line += " " + (file.dateLastAccessed ? FormatDateTime(*file.dateLastAccessed) : "-");
      lines.push_back(line);
    }
    stack.pop_back();
  }
}

class ExportFileSystemTest : public testing::Test {
 protected:
  std::string PathOf(std::string_view name) const { return SystemPathOf(tree_ / name); }

  TempTree tree_;
  RoutingFileSystem service_;
};

TEST_F(ExportFileSystemTest, OpensAnExportAsFoldersWithSortedSubFoldersNamesAsBytesAndDates) {
  const std::int64_t t1 = 1700000000, t2 = 1600000000;
  const std::string body =
      "[1,2,{\"progname\":\"x\",\"extra\":{\"nested\":[1,{\"a\":[]}]}},\n"
      "[{\"name\":\"/srv/data\",\"asize\":4096,\"dsize\":4096,\"dev\":12},\n"
      " {\"name\":\"top\",\"asize\":10,\"mtime\":" +
      std::to_string(t1) + ",\"atime\":" + std::to_string(t2) +
      "},\n"
      " [{\"name\":\"zeta\",\"asize\":4096},{\"name\":\"in "
      "zeta\",\"asize\":5,\"unknown\":[1,2]}],\n"
      " [{\"name\":\"Alpha\"},{\"name\":\"raw \xff\xfe bytes\",\"asize\":7,\"mtime\":" +
      std::to_string(t2) +
      "}],\n"
      " [{\"name\":\"back\\\\slash \"},{\"name\":\"ctl\\u0001\",\"asize\":1}],\n"
      " [{\"name\":\"locked\",\"read_error\":true}],\n"
      " {\"name\":\"proc\",\"excluded\":\"kernfs\"},\n"
      " {\"name\":\"link\",\"asize\":3,\"notreg\":true,\"hlnkc\":true,\"ino\":5,\"nlink\":2}\n"
      "]]\n";
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "zstd" : "plain");
    const std::string name = compressed ? "web1.json.zst" : "web1.json";
    Write(tree_ / name, compressed ? Zstd(body) : body);
    const std::string root = PathOf(name);
    std::vector<std::string> lines;
    Walk(service_, root, root, lines);
    const std::string m1 = FormatDateTime(DateFromPosixTime(t1));
    const std::string m2 = FormatDateTime(DateFromPosixTime(t2));
    const std::vector<std::string> expected = {
        "D ",
        "D \\Alpha",
        "F raw \xff\xfe bytes 7 " + m2 + " -",
        "D \\back\xEF\x81\x9Cslash\xEF\x80\xA0",
        "F ctl\x01 1 - -",
        "D \\locked",
        "D \\zeta",
        "F in zeta 5 - -",
        "F top 10 " + m1 + " " + m2,
        "F proc 0 - -",
        "F link 3 - -",
    };
    EXPECT_EQ(lines, expected);

    // The root has no parent and no drive; a folder inside goes up to its parent.
    EXPECT_FALSE(service_.GetFolder(root)->ParentFolder());
    EXPECT_FALSE(service_.GetDrive(root));
    const auto zeta = service_.GetFolder(root + "\\zeta");
    ASSERT_NE(zeta, nullptr);
    const auto parent = zeta->ParentFolder();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->path, root);
    EXPECT_EQ(parent->kind, FolderKind::Folder);
    // Typed paths inside the export: slashes, "." and "..", relative to the working folder.
    EXPECT_TRUE(service_.FolderExists(tree_.Root().string() + "/" + name + "/zeta/../Alpha/."));
    EXPECT_FALSE(service_.FolderExists(root + "\\nothing"));
    EXPECT_FALSE(service_.FolderExists(root + "\\top"));  // a file, not a folder
    EXPECT_EQ(service_.WhyNotFound(root + "\\nothing"), "");
  }
}

// A skippable zstd frame (magic 0x184D2A50 to 0x184D2A5F) holding `payload`.
std::string SkippableFrame(const std::string& payload) {
  std::string frame = "\x53\x2A\x4D\x18";
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  return frame + payload;
}

// The frames of a zstd file, in order: 'F' a frame, 'S' a skippable one (read from their headers
// as far as the first frame, whose size the headers of pzstd's skippable frames give).
std::string FramesOf(const std::string& packed) {
  std::string kinds;
  std::size_t at = 0;
  const auto word = [&packed](std::size_t i) {
    std::uint32_t value = 0;
    for (int b = 3; b >= 0; --b) value = value << 8 | static_cast<unsigned char>(packed[i + b]);
    return value;
  };
  std::size_t next = 0;  // the size of the frame after a skippable one, as pzstd records it
  while (at + 8 <= packed.size()) {
    if ((word(at) & 0xFFFFFFF0u) == 0x184D2A50u) {
      kinds += 'S';
      const std::uint32_t size = word(at + 4);
      next = size == 4 ? word(at + 8) : 0;
      at += 8 + size;
    } else if (next > 0) {
      kinds += 'F';
      at += next;
      next = 0;
    } else {
      kinds += 'F';
      break;
    }
  }
  return kinds;
}

// Exports as the zstd tools write them and after any white space open as their plain text does:
// pzstd's frames, each after a skippable frame, a skippable frame of another tool's data first,
// and white space far longer than the first bytes of a file, before "[" and between its first
// tokens.
TEST_F(ExportFileSystemTest, ExportsOpenAsZstdToolsWriteThemAndAfterAnyWhiteSpace) {
  // Some megabytes, so that pzstd writes several frames (of about 2 MB at its level 1).
  std::string body = "[1,2,{},\n[{\"name\":\"/srv\"}";
  for (int folder = 0; folder < 4; ++folder) {
    body += ",\n[{\"name\":\"d" + std::to_string(folder) + "\"}";
    for (int i = 0; i < 10000; ++i) {
      body += ",{\"name\":\"a file with a longer name " + std::to_string(i) +
              "\",\"asize\":" + std::to_string(i) + ",\"mtime\":1700000000}";
    }
    body += "]";
  }
  body += "]]\n";
  Write(tree_ / "plain.json", body);
  std::vector<std::string> expected;
  Walk(service_, PathOf("plain.json"), PathOf("plain.json"), expected);
  ASSERT_EQ(expected.size(), 40005u);

  const std::string spaces(5000, ' ');
  const std::string rest = body.substr(body.find(','));  // after "[1"
  std::vector<std::pair<std::string, std::string>> files = {
      {"skippable.json.zst", SkippableFrame(std::string(100, 'x')) + Zstd(body)},
      {"skippable-between.json.zst",
       Zstd(body.substr(0, 1000)) + SkippableFrame("y") + Zstd(body.substr(1000))},
      {"spaces.json", spaces + "\n" + body},
      {"far.json", std::string(2 << 20, '\n') + body},
      {"between.json", "[" + spaces + "1" + std::string(5000, '\n') + rest},
      {"spaces.json.zst", Zstd(spaces + "\r\n\t" + body)},
  };
  if (test::HaveTool("pzstd")) {
    const std::string command = "pzstd -q -1 -p 2 -c " + (tree_ / "plain.json").string() + " > " +
                                (tree_ / "pzstd.json.zst").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string packed = test::ReadWhole(tree_ / "pzstd.json.zst");
    EXPECT_TRUE(FramesOf(packed).starts_with("SFSF")) << FramesOf(packed);
    files.emplace_back("pzstd.json.zst", packed);
  }
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    Write(tree_ / name, content);
    const std::string root = PathOf(name);
    ASSERT_TRUE(service_.FolderExists(root)) << service_.WhyNotFound(root);
    std::vector<std::string> lines;
    Walk(service_, root, root, lines);
    EXPECT_TRUE(lines == expected);  // too long to print
  }
}

TEST_F(ExportFileSystemTest, RelativePathsAndFilesThatAreNoExportsKeepTheirMeaning) {
  Write(tree_ / "plain.txt", "[x, not an export");
  Write(tree_ / "blank.json", "  \n ");
  Write(tree_ / "web.json", " \n[ 1 ,0,{},[{\"name\":\"x\"},[{\"name\":\"sub\"}]]]");
  tree_.Folder("live/a");
  for (const char* file : {"plain.txt", "blank.json"}) {
    EXPECT_FALSE(service_.FolderExists(PathOf(file))) << file;
    EXPECT_EQ(service_.WhyNotFound(PathOf(file)), "") << file;
  }
  EXPECT_TRUE(service_.FolderExists(PathOf("live")));
  const auto live = service_.GetFolder(PathOf("live"));
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(live->ParentFolder());

  const fs::path cwd = fs::current_path();
  fs::current_path(tree_.Root());
  EXPECT_TRUE(service_.FolderExists("web.json"));
  EXPECT_TRUE(service_.FolderExists("web.json/sub"));
  const auto sub = service_.GetFolder("web.json\\sub");
  fs::current_path(cwd);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Path(), PathOf("web.json") + "\\sub");
}

TEST_F(ExportFileSystemTest, AChangedFileIsReadAgainWhenItsPathIsLookedUpAgain) {
  const std::string root = PathOf("web.json");
  Write(tree_ / "web.json", "[1,0,{},[{\"name\":\"x\"},[{\"name\":\"old\"}]]]");
  ASSERT_TRUE(service_.FolderExists(root));
  EXPECT_TRUE(service_.FolderExists(root + "\\old"));
  // A folder already open keeps the reading it came from.
  const auto open = service_.GetFolder(root);
  ASSERT_NE(open, nullptr);

  Write(tree_ / "web.json",
        "[1,0,{},[{\"name\":\"x\"},[{\"name\":\"new\"}],[{\"name\":\"two\"}]]]");
  EXPECT_TRUE(service_.FolderExists(root));
  EXPECT_TRUE(service_.FolderExists(root + "\\new"));
  EXPECT_FALSE(service_.FolderExists(root + "\\old"));
  std::string sub;
  ASSERT_TRUE(open->NextSubFolder(sub));
  EXPECT_EQ(sub, root + "\\old");
  EXPECT_FALSE(open->NextSubFolder(sub));

  Write(tree_ / "web.json", "[1,0,{},[{\"name\":\"x\"}");
  EXPECT_FALSE(service_.FolderExists(root));
  EXPECT_NE(service_.WhyNotFound(root), "");
  fs::remove(tree_ / "web.json");
  fs::create_directories(tree_ / "web.json" / "real");
  EXPECT_TRUE(service_.FolderExists(root + "\\real"));
}

TEST_F(ExportFileSystemTest, EveryBadFileGivesOneMessageWithItsByteOffset) {
  struct Case {
    const char* content;
    std::uint64_t offset;
    const char* reason;
  };
  const std::string big = "18446744073709551616";  // 2^64
  const Case cases[] = {
      {"[1,0,{},[{\"name\":\"r\"},{\"name\":\"f\",\"asize\":1}", 44,
       "the export ends before it is complete"},
      {"[1,0,{},[{\"name\":\"r\"},{\"name\":\"f\" \"asize\":1}]]", 34,
       "the file is not valid JSON (missing a comma or '}' after an object member)"},
      {"[2,0,{},[{\"name\":\"r\"}]]", 2, "the major version is 2, not 1"},
      {"[1,0,{},{\"name\":\"r\"}]", 8, "the export's root is not a folder"},
      {"[1,0,{},[{\"name\":\"r\"},{\"name\":\"a/b\"}]]", 35, "a name holds \"/\""},
      {"[1,0,{},[{\"name\":\"r\"},[{\"name\":\"..\"}]]]", 35, "an entry is named \"..\""},
      {"[1,0,{},[{\"name\":\"r\"},{\"name\":\"\"}]]", 32, "an entry has an empty name"},
      {"[1,0,{},[{\"name\":\"r\"},{\"name\":\"n\\u0000\"}]]", 39, "a name holds a NUL byte"},
      {"[1,0,{},[{\"name\":\"r\"},{\"asize\":1}]]", 32, "an entry has no name"},
      {"[1,0,{},[{\"name\":\"r\"},{\"name\":\"f\",\"asize\":-1}]]", 44, "a number is negative"},
      {"[1,0,{},[{\"name\":\"r\"},{\"name\":\"f\",\"asize\":18446744073709551616}]]", 62,
       "a number is not whole or does not fit 64 bits"},
      {"[1,0,{},[{\"name\":\"r\"},3]]", 23,
       "an element of a folder is neither a file nor a folder"},
      {"[1,0,{},[{\"name\":\"r\"}]] x", 24, "something follows the end of the export"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Write(tree_ / "bad.json", c.content);
    const std::string path = PathOf("bad.json");
    EXPECT_FALSE(service_.FolderExists(path));
    EXPECT_EQ(service_.GetFolder(path), nullptr);
    EXPECT_FALSE(service_.FolderExists(path));
    EXPECT_EQ(service_.WhyNotFound(path), "Cannot read export " + path + " at byte " +
                                              std::to_string(c.offset) + ": " + c.reason);
  }
  // A damaged zstd frame.
  std::string packed = Zstd("[1,0,{},[{\"name\":\"r\"}]]");
  packed.resize(packed.size() - 3);
  Write(tree_ / "bad.json", packed);
  EXPECT_FALSE(service_.FolderExists(PathOf("bad.json")));
  EXPECT_TRUE(service_.WhyNotFound(PathOf("bad.json")).starts_with("Cannot read export "));
}

TEST_F(ExportFileSystemTest, NestingIsLimitedByMemoryOnly) {
  constexpr int kDepth = 100000;
  std::string body = "[1,0,{},";
  for (int i = 0; i < kDepth; ++i) body += "[{\"name\":\"d\"},";
  body += "{\"name\":\"f\",\"asize\":9}";
  body.append(kDepth, ']');
  body += ']';
  Write(tree_ / "deep.json", body);
  const std::string root = PathOf("deep.json");
  ASSERT_TRUE(service_.FolderExists(root));
  // The deepest folder, by a path typed from outside, and the walk's first steps down.
  std::string deepest = root;
  for (int i = 1; i < kDepth; ++i) deepest += "\\d";
  ASSERT_TRUE(service_.FolderExists(deepest));
  const auto bottom = service_.GetFolder(deepest);
  ASSERT_NE(bottom, nullptr);
  std::string sub;
  EXPECT_FALSE(bottom->NextSubFolder(sub));
  FileReading file;
  ASSERT_TRUE(bottom->StartFiles());
  ASSERT_TRUE(bottom->NextFile(file));
  EXPECT_EQ(file.size, 9u);
  const auto top = service_.GetFolder(root);
  ASSERT_TRUE(top->NextSubFolder(sub));
  EXPECT_EQ(sub, root + "\\d");
  EXPECT_TRUE(service_.FolderExists(sub));
}

// Each level of a walk costs the same at every depth: a sub-folder is handed out and asked for
// as a view of the open folders' path text, never copied or compared whole. Counted as the bytes
// the walk allocates (a level that copies its path allocates its depth's worth): a chain four
// times as deep costs four times as much, where a copy per level costs sixteen times.
TEST_F(ExportFileSystemTest, AWalkOfAChainCostsTheSameAtEveryLevel) {
  std::vector<std::uint64_t> bytes;
  for (const std::size_t depth : {std::size_t{2000}, std::size_t{8000}}) {
    const std::string name = "chain" + std::to_string(depth) + ".json";
    Write(tree_ / name, test::ChainExport(depth));
    const std::string root = PathOf(name);
    ASSERT_TRUE(service_.FolderExists(root)) << service_.WhyNotFound(root);  // read once
    const std::uint64_t before = test::BytesAllocated();
    EXPECT_EQ(test::WalkDown(service_, root), depth - 1);
    bytes.push_back(test::BytesAllocated() - before);
  }
  EXPECT_LT(bytes[1], 6 * bytes[0]) << bytes[0] << " bytes, then " << bytes[1];

  // The view handed out is the sub-folder's own path, and known as a path typed from outside.
  const std::string root = PathOf("chain2000.json");
  const auto top = service_.GetFolder(root);
  ASSERT_NE(top, nullptr);
  std::string_view sub;
  ASSERT_TRUE(top->NextSubFolder(sub));
  EXPECT_EQ(sub, root + "\\d");
  const auto opened = service_.GetFolder(sub);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->Path(), sub);
  EXPECT_TRUE(service_.FolderExists(root + "/d/d"));
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(ExportFileSystemTest, AnExportNestedDeeperThanMemoryAllowsIsRefusedWithItsMessage) {
  // Ten million levels, compressed to a small file: more than a child limited to 256 MiB beyond
  // what it holds already can keep.
  constexpr std::size_t kLevels = 10'000'000;
  const std::string level = "[{\"name\":\"d\"},";
  std::string chunk;
  for (int i = 0; i < 4096; ++i) chunk += level;
  ZSTD_CCtx* context = ZSTD_createCCtx();
  std::string packed;
  std::string out(ZSTD_CStreamOutSize(), '\0');
  const auto feed = [&](std::string_view text, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{text.data(), text.size(), 0};
    for (;;) {
      ZSTD_outBuffer buffer{out.data(), out.size(), 0};
      const std::size_t left = ZSTD_compressStream2(context, &buffer, &in, mode);
      packed.append(out.data(), buffer.pos);
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) break;
    }
  };
  feed("[1,0,{},", ZSTD_e_continue);
  for (std::size_t i = 0; i < kLevels / 4096; ++i) feed(chunk, ZSTD_e_continue);
  feed("{\"name\":\"f\"}", ZSTD_e_end);  // never closed: the memory runs out first
  ZSTD_freeCCtx(context);
  Write(tree_ / "deep.json.zst", packed);

  const std::string path = PathOf("deep.json.zst");
  const std::string said = test::RunInChild([&path]() -> std::string {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
    const struct rlimit bound { limit, limit };
    if (::setrlimit(RLIMIT_AS, &bound) != 0) return "no limit";
    RoutingFileSystem service;
    if (service.FolderExists(path)) return "opened";
    return service.WhyNotFound(path);
  });
  EXPECT_TRUE(said.starts_with("Cannot read export " + path + " at byte ")) << said;
  EXPECT_NE(said.find(": the export needs more memory than there is"), std::string::npos) << said;
}
#endif

}  // namespace
}  // namespace bramblet
