// SPDX-License-Identifier: MIT
// The drawing headless modes, run as the real program on real fixture trees, with a settings
// store of their own (XDG_CONFIG_HOME in a temporary folder).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {

namespace fs = std::filesystem;

constexpr QRgb kBackground = 0xFFE0E0E0;  // 224, 224, 224
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, separator)) pieces.push_back(piece);
  return pieces;
}

// One block line of --blocks: left, right, top, bottom, class, size, caption.
struct BlockLine {
  int left, right, top, bottom, cls;
  std::string size, caption;
};

std::vector<BlockLine> ParseBlocks(const std::string& out) {
  std::vector<BlockLine> blocks;
  for (const std::string& line : Split(out, '\n')) {
    const auto f = Split(line, '\t');
    EXPECT_EQ(f.size(), 7u) << line;
    if (f.size() != 7) continue;
    blocks.push_back({std::stoi(f[0]), std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]),
                      std::stoi(f[4]), f[5], f[6]});
  }
  return blocks;
}

class HeadlessDrawTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* binary = std::getenv("BRAMBLET_BINARY");
    if (binary == nullptr) GTEST_SKIP() << "BRAMBLET_BINARY is not set";
    binary_ = binary;
  }

  // Standard output goes to `stdoutPath` when one is given (then `out` stays empty). With
  // `stackKiB`, the program runs with its stack limited to that size.
  test::ProgramRun Bramblet(const std::vector<std::string>& args,
                            const std::string& stdoutPath = "", int stackKiB = 0) {
    std::vector<std::string> command{binary_};
    command.insert(command.end(), args.begin(), args.end());
    test::ProgramSetup setup = Session();
    setup.outputFile = stdoutPath;
    if (stackKiB > 0) {
      // Soft and hard limit, as the shell's "ulimit -s" sets them.
      const rlim_t bytes = static_cast<rlim_t>(stackKiB) * 1024;
      setup.beforeStart = [bytes] {
        const rlimit limit{bytes, bytes};
        return ::setrlimit(RLIMIT_STACK, &limit) == 0;
      };
    }
    return test::RunProgram(command, setup);
  }

  // The program's own settings store and the offscreen platform; standard input /dev/null.
  [[nodiscard]] test::ProgramSetup Session() const {
    return {.environment = {"XDG_CONFIG_HOME=" + config_.Folder().string(),
                            "QT_QPA_PLATFORM=offscreen"}};
  }

  // The layout's worked example, drawn at its size: children of 600, 50, 300 and 30 bytes
  // and 20 bytes of own files, in a column of 100 pixels (a surface 101 pixels high).
  std::string Example() {
    for (const auto& [path, size] : std::vector<std::pair<std::string, int>>{{"root/a600/f", 600},
                                                                             {"root/b50/f", 50},
                                                                             {"root/c300/f", 300},
                                                                             {"root/d30/f", 30},
                                                                             {"root/own", 20}}) {
      tree_.File(path, size);
    }
    return (tree_ / "root").string();
  }

  std::string binary_;
  // The program's store; the test writes options into it through the same store code.
  test::TempSettings config_;
  test::TempTree tree_, output_;
};

