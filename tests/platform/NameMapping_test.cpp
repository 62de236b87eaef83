// SPDX-License-Identifier: MIT
#include "platform/NameMapping.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DisplayText.h"

namespace bramblet {
namespace {

const std::string kBackslash = "\xEF\x81\x9C";  // U+F05C: a native "\"
const std::string kSpace = "\xEF\x80\xA0";      // U+F020: a native final space
const std::string kEscape = "\xEF\x80\x9B";     // U+F01B: the next private character is itself

// Every native name comes back as it is, from its system text and as the user sees it, and no
// two names share a text: a name on disk that holds the private characters themselves is told
// apart from one whose "\" or final space they stand for.
TEST(NameMapping, EveryNativeNameComesBackAsItIs) {
  struct Case {
    std::string native;
    std::string system;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"raw \xFF\xFE", "raw \xFF\xFE"},
      {"cut \xEF\x81", "cut \xEF\x81"},  // the first bytes of U+F05C alone
      {"x\\y", "x" + kBackslash + "y"},
      {"ends ", "ends" + kSpace},
      {"two  ", "two " + kSpace},
      {"x" + kBackslash + "y", "x" + kEscape + kBackslash + "y"},
      {"ends" + kSpace, "ends" + kEscape + kSpace},
      {"mid" + kSpace + "dle", "mid" + kEscape + kSpace + "dle"},
      {"esc" + kEscape + "ape", "esc" + kEscape + kEscape + "ape"},
      {kEscape + "\\", kEscape + kEscape + kBackslash},
      {"\\" + kBackslash + " ", kBackslash + kEscape + kBackslash + kSpace},
      {kSpace + " ", kEscape + kSpace + kSpace},
  };
  std::set<std::string> texts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    EXPECT_EQ(SystemNameFromNative(c.native), c.system);
    EXPECT_EQ(NativeNameFromSystem(c.system), c.native);
    EXPECT_EQ(NeedsMapping(c.native), c.native != c.system);
    texts.insert(c.system);
    if (c.native.find('\xFF') == std::string::npos && !c.native.starts_with("cut")) {
      EXPECT_EQ(DisplayText(c.system), c.native);
    }
  }
  EXPECT_EQ(texts.size(), cases.size());
  // An escape that precedes no private character is itself.
  EXPECT_EQ(NativeNameFromSystem("a" + kEscape + "b"), "a" + kEscape + "b");
  EXPECT_EQ(NativeNameFromSystem("a" + kEscape), "a" + kEscape);
}

}  // namespace
}  // namespace bramblet
