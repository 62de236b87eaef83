// SPDX-License-Identifier: MIT
// Remote addresses as typed and as the system's text, the words handed to ssh, and the script's
// quoting read back by a real sh.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/remote/RemoteAddress.h"
#include "platform/remote/RemoteCommand.h"
#include "support/ChildProcess.h"

namespace bramblet {
namespace {

// Tables of address text go through ParseRemoteAddress, which answers either a RemoteAddress or a
// message string, so each test first checks which of the two it holds. Accepted text is compared
// field by field, then its SystemText is parsed again and must give the same text back. The tests
// after the tables leave the parser out: SshArguments gets an address filled in by hand, and what
// QuoteForSh returns is run through /bin/sh. The tests share no state.
TEST(RemoteAddressTest, AcceptedAddressesAndTheirParts) {
  struct Case {
    std::string text;
    std::string user, host;
    int port;  // 0: none
    std::string path, systemText, shortName;
  };
  // The third row shows the path being normalised: in "/var//./lib/../log/" the doubled slash and
  // "." vanish, "lib/.." cancels out and the last slash goes, leaving "/var/log". Its short name
  // also drops the user and the port.
  const Case cases[] = {
      {"ssh://web1/srv", "", "web1", 0, "/srv", "ssh:\\\\web1\\srv", "web1:/srv"},
      {"ssh:\\\\web1\\srv\\logs", "", "web1", 0, "/srv/logs", "ssh:\\\\web1\\srv\\logs",
       "web1:/srv/logs"},
      {"SSH://me@db:2222/var//./lib/../log/", "me", "db", 2222, "/var/log",
       "ssh:\\\\me@db:2222\\var\\log", "db:/var/log"},
      {"ssh://web1", "", "web1", 0, "/", "ssh:\\\\web1", "web1:/"},
      {"ssh://[::1]:22/x", "", "::1", 22, "/x", "ssh:\\\\[::1]:22\\x", "[::1]:/x"},
      {"ssh://h/it's $(x) `y`", "", "h", 0, "/it's $(x) `y`", "ssh:\\\\h\\it's $(x) `y`",
       "h:/it's $(x) `y`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseRemoteAddress(c.text);
    // The message is streamed only when the check fails, and the variant then holds the string, so
    // std::get does not throw.
    ASSERT_TRUE(std::holds_alternative<RemoteAddress>(parsed)) << std::get<std::string>(parsed);
    const RemoteAddress& address = std::get<RemoteAddress>(parsed);
    EXPECT_EQ(address.user, c.user);
    EXPECT_EQ(address.host, c.host);
    // Zero can stand for "no port" because the parser refuses port 0, as the table of refusals
    // checks.
    EXPECT_EQ(address.port.value_or(0), c.port);
    EXPECT_EQ(address.path, c.path);
    EXPECT_EQ(address.SystemText(), c.systemText);
    EXPECT_EQ(address.ShortName(), c.shortName);
    // The system's text names the same address.
    const auto again = ParseRemoteAddress(address.SystemText());
    ASSERT_TRUE(std::holds_alternative<RemoteAddress>(again));
    EXPECT_EQ(std::get<RemoteAddress>(again).SystemText(), c.systemText);
  }
}

TEST(RemoteAddressTest, RefusedAddressesSayWhy) {
  const std::pair<std::string, std::string> cases[] = {
      {"ssh://-oProxyCommand=x/srv", "the host begins with \"-\""},
      {"ssh://-/srv", "the host begins with \"-\""},
      {"ssh://-l@web1/srv", "the user name begins with \"-\""},
      {"ssh://we b1/srv", "white space"},
      {"ssh://web1\t/srv", "white space"},
      {"ssh://web1\x7f/srv", "control character"},
      {"ssh://@web1/srv", "the user name is empty"},
      {"ssh:///srv", "the host is empty"},
      {"ssh://web1:0/srv", "port"},
      {"ssh://web1:65536/srv", "port"},
      {"ssh://web1:-1/srv", "port"},
      {"ssh://web1:22a/srv", "port"},
      {"ssh://web1:/srv", "port"},
      {"ssh://[::1/srv", "not closed"},
      {"ssh://web1/a\nb", "newline"},
      {std::string("ssh://web1/a\0b", 14), "NUL"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = ParseRemoteAddress(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    const std::string& message = std::get<std::string>(parsed);
    EXPECT_TRUE(message.starts_with("Cannot scan ssh://")) << message;
    EXPECT_NE(message.find(why), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST(RemoteAddressTest, OnlySshTextIsRemote) {
  EXPECT_TRUE(IsRemoteText("ssh://h/x"));
  EXPECT_TRUE(IsRemoteText("Ssh:\\\\h"));
  for (const char* text :
       {"/srv", "ssh:/h/x", "ssh:", "sftp://h/x", "\\\\server\\share", "ssh://"}) {
    EXPECT_FALSE(IsRemoteText(text)) << text;
  }
}

TEST(RemoteCommandTest, SshWordsKeepTheHostAfterTheEndOfOptions) {
  RemoteAddress address;
  address.user = "me";
  address.host = "web1";
  address.port = 2222;
  address.path = "/srv";
  const std::vector<std::string> words = SshArguments(address);
  // This must stop the test: with fewer than three words, the unsigned size() - 3 below would wrap
  // around and index far out of range.
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words[words.size() - 3], "--");
  EXPECT_EQ(words[words.size() - 2], "web1");
  EXPECT_EQ(words.back(), "sh");
  const auto has = [&words](const std::string& a, const std::string& b) {
    // Writing i + 1 < size() rather than i < size() - 1 keeps an empty list from wrapping around.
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
  for (const std::string text :
       {"plain", "it's", "''", "$(echo no)", "`echo no`", "a\"b\\c", "$HOME;*", " -n ", "\t\x01"}) {
    SCOPED_TRACE(text);
    // printf '%s' adds no newline and leaves backslashes in its operand alone, so the output can
    // be compared byte for byte.
    const test::ProgramRun run =
        test::RunProgram({"/bin/sh", "-c", "printf '%s' " + QuoteForSh(text)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, text);
  }
}

}  // namespace
}  // namespace bramblet
