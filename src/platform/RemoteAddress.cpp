// SPDX-License-Identifier: MIT
#include "platform/RemoteAddress.h"

#include <charconv>
#include <vector>

#include "platform/NameMapping.h"
#include "platform/Text.h"

namespace bramblet {
namespace {

// Turns the text of an ssh or administrator folder address into a RemoteAddress and back into
// text. ParseRemoteAddress answers with either the address or a full sentence saying why the text
// was refused, so callers must check which they hold. Parsing accepts "/" and "\" alike and keeps
// the path in native form with "/" between names; writing puts "\" everywhere, which parsing reads
// again. Both directions map one name at a time, between the system's text and native text.
constexpr std::string_view kScheme = "ssh:";
constexpr std::string_view kAdminScheme = "admin:";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// White space and control characters: ssh, or a configuration's tokens, would split or read them.
bool IsUnsafeInWord(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// Returns nothing when the word is acceptable, otherwise a phrase that Refused places after its
// colon. A leading "-" is rejected because ssh would take such a word for an option.
std::optional<std::string> WordProblem(std::string_view word, std::string_view what) {
  if (word.empty()) return "the " + std::string(what) + " is empty";
  if (word.front() == '-') return "the " + std::string(what) + " begins with \"-\"";
  for (const char c : word) {
    if (IsUnsafeInWord(static_cast<unsigned char>(c))) {
      return "the " + std::string(what) + " holds white space or a control character";
    }
  }
  return std::nullopt;
}

// The length test comes first: it keeps the two separator lookups after the scheme inside the
// text. Case is ignored and separators may be mixed, so "SSH:/\" matches "ssh:".
bool BeginsWithScheme(std::string_view text, std::string_view scheme) {
  return text.size() >= scheme.size() + 2 &&
         EqualsIgnoringAsciiCase(text.substr(0, scheme.size()), scheme) &&
         IsSeparator(text[scheme.size()]) && IsSeparator(text[scheme.size() + 1]);
}

std::string Refused(std::string_view text, std::string_view why) {
  std::string shown;
  for (const char c : text) {
    // Control characters become "?" so that a refused newline or NUL cannot break up the message
    // that reports it.
    shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  }
  const bool admin = BeginsWithScheme(text, kAdminScheme);
  return "Cannot scan " + shown + ": " + std::string(why) +
         (admin ? " (a folder scanned as administrator is written admin:///absolute/path)"
                : " (a remote folder is written ssh://[user@]host[:port]/absolute/path)");
}

// The names of an absolute path, lexically normalised, as a native path ("/" for none); the
// system's text maps names as native ones are.
std::string NativePathOf(std::string_view pathText) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < pathText.size()) {
    while (at < pathText.size() && IsSeparator(pathText[at])) ++at;
    std::size_t end = at;
    while (end < pathText.size() && !IsSeparator(pathText[end])) ++end;
    const std::string_view name = pathText.substr(at, end - at);
    at = end;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // A ".." at the root is dropped, so the path never climbs above "/". For example
      // "/a//b/../c" gives a, then a and b, then a, then a and c: "/a/c".
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(NativeNameFromSystem(name));
  }
  std::string path = "/";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) path += '/';
    path += names[i];
  }
  return path;
}

// The native path's names in the system's text, each after a "\".
std::string SystemNames(std::string_view path) {
  std::string text;
  // Starts past the leading "/", so the path must be absolute. "/a/b" gives "\a\b", while "/"
  // gives an empty string, which is why callers treat the root apart.
  std::size_t at = 1;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    text += '\\';
    text += SystemNameFromNative(path.substr(at, end - at));
    at = end + 1;
  }
  return text;
}

}  // namespace

bool IsRemoteText(std::string_view text) {
  return (text.size() > kScheme.size() + 2 && BeginsWithScheme(text, kScheme)) ||
         BeginsWithScheme(text, kAdminScheme);
}

bool IsAdminRootText(std::string_view text) {
  return text.size() == kAdminScheme.size() + 2 && BeginsWithScheme(text, kAdminScheme);
}

