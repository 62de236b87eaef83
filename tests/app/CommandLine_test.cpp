// SPDX-License-Identifier: MIT
// The program's own answers about itself: -h and -V as the short forms of --help and --version,
// and the help naming every option and environment variable the README names, and no other; the
// man page names them all as well. The program runs the modes that draw nothing by itself and
// hands the rest to the windows' program beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using test::Lines;

std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* binary = std::getenv("BRAMBLET_BINARY");
    if (binary == nullptr) GTEST_SKIP() << "BRAMBLET_BINARY is not set";
    binary_ = binary;
  }

  // Standard output of the program with one argument; the status and standard error checked.
  std::string Run(const std::string& argument) {
    const test::ProgramRun run = test::RunProgram(
        {binary_, argument}, {.environment = {"XDG_CONFIG_HOME=" + dir_.Root().string()}});
    EXPECT_EQ(run.status, 0) << argument;
    EXPECT_EQ(run.err, "") << argument;
    return run.out;
  }

  std::string binary_;
  test::TempTree dir_;
};

TEST_F(CommandLineTest, ShortFormsAnswerAsTheLongOnes) {
  const std::string help = Run("--help");
  EXPECT_EQ(Run("-h"), help);
  EXPECT_EQ(Run("-V"), Run("--version"));
  EXPECT_EQ(Run("-V"), "Bramblet " BRAMBLET_PROJECT_VERSION "\n");
  EXPECT_NE(help.find("BRAMBLET_READAHEAD=0|N"), std::string::npos) << help;
}

