// SPDX-License-Identifier: MIT
#include "render/modDrawTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/Colour.h"
#include "model/modFormat.h"
#include "model/modMain.h"
#include "platform/DisplayText.h"
#include "platform/FileSystem.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "render/LabelReference.h"
#include "render/RecordingSurface.h"
#include "render/modNavigate.h"
#include "support/PrivateMounts.h"
#include "support/SmallStack.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {

using test::RecordingSurface;
namespace fs = std::filesystem;

[[maybe_unused]] testing::Environment* const kPrivateMounts =
    testing::AddGlobalTestEnvironment(new test::PrivateMountNamespace);

constexpr PackedColour kBackground = PackRgb(224, 224, 224);
constexpr PackedColour kLightGrey = PackRgb(240, 240, 240);
constexpr PackedColour kDarkGrey = PackRgb(102, 102, 102);
constexpr PackedColour kChangedColour = 65280;      // seeded band 2: 1 to 7 days
constexpr PackedColour kAccessedColour = 16711935;  // seeded band 5: 92 to 365 days

struct Block {
  int left, right, top, bottom;
  std::string caption;
  std::shared_ptr<iDirObj> node;
  bool operator==(const Block&) const = default;
};

void PrintTo(const Block& b, std::ostream* os) {
  *os << "(" << b.left << "," << b.right << "," << b.top << "," << b.bottom << " \"" << b.caption
      << "\"" << (b.node ? " node" : "") << ")";
}

std::vector<Block> Registered() {
  std::vector<Block> blocks;
  for (const clsBlock& b : Blocks()) {
    blocks.push_back({b.Left(), b.Right(), b.Top(), b.Bottom(), b.Caption(), b.Object()});
  }
  return blocks;
}

Block NodeBlock(const std::shared_ptr<iDirObj>& node, int l, int r, int t, int b) {
  return {l, r, t, b, DisplayText(node->ToolTip()), node};
}

std::string Shown(const std::shared_ptr<iDirObj>& node) { return DisplayText(node->Path()); }

std::string SmallDirs(const std::shared_ptr<iDirObj>& node, std::uint64_t bytes) {
  return "Small dirs in " + Shown(node) + ": " + FormatSize(Currency::FromBytes(bytes)) +
         " (total)";
}
std::string SmallFiles(const std::shared_ptr<iDirObj>& node, std::uint64_t bytes) {
  return "Files in small dirs in " + Shown(node) + ": " + FormatSize(Currency::FromBytes(bytes));
}
std::string OwnFiles(const std::shared_ptr<iDirObj>& node) {
  return "Files in " + Shown(node) + ": " + FormatSize(node->OwnSize());
}

Currency Px(double value) { return Currency::FromDouble(value); }

class DrawTreeTest : public testing::Test {
 protected:
  void SetUp() override {
    SeedFirstRun();
    ClearBlocks();
  }
  void TearDown() override {
    ClearBlocks();
    ResetSharedState();
  }

  // Files changed 3 days and read 100 days ago (seeded bands 2 and 5).
  void Files(std::initializer_list<std::pair<const char*, std::uint64_t>> files) {
    const std::int64_t now = std::time(nullptr);
    for (const auto& [path, size] : files) {
      tree_.File(path, size);
      tree_.Times(path, now - 3 * 86400, now - 100 * 86400);
    }
  }
  std::shared_ptr<iDirObj> Scan(const char* relative) {
    ScanAsRoot((tree_ / relative).string());
    return modMain().oRoot;
  }
  // The layout's worked example: children of 600, 50, 300 and 30 bytes, in that order, and
  // 20 bytes of the node's own files.
  std::shared_ptr<iDirObj> Example() {
    Files({{"root/a600/f", 600},
           {"root/b50/f", 50},
           {"root/c300/f", 300},
           {"root/d30/f", 30},
           {"root/own", 20}});
    return Scan("root");
  }
  static std::shared_ptr<iDirObj> Child(const std::shared_ptr<iDirObj>& node, std::size_t i) {
    return (*node->Children())[i];
  }

