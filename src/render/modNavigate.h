// SPDX-License-Identifier: MIT
// modNavigate: the registry of the blocks of the last drawing, asked by the graph window which
// tooltip to show and which node to go to for a pointer position.
//
// The list does not exist until the first ClearBlocks; until then every query finds no block.
// Blocks are kept in order of registration, without keys or duplicate checks. Where several
// blocks contain a point, the last registered one wins. The registry knows nothing of drawing.
// Only the user-interface thread uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "model/iDirObj.h"
#include "render/clsBlock.h"

namespace bramblet {

// Starts a new, empty list; the old one is released with its node references.
void ClearBlocks();

// Appends a block. Coordinates are whole pixels (the drawing rounds its layout halves to even).
void AddBlock(std::int32_t iLeft, std::int32_t iRight, std::int32_t iTop, std::int32_t iBottom,
              std::string_view sCaption, std::shared_ptr<iDirObj> oDir);

// The caption of the winning block, or the empty text.
[[nodiscard]] std::string ToolTipAt(std::int32_t X, std::int32_t Y);

// The node of the winning block, or none: also none when the winner is a summary block.
[[nodiscard]] std::shared_ptr<iDirObj> ObjectAt(std::int32_t X, std::int32_t Y);

// The blocks in order of registration (empty before the first ClearBlocks). Valid until the next
// ClearBlocks or AddBlock.
[[nodiscard]] std::span<const clsBlock> Blocks();

}  // namespace bramblet
