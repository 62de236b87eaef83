// SPDX-License-Identifier: MIT
#include "ui/frmGraph.h"

#include <QCloseEvent>
#include <QCursor>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>
#include <QString>
#include <QToolTip>
#include <algorithm>
#include <span>
#include <vector>

#include "model/modFormat.h"
#include "model/modMain.h"
#include "model/modProgress.h"
#include "platform/DisplayText.h"
#include "platform/FileSystem.h"
#include "platform/NumberText.h"
#include "platform/Process.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "render/modDrawTree.h"
#include "render/modNavigate.h"
#include "ui/Announcer.h"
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

QRect RectOf(const clsBlock& block) {
  return QRect(QPoint(block.Left(), block.Top()), QPoint(block.Right(), block.Bottom()));
}

// The drawing's columns, read from the blocks alone: a block's children stand in the column that
// starts at its right edge, within its top and bottom. (Asking the nodes would not do: a root's
// Parent() may scan.)
bool IsChildOf(const clsBlock& child, const clsBlock& parent) {
  return &child != &parent && child.Left() == parent.Right() && parent.Top() <= child.Top() &&
         child.Bottom() <= parent.Bottom();
}

const clsBlock* ParentOf(const clsBlock& block) {
  for (const clsBlock& candidate : Blocks()) {
    if (IsChildOf(block, candidate)) return &candidate;
  }
  return nullptr;
}

// Blocks from top to bottom (registration order where they start at the same row).
std::vector<const clsBlock*> TopToBottom(std::vector<const clsBlock*> blocks) {
  std::stable_sort(blocks.begin(), blocks.end(), [](const clsBlock* a, const clsBlock* b) {
    return a->Top() != b->Top() ? a->Top() < b->Top() : a->Bottom() < b->Bottom();
  });
  return blocks;
}

std::vector<const clsBlock*> ChildrenOf(const clsBlock& parent) {
  std::vector<const clsBlock*> children;
  for (const clsBlock& block : Blocks()) {
    if (IsChildOf(block, parent)) children.push_back(&block);
  }
  return TopToBottom(std::move(children));
}

// The block and its siblings: the children of its parent, or the blocks of the first column.
std::vector<const clsBlock*> FamilyOf(const clsBlock& block) {
  if (const clsBlock* parent = ParentOf(block)) return ChildrenOf(*parent);
  std::vector<const clsBlock*> family;
  for (const clsBlock& other : Blocks()) {
    if (other.Left() == block.Left() && ParentOf(other) == nullptr) family.push_back(&other);
  }
  return TopToBottom(std::move(family));
}

// What a screen reader says of the blocks: a folder's block by its name and size, as its label
// shows them unshortened; a summary block, which has no label of its own to speak of, by its
// tooltip. The description is always the whole tooltip.
std::vector<GraphSurfaceWidget::AccessibleItem> AccessibleBlocks() {
  std::vector<GraphSurfaceWidget::AccessibleItem> items;
  items.reserve(Blocks().size());
  for (const clsBlock& block : Blocks()) {
    GraphSurfaceWidget::AccessibleItem item;
    item.rect = RectOf(block);
    item.description = QString::fromStdString(block.Caption());
    if (const std::shared_ptr<iDirObj>& node = block.Object()) {
      item.name =
          QString::fromStdString(DisplayText(node->Name()) + " " + FormatSize(node->TotalSize()));
    } else {
      item.name = item.description;
    }
    items.push_back(std::move(item));
  }
  return items;
}

int IndexOf(const clsBlock* block) {
  if (block == nullptr) return -1;
  return static_cast<int>(block - Blocks().data());
}

}  // namespace