  test::TempSettings settings_;
  test::TempTree tree_;
};

// Shares 60, 5, 30 and 3 pixels of a 100-pixel column; with the line height H between 6 and 27
// the limit H + 2 gathers the 50- and 30-byte children and the 8-pixel small-folders block
// carries no label.
TEST_F(DrawTreeTest, WorkedExampleRegistersItsBlocksInOrder) {
  const auto root = Example();
  const auto a = Child(root, 0), c = Child(root, 2);
  ASSERT_EQ(root->TotalSize(), Currency::FromBytes(1000));

  struct Case {
    int levels;
    std::vector<Block> blocks;
  };
  const Case cases[] = {
      {0, {NodeBlock(root, 0, 100, 0, 100)}},
      {1,
       {NodeBlock(a, 100, 200, 0, 60),
        NodeBlock(c, 100, 200, 60, 90),
        {100, 200, 90, 98, SmallDirs(root, 80), nullptr},
        {100, 200, 98, 100, OwnFiles(root), nullptr},
        NodeBlock(root, 0, 100, 0, 100)}},
      {2,
       {{200, 300, 0, 60, OwnFiles(a), nullptr},
        NodeBlock(a, 100, 200, 0, 60),
        {200, 300, 60, 90, OwnFiles(c), nullptr},
        NodeBlock(c, 100, 200, 60, 90),
        {100, 200, 90, 98, SmallDirs(root, 80), nullptr},
        {200, 300, 90, 98, SmallFiles(root, 80), nullptr},
        {100, 200, 98, 100, OwnFiles(root), nullptr},
        NodeBlock(root, 0, 100, 0, 100)}},
  };
  for (const Case& example : cases) {
    SCOPED_TRACE("levels " + std::to_string(example.levels));
    RecordingSurface s(400, 101);
    const double lineHeight = s.TextHeight("");
    ASSERT_TRUE(lineHeight >= 6 && lineHeight <= 27) << "the example needs 6 <= H <= 27";
    ClearBlocks();
    DrawTree(root, example.levels, s, Px(0), Px(100), Px(0), Px(100));
    EXPECT_EQ(Registered(), example.blocks);
    // The pair of label lines is centred: the first starts at 50 - H.
    ASSERT_GE(s.Prints().size(), 2u);
    EXPECT_EQ(s.Prints()[0].text, "root");
    EXPECT_EQ(s.Prints()[0].y, 50 - lineHeight);
    EXPECT_EQ(s.Prints()[0].x, Px((100 - s.TextWidth("root")) / 2).ToDouble());
    EXPECT_EQ(s.Prints()[1].text, FormatSize(root->TotalSize()));
    EXPECT_EQ(s.Prints()[1].y, 50);
    EXPECT_EQ(s.Prints()[1].colour, kBlack);
    EXPECT_EQ(s.Real().PointColour(350, 50), kBackground);
    EXPECT_EQ(s.Real().PointColour(250, 50), example.levels > 1 ? kLightGrey : kBackground);
  }
}

TEST_F(DrawTreeTest, WorkedExamplePixelsAndSharedEdges) {
  const auto root = Example();
  RecordingSurface s(400, 101);
  DrawTree(root, 2, s, Px(0), Px(100), Px(0), Px(100));
  const QtSurface& p = s.Real();
  struct Case {
    int x, y;
    PackedColour colour;
  };
  const Case pixels[] = {
      {0, 50, kBlack},         {1, 50, kWhite},           {2, 50, root->Colour()},
      {50, 2, root->Colour()}, {3, 97, kWhite},           {100, 94, kBlack},
      {101, 94, kWhite},       {102, 94, kChangedColour},  // small folders changed 3 days ago
      {150, 98, kBlack},       {150, 99, kLightGrey},     {150, 100, kBlack},
      {250, 94, kLightGrey},   {300, 94, kBlack},         {301, 94, kBackground},
  };
  for (const Case& c : pixels) EXPECT_EQ(p.PointColour(c.x, c.y), c.colour) << c.x << "," << c.y;

  EXPECT_EQ(ToolTipAt(100, 30), DisplayText(root->ToolTip()));  // the parent's right edge
  EXPECT_EQ(ObjectAt(100, 30), root);
  EXPECT_EQ(ObjectAt(150, 60), Child(root, 2));         // between two children: the lower one
  EXPECT_EQ(ToolTipAt(200, 94), SmallFiles(root, 80));  // beside the small folders
  EXPECT_EQ(ToolTipAt(150, 94), SmallDirs(root, 80));
  EXPECT_EQ(ObjectAt(150, 94), nullptr);
}

