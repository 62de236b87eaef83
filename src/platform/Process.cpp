// SPDX-License-Identifier: MIT
#include "platform/Process.h"

#include <langinfo.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bramblet {
namespace {
std::string& CommandLine() {
  static std::string text;
  return text;
}
std::function<void(int)>& EndHook() {
  static std::function<void(int)> hook;
  return hook;
}
std::vector<void (*)()>& EndSteps() {
  static std::vector<void (*)()> steps;
  return steps;
}
}  // namespace

const std::string& AppTitle() {
  static const std::string title = BRAMBLET_TITLE;
  return title;
}

AppVersion Version() {
  return {BRAMBLET_VERSION_MAJOR, BRAMBLET_VERSION_MINOR, BRAMBLET_VERSION_PATCH};
}

std::string VersionText() {
  const auto v = Version();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

const std::string& CommandLineText() { return CommandLine(); }

void SetCommandLineText(std::string text) { CommandLine() = std::move(text); }

void EndProgram(int status) {
  for (void (*step)() : EndSteps()) step();
  if (EndHook()) {
    EndHook()(status);
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void SetEndProgramHook(std::function<void(int)> hook) { EndHook() = std::move(hook); }

void AddEndProgramStep(void (*step)()) { EndSteps().push_back(step); }

void PrepareLocaleForQt() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) return;
  // The application object takes the locale from the environment again, where LC_ALL would
  // override LC_CTYPE. So LC_ALL is spread over the categories it stood for, which keeps every
  // other category as it was, and only the character type changes.
  if (const char* all = std::getenv("LC_ALL"); all != nullptr && *all != '\0') {
    const std::string value = all;
    for (const char* category :
         {"LC_COLLATE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_PAPER",
          "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
      setenv(category, value.c_str(), 1);
    }
    unsetenv("LC_ALL");
  }
  setenv("LC_CTYPE", "C.UTF-8", 1);
}

}  // namespace bramblet