frmGraph::frmGraph(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      picGraph_(new GraphSurfaceWidget(this)),
      announcer_(new Announcer(*this)) {
  setObjectName(QStringLiteral("frmGraph"));
  picGraph_->setObjectName(QStringLiteral("picGraph"));
  // The panel is usually the active window while the user looks at the graph; Qt asks the
  // window, not the widget, whether tooltips show while it is inactive.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  setWindowIcon(AppIcon());
  connect(picGraph_, &GraphSurfaceWidget::pointerMoved, this, &frmGraph::picGraph_MouseMove);
  connect(picGraph_, &GraphSurfaceWidget::buttonReleased, this, &frmGraph::picGraph_MouseUp);
  picGraph_->setAccessibleName(QStringLiteral("Graph"));
  picGraph_->SetItemSource(&AccessibleBlocks);
  // A reader's press on a block is a click on it.
  connect(picGraph_, &GraphSurfaceWidget::itemPressed, this, [this](int index) {
    const std::span<const clsBlock> blocks = Blocks();
    if (index >= 0 && index < static_cast<int>(blocks.size())) {
      Navigate(blocks[static_cast<std::size_t>(index)].Object());
      if (modMain().bRedraw) announceRoot_ = true;
    }
  });
  // The graph takes the keyboard when the window is active (the keys reach this window).
  picGraph_->setFocusPolicy(Qt::StrongFocus);
  // Ctrl+Q is Exit in this window and in the panel it owns.
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  quit->setContext(Qt::ApplicationShortcut);
  connect(quit, &QShortcut::activated, this, [this] { ExitProgram(); });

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
  const SharedState& state = modMain();
  // A live scan's path, else what has arrived of a scan on another machine.
  const std::string& status = state.sStatus.empty() ? state.sFetching : state.sStatus.Text();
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
  ExitProgram();
}

void frmGraph::ExitProgram() {
  {
    const WindowTwips window(*this);
    const SettingsBatch batch;
    WriteSetting(keys::kWindowY, SingleText(static_cast<float>(window.Top())));
    WriteSetting(keys::kWindowX, SingleText(static_cast<float>(window.Left())));
    WriteSetting(keys::kWindowH, SingleText(static_cast<float>(window.Height())));
    WriteSetting(keys::kWindowW, SingleText(static_cast<float>(window.Width())));
  }  // on disk here: the end does not come back
  EndProgram();
}

void frmGraph::Announce(const QString& text) { announcer_->Announce(text); }

void frmGraph::picGraph_MouseMove(QPointF position) {
  const std::string tip = ToolTipAt(WholePixel(position.x()), WholePixel(position.y()));
  const QString markup = ToolTipMarkup(tip);
  picGraph_->setToolTip(markup);
  tipFromFocus_ = false;
  // A tooltip already showing belongs to the block where it opened: move it to this one.
  if (QToolTip::isVisible()) {
    QToolTip::showText(picGraph_->mapToGlobal(position.toPoint()), markup, picGraph_);
  }
}

void frmGraph::picGraph_MouseUp(QPointF position) {
  Navigate(ObjectAt(WholePixel(position.x()), WholePixel(position.y())));
}

void frmGraph::Navigate(const std::shared_ptr<iDirObj>& node) {
  SharedState& state = modMain();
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

void frmGraph::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool handled = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up ||
                       key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter ||
                       key == Qt::Key_Backspace || key == Qt::Key_F5;
  if (!handled || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
    QWidget::keyPressEvent(event);
    return;
  }
  // The first key press shows the focus, on the root's block.
  if (!keyboardUsed_) {
    keyboardUsed_ = true;
    SetFocusTo(RootBlock());
  }
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const clsBlock* focused = FocusedBlock();
      Navigate(focused != nullptr ? focused->Object() : nullptr);
      if (modMain().bRedraw) announceRoot_ = true;
      break;
    }
    case Qt::Key_Backspace: {
      const clsBlock* root = RootBlock();
      Navigate(root != nullptr ? root->Object() : nullptr);
      // A root without a parent stays and is not drawn again: nothing to announce.
      if (modMain().bRedraw) announceRoot_ = true;
      break;
    }
    case Qt::Key_F5:
      if (RescanShownRoot() && modMain().bRedraw) announceRoot_ = true;
      break;
    default:
      MoveFocus(key);
  }
}