TEST_F(HeadlessDrawTest, BlocksSnapshotAndReportAgree) {
  const std::string root = Example();
  const test::ProgramRun report = Bramblet({"--report", root});
  const test::ProgramRun blocks = Bramblet({"--blocks", "--size", "600x101", root});
  const fs::path png = output_.Root() / "graph.png";
  const test::ProgramRun snapshot =
      Bramblet({"--snapshot", png.string(), "--size", "600x101", root});
  for (const test::ProgramRun* run : {&report, &blocks, &snapshot}) {
    EXPECT_EQ(run->status, 0);
    EXPECT_EQ(run->err, "");
  }
  EXPECT_EQ(snapshot.out, "");

  // Report: path -> (class, total).
  std::map<std::string, std::pair<int, std::string>> nodes;
  for (const std::string& line : Split(report.out, '\n')) {
    const auto f = Split(line, '\t');
    ASSERT_EQ(f.size(), 8u) << line;
    nodes[f[7]] = {std::stoi(f[1]), f[2]};
  }
  ASSERT_EQ(nodes.size(), 5u);

  const std::vector<BlockLine> drawn = ParseBlocks(blocks.out);
  // The layout of the example, in registration order, at every depth the tree has.
  const std::vector<std::vector<int>> rects{
      {200, 300, 0, 60},  {100, 200, 0, 60},  {200, 300, 60, 90},  {100, 200, 60, 90},
      {100, 200, 90, 98}, {200, 300, 90, 98}, {100, 200, 98, 100}, {0, 100, 0, 100}};
  ASSERT_EQ(drawn.size(), rects.size()) << blocks.out;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const BlockLine& b = drawn[i];
    EXPECT_EQ((std::vector<int>{b.left, b.right, b.top, b.bottom}), rects[i]) << b.caption;
    if (b.cls == 0) {
      EXPECT_EQ(b.size, "-");
      continue;
    }
    // A node's caption is its tooltip, which starts with its path as --report shows it.
    const std::string path = b.caption.substr(0, b.caption.find(": "));
    ASSERT_TRUE(nodes.count(path)) << b.caption;
    EXPECT_EQ(nodes[path], std::make_pair(b.cls, b.size)) << path;
  }
  EXPECT_EQ(drawn.back().size, "1000");
  EXPECT_EQ(drawn[4].caption.rfind("Small dirs in ", 0), 0u) << drawn[4].caption;

  // The picture shows those blocks: black edges, white node blocks, background elsewhere, and
  // the key in the bottom right corner.
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(png.string()), "PNG"));
  EXPECT_EQ(image.size(), QSize(600, 101));
  for (const BlockLine& b : drawn) {
    EXPECT_EQ(image.pixel(b.left, (b.top + b.bottom) / 2), kBlack) << b.caption;
    EXPECT_EQ(image.pixel(b.right, b.bottom), kBlack) << b.caption;
    if (b.cls != 0) {
      EXPECT_EQ(image.pixel(b.left + 1, b.top + 1), kWhite) << b.caption;
    }
  }
  EXPECT_EQ(image.pixel(350, 5), kBackground);
  EXPECT_EQ(image.pixel(599, 100), kBlack);
}

// A desktop's QT_QPA_PLATFORM (wayland, xcb, a name with no plugin) is for the windows: the
// headless modes draw and report the same without a display, and say nothing.
TEST_F(HeadlessDrawTest, ThePlatformTheEnvironmentNamesIsNotTheirs) {
  const std::string root = Example();
  const test::ProgramRun blocks = Bramblet({"--blocks", "--size", "600x101", root});
  ASSERT_EQ(blocks.status, 0) << blocks.err;
  for (const char* platform : {"wayland", "xcb", "bogus"}) {
    SCOPED_TRACE(platform);
    test::ProgramSetup setup = Session();
    setup.environment.back() = std::string("QT_QPA_PLATFORM=") + platform;
    setup.environment.emplace_back("WAYLAND_DISPLAY=wayland-bramblet-none");
    setup.environment.emplace_back("DISPLAY=:99999");
    const fs::path png = output_.Root() / (std::string(platform) + ".png");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--blocks", "--size", "600x101", root},
             {"--snapshot", png.string(), "--size", "600x101", root},
             {"--report", root},
             {"--export", "-", root}}) {
      SCOPED_TRACE(args.front());
      std::vector<std::string> command{binary_};
      command.insert(command.end(), args.begin(), args.end());
      const test::ProgramRun run = test::RunProgram(command, setup);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      if (args.front() == "--blocks") EXPECT_EQ(run.out, blocks.out);
    }
    EXPECT_TRUE(fs::file_size(png) > 0);
  }
}

TEST_F(HeadlessDrawTest, DefaultSizeAndStoredOptions) {
  const std::string root = Example();
  std::vector<BlockLine> drawn = ParseBlocks(Bramblet({"--blocks", root}).out);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ((std::vector<int>{drawn.back().left, drawn.back().right, drawn.back().top,
                              drawn.back().bottom}),
            (std::vector<int>{0, 100, 0, 799}));

  // The stored options are those of the windows: one level in 75.5-pixel columns.
  WriteSetting(keys::kDisplayLevels, "1");
  WriteSetting(keys::kLevelWidth, "75.5");
  drawn = ParseBlocks(Bramblet({"--blocks", "--size", "300x101", root}).out);
  ASSERT_EQ(drawn.size(), 5u);
  EXPECT_EQ(drawn[0].left, 76);    // 75.5 to the nearest even pixel
  EXPECT_EQ(drawn[0].right, 151);  // 151.0
  EXPECT_EQ(drawn.back().right, 76);
}

