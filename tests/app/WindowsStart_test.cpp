// SPDX-License-Identifier: MIT
// The windows where they cannot open: no display at all, a platform plugin that does not exist,
// Wayland asked for where no Wayland session runs. Each ends with a message and status 1, never
// with Qt's abort.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {

TEST(WindowsStart, WithoutAUsablePlatformTheProgramSaysWhyAndEndsWithStatusOne) {
  const char* binary = std::getenv("BRAMBLET_BINARY");
  ASSERT_NE(binary, nullptr);
  const test::TempTree home;
  const std::string runtime = (home / "runtime").string();
  home.Folder("runtime");
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> said;  // each in the last lines of standard error
    bool oneLine;
  };
  const Case cases[] = {
      {"no display",
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
       {"DISPLAY is not set", "Xwayland", "QT_QPA_PLATFORM=wayland"},
       false},
      {"a plugin that does not exist",
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=bramblet-test-no-such-platform"},
       {"Bramblet: cannot open the windows", "\"bramblet-test-no-such-platform\""},
       true},
      // A socket name in a runtime folder of the test's own: no compositor can be behind it.
      {"Wayland without a compositor",
       {"DISPLAY", "WAYLAND_DISPLAY=bramblet-test-none", "QT_QPA_PLATFORM=wayland"},
       {"Bramblet: cannot open the windows", "qt6-wayland"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment = c.environment;
    environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    const test::ProgramRun run =
        test::RunProgram({binary, (home / "runtime").string()}, {.environment = environment});
    EXPECT_EQ(run.signal, 0) << "never an abort";
    EXPECT_EQ(run.status, 1) << run.err;
    for (const std::string& text : c.said) {
      EXPECT_NE(run.err.find(text), std::string::npos) << text << " in: " << run.err;
    }
    if (c.oneLine) {
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace bramblet