const clsBlock* frmGraph::RootBlock() const {
  const std::shared_ptr<iDirObj> root = drawnRoot_.lock();
  const clsBlock* first = nullptr;  // else the top block of the first column
  for (const clsBlock& block : Blocks()) {
    if (root && block.Object() == root) return &block;
    if (first == nullptr || block.Left() < first->Left() ||
        (block.Left() == first->Left() && block.Top() < first->Top())) {
      first = &block;
    }
  }
  return first;
}

const clsBlock* frmGraph::FocusedBlock() const {
  if (!keyboardUsed_) return nullptr;
  const std::shared_ptr<iDirObj> node = focusNode_.lock();
  for (const clsBlock& block : Blocks()) {
    if (node ? block.Object() == node
             : focusPath_.empty() && !block.Object() && RectOf(block) == focusRect_) {
      return &block;
    }
  }
  // A tree scanned anew (F5) has new nodes: the focus stays on the same folder.
  if (!node && !focusPath_.empty()) {
    for (const clsBlock& block : Blocks()) {
      if (block.Object() && block.Object()->Path() == focusPath_) return &block;
    }
  }
  return RootBlock();
}

void frmGraph::MoveFocus(int key) {
  const clsBlock* focused = FocusedBlock();
  if (focused == nullptr) return;
  const clsBlock* target = nullptr;
  if (key == Qt::Key_Left) {
    target = ParentOf(*focused);
  } else if (key == Qt::Key_Right) {
    const std::vector<const clsBlock*> children = ChildrenOf(*focused);
    if (!children.empty()) target = children.front();
  } else {
    const std::vector<const clsBlock*> family = FamilyOf(*focused);
    const auto at = std::find(family.begin(), family.end(), focused);
    if (at != family.end()) {
      if (key == Qt::Key_Up && at != family.begin()) target = *(at - 1);
      if (key == Qt::Key_Down && at + 1 != family.end()) target = *(at + 1);
    }
  }
  if (target != nullptr) SetFocusTo(target);
}

void frmGraph::SetFocusTo(const clsBlock* block) {
  if (block == nullptr) {
    focusNode_.reset();
    picGraph_->SetFocusRect(std::nullopt);
    picGraph_->SetFocusedItem(-1, false);
    return;
  }
  focusNode_ = block->Object();
  focusPath_ = block->Object() ? block->Object()->Path() : std::string();
  focusRect_ = RectOf(*block);
  picGraph_->SetFocusRect(focusRect_);
  picGraph_->SetFocusedItem(IndexOf(block), true);
  tipFromFocus_ = true;
  // The focused block's tooltip, as the pointer would show it.
  const QPoint centre = focusRect_.center();
  QToolTip::showText(picGraph_->mapToGlobal(centre), ToolTipMarkup(block->Caption()), picGraph_,
                     focusRect_);
}

