// SPDX-License-Identifier: MIT
// The panel's construction and load. Its two areas have files of their own: the path row, the
// tick and the activation check (frmControlPath.cpp); the options, Apply, the bands and the
// panel's geometry (frmControlOptions.cpp).
#include "ui/frmControl.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <algorithm>
#include <string>

#include "model/modMain.h"
#include "platform/NumberText.h"
#include "platform/Process.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "ui/CaptionFit.h"
#include "ui/PanelAccessible.h"
#include "ui/ReadablePalette.h"
#include "ui/SystemTextBox.h"
#include "ui/TextAccessible.h"
#include "ui/Twips.h"
#include "ui/frmGraph.h"

namespace bramblet {
namespace {

constexpr int kTickMs = 100;

// The designed client area.
constexpr double kClientWidth = 6195;
constexpr double kClientHeight = 4395;

enum class Kind { Label, TextBox, Button, CheckBox, List, Rule, Frame, Group };

struct ControlSpec {
  Kind kind;
  const char* name;
  double left, top, width, height;  // twips, in the parent's client area
  const char* caption = nullptr;    // a label's or a button's text, a group's title
  const char* parent = nullptr;     // none: the panel itself
};

constexpr const char* kColours = "frameColours";
constexpr const char* kNote = "noteFrame";

// Every control of the panel, in the order of creation, which is also the order of stacking: a
// later control lies over an earlier one where they meet (the rule runs behind the two buttons
// that share its row; "Apply Options" sits on top of the note's frame). Check boxes start ticked.
constexpr ControlSpec kControls[] = {
    {Kind::Label, "lblCur", 60, 120, 1095, 255, "Scanning:"},
    {Kind::TextBox, "txtCur", 1200, 60, 4935, 315},
    {Kind::Button, "cmdChange", 60, 420, 1095, 315, "Change To:"},
    {Kind::TextBox, "txtNew", 1200, 420, 4935, 315},
    {Kind::Rule, "separator", -60, 840, 6435, 75},
    {Kind::Button, "cmdSize", 3660, 780, 1215, 255, "Show Options"},
    {Kind::Button, "cmdExit", 4920, 780, 1215, 255, "Exit"},
    {Kind::Label, "Label1", 60, 1140, 1515, 195, "Level Width (pixels):"},
    {Kind::TextBox, "txtWidth", 2040, 1080, 495, 315},
    {Kind::Label, "Label2", 60, 1500, 1995, 195, "Max Display Depth (levels):"},
    {Kind::TextBox, "txtLevels", 2040, 1440, 495, 315},
    {Kind::Label, "Label3", 2760, 1200, 2835, 195, "Include free-space in size of drive bars"},
    {Kind::List, "lstFreeSpace", 2760, 1440, 2775, 315},
    {Kind::CheckBox, "chkSmallDirs", 60, 1920, 3915, 255,
     "Include blocks summerising dirs to small to display"},
    {Kind::CheckBox, "chkFiles", 60, 2220, 3075, 195, "Include blocks representing files"},
    {Kind::Label, "Label4", 60, 2640, 1035, 255, "Highlight dirs"},
    {Kind::List, "lstColour", 1020, 2580, 2955, 315},
    {Kind::CheckBox, "chkColourRec", 300, 2940, 2835, 195, "Include child dir's files in calc"},
    {Kind::CheckBox, "chkShowKey", 2820, 2940, 1755, 195, "Show key on graph"},
    {Kind::Group, "frameColours", 60, 3300, 3915, 1035, "Highlight Boundaries and Colours"},
    // The six bands: a limit box and a colour button each, in two rows of three.
    {Kind::TextBox, "txtDays1", 120, 300, 495, 255, nullptr, kColours},
    {Kind::Button, "cmdDays1", 600, 300, 675, 255, "Colour", kColours},
    {Kind::TextBox, "txtDays2", 1380, 300, 495, 255, nullptr, kColours},
    {Kind::Button, "cmdDays2", 1860, 300, 675, 255, "Colour", kColours},
    {Kind::TextBox, "txtDays3", 2640, 300, 495, 255, nullptr, kColours},
    {Kind::Button, "cmdDays3", 3120, 300, 675, 255, "Colour", kColours},
    {Kind::TextBox, "txtDays4", 120, 660, 495, 255, nullptr, kColours},
    {Kind::Button, "cmdDays4", 600, 660, 675, 255, "Colour", kColours},
    {Kind::TextBox, "txtDays5", 1380, 660, 495, 255, nullptr, kColours},
    {Kind::Button, "cmdDays5", 1860, 660, 675, 255, "Colour", kColours},
    {Kind::TextBox, "txtDays6", 2640, 660, 495, 255, nullptr, kColours},
    {Kind::Button, "cmdDays6", 3120, 660, 675, 255, "Colour", kColours},
    {Kind::Frame, "noteFrame", 4800, 2580, 1455, 2355},
    {Kind::Label, "Label5", 120, 180, 1215, 1155,
     "NOTE: Some options will not take effect until the tree is re-scanned", kNote},
    {Kind::Button, "cmdApply", 4920, 3960, 1215, 375, "Apply Options"},
};

QWidget* MakeControl(const ControlSpec& entry, QWidget* parent) {
  const QString caption = QString::fromLatin1(entry.caption != nullptr ? entry.caption : "");
  QWidget* control = nullptr;
  switch (entry.kind) {
    case Kind::Label: {
      auto* label = new QLabel(parent);
      label->setText(caption);
      control = label;
      break;
    }
    case Kind::TextBox:
      control = new QLineEdit(parent);
      break;
    case Kind::Button: {
      auto* button = new QPushButton(parent);
      button->setText(caption);
      control = button;
      break;
    }
    case Kind::CheckBox: {
      auto* check = new QCheckBox(parent);
      check->setText(caption);
      check->setChecked(true);
      control = check;
      break;
    }
    case Kind::List:
      control = new QComboBox(parent);
      break;
    case Kind::Rule:
    case Kind::Frame: {
      auto* frame = new QFrame(parent);
      frame->setFrameShape(entry.kind == Kind::Rule ? QFrame::HLine : QFrame::Box);
      frame->setFrameShadow(QFrame::Sunken);
      control = frame;
      break;
    }
    case Kind::Group: {
      auto* group = new QGroupBox(parent);
      group->setTitle(caption);
      control = group;
      break;
    }
  }
  control->setObjectName(QString::fromLatin1(entry.name));
  PlaceTwips(*control, entry.left, entry.top, entry.width, entry.height);
  return control;
}

// A stored list position outside the list counts as absent; -1 selects nothing.
int ListIndex(std::string_view key, std::int16_t defaultValue, const QComboBox& list) {
  const int index = ReadSettingInt16(key, defaultValue);
  return index >= -1 && index < list.count() ? index : defaultValue;
}

}  // namespace

frmControl::frmControl(frmGraph& graph)
    : QDialog(&graph, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      graph_(graph) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(&PanelAccessibleFactory);
    QAccessible::installFactory(&TextAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;
  setObjectName(QStringLiteral("frmControl"));
  setModal(false);
  // The native window exists before the load places the panel, so that its frame is counted
  // where the window system tells it before the first show.
  create();
  setPalette(WithReadableDisabledText(QApplication::palette(this)));
  CreateControls();
  Load();
}

frmControl::~frmControl() = default;

template <typename Control>
Control* frmControl::Named(const char* name) const {
  return findChild<Control*>(QString::fromLatin1(name));
}

void frmControl::CreateControls() {
  // The layout is in twips for a small, narrow font: the Helvetica-like families where present.
  QFont panelFont = font();
  panelFont.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                         QStringLiteral("Nimbus Sans"), QStringLiteral("Arial"),
                         QStringLiteral("Helvetica"), panelFont.family()});
  panelFont.setPointSizeF(8.25);
  setFont(panelFont);
  setFixedSize(PixelsX(kClientWidth, this), PixelsY(kClientHeight, this));

