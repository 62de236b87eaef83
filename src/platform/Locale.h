// SPDX-License-Identifier: MIT
// The one locale-dependent text of the system: the decimal separator of size texts.
#pragma once

#include <string>

namespace bramblet {

// The decimal separator of the user's locale as UTF-8 ("." or "," and so on), taken from
// QLocale::system() at the first call and kept for the life of the process. QLocale::system()
// follows LC_ALL, then LC_NUMERIC, then LANG from the environment, and needs no application
// object and no installed C library locale. A test of another separator therefore sets, say,
// LC_ALL=de_DE.UTF-8 in a fresh process before the first call (a death test in "threadsafe"
// style runs its statement in a re-executed copy of the test program).
[[nodiscard]] std::string DecimalSeparator();

}  // namespace bramblet