TEST_F(HeadlessDrawTest, UsageErrorsAndFailures) {
  const std::string root = Example();
  const std::string png = (output_.Root() / "x.png").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // part of standard error
  };
  const Case cases[] = {
      {{"--snapshot"}, 2, "Usage"},
      {{"--snapshot", png}, 2, "Usage"},
      {{"--snapshot", "--size", "10x10", root}, 2, "Usage"},
      {{"--snapshot", png, "--size", "10x10"}, 2, "Usage"},
      {{"--blocks"}, 2, "Usage"},
      {{"--blocks", "--size"}, 2, "Usage"},
      {{"--blocks", "--size", "0x10", root}, 2, "Usage"},
      {{"--blocks", "--size", "12x", root}, 2, "Usage"},
      {{"--blocks", "--size", "-5x10", root}, 2, "Usage"},
      {{"--blocks", "--size", "wide", root}, 2, "Usage"},
      {{"--snapshot", png, "--scale", root}, 2, "Usage"},
      {{"--snapshot", png, "--scale", "0", root}, 2, "Usage"},
      {{"--snapshot", png, "--scale", "5", root}, 2, "Usage"},
      {{"--snapshot", png, "--scale", "1.5", root}, 2, "Usage"},
      {{"--snapshot", png, "--size", "10x10", "--scale"}, 2, "Usage"},
      {{"--blocks", "/no/such/folder"}, 2, "Specified Folder (/no/such/folder) does not exist"},
      {{"--snapshot", png, "/no/such/folder"}, 2, "does not exist"},
      {{"--snapshot", (output_.Root() / "missing" / "x.png").string(), root}, 1, "x.png"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const test::ProgramRun run = Bramblet(c.args);
    EXPECT_EQ(run.status, c.status) << shown;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << ": " << run.err;
    EXPECT_EQ(run.out, "") << shown;
  }
  EXPECT_FALSE(fs::exists(png));
}

