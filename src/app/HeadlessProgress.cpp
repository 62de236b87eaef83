// SPDX-License-Identifier: MIT
#include "app/HeadlessProgress.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "model/modFormat.h"
#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/MessageBox.h"

namespace bramblet {
namespace {

constexpr std::int64_t kFirstAfter = 500'000'000;  // ns: a short scan shows nothing
constexpr std::int64_t kRedrawEvery = 250'000'000;

// Everything of `text`, however the terminal takes it.
void WriteAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a terminal gone: nothing to show any more
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Back to the start of the line and everything up to its end erased.
constexpr std::string_view kEraseLine = "\r\033[K";

std::string Elapsed(double seconds) {
  const auto whole = static_cast<long long>(std::floor(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string ProgressLine(const ScanProgress& progress, double elapsedSeconds) {
  std::string line = "Scanning: " + std::to_string(progress.entries) +
                     (progress.entries == 1 ? " entry, " : " entries, ") +
                     FormatSize(Currency::FromBytes(progress.bytes)) + ", " +
                     Elapsed(elapsedSeconds);
  if (const auto fraction = ScanFraction(progress)) {
    line += " (" + std::to_string(static_cast<int>(*fraction * 100)) + "%)";
  }
  return line;
}

HeadlessProgress::HeadlessProgress()
    : terminal_(::isatty(STDERR_FILENO) == 1), started_(MachineNanoseconds()) {
  if (!terminal_) return;
  SetEventPump([this] { Tick(); });
  // A message in between (a path that does not exist) goes on a line of its own; the progress
  // comes back below it at the next yield.
  SetMessageHandler([this](const std::string& text) {
    Erase();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  });
}

HeadlessProgress::~HeadlessProgress() {
  if (!terminal_) return;
  SetEventPump([] {});  // the headless modes' own: nothing waits for the yields
  SetMessageHandler({});
  Erase();
}

void HeadlessProgress::Tick() {
  const std::int64_t now = MachineNanoseconds();
  if (now - started_ < kFirstAfter || (shown_ && now - drawn_ < kRedrawEvery)) return;
  drawn_ = now;
  shown_ = true;
  const double elapsed = static_cast<double>(now - started_) / 1e9;
  WriteAll(std::string(kEraseLine) + ProgressLine(CurrentScanProgress(), elapsed));
}

void HeadlessProgress::Erase() {
  if (!shown_) return;
  WriteAll(kEraseLine);
  shown_ = false;
}

}  // namespace bramblet
