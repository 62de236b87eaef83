// SPDX-License-Identifier: MIT
#include "ui/MessageBoxHandler.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/MessageBox.h"
#include "platform/Process.h"

namespace bramblet {

void InstallMessageBoxHandler() {
  SetMessageHandler([](const std::string& text) {
    // Owned by the window the user is working in, so it opens in front of it.
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(AppTitle()),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
  });
}

}  // namespace bramblet
