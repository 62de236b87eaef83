// SPDX-License-Identifier: MIT
#include "platform/routing/RoutingFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include "platform/DisplayText.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "platform/posix/NativePaths.h"

namespace bramblet {
namespace {

// Folder lookups try the services in a fixed order: remote text goes to the remote service alone,
// a path inside an export already held goes to the export service, and any other path goes to the
// POSIX service, with the disk searched for an export only after that finds no folder. HeldPath
// and OpenedPath give the normalised text that the export service is then asked with. OpenedPath
// records why an export could not be read, WhyNotFound reports it, and FolderExists empties the
// record, so the reason has to be fetched before the next FolderExists call.
std::string DropLastNames(std::string_view text, std::size_t count) {
  std::string result(text);
  for (; count > 0; --count) {
    // Each pass cuts at the last backslash: `Z:\a\b\c` with count 2 becomes `Z:\a`. Text with no
    // backslash left stays as it is.
    const auto sep = result.rfind('\\');
    if (sep == std::string::npos) break;
    result.resize(sep);
  }
  return result;
}

}  // namespace

// An empty result has two meanings: with `missing` set, callers take it as a final no; with it
// clear, they go on to the POSIX service.
std::optional<std::string> RoutingFileSystem::HeldPath(std::string_view path, bool& missing) {
  missing = false;
  // A scan of folders alone asks for every folder it enters: no copy of its path then.
  if (exports_.HoldsNothing()) return std::nullopt;
  const std::string text = SlashesToBackslashes(path);
  if (!exports_.MayHold(text)) return std::nullopt;
  // The sub-folder just handed out is answered as it is; anything else is normalised first.
  std::string normalised = text;
  if (!exports_.IsHandedOut(text)) {
    const auto location = LocateSystemPath(text);
    if (!location) return std::nullopt;
    normalised = location->reported;
  }
  switch (exports_.Find(normalised)) {
    case ExportFileSystem::Presence::Found:
      return normalised;
    case ExportFileSystem::Presence::Missing:
      missing = true;
      return std::nullopt;
    case ExportFileSystem::Presence::NotHeld:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> RoutingFileSystem::OpenedPath(std::string_view path) {
  const auto location = LocateSystemPath(path);
  if (!location) return std::nullopt;
  // The normalised form is looked up before the disk is touched, so an export already held is not
  // read a second time.
  switch (exports_.Find(location->reported)) {
    case ExportFileSystem::Presence::Found:
      return location->reported;
    case ExportFileSystem::Presence::Missing:
      return std::nullopt;
    case ExportFileSystem::Presence::NotHeld:
      break;
  }
  // The longest leading part of the path that exists; an export when it is a regular file.
  std::string native = location->native;
  std::size_t below = 0;
  struct stat info {};
  while (::stat(native.c_str(), &info) != 0) {
    // A name below a regular file fails with ENOTDIR, so that error moves up a level just as
    // ENOENT does. For `/d/s/a/b`, where `/d/s` is a file, the loop ends at `/d/s` with `below` at
    // 2. Other errors, such as a refused permission, end the search.
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) return std::nullopt;
    const auto slash = native.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    native.resize(slash);
    ++below;
  }
  // The type is checked before opening because opening a FIFO for reading waits for a writer, and
  // checked again on the descriptor because the name may lead elsewhere by then.
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  const UniqueFd file(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat opened {};
  if (file.Get() < 0 || ::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    return std::nullopt;
  }
  if (!LooksLikeExport(file.Get())) return std::nullopt;
  // `below` names were cut from the native path, so cutting as many from the reported text leaves
  // the key of the export file itself.
  std::string key = DropLastNames(location->reported, below);
  auto result = ReadExport(file.Get());
  if (auto* error = std::get_if<ExportError>(&result)) {
    const std::string name = below == 0 ? std::string(TrimSpaces(path)) : DisplayText(key);
    failedPath_ = path;
    failure_ = "Cannot read export " + name + " at byte " + std::to_string(error->offset) + ": " +
               error->reason;
    return std::nullopt;
  }
  // `opened` comes from the descriptor, so it describes the file that was read and not whatever
  // the name leads to now.
  exports_.Add(std::move(native), std::move(key), opened, std::get<ExportTree>(std::move(result)));
  // Reading the export does not prove that the rest of the path names a folder in it, so the
  // lookup is repeated.
  if (exports_.Find(location->reported) != ExportFileSystem::Presence::Found) return std::nullopt;
  return location->reported;
}

bool RoutingFileSystem::FolderExists(std::string_view path) {
  failedPath_.clear();
  failure_.clear();
  if (RemoteFileSystem::Claims(path)) return remote_.FolderExists(path);
  // The sub-folder an export just handed out, asked for as it was: nothing to copy or normalise.
  if (exports_.IsHandedOut(path)) return exports_.FolderExists(path);
  bool missing = false;
  if (const auto held = HeldPath(path, missing)) return exports_.FolderExists(*held);
  if (missing) return false;
  if (posix_.FolderExists(path)) return true;
  const auto opened = OpenedPath(path);
  return opened && exports_.FolderExists(*opened);
}

// Takes the same route as FolderExists but does not empty the failure record first, so a reason
// recorded by a FolderExists call just before survives.
std::unique_ptr<iFolder> RoutingFileSystem::GetFolder(std::string_view path) {
  if (RemoteFileSystem::Claims(path)) return remote_.GetFolder(path);
  if (exports_.IsHandedOut(path)) return exports_.GetFolder(path);
  bool missing = false;
  if (const auto held = HeldPath(path, missing)) return exports_.GetFolder(*held);
  if (missing) return nullptr;
  if (auto folder = posix_.GetFolder(path)) return folder;
  const auto opened = OpenedPath(path);
  return opened ? exports_.GetFolder(*opened) : nullptr;
}

std::optional<DriveSpace> RoutingFileSystem::GetDrive(std::string_view path) {
  if (RemoteFileSystem::Claims(path)) return std::nullopt;
  bool missing = false;
  if (HeldPath(path, missing) || missing) return std::nullopt;
  return posix_.GetDrive(path);
}

std::string RoutingFileSystem::AbsolutePath(std::string_view path) {
  if (RemoteFileSystem::Claims(path)) return std::string(path);
  return posix_.AbsolutePath(path);
}

std::string RoutingFileSystem::WhyNotFound(std::string_view path) {
  if (RemoteFileSystem::Claims(path)) return remote_.WhyNotFound(path);
  // The text must match the failed request exactly; another spelling of the same path gets an
  // empty reason.
  return path == failedPath_ ? failure_ : std::string();
}

std::string RoutingFileSystem::WhyNotOpened(std::string_view path) {
  if (RemoteFileSystem::Claims(path)) return {};
  return posix_.WhyNotOpened(path);
}

std::unique_ptr<iTotalsFolder> RoutingFileSystem::GetTotalsFolder(std::string_view path) {
  if (RemoteFileSystem::Claims(path)) return nullptr;
  bool missing = false;
  if (HeldPath(path, missing) || missing) return nullptr;
  return ceph_.GetTotalsFolder(path);
}

void RoutingFileSystem::Prefetch(std::string_view path) {
  if (RemoteFileSystem::Claims(path)) remote_.Prefetch(path);
}

void RoutingFileSystem::StopFetches() { remote_.StopAll(); }

}  // namespace bramblet
