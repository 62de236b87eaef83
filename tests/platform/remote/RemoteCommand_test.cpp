// SPDX-License-Identifier: MIT
// The words handed to ssh, and the script's quoting read back by a real sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/RemoteAddress.h"
#include "platform/remote/RemoteCommand.h"
#include "support/ChildProcess.h"

namespace bramblet {
namespace {

// An address filled in field by field, with no parsing, is turned into ssh's words by
// SshArguments, and text quoted by QuoteForSh goes through /bin/sh and must come out the same.
TEST(RemoteCommandTest, SshWordsKeepTheHostAfterTheEndOfOptions) {
  RemoteAddress address;
  address.user = "me";
  address.host = "web1";
  address.port = 2222;
  address.path = "/srv";
  const std::vector<std::string> words = SshArguments(address);
  ASSERT_GE(words.size(), 3u);
  // The last three words are checked by position because ssh takes what follows "--" as the host
  // and then the command; options are looked for as neighbouring pairs, wherever they stand.
  EXPECT_EQ(words[words.size() - 3], "--");
  EXPECT_EQ(words[words.size() - 2], "web1");
  EXPECT_EQ(words.back(), "sh");
  const auto has = [&words](const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == a && words[i + 1] == b) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("-o", "BatchMode=yes"));
  EXPECT_TRUE(has("-o", "StrictHostKeyChecking=yes"));
  EXPECT_TRUE(has("-p", "2222"));
  EXPECT_TRUE(has("-l", "me"));
}

TEST(RemoteCommandTest, QuotedTextReadsBackUnchangedInARealSh) {
  // Unquoted, "$(echo no)" would print "no" and " -n " would lose its spaces.
  for (const std::string text :
       {"plain", "it's", "''", "$(echo no)", "`echo no`", "a\"b\\c", "$HOME;*", " -n ", "\t\x01"}) {
    SCOPED_TRACE(text);
    const test::ProgramRun run =
        test::RunProgram({"/bin/sh", "-c", "printf '%s' " + QuoteForSh(text)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, text);
  }
}

}  // namespace
}  // namespace bramblet
