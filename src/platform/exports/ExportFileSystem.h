// SPDX-License-Identifier: MIT
// The file-system service of exports: the folders inside export files that have been opened.
//
// The wing platform/exports: this service, the reader of the exchange format (ExportReader.h),
// the bytes under it, plain or zstd (ExportStream.h), and the writer (ExportWriter.h). It uses
// the contracts and helpers of platform/ alone (the listing's name order, the name mapping,
// dates, output files); which paths come here is the chooser's business (platform/routing).
//
// An export is known by the path of its file in the system's text (absolute, normalised), its
// key; the folders inside have paths made of the key, then the names from the export's root
// down ("\srv\web1.json\logs\2024"). The root has no parent; GetDrive answers nothing. Names map
// to the system's text as native names do (a "\" inside a name is U+F05C, a final space U+F020:
// NameMapping.h).
//
// Sub-folders come sorted by FolderNameLess, files in the export's order with their size and
// dates; facts beyond those are not kept. Whether a file is an export, and which paths are
// looked up here, is the chooser's business (RoutingFileSystem.h): this service only answers
// for the exports it was given.
//
// A lookup from outside a walk checks that the file is still the one that was read (device,
// inode, size, change and modification times); when it is not, the export is forgotten and the
// chooser opens it afresh, so a rescan re-reads a changed file. The sub-folder just handed out by
// an open folder is answered from the same reading as that folder, without a check; asked for
// with the view it was handed out as, it is known without reading its path, so that a walk of a
// chain costs the same at every depth.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/exports/ExportReader.h"

namespace bramblet {

class ExportFileSystem final : public iFileSystem {
 public:
  ExportFileSystem();
  ~ExportFileSystem() override;
  ExportFileSystem(const ExportFileSystem&) = delete;
  ExportFileSystem& operator=(const ExportFileSystem&) = delete;

  // Takes the export read from the file at native path `native`, known as `key`; `file` is
  // what fstat said of it before it was read. Replaces an export of the same key.
  void Add(std::string native, std::string key, const struct stat& file, ExportTree tree);
  // Takes an export that lives in no file here (one read as it arrived from elsewhere), known as
  // `key`: it is never checked against a file, and stays until replaced or forgotten.
  void Add(std::string key, ExportTree tree);

  // Whether `path` (system text with "\" separators, as given) may lie in an export held here:
  // the sub-folder just handed out, or a path that begins with a key. Costs no system call.
  [[nodiscard]] bool MayHold(std::string_view path) const;
  // Whether no export is held and no sub-folder of one handed out: then it holds no path.
  [[nodiscard]] bool HoldsNothing() const;

  // Whether `path` is the sub-folder an open folder handed out last: at once when it is the
  // view that was handed out (iFolder::NextSubFolder), else by its text.
  [[nodiscard]] bool IsHandedOut(std::string_view path) const;

  enum class Presence { NotHeld, Missing, Found };
  // Whether `path` (system text with "\" separators, absolute and normalised, or the sub-folder
  // just handed out) lies in an export held here, and if so whether it names a folder of it.
  [[nodiscard]] Presence Find(std::string_view path);

  [[nodiscard]] bool FolderExists(std::string_view path) override;
  [[nodiscard]] std::unique_ptr<iFolder> GetFolder(std::string_view path) override;
  [[nodiscard]] std::optional<DriveSpace> GetDrive(std::string_view path) override;

  struct Shared;  // the exports held and the sub-folder last handed out; shared with the folders

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace bramblet
