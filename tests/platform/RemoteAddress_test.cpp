// SPDX-License-Identifier: MIT
// Remote addresses as typed, as the system's text and as the root of a scan is named.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/RemoteAddress.h"

namespace bramblet {
namespace {

TEST(RemoteAddressTest, AcceptedAddressesAndTheirParts) {
  struct Case {
    std::string text;
    std::string user, host;
    int port;  // 0: none
    std::string path, systemText, shownText;
  };
  // The scheme is read in either case, with "/" or "\" after it. In "/var//./lib/../log/" the
  // doubled "/" and the "." go, ".." undoes "lib", and the final "/" is dropped, leaving
  // "/var/log". Brackets around an IPv6 address are not part of the host but return in both texts.
  // Shell characters stay as typed.
  const Case cases[] = {
      {"ssh://web1/srv", "", "web1", 0, "/srv", "ssh:\\\\web1\\srv", "web1:\\srv"},
      {"ssh:\\\\web1\\srv\\logs", "", "web1", 0, "/srv/logs", "ssh:\\\\web1\\srv\\logs",
       "web1:\\srv\\logs"},
      {"SSH://me@db:2222/var//./lib/../log/", "me", "db", 2222, "/var/log",
       "ssh:\\\\me@db:2222\\var\\log", "me@db:2222:\\var\\log"},
      {"ssh://web1", "", "web1", 0, "/", "ssh:\\\\web1", "web1:\\"},
      {"ssh://[::1]:22/x", "", "::1", 22, "/x", "ssh:\\\\[::1]:22\\x", "[::1]:22:\\x"},
      {"ssh://h/it's $(x) `y`", "", "h", 0, "/it's $(x) `y`", "ssh:\\\\h\\it's $(x) `y`",
       "h:\\it's $(x) `y`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseRemoteAddress(c.text);
    ASSERT_TRUE(std::holds_alternative<RemoteAddress>(parsed)) << std::get<std::string>(parsed);
    const RemoteAddress& address = std::get<RemoteAddress>(parsed);
    EXPECT_EQ(address.user, c.user);
    EXPECT_EQ(address.host, c.host);
    // 0 can stand for no port because the parser refuses it as a real one, as the next test shows.
    EXPECT_EQ(address.port.value_or(0), c.port);
    EXPECT_EQ(address.path, c.path);
    EXPECT_EQ(address.SystemText(), c.systemText);
    EXPECT_EQ(address.ShownText(), c.shownText);
    // The system's text names the same address.
    const auto again = ParseRemoteAddress(address.SystemText());
    // The first pass has already normalised the path, so a second one must change nothing.
    ASSERT_TRUE(std::holds_alternative<RemoteAddress>(again));
    EXPECT_EQ(std::get<RemoteAddress>(again).SystemText(), c.systemText);
  }
}

TEST(RemoteAddressTest, RefusedAddressesSayWhy) {
  // The second text of each pair is only a part of the message. The last address is given its
  // length, 14, since it would otherwise end at the NUL: 12 characters come before it and one
  // after.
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
    // The message stays on one line even when the address itself holds a newline.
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

}  // namespace
}  // namespace bramblet
