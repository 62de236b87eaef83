// SPDX-License-Identifier: MIT
// What runs for a remote scan: the ssh command on this machine and the script it hands the
// server.
//
// ssh is the one found on PATH, run with an argument vector (no shell on this machine ever reads
// the address) and with the user's own configuration, keys and agent, under options that keep a
// scan from waiting on anyone: BatchMode (no password or passphrase prompt, no question about an
// unknown host key), StrictHostKeyChecking=yes (a host key is never added for the user), a connect
// timeout and keep-alives (a dead link ends the scan), no terminal and no forwarding. The host
// follows "--", so nothing after it is read as an option.
//
// The command run on the server is the one word "sh", which every login shell (sh, bash, zsh,
// fish, csh) runs as a program, and the script goes to it on its standard input. The path appears
// in the script alone, quoted for POSIX sh, so no shell on either side reads it as anything but
// the path. The script is one function called on its last line: a script cut short in transit
// runs nothing.
//
// The script writes one line on standard output before the export (lines a login shell's startup
// files print before it are skipped): "bramblet-remote: scanning with NAME", "...: no folder" or
// "...: no scanner". It runs the first scanner it finds on the server's PATH, each with the
// options that count what a local scan counts (pseudo file systems listed, never entered):
//   bramblet --export - PATH      ncdu -0 -e -o- --exclude-kernfs PATH   gdu -n -p -o- PATH
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/RemoteAddress.h"

namespace bramblet {

inline constexpr std::string_view kRemoteMarker = "bramblet-remote: ";

// `text` as one word of POSIX sh: in single quotes, each "'" written as '\''.
[[nodiscard]] std::string QuoteForSh(std::string_view text);

// The arguments after the program's own name.
[[nodiscard]] std::vector<std::string> SshArguments(const RemoteAddress& address);

// The script for the server's sh.
[[nodiscard]] std::string RemoteScript(std::string_view nativePath);

}  // namespace bramblet
