#include "ui/frmGraph.h"

#include <QCloseEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QToolTip>

#include "model/modMain.h"
#include "platform/FileSystem.h"
#include "platform/NumberText.h"
#include "platform/Process.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"
#include "render/modDrawTree.h"
#include "render/modNavigate.h"
#include "ui/GraphSurfaceWidget.h"
#include "ui/Twips.h"
#include "ui/frmControl.h"

namespace bramblet {
namespace {

constexpr int kTickMs = 100;
constexpr double kScreenMarginTwips = 960;

// The icon of the installed desktop entry when the theme has it, otherwise the same picture
// drawn here: columns of blocks, each column splitting the one to its left.
QIcon AppIcon() {
  QPixmap picture(64, 64);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setPen(QColor(40, 40, 40));
  const auto block = [&](int x, int y, int w, int h, QColor colour) {
    painter.fillRect(x, y, w, h, colour);
    painter.drawRect(x, y, w - 1, h - 1);
  };
  block(4, 4, 18, 56, QColor(255, 255, 0));
  block(22, 4, 18, 34, QColor(0, 255, 0));
  block(22, 38, 18, 22, QColor(0, 255, 255));
  block(40, 4, 20, 20, QColor(255, 0, 255));
  block(40, 24, 20, 14, QColor(0, 128, 255));
  block(40, 38, 20, 22, QColor(255, 64, 64));
  painter.end();
  return QIcon::fromTheme(QStringLiteral("bramblet"), QIcon(picture));
}

// Tooltips are plain text (paths may hold "<"), kept on their lines: Qt wraps a tooltip's rich
// text at every "/" and "-" otherwise. An empty one shows nothing.
QString ToolTipMarkup(const std::string& text) {
  if (text.empty()) return QString();
  return QStringLiteral("<p style='white-space:pre'>") +
         QString::fromStdString(text).toHtmlEscaped() + QStringLiteral("</p>");
}

std::int32_t WholePixel(double coordinate) {
  return static_cast<std::int32_t>(RoundHalfEven(coordinate));
}

}  // namespace

frmGraph::frmGraph(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      picGraph_(new GraphSurfaceWidget(this)) {
  setObjectName(QStringLiteral("frmGraph"));
  picGraph_->setObjectName(QStringLiteral("picGraph"));
  // The panel is usually the active window while the user looks at the graph; Qt asks the
  // window, not the widget, whether tooltips show while it is inactive.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  setWindowIcon(AppIcon());
  connect(picGraph_, &GraphSurfaceWidget::pointerMoved, this, &frmGraph::picGraph_MouseMove);
  connect(picGraph_, &GraphSurfaceWidget::buttonReleased, this, &frmGraph::picGraph_MouseUp);

  // Load.
  UpdateGraphCaption();
  PlaceOnScreen();

  tmrCaption_.setInterval(kTickMs);
  connect(&tmrCaption_, &QTimer::timeout, this, &frmGraph::tmrCaption_Timer);
  tmrCaption_.start();
}

frmGraph::~frmGraph() = default;

// The outer frame 960 twips inside each screen edge.
void frmGraph::PlaceOnScreen() {
  WindowTwips window(*this);
  window.SetLeft(kScreenMarginTwips);
  window.SetTop(kScreenMarginTwips);
  window.SetWidth(ScreenWidthTwips(this) - 2 * kScreenMarginTwips);
  window.SetHeight(ScreenHeightTwips(this) - 2 * kScreenMarginTwips);
}

bool frmGraph::UpdateGraphCaption() {
  std::string caption = "Bramblet v" + VersionText();
  const std::string& status = modMain().sStatus;
  if (!status.empty()) caption += ": " + DisplayText(status);
  const QString text = QString::fromStdString(caption);
  if (text == windowTitle()) return false;
  setWindowTitle(text);
  return true;
}

void frmGraph::resizeEvent(QResizeEvent* event) {
  picGraph_->setGeometry(0, 0, width(), height());
  QWidget::resizeEvent(event);
}

// The window shows no close button; what still asks it to close (the window manager's shortcut,
// the session ending) ends the program as Exit does, so the geometry is kept.
void frmGraph::closeEvent(QCloseEvent* event) {
  event->ignore();
  frmControl::ExitProgram(*this);
}

void frmGraph::picGraph_MouseMove(QPointF position) {
  const std::string tip = ToolTipAt(WholePixel(position.x()), WholePixel(position.y()));
  const QString markup = ToolTipMarkup(tip);
  picGraph_->setToolTip(markup);
  // A tooltip already showing belongs to the block where it opened: move it to this one.
  if (QToolTip::isVisible()) {
    QToolTip::showText(picGraph_->mapToGlobal(position.toPoint()), markup, picGraph_);
  }
}

void frmGraph::picGraph_MouseUp(QPointF position) {
  SharedState& state = modMain();
  const std::shared_ptr<iDirObj> node =
      ObjectAt(WholePixel(position.x()), WholePixel(position.y()));
  if (!node) {
    state.bRedraw = true;
  } else if (!state.oRoot || node->Path() != state.oRoot->Path()) {
    state.oRoot = node;
    state.bRedraw = true;
  } else {
    // Going up. A folder node without a parent node rescans its parent folder into a new oRoot
    // and requests the redraw itself; the old root stays alive while it does.
    const std::shared_ptr<iDirObj> root = state.oRoot;
    if (std::shared_ptr<iDirObj> parent = root->Parent()) {
      state.oRoot = std::move(parent);
      state.bRedraw = true;
    }
  }
  if (state.oRoot) WriteSetting(keys::kMostRecent, state.oRoot->Path());
}

void frmGraph::tmrCaption_Timer() {
  // The panel is created (and loads) at the first tick; it is shown whenever this window is not
  // minimised and hidden while it is.
  if (panel_ == nullptr) {
    // A window system frames the window only once it is shown, after its load placed it: the
    // placement is made again for the outer frame it has now, before the panel's load restores
    // any stored geometry.
    PlaceOnScreen();
    panel_ = new frmControl(*this);
  }
  if (!isMinimized() && !panel_->isVisible()) panel_->show();
  if (isMinimized()) panel_->hide();

  const double width = picGraph_->width() * TwipsPerPixelX(this);
  const double height = picGraph_->height() * TwipsPerPixelY(this);
  const bool captionChanged = UpdateGraphCaption();

  SharedState& state = modMain();
  const bool due = height != iLastHeight_ || width != iLastWidth_ ||
                   state.sStatus != sLastStatus_ || state.bRedraw || captionChanged;
  if (!due) return;

  state.bRedraw = false;
  iLastWidth_ = static_cast<std::int32_t>(RoundHalfEven(width));
  iLastHeight_ = static_cast<std::int32_t>(RoundHalfEven(height));
  sLastStatus_ = state.sStatus;
  Draw();
}

void frmGraph::Draw() {
  SharedState& state = modMain();
  if (!state.oRoot) return;
  // A running scan's partial tree is drawn instead of the root; held here for the drawing.
  const std::shared_ptr<iDirObj> node = state.oLiveRoot ? state.oLiveRoot : state.oRoot;
  // An empty tree keeps the previous picture and its blocks.
  if (!(node->TotalSize() > Currency())) return;
  picGraph_->FitSurface();
  DrawGraph(picGraph_->surface(), node);
  picGraph_->update();
  emit drawn();
}

}  // namespace bramblet