// Layout edges fall on half pixels here: 900 bytes at 0.105 pixels a byte end at 94.5, which is
// registered as 94 (halves to even) and 102.9 as 103.
TEST_F(DrawTreeTest, RegistrationRoundsHalvesToEven) {
  const auto root = Example();
  RecordingSurface s(400, 106);
  DrawTree(root, 1, s, Px(0), Px(100), Px(0), Px(105));
  const std::vector<Block> expected{NodeBlock(Child(root, 0), 100, 200, 0, 63),
                                    NodeBlock(Child(root, 2), 100, 200, 63, 94),
                                    {100, 200, 94, 103, SmallDirs(root, 80), nullptr},
                                    {100, 200, 103, 105, OwnFiles(root), nullptr},
                                    NodeBlock(root, 0, 100, 0, 105)};
  EXPECT_EQ(Registered(), expected);
}

// In a column of 100 pixels for 10000 bytes, a child of 100 H + 200 bytes has a share of exactly
// H + 2 and is gathered; one of 100 H + 201 bytes (H + 2.01) is drawn.
TEST_F(DrawTreeTest, AShareOfExactlyTheLimitIsGathered) {
  const auto lineHeight = static_cast<std::uint64_t>(RecordingSurface(1, 1).TextHeight("text"));
  const std::uint64_t atLimit = 100 * lineHeight + 200, above = atLimit + 1;
  tree_.File("edge/x/f", atLimit);
  tree_.File("edge/y/f", above);
  tree_.File("edge/z/f", 10000 - atLimit - above);
  const auto root = Scan("edge");
  RecordingSurface s(400, 101);
  DrawTree(root, 1, s, Px(0), Px(100), Px(0), Px(100));

  const auto y = Child(root, 1), z = Child(root, 2);
  const int yBottom = Px(above * 0.01).ToPixel();
  const int zBottom = Px((10000 - atLimit) * 0.01).ToPixel();
  const std::vector<Block> expected{NodeBlock(y, 100, 200, 0, yBottom),
                                    NodeBlock(z, 100, 200, yBottom, zBottom),
                                    {100, 200, zBottom, 100, SmallDirs(root, atLimit), nullptr},
                                    NodeBlock(root, 0, 100, 0, 100)};
  EXPECT_EQ(Registered(), expected);
}

// A small-folders block of exactly one pixel is neither drawn nor registered, but its pixel
// stays taken: the own-files block starts one pixel lower than with the summary switched off.
TEST_F(DrawTreeTest, AOnePixelSummaryBlockKeepsItsSpace) {
  Files({{"one/big/f", 900}, {"one/tiny/f", 10}, {"one/own", 90}});
  const auto root = Scan("one");
  const auto big = Child(root, 0);
  struct Case {
    const char* summary;
    std::vector<Block> blocks;
  };
  const Case cases[] = {
      {"1",
       {NodeBlock(big, 100, 200, 0, 90),
        {100, 200, 91, 100, OwnFiles(root), nullptr},
        NodeBlock(root, 0, 100, 0, 100)}},
      {"0",
       {NodeBlock(big, 100, 200, 0, 90),
        {100, 200, 90, 99, OwnFiles(root), nullptr},
        NodeBlock(root, 0, 100, 0, 100)}},
  };
  for (const Case& c : cases) {
    WriteSetting(keys::kSmallDirSummary, c.summary);
    ClearBlocks();
    RecordingSurface s(300, 101);
    DrawTree(root, 1, s, Px(0), Px(100), Px(0), Px(100));
    EXPECT_EQ(Registered(), c.blocks) << "summary " << c.summary;
    if (std::string(c.summary) == "0") {
      EXPECT_EQ(s.Real().PointColour(150, 100), kBackground);  // the share left over
    }
  }
}