  for (const ControlSpec& entry : kControls) {
    QWidget* parent = entry.parent != nullptr ? Named<QWidget>(entry.parent) : this;
    MakeControl(entry, parent);
  }
  lblCur_ = Named<QLabel>("lblCur");
  txtCur_ = Named<QLineEdit>("txtCur");
  txtCur_->setEnabled(false);
  cmdChange_ = Named<QPushButton>("cmdChange");
  cmdChange_->setDefault(true);
  txtNew_ = Named<QLineEdit>("txtNew");
  txtNew_->installEventFilter(this);
  cmdSize_ = Named<QPushButton>("cmdSize");
  cmdExit_ = Named<QPushButton>("cmdExit");
  txtWidth_ = Named<QLineEdit>("txtWidth");
  txtLevels_ = Named<QLineEdit>("txtLevels");
  lstFreeSpace_ = Named<QComboBox>("lstFreeSpace");
  chkSmallDirs_ = Named<QCheckBox>("chkSmallDirs");
  chkFiles_ = Named<QCheckBox>("chkFiles");
  lstColour_ = Named<QComboBox>("lstColour");
  chkColourRec_ = Named<QCheckBox>("chkColourRec");
  chkShowKey_ = Named<QCheckBox>("chkShowKey");
  cmdApply_ = Named<QPushButton>("cmdApply");
  for (int band = 1; band <= 6; ++band) {
    const auto at = static_cast<std::size_t>(band);
    txtDays_[at] = Named<QLineEdit>(("txtDays" + std::to_string(band)).c_str());
    cmdDays_[at] = Named<QPushButton>(("cmdDays" + std::to_string(band)).c_str());
    connect(cmdDays_[at], &QPushButton::clicked, this, [this, band] { cmdDays_Click(band); });
  }
  // Band 6 holds the nodes older than every limit: its text is only a label.
  txtDays_[6]->setEnabled(false);
  NameForReaders();

