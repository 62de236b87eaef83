// SPDX-License-Identifier: MIT
// iDirObj: the contract of every node of the size tree (folder, drive, share, group). The rest
// of the system (drawing, block registry, windows) talks to nodes only through it.
//
// Ownership: nodes live in std::shared_ptr. A node owns its children; the parent link is a weak
// back reference. The shared state of modMain and the block registry hold further references.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/ChildCollection.h"
#include "model/Colour.h"
#include "model/Currency.h"
#include "model/clsPath.h"
#include "platform/Text.h"

namespace bramblet {

// The kind of a node. Its value is the node's class code, the number the report and the drawn
// blocks print (ClassCode).
enum class NodeClass : std::int32_t { Folder = 1, Drive = 2, Share = 3, Group = 4 };

[[nodiscard]] constexpr std::int32_t ClassCode(NodeClass kind) {
  return static_cast<std::int32_t>(kind);
}

class iDirObj : public std::enable_shared_from_this<iDirObj> {
 public:
  virtual ~iDirObj() = default;

  // Folder (clsDir), Drive (clsDrive), Share (clsNetShare, a network share) or Group (clsGroup).
  [[nodiscard]] virtual NodeClass Class() const = 0;
  // Bytes of the node's own files; 0 before population.
  [[nodiscard]] virtual Currency OwnSize() const = 0;
  // Sum of the children's TotalSize; 0 before population.
  [[nodiscard]] virtual Currency ContentSize() const = 0;
  // The node's size as counted by its parent and drawn on the graph.
  [[nodiscard]] virtual Currency TotalSize() const = 0;
  // The containing node, or none. A folder node without a parent treats the request as going up
  // one level, which rescans the parent folder into a new oRoot (clsDir).
  [[nodiscard]] virtual std::shared_ptr<iDirObj> Parent() = 0;
  // The children in the order added; none (nullptr) before population.
  [[nodiscard]] virtual const ChildCollection* Children() const = 0;
  // The normalised path (for a group, its list of paths). Folder nodes keep only their names
  // under their parent's path (clsPath) and build the text on every call.
  [[nodiscard]] virtual std::string Path() const = 0;
  // The characters of Path(), without building it.
  [[nodiscard]] virtual std::size_t PathChars() const { return CharCount(Path()); }
  // The node's path record, which its children's records extend; none for a group.
  [[nodiscard]] virtual const clsPath* PathRecord() const { return nullptr; }
  // The short label drawn in the node's block.
  [[nodiscard]] virtual std::string Name() const = 0;
  // The node's path where the user reads it (its tooltip, "Showing:", the summary blocks): the
  // path, except that the root of a scan on another machine is named by its host, "web1:\srv"
  // for ssh:\\web1\srv (RemoteAddress.h). System text, for display alone: settings, messages
  // and F5 keep Path().
  [[nodiscard]] virtual std::string ShownPath() const { return Path(); }
  // Stores the normalised path and the parent; called exactly once, by the factory.
  virtual void Init(std::string_view sPath, const std::shared_ptr<iDirObj>& oParent) = 0;
  // Forgets the parent.
  virtual void ParentLeaving() = 0;
  // The text shown when the pointer rests on the node's block.
  [[nodiscard]] virtual std::string ToolTip() const = 0;
  // Scans the file system below the node; called once per node. `oContainer` is the visible
  // node of the scan when a wrapper scans through its inner folder node.
  virtual void PopulateTree(const std::shared_ptr<iDirObj>& oContainer) = 0;
  // Most recent last-access and last-change dates found below the node (day counts).
  [[nodiscard]] virtual double MostRecentDateAccess() const = 0;
  [[nodiscard]] virtual double MostRecentDateChange() const = 0;
  // The highlight colour of the node's block by age.
  [[nodiscard]] virtual PackedColour Colour() const = 0;
  // A child's TotalSize grew by `cyGrowth` (and its MostRecentDateChange may now be `dDate`)
  // after this node counted it: a folder read from the totals its file system keeps, whose
  // children were read later than its own total and add up to more (clsDir). The node adds both
  // to its content and its dates and returns the node that counted it in turn (its parent), to
  // be told next, so that every total stays its own size plus its children's; the caller climbs
  // in a loop, so a tree of any depth is climbed on an ordinary stack. Nothing and none by
  // default.
  virtual std::shared_ptr<iDirObj> ChildGrew(Currency /*cyGrowth*/, double /*dDate*/) {
    return nullptr;
  }
};

}  // namespace bramblet
