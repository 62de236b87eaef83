// SPDX-License-Identifier: MIT
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/EventPump.h"
#include "platform/MessageBox.h"

namespace bramblet {
namespace {

TEST(Process, TitleAndVersion) {
  EXPECT_EQ(AppTitle(), "Bramblet");
  const AppVersion v = Version();
  // The separate numbers, the text and the project's version have to agree.
  EXPECT_EQ(VersionText(), std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                               std::to_string(v.revision));
  EXPECT_EQ(VersionText(), BRAMBLET_PROJECT_VERSION);
}

TEST(Process, EndProgramWithHookReturns) {
  int ended = -1;
  SetEndProgramHook([&](int status) { ended = status; });
  EndProgram(3);
  // The hook is shared by the process and refers to the local above, so it is taken out before the
  // test returns.
  SetEndProgramHook({});
  EXPECT_EQ(ended, 3);
}

TEST(Process, EndProgramEndsAtOnceWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndProgram(4), testing::ExitedWithCode(4), "");
}

// LC_ALL overrides LC_CTYPE, and the application object takes the locale from the environment
// again: the character type must still be UTF-8 afterwards, and the other categories unchanged.
TEST(Process, CharacterTypeStaysUtf8UnderAnApplicationObject) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* variable : {"LC_ALL", "LANG", "LC_CTYPE"}) {
    const auto child = [&] {
      // Clears the variables that could outrank or add to the one under test, so that it alone
      // decides.
      for (const char* v : {"LC_ALL", "LANG", "LC_CTYPE", "LC_NUMERIC", "LC_MESSAGES"}) {
        unsetenv(v);
      }
      setenv(variable, "C", 1);
      PrepareLocaleForQt();
      int argc = 1;
      char name[] = "bramblet";
      char* argv[] = {name, nullptr};
      const QCoreApplication app(argc, argv);
      // Prints the character set and the number locale as they are once the application object
      // exists; "[UTF-8 C]" means that only the character type departs from the environment.
      std::fprintf(stderr, "[%s %s]", nl_langinfo(CODESET), std::setlocale(LC_NUMERIC, nullptr));
      std::fflush(stderr);
      std::_Exit(0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "\\[UTF-8 C\\]") << variable;
  }
}

TEST(EventPump, InstalledPumpRunsAndCanBeRemoved) {
  int pumped = 0;
  SetEventPump([&] { ++pumped; });
  PumpEvents();
  PumpEvents();
  // An empty function removes the pump; the third call below must leave the count at 2.
  SetEventPump({});
  PumpEvents();
  EXPECT_EQ(pumped, 2);
}

TEST(EventPump, WithoutPumpTheApplicationsPendingEventsRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a process of its own, because the first call needs a program that has no application
  // object yet.
  const auto child = [] {
    PumpEvents();  // no application object yet: nothing to do, nothing breaks
    int argc = 1;
    char name[] = "bramblet";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool ran = false;
    // A queued call runs only when events are processed, so `ran` can become true only inside
    // PumpEvents.
    QMetaObject::invokeMethod(
        &app, [&] { ran = true; }, Qt::QueuedConnection);
    PumpEvents();
    // The parent cannot see the child's variables, so the result travels as the exit status.
    std::_Exit(ran ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST(MessageBox, HandlerOrStandardError) {
  std::vector<std::string> shown;
  SetMessageHandler([&](const std::string& text) { shown.push_back(text); });
  ShowMessage("Specified Folder (x) does not exist");
  // Without a handler the text goes to standard error, with one newline added.
  SetMessageHandler({});
  EXPECT_EQ(shown, std::vector<std::string>{"Specified Folder (x) does not exist"});

  testing::internal::CaptureStderr();
  ShowMessage("Specified Folder (y) does not exist");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Specified Folder (y) does not exist\n");
}

}  // namespace
}  // namespace bramblet
