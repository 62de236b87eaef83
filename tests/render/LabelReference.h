// SPDX-License-Identifier: MIT
// The label shortenings in their plain form, one character at a time with a measurement after
// each step: the reference the drawing's faster search must agree with.
#pragma once

#include <string>

#include "platform/Surface.h"
#include "platform/Text.h"

namespace bramblet::test {

inline std::string OneByOneKeepingStart(const iSurface& s, std::string text, double available) {
  bool removed = false;
  while (!text.empty() && s.TextWidth(text) > available) {
    text.erase(LastCharStart(text));
    removed = true;
  }
  if (!removed) return text;
  while (!text.empty() && s.TextWidth(text + "...") > available) text.erase(LastCharStart(text));
  return text + "...";
}

inline std::string OneByOneKeepingEnd(const iSurface& s, std::string text, double available) {
  bool removed = false;
  while (!text.empty() && s.TextWidth(text) > available) {
    text.erase(0, CharLengthAt(text, 0));
    removed = true;
  }
  if (!removed) return text;
  while (!text.empty() && s.TextWidth("..." + text) > available) {
    text.erase(0, CharLengthAt(text, 0));
  }
  return "..." + text;
}

}  // namespace bramblet::test
