// SPDX-License-Identifier: MIT
// Running part of a test in a forked child: to drop privileges (root may read everything, so
// unreadable folders need another user) or to enter a mount namespace of its own.
#pragma once

#include <functional>
#include <string>

namespace bramblet::test {

// Runs `body` in a forked child and returns the text it produced; a child that fails to finish
// adds a line saying so.
[[nodiscard]] std::string RunInChild(const std::function<std::string()>& body);

// In a child: becomes the user and group nobody (65534) with no supplementary groups. False when
// that failed.
[[nodiscard]] bool BecomeNobody();

// In a child: becomes the user and group `id` with no supplementary groups. False when that failed.
[[nodiscard]] bool BecomeUser(unsigned id);

// The program under test ($BRAMBLET_BINARY), copied once per test process into a temporary folder
// that every user may enter, for children that drop privileges: the build folder may lie where
// only its owner can reach it. Empty when BRAMBLET_BINARY is not set or the copy failed.
[[nodiscard]] std::string ProgramAnyoneCanRun();

}  // namespace bramblet::test
