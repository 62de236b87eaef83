// SPDX-License-Identifier: MIT
// What screen readers get of the text boxes (QLineEdit) and lists (QComboBox), in place of the
// toolkit's own interfaces, which readers mis-read:
//   - a box's text is one run of attributes from its first character to its end; the toolkit's
//     runs are empty, and a reader that splits the text by them drops its last character
//     (Orca read "10 selected" for a box holding 100);
//   - a list offers its current entry as its text as well as its name, which is where a reader
//     looks for the value of a list whose popup offers no selection (Orca read only the label).
// Everything else is as the toolkit gives it: the name from the label (or the accessible name),
// the label's relation, the states, the press action that opens a list's popup, the events the
// widgets send on every change.
#pragma once

#include <QAccessibleInterface>
#include <QString>

class QObject;

namespace bramblet {

// The factory for QAccessible::installFactory: the interfaces above for QLineEdit and QComboBox,
// none for anything else.
QAccessibleInterface* TextAccessibleFactory(const QString& className, QObject* object);

}  // namespace bramblet