// The command line as the shell's user expects it: an option a mode does not know is refused
// with the usage text and status 2, wherever it stands (also as the very first word, which is
// then no path for the windows), a value out of range says its range, and nothing is scanned
// or written.
TEST_F(HeadlessDrawTest, UnknownOptionsAndValuesOutOfRangeAreRefusedWithTheUsage) {
  const std::string root = Example();
  const std::string png = (output_.Root() / "x.png").string();
  const std::string json = (output_.Root() / "x.json").string();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> said;  // each a part of standard error
  };
  const std::string again = "Try 'bramblet --help' for more information.";
  const Case cases[] = {
      {{"--bogus"}, {"bramblet: unknown option --bogus\n", "Usage: bramblet [PATH]\n", again}},
      {{"-x", root}, {"bramblet: unknown option -x\n", "bramblet --report PATH...\n"}},
      {{"--report", "--bogus", root},
       {"bramblet: unknown option --bogus\nUsage: bramblet --report PATH...\n" + again}},
      {{"--report", root, "--bogus"}, {"unknown option --bogus\n"}},
      {{"--report", "--size", "10x10", root}, {"unknown option --size\n"}},
      {{"--report", "--"}, {"Usage: bramblet --report PATH...\n"}},
      {{"--blocks", "--size", "64x48", "--scale", "2", root},
       {"unknown option --scale\nUsage: bramblet --blocks [--size WxH] PATH...\n"}},
      {{"--blocks", root, "--size"}, {"bramblet: --size needs a value\n"}},
      {{"--blocks", "--size", "0x10", root},
       {"bramblet: --size takes WxH, two whole numbers from 1 to 16384, not 0x10\n"}},
      {{"--blocks", "--size=64", root}, {"not 64\n"}},
      {{"--snapshot", png, "--scale", "5", root},
       {"bramblet: --scale takes a whole number from 1 to 4, not 5\n",
        "Usage: bramblet --snapshot FILE [--size WxH] [--scale N] PATH...\n"}},
      {{"--snapshot", png, "--scale=0", root}, {"from 1 to 4, not 0\n"}},
      {{"--snapshot", "--bogus", root}, {"unknown option --bogus\n"}},
      {{"--snapshot", "--scale", "2", root}, {"bramblet: FILE is missing\n"}},
      {{"--snapshot", (output_.Root() / "x.gif").string(), root},
       {"x.gif: a snapshot is written as PNG (.png) or JPEG (.jpg, .jpeg)\n"}},
      {{"--export", json, root, root},
       {"bramblet: --export writes one folder, drive or share, not a list of them\n"}},
      {{"--export", "--bogus", root}, {"unknown option --bogus\n"}},
      {{"--export", json, "--bogus", root}, {"unknown option --bogus\n"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const test::ProgramRun run = Bramblet(c.args);
    EXPECT_EQ(run.status, 2) << shown;
    for (const std::string& part : c.said) {
      EXPECT_NE(run.err.find(part), std::string::npos) << shown << ": " << run.err;
    }
    EXPECT_EQ(run.out, "") << shown;
  }
  EXPECT_TRUE(fs::is_empty(output_.Root()));
}

// Options may stand anywhere among the paths, "--size=WxH" is "--size WxH", several paths are
// one ";" list, and "--" ends the options: a folder named "--x" is "-- --x", and "-" alone is a
// path too.
TEST_F(HeadlessDrawTest, OptionsAnywhereSeveralPathsAsAListAndDoubleDashEndingTheOptions) {
  const std::string root = Example();
  const std::string blocks = Bramblet({"--blocks", "--size", "300x101", root}).out;
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(Bramblet({"--blocks", root, "--size", "300x101"}).out, blocks);
  EXPECT_EQ(Bramblet({"--blocks", "--size=300x101", root}).out, blocks);
  EXPECT_EQ(Bramblet({"--blocks", "--size", "300x101", "--", root}).out, blocks);

  const std::string list =
      Bramblet({"--blocks", "--size", "300x101", root + "/a600;" + root + "/b50"}).out;
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(Bramblet({"--blocks", "--size", "300x101", root + "/a600", root + "/b50"}).out, list);

  tree_.File("odd/--x/f", 3);
  tree_.File("odd/-/f", 4);
  const std::string odd = (tree_ / "odd").string();
  const test::ProgramRun dashes = Bramblet({"--report", "--", odd + "/--x", "--size"});
  EXPECT_EQ(dashes.status, 2) << dashes.err;  // after "--", "--size" is a path, and none such
  EXPECT_EQ(dashes.err, "Specified Folder (--size) does not exist\n");
  test::ProgramSetup setup = Session();
  setup.folder = odd;
  const test::ProgramRun named = test::RunProgram({binary_, "--report", "--", "--x", "-"}, setup);
  ASSERT_EQ(named.status, 0) << named.err;
  const std::vector<std::string> lines = Split(named.out, '\n');
  ASSERT_EQ(lines.size(), 3u) << named.out;
  // The list's line: its members' most recent dates ("YYYY-MM-DD HH:MM:SS" sorts as dates do).
  const auto latest = [&lines](std::size_t field) {
    return std::max(Split(lines[1], '\t')[field], Split(lines[2], '\t')[field]);
  };
  EXPECT_EQ(lines[0],
            "0\t4\t7\t0\t7\t" + latest(5) + "\t" + latest(6) + "\t" + odd + "/--x;" + odd + "/-");
  EXPECT_EQ(Split(lines[1], '\t')[7], odd + "/--x");
  EXPECT_EQ(Split(lines[2], '\t')[7], odd + "/-");
}

// A FILE ending ".jpg" or ".jpeg", in any case, is written as a JPEG of the same drawing.
TEST_F(HeadlessDrawTest, ASnapshotNamedJpgIsAJpegOfTheSameDrawing) {
  const std::string root = Example();
  const fs::path png = output_.Root() / "graph.png";
  ASSERT_EQ(Bramblet({"--snapshot", png.string(), "--size", "300x101", root}).status, 0);
  const QImage drawn(QString::fromStdString(png.string()));
  ASSERT_FALSE(drawn.isNull());
  for (const char* name : {"graph.jpg", "graph.JPEG"}) {
    SCOPED_TRACE(name);
    const fs::path jpeg = output_.Root() / name;
    const test::ProgramRun run = Bramblet({"--snapshot", jpeg.string(), "--size", "300x101", root});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string bytes = test::ReadWhole(jpeg);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");  // a JPEG's start of image
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                     static_cast<int>(bytes.size()), "JPEG"));
    ASSERT_EQ(picture.size(), drawn.size());
    // Lossy, yet the same picture: on average every channel of every pixel close to the PNG's
    // (a one-pixel frame or a letter's edge alone may differ more).
    double difference = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const QRgb a = drawn.pixel(x, y), b = picture.pixel(x, y);
        difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                      std::abs(qBlue(a) - qBlue(b));
      }
    }
    EXPECT_LT(difference / (3.0 * drawn.width() * drawn.height()), 10.0);
  }
}

