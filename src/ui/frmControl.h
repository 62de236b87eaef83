// SPDX-License-Identifier: MIT
// frmControl: the control panel, a fixed tool window owned by the graph window. Its path row
// starts every scan ("Change To:") and reports what is scanned or shown; its options area edits
// the display options, which reach the graph only through the settings store (Apply); "Exit"
// keeps the graph window's geometry and ends the program (frmGraph::ExitProgram).
//
// A scan runs synchronously inside "Change To:" and keeps the windows alive through the scan's
// event pumps. No scan is ever started inside a tick of the graph window: Qt does not deliver a
// timer's next tick while its own handler runs, so such a scan would freeze the graph. The
// command-line scan at start is therefore queued right after the panel's first show.
//
// The panel never closes: a close request folds it into a small bar docked on the graph window's
// top edge, and the next one brings it back at its previous size. Escape does nothing.
//
// What the panel's size folds away (the options area, or all of it in the bar) is hidden, not
// only cut off: out of Tab's order and out of what screen readers find, until it is shown again.
// A list whose entry the keyboard changes while its popup is closed announces the new entry to
// readers (through the graph window's announcements), which do not read such a change.
#pragma once

#include <QDialog>
#include <QSizeF>
#include <QTimer>
#include <array>
#include <cstdint>
#include <string>

#include "model/Colour.h"

class QCheckBox;
class QComboBox;
class QFont;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace bramblet {

class frmColour;
class frmGraph;

class frmControl : public QDialog {
  Q_OBJECT

 public:
  // Creates the controls and runs the panel's load (it is not shown yet).
  explicit frmControl(frmGraph& graph);
  ~frmControl() override;

  // Computes the caption "Controls" (+ ": " + status while a scan runs); true when it differs
  // from the current one, which is replaced only when `bSet`.
  bool UpdateControlsCaption(bool bSet);

  // One tick of tmrUpdate. Public so that tests can tick deterministically.
  void tmrUpdate_Timer();

  // "Change To:": trims txtNew, validates it (messages through ShowMessage), stores it as "Most
  // Recent" and scans it as the new root. Returns when the scan has finished.
  void cmdChange_Click();

  // Sets every caption in `base` (the panel's font), made narrower or smaller where the face
  // would not fit it into its room. Run by the load; public so that tests can fit other faces.
  void FitCaptions(const QFont& base);

  [[nodiscard]] QTimer& tmrUpdate() { return tmrUpdate_; }
  // The colour picker as the band buttons use it; none before the first use or after a pick was
  // cancelled by closing it.
  [[nodiscard]] frmColour* Picker() const { return picker_; }

  void reject() override;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The control of this name that CreateControls made.
  template <typename Control>
  [[nodiscard]] Control* Named(const char* name) const;

  void CreateControls();
  void NameForReaders();
  void Load();
  void PlacePanel();
  void ShowControlsInView();
  void ActivationCheck();
  void cmdApply_Click();
  void cmdSize_Click();
  void cmdDays_Click(int band);
  void SetBandColour(int band, PackedColour colour);

  frmGraph& graph_;

  QLabel* lblCur_ = nullptr;
  QLineEdit* txtCur_ = nullptr;
  QPushButton* cmdChange_ = nullptr;
  QLineEdit* txtNew_ = nullptr;
  QPushButton* cmdSize_ = nullptr;
  QPushButton* cmdExit_ = nullptr;
  QLineEdit* txtWidth_ = nullptr;
  QLineEdit* txtLevels_ = nullptr;
  QComboBox* lstFreeSpace_ = nullptr;
  QCheckBox* chkSmallDirs_ = nullptr;
  QCheckBox* chkFiles_ = nullptr;
  QComboBox* lstColour_ = nullptr;
  QCheckBox* chkColourRec_ = nullptr;
  QCheckBox* chkShowKey_ = nullptr;
  QPushButton* cmdApply_ = nullptr;
  // Bands 1 to 6; index 0 unused.
  std::array<QLineEdit*, 7> txtDays_{};
  std::array<QPushButton*, 7> cmdDays_{};
  // The band colours as the boxes show them: the panel's only copy between load and Apply.
  std::array<PackedColour, 7> bandColour_{};

  QTimer tmrUpdate_;
  frmColour* picker_ = nullptr;  // owned by this window (its Qt parent)
  std::int32_t iSavedWidth_ = 0;
  std::int32_t iSavedHeight_ = 0;
  bool collapsed_ = false;
  bool ticked_ = false;
  QSizeF frameAtLoad_;  // twips
  bool shownOnce_ = false;
  bool activatedOnce_ = false;
};

}  // namespace bramblet
