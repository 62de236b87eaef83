// SPDX-License-Identifier: MIT
// frmGraph: the main window. It shows the current tree as a block graph on picGraph and owns the
// control panel. It scans nothing and holds no tree: its 100 ms timer polls the shared state of
// modMain, keeps the caption and the panel up to date, and redraws the whole graph only when the
// surface's size, the status text or the caption changed or a redraw was requested. Pointer moves
// set the tooltip from the block registry; releasing any button navigates.
//
// The window has no close button; a close request from the window manager (its shortcut, the
// session ending) is handled as the panel's Exit, and so is Ctrl+Q.
//
// Keyboard: the arrow keys move a focus between the drawn blocks (Left: the parent column,
// Right: the first child, Up/Down: the siblings), Enter does what a click on the focused block
// does, Backspace what a click on the root does, and F5 scans the shown root again. The focus
// shows from the first key press on, with the focused block's tooltip; it is drawn over the
// picture on screen only, never into it.
//
// Screen readers get every drawn block as a child of picGraph (its name and size, the tooltip as
// its description, a press that clicks it), and the keyboard focus as their focus. A new root
// reached by Enter, Backspace, F5 or a reader's press is announced once it is drawn, by its
// name and size as its block is read; the focus stays on its block.
#pragma once

#include <QPointF>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/TaskbarProgress.h"

namespace bramblet {

class Announcer;
class GraphSurfaceWidget;
class clsBlock;
class frmControl;
class iDirObj;

class frmGraph : public QWidget {
  Q_OBJECT

 public:
  explicit frmGraph(QWidget* parent = nullptr);
  ~frmGraph() override;

  // Sets the caption "Bramblet v" + version (+ ": " + status while a scan runs); true when it
  // changed.
  bool UpdateGraphCaption();

  // One tick of tmrCaption. Public so that tests can tick deterministically.
  void tmrCaption_Timer();

  // Stores this window's outer geometry in twips ("Window Y", "Window X", "Window H", "Window W",
  // in one rewrite of the store) and ends the program at once: the panel's "Exit", Ctrl+Q, and the
  // answer to a close request.
  void ExitProgram();

  // Says `text` to screen readers without moving the focus (the panel's announcements too: a
  // reader says what surrounds a notification of the graph window least).
  void Announce(const QString& text);

  [[nodiscard]] GraphSurfaceWidget& picGraph() { return *picGraph_; }
  // The control panel; none before the first tick.
  [[nodiscard]] frmControl* Panel() const { return panel_; }
  [[nodiscard]] QTimer& tmrCaption() { return tmrCaption_; }

 signals:
  // After every drawing of the graph (a tick that cleared and redrew the surface).
  void drawn();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void PlaceOnScreen();
  void picGraph_MouseMove(QPointF position);
  void picGraph_MouseUp(QPointF position);
  // What a button release over a block of `node` does (none: empty space or a summary block).
  void Navigate(const std::shared_ptr<iDirObj>& node);
  void Draw();

  // The keyboard focus: the focused block of the last drawing, none before the first key press.
  [[nodiscard]] const clsBlock* FocusedBlock() const;
  [[nodiscard]] const clsBlock* RootBlock() const;
  void MoveFocus(int key);
  void SetFocusTo(const clsBlock* block);
  // True when it started a scan (none runs, there is a root).
  bool RescanShownRoot();
  void RefreshToolTip(bool rootChanged);

  GraphSurfaceWidget* picGraph_;  // child widget, owned by this window
  frmControl* panel_ = nullptr;   // owned by this window (its Qt parent)
  Announcer* announcer_;          // child widget, owned by this window
  QTimer tmrCaption_;
  TaskbarProgress taskbar_;  // the scan's fraction on the task bar's icon
  std::int32_t iLastWidth_ = 0;
  std::int32_t iLastHeight_ = 0;
  std::string sLastStatus_;
  // The node drawn as the root at the last drawing.
  std::weak_ptr<iDirObj> drawnRoot_;
  // The focused block, found again in every drawing by its node, or by its path in a tree scanned
  // anew (a summary block, which has none, by its rectangle); the root's block when it is gone.
  bool keyboardUsed_ = false;
  std::weak_ptr<iDirObj> focusNode_;
  std::string focusPath_;  // the focused node's path: found again in a tree scanned anew
  QRect focusRect_;
  // The tooltip shown last came from the keyboard focus, not from the pointer.
  bool tipFromFocus_ = false;
  // A key or a reader asked for the root now due: the first drawing of it once no scan runs
  // says its name and size.
  bool announceRoot_ = false;
};

}  // namespace bramblet