TEST_F(CommandLineTest, TheHelpAndTheReadmeNameTheSameOptions) {
  const std::string help = Run("--help");
  const std::string readme = ReadAll(fs::path(BRAMBLET_SOURCE_DIR) / "README.md");
  ASSERT_FALSE(readme.empty());

  // Every synopsis line of the help (the windows' own aside) stands in the README's list.
  std::string commands;  // the README's indented "bramblet ..." lines
  for (const std::string& line : Lines(readme)) {
    if (line.rfind("    bramblet ", 0) == 0) commands += line + "\n";
  }
  bool inUsage = true;
  for (const std::string& line : Lines(help)) {
    if (line.empty()) inUsage = false;
    if (!inUsage || line.find("bramblet [PATH]") != std::string::npos) continue;
    const std::string synopsis = line.substr(line.find("bramblet "));
    EXPECT_NE(commands.find(synopsis), std::string::npos) << synopsis << " is not in the README";
  }

  const std::regex option(R"((?:^|[\s\[(|,])(--?[A-Za-z][A-Za-z-]*))");
  const std::set<std::string> inHelp = Matches(help, option);
  EXPECT_EQ(Matches(commands, option), inHelp);
  for (const char* wanted : {"--report", "--snapshot", "--blocks", "--size", "--scale", "--help",
                             "-h", "--version", "-V"}) {
    EXPECT_EQ(inHelp.count(wanted), 1u) << wanted;
  }
  // Environment variables; a build option (-DBRAMBLET_...) is not one.
  const std::regex variable(R"((?:^|[^D])(BRAMBLET_[A-Z_]+))");
  EXPECT_EQ(Matches(readme, variable), Matches(help, variable));

  // The man page names them all too (roff writes "-" as "\-").
  std::string manual = ReadAll(fs::path(BRAMBLET_SOURCE_DIR) / "packaging" / "bramblet.1");
  ASSERT_FALSE(manual.empty());
  for (std::size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.replace(at, 2, "-");
  for (const std::string& name : inHelp) {
    EXPECT_TRUE(std::regex_search(manual, std::regex("(^|[\\s\\[(|,])" + name + "([^A-Za-z-]|$)")))
        << name << " is not in the man page";
  }
  for (const std::string& name : Matches(help, variable)) {
    EXPECT_NE(manual.find(name), std::string::npos) << name << " is not in the man page";
  }
}

// A bramblet found alone (copied without the windows' program) still reports, exports and
// answers about itself; the windows and the drawing modes end with status 1 and say what is
// missing, without a crash and without starting anything else.
TEST_F(CommandLineTest, WithoutTheWindowsProgramOnlyTheModesThatDrawNothingRun) {
  const test::TempTree alone;
  const fs::path copy = alone / "bramblet";
  fs::copy_file(binary_, copy);
  alone.File("tree/a/f", 300);
  const std::string tree = (alone / "tree").string();
  const std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + dir_.Root().string()};

  const test::ProgramRun version = test::RunProgram({copy, "--version"}, {environment});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Bramblet " BRAMBLET_PROJECT_VERSION "\n");
  const test::ProgramRun report = test::RunProgram({copy, "--report", tree}, {environment});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(Lines(report.out).size(), 2u) << report.out;
  const test::ProgramRun exported = test::RunProgram({copy, "--export", "-", tree}, {environment});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out.rfind("[1,2,", 0), 0u) << exported.out;

  const std::string picture = (alone / "picture.png").string();
  const std::vector<std::vector<std::string>> drawing = {
      {copy, "--snapshot", picture, tree}, {copy, "--blocks", tree}, {copy, tree}, {copy}};
  for (const auto& command : drawing) {
    const test::ProgramRun run = test::RunProgram(command, {environment});
    const std::string what = command.size() > 1 ? command[1] : "(no argument)";
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_EQ(run.err.rfind("bramblet: cannot start bramblet-windows (looked for it in " +
                                alone.Root().string() + "/ and ",
                            0),
              0u)
        << what << ": " << run.err;
    EXPECT_NE(run.err.find("No such file or directory\n"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(picture));
}

// A path written back on standard error is one word that a shell reads as the path's bytes:
// plain text as it is, anything a shell would read otherwise quoted, control characters and
// bytes that are not UTF-8 as $'\ooo'. Each word is checked against bash itself.
TEST(ShellWord, IsReadByTheShellAsTheVeryBytes) {
  struct Case {
    std::string bytes;
    std::string word;
  };
  const std::vector<Case> cases = {
      {"/srv/data-1/a_b.c,d+e@f:g%h=i", "/srv/data-1/a_b.c,d+e@f:g%h=i"},
      {"/home/j\xC3\xBCrgen", "/home/j\xC3\xBCrgen"},  // UTF-8 stays as it is
      {"/srv/a b", "'/srv/a b'"},
      {"/srv/it's", "'/srv/it'\\''s'"},
      {"/srv/Gr\xFC\xDF"
       "e",
       "'/srv/Gr'$'\\374\\337''e'"},
      {"/srv/new\nline", "'/srv/new'$'\\012''line'"},
      {"/srv/\xC2\x85next", "'/srv/'$'\\302\\205''next'"},  // U+0085, a control character
      {"/srv/$(rm -rf ~)`x`;|&<>*?[]{}!#\\\"", "'/srv/$(rm -rf ~)`x`;|&<>*?[]{}!#\\\"'"},
      {"~/x", "'~/x'"},
      {"-x", "-x"},
      {"'", "\\'"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShellWord(c.bytes), c.word) << c.bytes;
    const test::ProgramRun printed =
        test::RunProgram({"bash", "-c", "printf %s " + ShellWord(c.bytes)}, {});
    EXPECT_EQ(printed.out, c.bytes) << c.word;
  }
}

// The words of a mode: options with their values wherever they stand, "-" an operand, "--"
// ending the options, and what is wrong said in one phrase.
TEST(ParseWords, OptionsValuesOperandsAndTheEndOfTheOptions) {
  static constexpr KnownOption kKnown[] = {{"--size", true}, {"--flag", false}};
  struct Case {
    std::vector<std::string> words;
    std::string options;  // "name=value" separated by " "
    std::vector<std::string> operands;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"a", "--size", "1x2", "b"}, "--size=1x2", {"a", "b"}, ""},
      {{"--size=1x2", "--flag", "-"}, "--size=1x2 --flag=", {"-"}, ""},
      {{"--size", "--flag"}, "--size=--flag", {}, ""},  // a value is taken as it is
      {{"--", "--size", "-x"}, "", {"--size", "-x"}, ""},
      {{"a", "--bogus"}, "", {}, "unknown option --bogus"},
      {{"-s"}, "", {}, "unknown option -s"},
      {{"--bogus=3"}, "", {}, "unknown option --bogus"},
      {{"--size"}, "", {}, "--size needs a value"},
      {{"--flag=1"}, "", {}, "--flag takes no value"},
  };
  for (const Case& c : cases) {
    const ParsedWords parsed = ParseWords(c.words, kKnown);
    EXPECT_EQ(parsed.error, c.error) << c.words.front();
    if (!c.error.empty()) continue;
    std::string options;
    for (const auto& option : parsed.options) {
      if (!options.empty()) options += ' ';
      options += option.name + "=" + option.value;
    }
    EXPECT_EQ(options, c.options) << c.words.front();
    EXPECT_EQ(parsed.operands, c.operands) << c.words.front();
  }
}

}  // namespace
}  // namespace bramblet
