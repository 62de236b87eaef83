// SPDX-License-Identifier: MIT
// The address of a folder scanned elsewhere: on another machine,
// ssh://[user@]host[:port]/absolute/path, or on this one as the administrator,
// admin:///absolute/path (as file managers write it), typed with "/" or, as the system's text has
// it, with "\" ("ssh:\\web1\srv", "admin:\\\var").
//
// Every part is checked before anything runs: the host and the user are handed to ssh as words
// of their own, so one that begins with "-" (which ssh would read as an option) or holds white
// space or a control character is refused; the port is a number from 1 to 65535; the path is
// absolute and holds no newline and no NUL byte. Anything else in the path (quotes, "$(...)",
// back-quotes, ";" within a name) is a name like any other: the remote command quotes it, and
// the administrator's scan hands it to pkexec as one word of an argument vector. An
// administrator's address names no host, user or port: "admin://web1/srv" is refused.
//
// Text alone, with no service behind it: the remote service (remote/) runs scans at addresses,
// and the model names the root of such a scan by it (ShownText).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bramblet {

struct RemoteAddress {
  enum class Scheme { Ssh, Admin };
  Scheme scheme = Scheme::Ssh;
  std::string user;  // empty: ssh's own choice (the configuration's, else the local user)
  std::string host;  // without the brackets of an IPv6 address
  std::optional<std::uint16_t> port;
  std::string path;  // native, absolute, lexically normalised ("/" for the root)

  [[nodiscard]] bool Administrator() const { return scheme == Scheme::Admin; }

  // The system's text of the address, the key of everything scanned there:
  // "ssh:\\user@host:port\srv\logs", "ssh:\\web1" for the root; "admin:\\\var\lib",
  // and "admin:\\" for the root of this machine (a folder's path text ends in no "\", and the
  // scan's folders below it are "admin:\\\var" and so on).
  [[nodiscard]] std::string SystemText() const;
  // The same address with another native path.
  [[nodiscard]] RemoteAddress WithPath(std::string nativePath) const;
  // How the root of a scan there is named for the user, in the system's text: the user, host and
  // port as far as they were given, ":", then the path as on the server. "web1:\srv" (shown as
  // web1:/srv), "me@db:2222:\var\log", "[::1]:\x", "web1:\" for the server's root. The port
  // stays when given: two servers behind one name differ by it alone. An administrator's root is
  // named by its URL, as its inner folders are: "admin:\\\var" (shown as admin:///var), and
  // "admin:\\\" for the root of this machine.
  [[nodiscard]] std::string ShownText() const;
  // The address as messages name it, in the system's text: SystemText, but "admin:\\\" for the
  // administrator's root of this machine.
  [[nodiscard]] std::string NamedText() const;
};

// Whether the text names a folder scanned elsewhere at all (begins with "ssh:" or "admin:" and two
// separators, letter case aside); only such text is parsed below. Costs no allocation.
[[nodiscard]] bool IsRemoteText(std::string_view text);

// Whether the text is the administrator's root of this machine as a path's text has it,
// "admin:\\" (letter case aside): its separators are not a trailing one to drop.
[[nodiscard]] bool IsAdminRootText(std::string_view text);

// The address of remote text, or a message saying what is wrong with it.
[[nodiscard]] std::variant<RemoteAddress, std::string> ParseRemoteAddress(std::string_view text);

}  // namespace bramblet