// --scale N writes the same drawing at N x the pixels: every block's edge lands on the device
// pixels of its logical edge, and the text is drawn at that resolution (more ink than a picture
// scaled up would have edges), while --blocks knows nothing of it.
TEST_F(HeadlessDrawTest, AScaledSnapshotIsTheSameDrawingAtMorePixels) {
  const std::string root = Example();
  const std::vector<BlockLine> drawn =
      ParseBlocks(Bramblet({"--blocks", "--size", "600x101", root}).out);
  ASSERT_EQ(drawn.size(), 8u);
  std::map<int, QImage> pictures;
  for (const auto& [scale, order] :
       std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, false}}) {
    SCOPED_TRACE(scale);
    const fs::path png = output_.Root() / ("scaled" + std::to_string(scale) + ".png");
    const std::vector<std::string> size = {"--size", "600x101"};
    const std::vector<std::string> factor = {"--scale", std::to_string(scale)};
    std::vector<std::string> args = {"--snapshot", png.string()};
    for (const auto& part : order ? std::vector{size, factor} : std::vector{factor, size}) {
      args.insert(args.end(), part.begin(), part.end());
    }
    args.push_back(root);
    const test::ProgramRun run = Bramblet(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    QImage& image = pictures[scale];
    ASSERT_TRUE(image.load(QString::fromStdString(png.string()), "PNG"));
    ASSERT_EQ(image.size(), QSize(600 * scale, 101 * scale));
    for (const BlockLine& b : drawn) {
      // The left edge is `scale` device pixels wide; the pixel beyond it is inside the block.
      const int y = scale * ((b.top + b.bottom) / 2) + scale / 2;
      EXPECT_EQ(image.pixel(scale * b.left, y), kBlack) << b.caption;
      EXPECT_EQ(image.pixel(scale * b.left + scale - 1, y), kBlack) << b.caption;
      EXPECT_EQ(image.pixel(scale * (b.right + 1) - 1, scale * (b.bottom + 1) - 1), kBlack)
          << b.caption;
      if (b.cls != 0) {
        EXPECT_EQ(image.pixel(scale * (b.left + 1), scale * (b.top + 1)), kWhite) << b.caption;
      }
    }
    EXPECT_EQ(image.pixel(scale * 350, scale * 5), kBackground);
  }
  // Sharp text: the picture at 2 x is not the picture at 1 x with every pixel doubled.
  const QImage doubled = pictures[1].scaled(1200, 202);
  EXPECT_NE(doubled.convertToFormat(QImage::Format_RGB32),
            pictures[2].convertToFormat(QImage::Format_RGB32));
}

