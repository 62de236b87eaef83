// SPDX-License-Identifier: MIT
#include "ui/SystemTextBox.h"

#include <QByteArray>
#include <QLineEdit>
#include <QVariant>
#include <algorithm>

#include "platform/NameMapping.h"

namespace bramblet {
namespace {

const char* const kRawTextProperty = "systemText";

}  // namespace

QString FromSystem(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void SetBoxText(QLineEdit& box, std::string_view text) {
  const QString shown = FromSystem(text);
  // The bytes are kept beside the shown text because decoding turns anything that is not UTF-8
  // into replacement characters, from which the original cannot be rebuilt.
  box.setProperty(kRawTextProperty, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  // Setting an equal text would still move the cursor and drop the selection and undo history.
  if (box.text() != shown) box.setText(shown);
}

std::string TypedForm(std::string text) {
  if (HoldsPrivateCharacters(text)) return text;
  // Member by member: a share ("\\server\share...") keeps its own form, since "//server/share"
  // would be read back as a folder path.
  std::string typed;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(';', start);
    std::string member = text.substr(start, end == std::string::npos ? end : end - start);
    const std::size_t first = member.find_first_not_of(' ');
    // The compare is cut off at the member's end, so a lone "\" is no share. With "\\srv\a;
    // \tmp\x" the first member stays and the second becomes " /tmp/x".
    const bool share = first != std::string::npos && member.compare(first, 2, "\\\\") == 0;
    if (!share) std::replace(member.begin(), member.end(), '\\', '/');
    typed += member;
    if (end == std::string::npos) break;
    typed += ';';
    start = end + 1;
  }
  return typed;
}

std::string BoxText(const QLineEdit& box) {
  const QByteArray raw = box.property(kRawTextProperty).toByteArray();
  // Decoding the kept bytes again tells whether the user has edited the box.
  if (QString::fromUtf8(raw) == box.text()) return raw.toStdString();
  return box.text().toStdString();
}

}  // namespace bramblet