// F5: the shown root scanned again as a new root of the same kind, as "Change To:" would scan its
// path; nothing while a scan runs.
bool frmGraph::RescanShownRoot() {
  SharedState& state = modMain();
  if (!state.sStatus.empty() || state.oLiveRoot || !state.oRoot) return false;
  const std::shared_ptr<iDirObj> shown = state.oRoot;
  const std::string path = shown->Path();
  std::shared_ptr<iDirObj> fresh;
  switch (shown->Class()) {
    case NodeClass::Folder:
      fresh = CreateDirObjOfKind(FolderKind::Folder, path, nullptr);
      break;
    case NodeClass::Drive:
      fresh = CreateDirObjOfKind(FolderKind::FileSystemRoot, path, nullptr);
      break;
    case NodeClass::Share:
      fresh = CreateDirObjOfKind(FolderKind::ShareRoot, path, nullptr);
      break;
    case NodeClass::Group:
      fresh = CreateDirObj(path, nullptr);
      break;
  }
  WriteSetting(keys::kMostRecent, path);
  state.oLiveRoot.reset();
  ScanNodeAsRoot(fresh);
  return true;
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

  taskbar_.Follow(CurrentScanProgress());

  const double width = picGraph_->width() * TwipsPerPixelX(this);
  const double height = picGraph_->height() * TwipsPerPixelY(this);
  const bool captionChanged = UpdateGraphCaption();
  // Moved to a screen of another resolution: a redraw request, so that the text stays sharp.
  if (picGraph_->ResolutionChanged()) modMain().bRedraw = true;

  SharedState& state = modMain();
  const bool due = height != iLastHeight_ || width != iLastWidth_ ||
                   state.sStatus != sLastStatus_ || state.bRedraw || captionChanged;
  if (!due) return;

  state.bRedraw = false;
  iLastWidth_ = static_cast<std::int32_t>(RoundHalfEven(width));
  iLastHeight_ = static_cast<std::int32_t>(RoundHalfEven(height));
  sLastStatus_ = state.sStatus.Text();
  Draw();
}

void frmGraph::Draw() {
  SharedState& state = modMain();
  if (!state.oRoot) return;
  // A running scan's partial tree is drawn instead of the root; held here for the drawing.
  const std::shared_ptr<iDirObj> node = state.oLiveRoot ? state.oLiveRoot : state.oRoot;
  // An empty tree keeps the previous picture and its blocks.
  if (!(node->TotalSize() > Currency())) return;
  // The path only: holding the old root would keep the old tree, and the focus's old node, alive.
  std::string before;
  if (const std::shared_ptr<iDirObj> old = drawnRoot_.lock()) before = old->Path();
  const bool rootChanged = before.empty() || before != node->Path();
  picGraph_->FitSurface();
  DrawGraph(picGraph_->surface(), node);
  drawnRoot_ = node;
  picGraph_->InvalidateItems();
  // The focus follows its block into the new drawing.
  if (keyboardUsed_) {
    const clsBlock* focused = FocusedBlock();
    if (focused != nullptr) {
      focusNode_ = focused->Object();
      focusPath_ = focused->Object() ? focused->Object()->Path() : std::string();
      focusRect_ = RectOf(*focused);
      picGraph_->SetFocusRect(focusRect_);
    } else {
      picGraph_->SetFocusRect(std::nullopt);
    }
    picGraph_->SetFocusedItem(IndexOf(focused), false);
  }
  RefreshToolTip(rootChanged);
  // A partial tree is not the root asked for yet: the drawing after its scan says it.
  if (announceRoot_ && !state.oLiveRoot) {
    announceRoot_ = false;
    const int root = IndexOf(RootBlock());
    if (root >= 0) Announce(picGraph_->Items()[static_cast<std::size_t>(root)].name);
  }
  picGraph_->update();
  emit drawn();
}

// A tooltip belongs to the picture it opened over: another root hides it (a scan of the parent
// must not keep the old block's text over the new drawing), the same root drawn anew (F5, a scan
// growing) shows the new text of the block it stands over.
void frmGraph::RefreshToolTip(bool rootChanged) {
  if (rootChanged) {
    QToolTip::hideText();
    picGraph_->setToolTip(QString());
    return;
  }
  QString markup;
  QPoint at;
  if (tipFromFocus_) {
    const clsBlock* focused = FocusedBlock();
    if (focused == nullptr) return;
    markup = ToolTipMarkup(focused->Caption());
    at = RectOf(*focused).center();
  } else {
    at = picGraph_->mapFromGlobal(QCursor::pos());
    markup = ToolTipMarkup(ToolTipAt(at.x(), at.y()));
    picGraph_->setToolTip(markup);
  }
  if (QToolTip::isVisible()) {
    if (markup.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(picGraph_->mapToGlobal(at), markup, picGraph_);
    }
  }
}

}  // namespace bramblet