// A root of size 0 draws nothing: no blocks, and a picture of the bare background.
TEST_F(HeadlessDrawTest, AnEmptyRootDrawsNothing) {
  tree_.Folder("empty/inner");
  const std::string root = (tree_ / "empty").string();
  const test::ProgramRun blocks = Bramblet({"--blocks", root});
  EXPECT_EQ(blocks.status, 0);
  EXPECT_EQ(blocks.out, "");
  const fs::path png = output_.Root() / "empty.png";
  EXPECT_EQ(Bramblet({"--snapshot", png.string(), "--size", "40x30", root}).status, 0);
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(png.string()), "PNG"));
  ASSERT_EQ(image.size(), QSize(40, 30));
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) ASSERT_EQ(image.pixel(x, y), kBackground) << x << "," << y;
  }
}

// Captions are shown as the user sees names: a "\" inside a name stays a "\", and a control
// character becomes "?" so that every block is one line, as in --report.
TEST_F(HeadlessDrawTest, CaptionsShowNamesAsReportDoes) {
  tree_.File("odd/back\\slash/f", 500);
  tree_.File("odd/new\nline/f", 400);
  const std::string root = (tree_ / "odd").string();
  const test::ProgramRun report = Bramblet({"--report", root});
  const test::ProgramRun blocks = Bramblet({"--blocks", "--size", "300x200", root});
  ASSERT_EQ(blocks.status, 0);
  std::vector<std::string> reported;
  for (const std::string& line : Split(report.out, '\n')) reported.push_back(Split(line, '\t')[7]);
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_TRUE(reported[1].ends_with("/back\\slash")) << reported[1];
  EXPECT_TRUE(reported[2].ends_with("/new?line")) << reported[2];
  std::vector<std::string> captioned;
  for (const BlockLine& b : ParseBlocks(blocks.out)) {
    if (b.cls != 0) captioned.push_back(b.caption.substr(0, b.caption.find(": ")));
  }
  EXPECT_EQ(captioned, (std::vector<std::string>{reported[1], reported[2], reported[0]}));
}

// Stored widths and depths that Apply would never write still draw as documented, and those that
// no drawing could hold are taken as the largest it can: no coordinate wraps around, however
// deep the tree (here a chain of 1005 folders, deeper than the default depth).
TEST_F(HeadlessDrawTest, HostileWidthsAndDepthsDrawWithoutOverflow) {
  // Deeper than the path-length limit: made one folder at a time, relative to the last.
  tree_.Folder("deep");
  int fd = open((tree_ / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 1005 && fd >= 0; ++i) {
    mkdirat(fd, "d", 0700);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(ftruncate(file, 3000), 0);
  close(file);
  close(fd);
  const std::string root = (tree_ / "deep").string();
  const std::string widest = "1" + std::string(32, '0');
  struct Case {
    std::string width, levels;
    std::size_t nodes;            // node blocks drawn
    int secondLeft, secondRight;  // the second column (the root's child)
  };
  constexpr int kMax = 2147483647, kMin = -2147483647 - 1;
  const Case cases[] = {
      {widest, "999", 1000, kMax, kMax},
      {"1" + std::string(400, '0'), "999", 1000, kMax, kMax},
      {"-" + widest, "999", 1000, kMin, kMin},
      {"1000", "3", 4, 1000, 2000},
      {"0.5", "999", 1000, 0, 1},  // 0.5 and 1.0 to the nearest even pixel
      {"1", "99999999999", 1006, 1, 2},
      {"1", "-99999999999", 1, 0, 0},
  };
  for (const Case& c : cases) {
    WriteSetting(keys::kLevelWidth, c.width);
    WriteSetting(keys::kDisplayLevels, c.levels);
    const test::ProgramRun run = Bramblet({"--blocks", "--size", "600x101", root});
    ASSERT_EQ(run.status, 0) << c.width << ": " << run.err;
    std::vector<BlockLine> nodes;
    for (const BlockLine& b : ParseBlocks(run.out)) {
      if (b.cls != 0) nodes.push_back(b);
    }
    ASSERT_EQ(nodes.size(), c.nodes) << c.width << " " << c.levels;
    // Registered deepest first: the root last, its child before it.
    EXPECT_EQ(nodes.back().left, 0) << c.width;
    if (nodes.size() > 1) {
      EXPECT_EQ(nodes[nodes.size() - 2].left, c.secondLeft) << c.width;
      EXPECT_EQ(nodes[nodes.size() - 2].right, c.secondRight) << c.width;
    }
    // Column edges move one way only, deeper columns further out.
    const bool leftwards = c.width.front() == '-';
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
      if (leftwards) {
        EXPECT_LE(nodes[i].left, nodes[i + 1].left) << c.width << " block " << i;
      } else {
        EXPECT_GE(nodes[i].left, nodes[i + 1].left) << c.width << " block " << i;
      }
    }
  }
}

// Output that could not be written is never success: status 1 and a message, whichever mode and
// however small the output (/dev/full fails every write).
TEST_F(HeadlessDrawTest, FailedOutputIsNeverSuccess) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // Enough folders that the block list is well over the 4 KiB stdio buffer.
  for (int i = 0; i < 60; ++i) tree_.File("big/folder " + std::to_string(i) + "/f", 1000 + i);
  const std::string root = (tree_ / "big").string();
  struct Case {
    std::vector<std::string> args;
    bool toFull;  // standard output to /dev/full
    const char* message;
  };
  const Case cases[] = {
      {{"--snapshot", "/dev/full", root}, false, "cannot write the picture to /dev/full"},
      {{"--blocks", "--size", "300x4000", root}, true, "cannot write the blocks"},
      {{"--blocks", (tree_ / "big").string() + "/folder 1"}, true, "cannot write the blocks"},
      {{"--report", root}, true, "cannot write the report"},
      {{"--help"}, true, "cannot write the help text"},
      {{"--version"}, true, "cannot write the version"},
  };
  for (const Case& c : cases) {
    const test::ProgramRun run = Bramblet(c.args, c.toFull ? "/dev/full" : "");
    EXPECT_EQ(run.status, 1) << c.args[0] << " " << c.args.back();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args[0] << ": " << run.err;
  }
  // The same outputs to a device that takes everything are success.
  EXPECT_EQ(Bramblet({"--snapshot", "/dev/null", root}).status, 0);
  EXPECT_EQ(Bramblet({"--blocks", root}, "/dev/null").status, 0);
}

