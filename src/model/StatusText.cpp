// SPDX-License-Identifier: MIT
#include "model/StatusText.h"

#include <ostream>

namespace bramblet {

// Writes only the text; the count of writes never reaches the stream.
std::ostream& operator<<(std::ostream& out, const StatusText& status) {
  return out << status.Text();
}

}  // namespace bramblet
