// SPDX-License-Identifier: MIT
// modDrawTree: the graph itself. DrawTree draws one node as a labelled block, lays its children
// out in the next column, each as tall as its share of the node's total, and goes on into them;
// children too thin for a label are gathered into one summary block and the node's own files get
// a block of their own. Every block drawn is registered with modNavigate. DrawKey draws the colour
// key of the age bands in the bottom right corner.
//
// For each node DrawTree reads the options it needs, lays the blocks out with modTreeLayout (plain
// arithmetic), fits the labels with modLabelFit, paints on the surface and registers the blocks.
//
// Both read their options from the settings store at every call (nothing is cached) and keep no
// state between calls: what survives is the drawing, the surface's text colour and cursor, and
// the registered blocks. Only the user-interface thread calls them; they never pump events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/Currency.h"
#include "model/iDirObj.h"
#include "platform/Surface.h"

namespace bramblet {

// Draws `node` in the block (left, top)-(right, bottom), edges included, as fixed-point pixel
// coordinates, and up to `levels` further columns to its right. Precondition: the node's
// TotalSize is greater than 0.
void DrawTree(const std::shared_ptr<iDirObj>& node, std::int32_t levels, iSurface& surface,
              Currency left, Currency right, Currency top, Currency bottom);

// The key "d1/d2/.../d6", each limit in its band's colour, in a white box touching the right and
// bottom edges of the surface. Registers nothing.
void DrawKey(iSurface& surface);

// One full drawing as the graph window's tick makes it: when `node` is set and its TotalSize is
// greater than 0, clears the surface and the block registry, draws the tree with the stored
// "Display Levels" and "Level Width" from (0, 0) down to the surface's bottom row, then the key
// when "Show Key" is not 0, and returns true. Otherwise touches nothing (the previous picture and
// its blocks stay) and returns false.
bool DrawGraph(iSurface& surface, const std::shared_ptr<iDirObj>& node);

// "Level Width" as a fixed-point number: the stored text read as a decimal number; 100 when it
// is absent or not a number. A width too large for any drawing to hold without overflow (far
// beyond every screen) is taken as the largest one it can hold.
[[nodiscard]] Currency ReadLevelWidth();

}  // namespace bramblet
