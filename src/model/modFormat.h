// SPDX-License-Identifier: MIT
// modFormat: byte counts as the short size texts of labels and tooltips (512, 0.50K, 10.0K,
// 1.50G). Pure: no settings, no state; the decimal separator is the user's locale's. It sits in
// the model because the nodes' tooltips use it as much as the drawing does.
#pragma once

#include <string>

#include "model/Currency.h"

namespace bramblet {

[[nodiscard]] std::string FormatSize(Currency size);

}  // namespace bramblet