// A picture that does not fit on the disk leaves no file behind, and an older picture of the same
// name stays whole. Needs a small file system of its own (a private mount namespace).
TEST_F(HeadlessDrawTest, NearlyFullDiskKeepsTheOldPicture) {
  const std::string root = Example();
  const fs::path small = output_.Root() / "small";
  fs::create_directories(small);
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a file system here";
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};

  const fs::path png = small / "graph.png";
  ASSERT_EQ(Bramblet({"--snapshot", png.string(), "--size", "200x101", root}).status, 0);
  const std::string old = ReadAll(png);
  ASSERT_FALSE(old.empty());
  // Fill the disk but for a few KiB, far less than a big noisy picture needs.
  {
    std::ofstream fill(small / "fill", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), block.size())) fill.flush();
  }
  fs::resize_file(small / "fill", fs::file_size(small / "fill") - 8192);
  const test::ProgramRun run = Bramblet({"--snapshot", png.string(), "--size", "4000x4000", root});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot write the picture to " + png.string()), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadAll(png), old);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(small)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"fill", "graph.png"}));
}

// A chain of folders deeper than the system's path-length limit, reported and drawn to every
// level the options allow on a small stack: nothing the program does recurses once per level.
TEST_F(HeadlessDrawTest, ADeepChainIsReportedAndDrawnOnASmallStack) {
  constexpr int kDepth = 4000;
  tree_.Chain("chain", kDepth, "d", 99);
  const std::string root = (tree_ / "chain").string();
  WriteSetting(keys::kDisplayLevels, "32767");
  constexpr int kStackKiB = 1024;

  const test::ProgramRun report = Bramblet({"--report", root}, "", kStackKiB);
  ASSERT_EQ(report.status, 0) << report.err;
  const std::vector<std::string> lines = Split(report.out, '\n');
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kDepth + 1));
  std::string path = root;
  for (int depth = 0; depth <= kDepth; ++depth) {
    const auto f = Split(lines[static_cast<std::size_t>(depth)], '\t');
    ASSERT_EQ(f.size(), 8u);
    ASSERT_EQ(f[0], std::to_string(depth));
    ASSERT_EQ(f[2], "99") << depth;
    ASSERT_EQ(f[3], depth == kDepth ? "99" : "0") << depth;
    ASSERT_EQ(f[7], path) << depth;
    path += "/d";
  }

  const test::ProgramRun blocks = Bramblet({"--blocks", "--size", "400x300", root}, "", kStackKiB);
  ASSERT_EQ(blocks.status, 0) << blocks.err;
  std::size_t nodeBlocks = 0;
  for (const BlockLine& b : ParseBlocks(blocks.out)) {
    if (b.cls == 0) continue;
    ++nodeBlocks;
    EXPECT_EQ(b.size, "99");
    ASSERT_EQ(b.top, 0);
    ASSERT_EQ(b.bottom, 299);
  }
  EXPECT_EQ(nodeBlocks, static_cast<std::size_t>(kDepth + 1));

  const fs::path png = output_.Root() / "chain.png";
  const test::ProgramRun snapshot =
      Bramblet({"--snapshot", png.string(), "--size", "400x300", root}, "", kStackKiB);
  EXPECT_EQ(snapshot.status, 0) << snapshot.err;
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(png.string()), "PNG"));
  EXPECT_EQ(image.pixel(0, 150), kBlack);
}

