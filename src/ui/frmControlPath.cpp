// SPDX-License-Identifier: MIT
// The control panel's path row ("Change To:", what is scanned or shown), its caption, its tick
// and the activation check that scans the command line.
#include "ui/frmControl.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <string>

#include "model/modMain.h"
#include "platform/DisplayText.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "ui/ReadablePalette.h"
#include "ui/SystemTextBox.h"
#include "ui/Twips.h"
#include "ui/frmGraph.h"

namespace bramblet {
namespace {

// Only the collapsed bar is lower than this; it docks this far from the graph's right edge.
constexpr double kDockedMaxHeight = 1000;
constexpr double kDockInset = 1200;

}  // namespace

bool frmControl::UpdateControlsCaption(bool bSet) {
  std::string wanted = "Controls";
  const std::string& status = modMain().sStatus.Text();
  if (!status.empty()) wanted += ": " + DisplayText(status);
  const QString caption = QString::fromStdString(wanted);
  if (caption == windowTitle()) return false;
  if (bSet) setWindowTitle(caption);
  return true;
}

void frmControl::tmrUpdate_Timer() {
  // The window system frames the panel only once it is shown, after its load placed it; where
  // the frame has appeared by the first tick the placement is made again for the outer size.
  if (!ticked_) {
    ticked_ = true;
    const WindowTwips panel(*this);
    if (panel.FrameWidth() != frameAtLoad_.width() ||
        panel.FrameHeight() != frameAtLoad_.height()) {
      if (!collapsed_) PlacePanel();
    }
  }

  // The caption differs from the wanted one exactly while a scan runs.
  cmdChange_->setEnabled(!UpdateControlsCaption(false));

  const SharedState& state = modMain();
  if (!state.sStatus.empty()) {
    SetBoxText(*txtCur_, DisplayText(state.sStatus.Text()));
    lblCur_->setText(QStringLiteral("Scanning:"));
  } else if (!state.sFetching.empty()) {
    // A scan on another machine arriving: shown as a scan is, with "Change To:" still usable.
    SetBoxText(*txtCur_, DisplayText(state.sFetching));
    lblCur_->setText(QStringLiteral("Scanning:"));
  } else {
    lblCur_->setText(QStringLiteral("Showing:"));
    SetBoxText(*txtCur_, state.oRoot ? DisplayText(state.oRoot->ShownPath()) : "?");
  }

  // Only the collapsed bar is this low: it follows the graph window's top edge.
  WindowTwips panel(*this);
  if (panel.Height() < kDockedMaxHeight) {
    const WindowTwips graph(graph_);
    panel.SetTop(graph.Top());
    panel.SetLeft(graph.Left() + graph.Width() - panel.Width() - kDockInset);
  }
}

void frmControl::cmdChange_Click() {
  const std::string text(TrimSpaces(BoxText(*txtNew_)));
  SetBoxText(*txtNew_, text);
  if (!ValidatePathText(text)) return;
  WriteSetting(keys::kMostRecent, text);
  ScanAsRoot(text);
}

void frmControl::ActivationCheck() {
  const std::string& commandLine = CommandLineText();
  if (!commandLine.empty() && BoxText(*txtCur_) == commandLine && !modMain().oRoot) {
    cmdChange_Click();
  }
}

bool frmControl::event(QEvent* event) {
  // The panel keeps a palette of its own (readable disabled text): a new desktop palette is
  // taken over here, as the panel would otherwise keep the old one.
  if (event->type() == QEvent::ApplicationPaletteChange) {
    setPalette(WithReadableDisabledText(QApplication::palette(this)));
  }
  if (event->type() == QEvent::WindowActivate) {
    // The first activation answers the first show, whose check is already queued; later ones
    // check again, queued as well so that no scan runs inside the handler that activated us.
    if (activatedOnce_) {
      QTimer::singleShot(0, this, &frmControl::ActivationCheck);
    }
    activatedOnce_ = true;
  }
  return QDialog::event(event);
}

// The window system may never activate the panel (no window manager), or only after its first
// tick has replaced txtCur, so the first check does not wait for it. Queued, it runs after the
// graph window's tick that showed the panel and before the panel's own first tick.
void frmControl::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  activateWindow();
  QTimer::singleShot(0, this, &frmControl::ActivationCheck);
}

bool frmControl::eventFilter(QObject* watched, QEvent* event) {
  // Focus on txtNew selects its whole text, so that typing replaces it. Deferred, so that the
  // mouse press that gave the focus does not place the cursor over the selection.
  if (watched == txtNew_ && event->type() == QEvent::FocusIn) {
    QTimer::singleShot(0, txtNew_, [box = txtNew_] {
      box->setSelection(0, static_cast<int>(box->text().size()));
    });
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace bramblet