  auto* note = Named<QLabel>("Label5");
  note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  note->setWordWrap(true);
  QFont noteFont(QStringLiteral("MS Sans Serif"));
  noteFont.setPointSizeF(8.25);
  noteFont.setBold(true);
  note->setFont(noteFont);

  // Tab goes through the controls row by row, left to right, as they are laid out (the band
  // boxes and buttons of the frame in their rows too).
  QList<QWidget*> order;
  for (QWidget* control : findChildren<QWidget*>()) {
    if (control->focusPolicy() & Qt::TabFocus) order.append(control);
  }
  const auto place = [this](const QWidget* control) {
    const QPoint at = control->mapTo(this, QPoint(0, 0));
    return std::pair(at.y(), at.x());
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](const QWidget* a, const QWidget* b) { return place(a) < place(b); });
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

  connect(cmdChange_, &QPushButton::clicked, this, &frmControl::cmdChange_Click);
  connect(cmdSize_, &QPushButton::clicked, this, &frmControl::cmdSize_Click);
  connect(cmdExit_, &QPushButton::clicked, this, [this] { graph_.ExitProgram(); });
  connect(cmdApply_, &QPushButton::clicked, this, &frmControl::cmdApply_Click);
  tmrUpdate_.setInterval(kTickMs);
  connect(&tmrUpdate_, &QTimer::timeout, this, &frmControl::tmrUpdate_Timer);
}

// Screen readers name a box by the label that stands before it (a label's buddy, so "Scanning:"
// and "Showing:" follow the label's text); txtNew's label is its button. The six bands share
// their visible captions, so their boxes and buttons are named by band for readers alone.
void frmControl::NameForReaders() {
  Named<QLabel>("lblCur")->setBuddy(txtCur_);
  Named<QLabel>("Label1")->setBuddy(txtWidth_);
  Named<QLabel>("Label2")->setBuddy(txtLevels_);
  // A list's name is its selected entry; readers find its label by the label's relation.
  Named<QLabel>("Label3")->setBuddy(lstFreeSpace_);
  Named<QLabel>("Label4")->setBuddy(lstColour_);
  txtNew_->setAccessibleName(cmdChange_->text());
  for (QComboBox* list : {lstFreeSpace_, lstColour_}) {
    connect(list, &QComboBox::currentIndexChanged, this, [this, list] {
      if (list->hasFocus() && !list->view()->isVisible()) graph_.Announce(list->currentText());
    });
  }
  for (int band = 1; band <= 6; ++band) {
    const QString prefix = QStringLiteral("Band %1: ").arg(band);
    const auto at = static_cast<std::size_t>(band);
    txtDays_[at]->setAccessibleName(prefix + QStringLiteral("days"));
    cmdDays_[at]->setAccessibleName(prefix + QStringLiteral("colour"));
  }
}

