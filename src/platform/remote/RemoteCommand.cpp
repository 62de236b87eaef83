// SPDX-License-Identifier: MIT
#include "platform/remote/RemoteCommand.h"

namespace bramblet {

// Empty text gives '', which sh still takes as one (empty) word.
std::string QuoteForSh(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so this closes them, adds an escaped quote
      // and opens them again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::vector<std::string> SshArguments(const RemoteAddress& address) {
  // With an interval of 15 seconds and 3 unanswered keep-alives allowed, ssh gives up on a dead
  // link after about 45 seconds.
  std::vector<std::string> args = {
      "-T",
      "-x",
      "-a",
      "-e",
      "none",
      "-o",
      "BatchMode=yes",
      "-o",
      "StrictHostKeyChecking=yes",
      "-o",
      "ConnectTimeout=15",
      "-o",
      "ServerAliveInterval=15",
      "-o",
      "ServerAliveCountMax=3",
      "-o",
      "ClearAllForwardings=yes",
  };
  // A port or user the address leaves out is not passed, so the user's ssh configuration still
  // decides it.
  if (address.port) {
    args.push_back("-p");
    args.push_back(std::to_string(*address.port));
  }
  if (!address.user.empty()) {
    args.push_back("-l");
    args.push_back(address.user);
  }
  args.push_back("--");
  args.push_back(address.host);
  args.push_back("sh");
  return args;
}

std::string RemoteScript(std::string_view nativePath) {
  // sh reads this script from its standard input, which a scanner would inherit: </dev/null keeps
  // it from reading there. The marker line is echoed before exec, because exec replaces the shell
  // and no later line runs; the scanner's exit status then becomes the command's, beside the
  // script's own 3 and 4.
  std::string script =
      "bramblet_remote_scan() {\n"
      "  p=" +
      QuoteForSh(nativePath) +
      "\n"
      "  if ! [ -d \"$p\" ]; then echo 'bramblet-remote: no folder'; exit 3; fi\n"
      "  if command -v bramblet >/dev/null 2>&1; then\n"
      "    echo 'bramblet-remote: scanning with bramblet'\n"
      "    exec bramblet --export - \"$p\" </dev/null\n"
      "  elif command -v ncdu >/dev/null 2>&1; then\n"
      "    echo 'bramblet-remote: scanning with ncdu'\n"
      "    exec ncdu -0 -e -o- --exclude-kernfs \"$p\" </dev/null\n"
      "  elif command -v gdu >/dev/null 2>&1; then\n"
      "    echo 'bramblet-remote: scanning with gdu'\n"
      "    exec gdu -n -p -o- \"$p\" </dev/null\n"
      "  fi\n"
      "  echo 'bramblet-remote: no scanner'\n"
      "  exit 4\n"
      "}\n"
      "bramblet_remote_scan\n";
  return script;
}

}  // namespace bramblet
