// SPDX-License-Identifier: MIT
#include "platform/Locale.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

namespace bramblet {

std::string DecimalSeparator() {
  // Cached: the drawing formats a size for every block and tooltip.
  static const std::string separator = [] {
    const QByteArray text = QLocale::system().decimalPoint().toUtf8();
    return text.isEmpty() ? std::string(".")
                          : std::string(text.constData(), static_cast<std::size_t>(text.size()));
  }();
  return separator;
}

}  // namespace bramblet
