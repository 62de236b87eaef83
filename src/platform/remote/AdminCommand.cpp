// SPDX-License-Identifier: MIT
#include "platform/remote/AdminCommand.h"

namespace bramblet {
namespace {

// The function-local static is built on first use, so even a call during another file's static
// initialisation finds a constructed string. Nothing locks it: a set must not overlap a read.
std::string& Scanner() {
  static std::string program;
  return program;
}

}  // namespace

void SetAdminScanner(std::string program) { Scanner() = std::move(program); }

const std::string& AdminScanner() { return Scanner(); }

std::vector<std::string> AdminCommand(const std::string& program, const std::string& nativePath) {
  return {"pkexec", program, "--export", "-", nativePath};
}

// With status 126 or 127 the refusal is the message and `said` only follows in brackets; with
// other statuses `said` is the reason itself.
std::string AdminFailure(std::string_view shown, int status, std::string_view said) {
  const std::string scan = "Cannot scan " + std::string(shown) + ": ";
  const std::string words = said.empty() ? std::string() : " (" + std::string(said) + ")";
  if (status == kAdminDismissed || status == kAdminRefused) {
    return scan + "the administrator's authorisation was refused or dismissed" + words;
  }
  // Tested before `said`, so that words on standard error cannot replace the empty result the
  // caller relies on.
  if (status == kAdminNoFolder) return {};
  if (!said.empty()) return scan + std::string(said);
  // The number is shown only when standard error gave nothing to quote.
  return scan + "the scan as administrator ended with status " + std::to_string(status);
}

std::string AdminMissing(std::string_view shown) {
  return "Cannot scan " + std::string(shown) +
         ": no pkexec program was found on PATH (Debian package pkexec), which scans as "
         "administrator";
}

}  // namespace bramblet
