// SPDX-License-Identifier: MIT
// What runs for an administrator's scan (admin:///path, RemoteAddress.h), and what its end means.
//
// pkexec, found on PATH as ssh is, runs with an argument vector (no shell reads the path): the
// absolute path of this program's `bramblet` (never whatever `bramblet` PATH names, which the
// user may change and root would then run), "--export", "-" and the native path. As root, that
// program scans the path and writes the export to its standard output, and does nothing else: no
// window, no settings store, no file. pkexec asks polkit, which asks the user through the
// desktop's own dialog (the package's action names the installed program: its message, and
// auth_admin_keep; a program run from elsewhere gets pkexec's generic action). The user cannot
// signal a root process: the scan is stopped by closing the stream, and the root side ends then
// (see app/HeadlessExport.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bramblet {

// The absolute path of the program the root side runs, set once at start by the program's
// composition (routing/ServiceChooser.h); empty until then.
void SetAdminScanner(std::string program);
[[nodiscard]] const std::string& AdminScanner();

// The whole command, pkexec's name first.
[[nodiscard]] std::vector<std::string> AdminCommand(const std::string& program,
                                                    const std::string& nativePath);

// The statuses pkexec ends with when it did not run the program: the authentication was
// dismissed (126), or refused, or could not be asked for (127).
inline constexpr int kAdminDismissed = 126;
inline constexpr int kAdminRefused = 127;
// The status of `bramblet --export` when its path names no folder (as of any usage error).
inline constexpr int kAdminNoFolder = 2;

// The message for an administrator's scan of `shown` that ended with `status` before any export
// came, with `said` the last line on its standard error (pkexec's or the root side's); empty
// when the folder does not exist (the caller reports it as for any folder).
[[nodiscard]] std::string AdminFailure(std::string_view shown, int status, std::string_view said);

// The message when pkexec is not on PATH.
[[nodiscard]] std::string AdminMissing(std::string_view shown);

}  // namespace bramblet