// A chain of 100 000 folders at the ordinary stack, as a user would meet one: reported line by
// line (its paths alone are ten thousand million bytes, so the report is read from a pipe and
// checked as it comes), and drawn.
TEST_F(HeadlessDrawTest, AChainOfAHundredThousandFoldersIsReportedAndDrawn) {
  constexpr std::size_t kDepth = 100000;
  tree_.Chain("chain", kDepth, "d", 99);
  const std::string root = (tree_ / "chain").string();

  std::size_t lines = 0, length = 0;
  std::string start;      // the first bytes of the line being read
  char tail[2] = {0, 0};  // its last two bytes
  bool allRight = true;
  // depth, folder, total 99, own and content (99 own at the bottom only), and a path as long as
  // the root's and two more bytes ("/d") per level.
  const auto check = [&] {
    const std::string depth = std::to_string(lines);
    const std::string fields = depth + (lines == kDepth ? "\t1\t99\t99\t0\t" : "\t1\t99\t0\t99\t");
    const std::size_t pathLength = root.size() + 2 * lines;
    allRight = allRight && start.starts_with(fields) && length > pathLength &&
               length - pathLength < 80 && (lines == 0 || (tail[0] == '/' && tail[1] == 'd'));
  };
  test::ProgramSetup setup = Session();
  setup.onOutput = [&](std::string_view got) {
    const char* at = got.data();
    const char* const end = at + got.size();
    while (at < end) {
      const auto* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
      const char* const stop = newline != nullptr ? newline : end;
      const std::size_t piece = static_cast<std::size_t>(stop - at);
      if (start.size() < 32) start.append(at, std::min(piece, 32 - start.size()));
      if (piece >= 2) {
        tail[0] = stop[-2];
        tail[1] = stop[-1];
      } else if (piece == 1) {
        tail[0] = tail[1];
        tail[1] = stop[-1];
      }
      length += piece;
      if (newline == nullptr) break;
      check();
      ++lines;
      length = 0;
      start.clear();
      at = newline + 1;
    }
  };
  const test::ProgramRun report = test::RunProgram({binary_, "--report", root}, setup);
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(lines, kDepth + 1);
  EXPECT_TRUE(allRight);

  const test::ProgramRun blocks = Bramblet({"--blocks", "--size", "400x300", root});
  ASSERT_EQ(blocks.status, 0) << blocks.err;
  const std::vector<BlockLine> drawn = ParseBlocks(blocks.out);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back().size, "99");
  EXPECT_EQ(drawn.back().caption.rfind(root + ": 99 (0 in Files, 99 in sub-dirs)", 0), 0u);

  const fs::path png = output_.Root() / "chain.png";
  const test::ProgramRun snapshot =
      Bramblet({"--snapshot", png.string(), "--size", "400x300", root});
  EXPECT_EQ(snapshot.status, 0) << snapshot.err;
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(png.string()), "PNG"));
  EXPECT_EQ(image.pixel(0, 150), kBlack);
}

}  // namespace
}  // namespace bramblet