// A folder without sub-folders: its own files fill the whole child column, labelled with their
// size in dark grey; with "Display Files" 0 the column stays empty.
TEST_F(DrawTreeTest, OwnFilesOfALeafFolderFillTheChildColumn) {
  Files({{"leaf/data", 5000}});
  const auto root = Scan("leaf");
  for (const char* displayFiles : {"1", "0"}) {
    SCOPED_TRACE(displayFiles);
    WriteSetting(keys::kDisplayFiles, displayFiles);
    ClearBlocks();
    RecordingSurface s(300, 101);
    DrawTree(root, 3, s, Px(0), Px(100), Px(0), Px(100));
    if (std::string(displayFiles) == "0") {
      EXPECT_EQ(Registered(), std::vector<Block>{NodeBlock(root, 0, 100, 0, 100)});
      EXPECT_EQ(s.Real().PointColour(150, 50), kBackground);
      continue;
    }
    const std::vector<Block> expected{{100, 200, 0, 100, OwnFiles(root), nullptr},
                                      NodeBlock(root, 0, 100, 0, 100)};
    EXPECT_EQ(Registered(), expected);
    const std::string label = "(" + FormatSize(Currency::FromBytes(5000)) + ")";
    ASSERT_EQ(s.Prints().size(), 3u);
    const test::PrintedText& printed = s.Prints()[2];
    EXPECT_EQ(printed.text, label);
    EXPECT_EQ(printed.colour, kDarkGrey);
    EXPECT_EQ(printed.x, 100 + Px((100 - s.TextWidth(label)) / 2).ToDouble());
    EXPECT_EQ(printed.y, Px((100 - s.TextHeight("M")) / 2).ToDouble());
    EXPECT_EQ(s.Real().PointColour(150, 3), kLightGrey);
  }
}

// The two layouts and their shortening, on a name of multi-byte characters. A = column width - 8.
TEST_F(DrawTreeTest, LabelsAreShortenedToTheColumn) {
  const char* name =
      "\xC3\x84rger-\xC3\x9C"
      "berschrift-Verzeichnis-\xE6\xBC\xA2\xE5\xAD\x97";
  tree_.File(std::string(name) + "/f", 1500);
  const auto root = Scan(name);
  const std::string size = FormatSize(root->TotalSize());
  RecordingSurface probe(1, 1);
  const double lineHeight = probe.TextHeight("");

  struct Case {
    double width, height;
    std::vector<std::string> lines;
    double firstY;
  };
  const Case cases[] = {
      {60, 100, {test::OneByOneKeepingStart(probe, name, 52), size}, 50 - lineHeight},
      {60,
       2 * lineHeight + 2,
       {test::OneByOneKeepingEnd(probe, std::string(name) + " " + size, 52)},
       (lineHeight + 2) / 2},
      {60,
       2 * lineHeight + 3,
       {test::OneByOneKeepingStart(probe, name, 52), size},
       Px(1.5).ToDouble()},
      {20, 100, {test::OneByOneKeepingStart(probe, name, 12), "."}, 50 - lineHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " height " + std::to_string(c.height));
    RecordingSurface s(200, 200);
    DrawTree(root, 0, s, Px(0), Px(c.width), Px(0), Px(c.height));
    std::vector<std::string> lines;
    for (const auto& p : s.Prints()) lines.push_back(p.text);
    EXPECT_EQ(lines, c.lines);
    ASSERT_FALSE(s.Prints().empty());
    EXPECT_EQ(s.Prints()[0].y, c.firstY);
  }
  // The one-line label keeps the end: the size and its unit stay whole.
  const std::string oneLine = test::OneByOneKeepingEnd(probe, std::string(name) + " " + size, 52);
  EXPECT_EQ(oneLine.substr(0, 3), "...");
  EXPECT_TRUE(oneLine.ends_with(" " + size));
}

