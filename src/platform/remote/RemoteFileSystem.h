// SPDX-License-Identifier: MIT
// The file-system service of remote folders: ssh://[user@]host[:port]/path (RemoteAddress.h),
// scanned on the server by the scanner it has and read here as an export (RemoteScan.h).
//
// The wing platform/remote: this service, the address, the command and the scan. It uses the
// contracts and helpers of platform/ and the export service (platform/exports); which paths come
// here is the chooser's business (platform/routing): text that begins with "ssh://" or "ssh:\\".
//
// A folder is asked for as the scan asks (FolderExists, then GetFolder); the first question about
// an address starts its scan and waits for the whole export, pumping events, so a failure (a
// host that refuses, a server without a scanner, a stream cut part-way) is known before anything
// on screen changes, and WhyNotFound says what it was. The export is then kept under the
// address's key, and the folders inside have the key plus their names ("ssh:\\web1\srv\logs").
// An export is answered from as it was read for the scan that asked for it, for the sub-folders
// handed out in its walk, and for the parent a folder of it just named (going up inside it);
// any other question about it from outside a walk (F5, "Change To:" again) scans the server
// again. Going up from the root of a scan scans the remote parent; "/" has none.
//
// Prefetch starts the scan of an address without waiting, so that the members of a list run
// together. A question that arrives from a handler run while a scan is waited for (a new scan
// asked for meanwhile) first stops every scan started before that wait began: the scans the
// handler has started itself (the members of a list it asks for) run on together. StopFetches
// (a new request of the user, whatever scan it interrupts) stops every scan still running. While a
// scan is waited for, its progress is reported (FetchProgress.h): "web1:\srv: connecting", then
// "web1:\srv: 12345 entries received".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace bramblet {

class RemoteFileSystem final : public iFileSystem {
 public:
  RemoteFileSystem();
  ~RemoteFileSystem() override;
  RemoteFileSystem(const RemoteFileSystem&) = delete;
  RemoteFileSystem& operator=(const RemoteFileSystem&) = delete;

  // Whether `path` is remote text, the paths this service answers for. Costs no allocation.
  [[nodiscard]] static bool Claims(std::string_view path);

  [[nodiscard]] bool FolderExists(std::string_view path) override;
  [[nodiscard]] std::unique_ptr<iFolder> GetFolder(std::string_view path) override;
  [[nodiscard]] std::optional<DriveSpace> GetDrive(std::string_view path) override;
  [[nodiscard]] std::string WhyNotFound(std::string_view path) override;
  void Prefetch(std::string_view path) override;
  void StopFetches() override { StopAll(); }

  // Ends every scan still running.
  void StopAll();

  struct State;  // the exports held, the scans running, the last answers

 private:
  std::unique_ptr<State> state_;
};

}  // namespace bramblet
