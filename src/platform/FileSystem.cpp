// SPDX-License-Identifier: MIT
// The registry of the process-wide file-system service, and what the contract does by default.
#include "platform/FileSystem.h"

#include <cstdio>

#include "platform/DisplayText.h"

namespace bramblet {
namespace {

// The service until one is installed: no folder, no drive. A program or test that scans without
// installing one is told so once, rather than finding every folder missing without a word.
class NoFileSystem final : public iFileSystem {
 public:
  [[nodiscard]] bool FolderExists(std::string_view /*path*/) override {
    Warn();
    return false;
  }
  [[nodiscard]] std::unique_ptr<iFolder> GetFolder(std::string_view /*path*/) override {
    Warn();
    return nullptr;
  }
  [[nodiscard]] std::optional<DriveSpace> GetDrive(std::string_view /*path*/) override {
    return std::nullopt;
  }

 private:
  void Warn() {
    if (warned_) return;
    warned_ = true;
    std::fputs("bramblet: no file-system service is installed: no folder can be read\n", stderr);
  }
  bool warned_ = false;
};

iFileSystem*& ServiceOverride() {
  static iFileSystem* service = nullptr;
  return service;
}

iFileSystem*& InstalledService() {
  static iFileSystem* service = nullptr;
  return service;
}

}  // namespace

SubFolderOpening iFolder::OpenSubFolder(std::string_view handedOut) {
  iFileSystem& service = FileSystemService();
  SubFolderOpening opening;
  opening.exists = service.FolderExists(handedOut);
  if (opening.exists) opening.folder = service.GetFolder(handedOut);
  return opening;
}

std::string iFolder::NativePath() const { return DisplayText(Path()); }

iFileSystem& FileSystemService() {
  if (ServiceOverride() != nullptr) return *ServiceOverride();
  if (InstalledService() != nullptr) return *InstalledService();
  static NoFileSystem none;
  return none;
}

void InstallFileSystemService(iFileSystem* service) { InstalledService() = service; }

void SetFileSystemServiceForTests(iFileSystem* service) { ServiceOverride() = service; }

}  // namespace bramblet
