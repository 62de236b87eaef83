// SPDX-License-Identifier: MIT
// Captions fitted to the room a fixed layout gives them. The layouts are fixed in twips for a
// narrow sans-serif face (Liberation Sans, metric-compatible with the face they were made for). In
// a wider face a caption that does not fit its room is first set narrower (the same face
// condensed), then smaller down to a readable limit, never cut off or run under a neighbour. The
// room is the control's own width, less what a neighbour laid over it covers; a label or a check
// box, which draws no frame, may run on into free space to its right, up to the next control or
// the edge of its container.
#pragma once

class QFont;
class QWidget;

namespace bramblet {

// Sets `control`'s font: `base`, made narrower or smaller where its caption (a label's or a
// button's text, a text box's text, a list's longest item) would not fit; a control that ran
// under a neighbour ends before it, one that may run on grows as far as its caption needs.
void FitCaption(QWidget& control, const QFont& base);

}  // namespace bramblet
