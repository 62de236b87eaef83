// frmGraph: the main window. It shows the current tree as a block graph on picGraph and owns the
// control panel. It scans nothing and holds no tree: its 100 ms timer polls the shared state of
// modMain, keeps the caption and the panel up to date, and redraws the whole graph only when the
// surface's size, the status text or the caption changed or a redraw was requested. Pointer moves
// set the tooltip from the block registry; releasing any button navigates.
//
// The window has no close button; a close request from the window manager (its shortcut, the
// session ending) is handled as the panel's Exit.
#pragma once

#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <string>

namespace bramblet {

class GraphSurfaceWidget;
class frmControl;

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

 private:
  void PlaceOnScreen();
  void picGraph_MouseMove(QPointF position);
  void picGraph_MouseUp(QPointF position);
  void Draw();

  GraphSurfaceWidget* picGraph_;  // child widget, owned by this window
  frmControl* panel_ = nullptr;   // owned by this window (its Qt parent)
  QTimer tmrCaption_;
  std::int32_t iLastWidth_ = 0;
  std::int32_t iLastHeight_ = 0;
  std::string sLastStatus_;
};

}  // namespace bramblet
