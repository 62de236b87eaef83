#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"

namespace bramblet {
namespace {

TEST(DisplayText, ShowsTheSystemTextAsTheUserReadsIt) {
  struct Case {
    std::string system;
    std::string shown;
    std::string shownHeadless;
  };
  const std::vector<Case> cases = {
      {"\\usr\\share", "/usr/share", "/usr/share"},
      {"\\", "/", "/"},
      {"\\\\srv\\share", "//srv/share", "//srv/share"},
      {"a\xEF\x81\x9C" "b", "a\\b", "a\\b"},             // U+F05C
      {"\\tmp\\x\xEF\x80\xA0", "/tmp/x ", "/tmp/x "},    // U+F020
      {"\xFF" "a\xC3", "\xEF\xBF\xBD" "a\xEF\xBF\xBD", "\xEF\xBF\xBD" "a\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
      {"new\nline\ttab", "new\nline\ttab", "new?line?tab"},
      {"del\x7F" "c1\xC2\x85", "del\x7F" "c1\xC2\x85", "del?c1?"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xC2\xA0", "caf\xC3\xA9 \xE2\x82\xAC \xC2\xA0",
       "caf\xC3\xA9 \xE2\x82\xAC \xC2\xA0"},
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