std::variant<RemoteAddress, std::string> ParseRemoteAddress(std::string_view text) {
  if (!IsRemoteText(text)) return Refused(text, "it does not begin with ssh:// or admin://");
  // These two checks cover the whole text, path included; WordProblem later looks only at the user
  // name and host.
  if (text.find('\0') != std::string_view::npos) return Refused(text, "it holds a NUL byte");
  if (text.find('\n') != std::string_view::npos) return Refused(text, "it holds a newline");
  if (BeginsWithScheme(text, kAdminScheme)) {
    // The path begins right after "admin://": a third separator, or nothing for the root.
    const std::string_view pathText = text.substr(kAdminScheme.size() + 2);
    if (!pathText.empty() && !IsSeparator(pathText.front())) {
      return Refused(
          text, "it names a machine, and only this one's folders are scanned as administrator");
    }
    RemoteAddress address;
    address.scheme = RemoteAddress::Scheme::Admin;
    address.path = NativePathOf(pathText);
    return address;
  }
  std::string_view rest = text.substr(kScheme.size() + 2);
  // The authority runs up to the first separator of either kind. With none, the path text is empty
  // and becomes "/".
  std::size_t authorityEnd = 0;
  while (authorityEnd < rest.size() && !IsSeparator(rest[authorityEnd])) ++authorityEnd;
  std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view pathText = rest.substr(authorityEnd);

  RemoteAddress address;
  // The last "@" divides user from host, so "a@b@host" has the user "a@b". An "@" with nothing
  // before it is refused, which leaves an empty user to mean that none was given.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    address.user = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (auto problem = WordProblem(address.user, "user name")) return Refused(text, *problem);
  }
  std::string_view portText;
  bool hasPort = false;
  // Brackets let a host hold colons: "[::1]:22" gives host "::1" and port 22. Without them the
  // last colon always starts the port, so an IPv6 address has to be bracketed.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Refused(text, "the host's \"[\" is not closed");
    address.host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Refused(text, "something follows the host's \"]\"");
      portText = after.substr(1);
      hasPort = true;
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    address.host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
    // Recorded separately from the text so that "host:" is refused for its empty port instead of
    // passing as an address without one.
    hasPort = true;
  } else {
    address.host = authority;
  }
  if (auto problem = WordProblem(address.host, "host")) return Refused(text, *problem);
  if (hasPort) {
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first non-digit without an error, so "22x" is caught only by
    // comparing the end pointer. The range check must precede the narrowing to 16 bits below.
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
        port < 1 || port > 65535) {
      return Refused(text, "the port is not a number from 1 to 65535");
    }
    address.port = static_cast<std::uint16_t>(port);
  }

  address.path = NativePathOf(pathText);
  return address;
}

std::string RemoteAddress::SystemText() const {
  if (Administrator()) return "admin:\\\\" + SystemNames(path);
  std::string text = "ssh:\\\\";
  if (!user.empty()) text += user + "@";
  // Brackets are put back around a host with a colon, so that parsing the result does not take its
  // last part for a port.
  text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port) text += ":" + std::to_string(*port);
  return text + SystemNames(path);
}

std::string RemoteAddress::NamedText() const {
  // SystemText gives the administrator root as the scheme and two separators, the form
  // IsAdminRootText matches; here it gets a third, as every other administrator path has.
  if (Administrator() && path == "/") return "admin:\\\\\\";
  return SystemText();
}

// Keeps the scheme, user, host and port. The path is stored as given, without normalising, so it
// must already be an absolute native path.
RemoteAddress RemoteAddress::WithPath(std::string nativePath) const {
  RemoteAddress other = *this;
  other.path = std::move(nativePath);
  return other;
}

std::string RemoteAddress::ShownText() const {
  // Administrator addresses keep their scheme. An ssh one such as "ssh:\\me@host\a\b" is shown as
  // "me@host:\a\b".
  if (Administrator()) return NamedText();
  // The system's text without its scheme, the first separator made ":\".
  std::string text = SystemText().substr(kScheme.size() + 2);
  const auto separator = text.find('\\');
  // The root has no separator after the host, so ":\" is appended: "host:\".
  if (separator == std::string::npos) return text + ":\\";
  text.insert(separator, ":");
  return text;
}

}  // namespace bramblet