TEST_F(DrawTreeTest, ANameExactlyAsWideAsTheSpaceIsShownWhole) {
  tree_.File("Exactly/f", 10);
  const auto root = Scan("Exactly");
  const double nameWidth = RecordingSurface(1, 1).TextWidth("Exactly");
  for (const double extra : {0.0, -1.0}) {
    RecordingSurface s(200, 101);
    DrawTree(root, 0, s, Px(0), Px(nameWidth + 8 + extra), Px(0), Px(100));
    ASSERT_FALSE(s.Prints().empty());
    const std::string expected =
        extra == 0 ? "Exactly" : test::OneByOneKeepingStart(s, "Exactly", nameWidth + extra);
    EXPECT_EQ(s.Prints()[0].text, expected) << extra;
    if (extra == 0) {
      EXPECT_EQ(s.Prints()[0].x, 4);
    } else {
      EXPECT_TRUE(s.Prints()[0].text.ends_with("...")) << s.Prints()[0].text;
    }
  }
}

// The highlight frame needs a block taller than 3 pixels; the two-line label one taller than
// 2H + 2.
TEST_F(DrawTreeTest, FrameAndLayoutThresholds) {
  Files({{"frame/f", 100}});
  const auto root = Scan("frame");
  ASSERT_EQ(root->Colour(), kChangedColour);
  const double lineHeight = RecordingSurface(1, 1).TextHeight("");
  struct Case {
    double height;
    int frames;
    std::size_t lines;
  };
  for (const Case c : {Case{3, 0, 1}, Case{4, 1, 1}, Case{2 * lineHeight + 2, 1, 1},
                       Case{2 * lineHeight + 3, 1, 2}}) {
    RecordingSurface s(200, 100);
    DrawTree(root, 0, s, Px(0), Px(100), Px(10), Px(10 + c.height));
    EXPECT_EQ(s.OutlinesIn(kChangedColour), c.frames) << c.height;
    EXPECT_EQ(s.Prints().size(), c.lines) << c.height;
  }
}

// "Highlight" 1 frames by the change date, 2 by the access date, 0 not at all; for the small
// folders any other value draws no frame.
TEST_F(DrawTreeTest, HighlightChoosesTheDateOfTheFrames) {
  const auto root = Example();
  struct Case {
    const char* highlight;
    bool nodeFrame;
    PackedColour smallFrame;
  };
  for (const Case c : {Case{"0", false, kWhite}, Case{"1", true, kChangedColour},
                       Case{"2", true, kAccessedColour}, Case{"3", true, kWhite}}) {
    SCOPED_TRACE(c.highlight);
    WriteSetting(keys::kHighlight, c.highlight);
    ClearBlocks();
    RecordingSurface s(300, 101);
    DrawTree(root, 1, s, Px(0), Px(100), Px(0), Px(100));
    EXPECT_EQ(s.Real().PointColour(2, 50), c.nodeFrame ? root->Colour() : kWhite);
    EXPECT_EQ(s.Real().PointColour(102, 94), c.smallFrame);
    EXPECT_EQ(s.Real().PointColour(103, 94), kWhite);
  }
}