void frmControl::Load() {
  SharedState& state = modMain();
  if (state.oRoot) SetBoxText(*txtCur_, state.oScanRoot ? state.oScanRoot->Path() : "");
  if (txtCur_->text().isEmpty()) {
    const std::string& commandLine = CommandLineText();
    // The command line is shown as it was typed; the stored path as paths are typed.
    SetBoxText(*txtNew_, !commandLine.empty()
                             ? commandLine
                             : TypedForm(ReadSetting(keys::kMostRecent, keys::kMostRecentDefault)));
  }
  // The activation check compares txtCur with the command line.
  SetBoxText(*txtCur_, BoxText(*txtNew_));

  txtLevels_->setText(
      FromSystem(ReadSetting(keys::kDisplayLevels, WholeText(keys::kDisplayLevelsDefault))));
  txtWidth_->setText(
      FromSystem(ReadSetting(keys::kLevelWidth, WholeText(keys::kLevelWidthDefault))));
  chkFiles_->setChecked(ReadSettingInt16(keys::kDisplayFiles, keys::kDisplayFilesDefault) != 0);
  chkSmallDirs_->setChecked(
      ReadSettingInt16(keys::kSmallDirSummary, keys::kSmallDirSummaryDefault) != 0);
  lstFreeSpace_->addItems({QStringLiteral("Never"), QStringLiteral("For local drives only"),
                           QStringLiteral("For local and network drives")});
  lstFreeSpace_->setCurrentIndex(
      ListIndex(keys::kFreeSpace, keys::kFreeSpaceDefault, *lstFreeSpace_));
  lstColour_->addItems({QStringLiteral("No"),
                        QStringLiteral("according to date of last file change"),
                        QStringLiteral("according to date of last file access")});
  lstColour_->setCurrentIndex(ListIndex(keys::kHighlight, keys::kHighlightDefault, *lstColour_));
  chkColourRec_->setChecked(
      ReadSettingInt16(keys::kHighlightRecursive, keys::kHighlightRecursiveDefault) != 0);

  SeedFirstRun();
  for (int band = 1; band <= 6; ++band) {
    SetBandColour(band, ReadSettingInt32(keys::Colour(band), keys::kColourDefault));
    txtDays_[static_cast<std::size_t>(band)]->setText(
        FromSystem(ReadSetting(keys::Days(band), keys::kDaysDefaultForPanelAndKey)));
  }
  chkShowKey_->setChecked(ReadSettingInt16(keys::kShowKey, keys::kShowKeyDefault) != 0);
  FitCaptions(font());

  // The graph window's stored geometry is its outer frame; a missing key keeps what the window
  // gave itself at its load.
  WindowTwips graph(graph_);
  graph.SetTop(ReadSettingSingle(keys::kWindowY, static_cast<float>(graph.Top())));
  graph.SetLeft(ReadSettingSingle(keys::kWindowX, static_cast<float>(graph.Left())));
  graph.SetHeight(ReadSettingSingle(keys::kWindowH, static_cast<float>(graph.Height())));
  graph.SetWidth(ReadSettingSingle(keys::kWindowW, static_cast<float>(graph.Width())));

  UpdateControlsCaption(true);
  // The panel still has its designed height, so this folds the options away.
  cmdSize_Click();
  ShowControlsInView();
  PlacePanel();
  const WindowTwips panel(*this);
  frameAtLoad_ = QSizeF(panel.FrameWidth(), panel.FrameHeight());
  tmrUpdate_.start();
}

void frmControl::FitCaptions(const QFont& base) {
  for (QWidget* control : findChildren<QWidget*>()) {
    const auto* label = qobject_cast<QLabel*>(control);
    if (label != nullptr && label->wordWrap()) continue;  // the note keeps its own font
    const bool fitted = label != nullptr || qobject_cast<QAbstractButton*>(control) != nullptr ||
                        qobject_cast<QComboBox*>(control) != nullptr ||
                        (qobject_cast<QLineEdit*>(control) != nullptr &&
                         control->parentWidget()->objectName() == QStringLiteral("frameColours"));
    if (fitted) FitCaption(*control, base);
  }
}

}  // namespace bramblet
