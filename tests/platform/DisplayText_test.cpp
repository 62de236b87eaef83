// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DisplayText.h"

namespace bramblet {
namespace {

// Checks the conversion of system text to what a user reads: separators become "/", two
// private-use characters turn back into the "\" and trailing space of a real name, and invalid
// UTF-8 is replaced. The second argument of DisplayText selects the headless form.
const std::string kBackslashInName = "\xEF\x81\x9C";  // U+F05C
const std::string kTrailingSpace = "\xEF\x80\xA0";    // U+F020
const std::string kReplacement = "\xEF\xBF\xBD";      // U+FFFD
const std::string kNextLine = "\xC2\x85";             // U+0085, a C1 control
const std::string kNoBreakSpace = "\xC2\xA0";         // U+00A0, not a control

TEST(DisplayText, ShowsTheSystemTextAsTheUserReadsIt) {
  struct Case {
    std::string system;
    std::string shown;
    std::string shownHeadless;
  };
  // Each invalid byte gives its own replacement character, so the two bytes of a cut-short
  // sequence give two. Headless text also turns each control character into one "?", even U+0085
  // with its two bytes.
  const std::vector<Case> cases = {
      {"\\usr\\share", "/usr/share", "/usr/share"},
      {"\\", "/", "/"},
      {"\\\\srv\\share", "//srv/share", "//srv/share"},
      {"a" + kBackslashInName + "b", "a\\b", "a\\b"},
      {"\\tmp\\x" + kTrailingSpace, "/tmp/x ", "/tmp/x "},
      {"\xFF" + std::string("a\xC3"), kReplacement + "a" + kReplacement,
       kReplacement + "a" + kReplacement},
      {"\xE2\x82", kReplacement + kReplacement, kReplacement + kReplacement},  // cut short
      {"new\nline\ttab", "new\nline\ttab", "new?line?tab"},
      {"del\x7F" + kNextLine, "del\x7F" + kNextLine, "del??"},
      {"caf\xC3\xA9 \xE2\x82\xAC" + kNoBreakSpace, "caf\xC3\xA9 \xE2\x82\xAC" + kNoBreakSpace,
       "caf\xC3\xA9 \xE2\x82\xAC" + kNoBreakSpace},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    EXPECT_EQ(DisplayText(c.system), c.shown);
    EXPECT_EQ(DisplayText(c.system, true), c.shownHeadless);
  }
}

}  // namespace
}  // namespace bramblet