// A drive whose total counts its free space: the blocks cover only the scanned share of the
// child column, the rest stays empty at the bottom. The drive is a tmpfs of the test's own, of
// 64 MiB holding 16 MiB of files: its total is the files and 48 MiB free, a quarter scanned.
TEST_F(DrawTreeTest, ADriveCountingFreeSpaceLeavesTheColumnEmptyBelow) {
  tree_.Folder("drive");
  const test::TmpfsMount mount(tree_ / "drive", "bramblet-drive", "size=64m");
  if (!mount.Failure().empty()) GTEST_SKIP() << mount.Failure();
  // Written out, not sparse: the space they take is no longer free.
  for (const char* name : {"data/a", "data/b/c", "own"}) {
    fs::create_directories((tree_ / "drive" / name).parent_path());
    std::ofstream out(tree_ / "drive" / name, std::ios::binary);
    const std::string chunk(std::size_t{1} << 20, 'x');
    for (int mib = 0; mib < (std::string_view(name) == "data/a" ? 8 : 4); ++mib) out << chunk;
    ASSERT_TRUE(out.flush()) << name;
  }
  WriteSetting(keys::kFreeSpace, "1");
  // Typed as a short path, from the folder above it, so that the caption fits its block whole.
  struct InFolder {
    fs::path previous = fs::current_path();
    ~InFolder() { fs::current_path(previous); }
  } inFolder;
  fs::current_path(tree_.Root());
  const std::string path = "drive";
  const auto drive = CreateDirObjOfKind(FolderKind::FileSystemRoot, path, nullptr);
  drive->PopulateTree(nullptr);
  const Currency scanned = drive->OwnSize() + drive->ContentSize();
  ASSERT_EQ(scanned, Currency::FromBytes(16u << 20));
  EXPECT_EQ(drive->TotalSize(), Currency::FromBytes(64u << 20));
  RecordingSurface s(300, 101);
  DrawTree(drive, 1, s, Px(0), Px(100), Px(0), Px(100));
  const int covered = Px(scanned.ToDouble() * 100 / drive->TotalSize().ToDouble()).ToPixel();
  EXPECT_EQ(covered, 25);
  const std::vector<Block> blocks = Registered();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back(), NodeBlock(drive, 0, 100, 0, 100));
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_LE(blocks[i].bottom, covered + 1);
  EXPECT_EQ(ToolTipAt(150, 99), "");
  EXPECT_EQ(s.Real().PointColour(150, 99), kBackground);
  ASSERT_FALSE(s.Prints().empty());
  EXPECT_EQ(s.Prints()[0].text, path);
}

// The deepest number of levels the options accept, on a chain deeper than the system's
// path-length limit, drawn on a small stack: the drawing does not recurse once per level, and
// every level gets its block, deepest first, each as tall as the column.
TEST_F(DrawTreeTest, EveryLevelOfADeepChainIsDrawnOnASmallStack) {
  constexpr int kDepth = 3000;
  tree_.Chain("chain", kDepth, "d", 5);
  const auto root = Scan("chain");
  RecordingSurface surface(400, 101);
  ASSERT_TRUE(test::RunOnStackOf(256 << 10, [&] {
    DrawTree(root, 32767, surface, Currency(), Px(100), Currency(), Px(100));
  }));
  std::vector<std::shared_ptr<iDirObj>> chain{root};
  while (!chain.back()->Children()->Empty()) chain.push_back(Child(chain.back(), 0));
  ASSERT_EQ(chain.size(), static_cast<std::size_t>(kDepth + 1));
  std::vector<Block> expected;
  for (int level = kDepth; level >= 0; --level) {
    const int left = 100 * level;
    if (level == kDepth) {
      expected.push_back({left + 100, left + 200, 0, 100, OwnFiles(chain.back()), nullptr});
    }
    expected.push_back(NodeBlock(chain[static_cast<std::size_t>(level)], left, left + 100, 0, 100));
  }
  const std::vector<Block> drawn = Registered();
  ASSERT_EQ(drawn.size(), expected.size());
  for (std::size_t i = 0; i < drawn.size(); ++i) ASSERT_EQ(drawn[i], expected[i]) << i;
}

}  // namespace
}  // namespace bramblet
