// SPDX-License-Identifier: MIT
// What screen readers see of the control panel: a dialog whose children are the controls it
// shows. The controls that the panel's height folds away (the options, the note) are hidden
// while folded, and a hidden control is no child here, so a reader neither reads it at start nor
// finds it while browsing; it comes back with the options.
#pragma once

#include <QAccessibleInterface>
#include <QString>

class QObject;

namespace bramblet {

// The factory for QAccessible::installFactory: the panel's interface for frmControl, none for
// anything else.
QAccessibleInterface* PanelAccessibleFactory(const QString& className, QObject* object);

}  // namespace bramblet
