// SPDX-License-Identifier: MIT
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace bramblet {
namespace {

// The separator is fixed at the first call, so each locale is tried in a fresh copy of the
// test program ("threadsafe" death tests re-execute it).
void ExpectSeparatorIn(const char* variable, const char* locale, const char* expected) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [&] {
    unsetenv("LC_ALL");
    unsetenv("LC_NUMERIC");
    unsetenv("LANG");
    setenv(variable, locale, 1);
    std::fprintf(stderr, "[%s]", DecimalSeparator().c_str());
    std::fflush(stderr);
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), std::string("\\[") + expected + "\\]")
      << variable << "=" << locale;
}

TEST(Locale, DecimalSeparatorFollowsTheEnvironment) {
  ExpectSeparatorIn("LC_ALL", "de_DE.UTF-8", ",");
  ExpectSeparatorIn("LC_NUMERIC", "fr_FR.UTF-8", ",");
  ExpectSeparatorIn("LANG", "en_GB.UTF-8", ".");
  ExpectSeparatorIn("LC_ALL", "C", ".");
}

}  // namespace
}  // namespace bramblet
