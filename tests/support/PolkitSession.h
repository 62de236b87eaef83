// SPDX-License-Identifier: MIT
// The real polkit for the tests of administrator's scans (support/polkit_session.sh): a mount
// namespace of its own with a private system bus, polkitd and rules of the test's own, for the
// life of the object. Programs run in it through Enter, called in the child just before the
// program starts (ProgramSetup::beforeStart), and then as the user nobody: pkexec asks this
// polkitd, whatever the machine's own bus and polkit are.
#pragma once

#include <filesystem>
#include <string>

#include "support/TempTree.h"

namespace bramblet::test {

class PolkitSession {
 public:
  // What the rules answer for the user nobody.
  enum class Rule {
    Allow,   // every action, without asking
    Refuse,  // every action ("Not authorized")
    Action,  // the action of `policy` alone (Bramblet's own); every other one is refused
  };
  // `policy`: a polkit action file read beside pkexec's own actions, for Rule::Action.
  explicit PolkitSession(Rule rule, const std::filesystem::path& policy = {});
  ~PolkitSession();  // ends the bus and polkitd, and with them the namespace
  PolkitSession(const PolkitSession&) = delete;
  PolkitSession& operator=(const PolkitSession&) = delete;

  [[nodiscard]] bool Ready() const { return namespaceFd_ >= 0; }
  [[nodiscard]] const std::string& Problem() const { return problem_; }

  // In a child about to start a program: joins the session's mount namespace. Async-signal-safe;
  // before the child drops its privileges.
  [[nodiscard]] bool Enter() const;

  // Root's home as the session's programs see it (/root there): a folder of the test's own.
  [[nodiscard]] std::filesystem::path RootHome() const { return folder_ / "root-home"; }

  // Whether the tools the session needs are installed (pkexec, polkitd, dbus-daemon, unshare),
  // and the process is root; otherwise what is missing.
  [[nodiscard]] static std::string Missing();

 private:
  TempTree folder_;
  pid_t pid_ = -1;  // unshare, which became the session's shell
  int input_ = -1;  // the session's standard input: it ends everything when closed
  int namespaceFd_ = -1;
  std::string problem_;
};

}  // namespace bramblet::test
