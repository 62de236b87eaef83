// SPDX-License-Identifier: MIT
#include "ui/frmControl.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <optional>

#include "model/modMain.h"
#include "platform/DisplayText.h"
#include "platform/NumberText.h"
#include "platform/Process.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "ui/Twips.h"
#include "ui/frmColour.h"
#include "ui/frmGraph.h"

namespace bramblet {
namespace {

constexpr int kTickMs = 100;

// The designed client area, and the controls that decide the two heights of the panel.
constexpr double kClientWidth = 6195;
constexpr double kClientHeight = 4395;
constexpr double kSizeButtonTop = 780;
constexpr double kSizeButtonHeight = 255;
constexpr double kColoursFrameTop = 3300;
constexpr double kColoursFrameHeight = 1035;

// The collapsed bar, its docking and the margins that keep the panel on the screen.
constexpr double kBarWidth = 1100;
constexpr double kBarHeight = 50;
constexpr double kDockedMaxHeight = 1000;
constexpr double kDockInset = 1200;
constexpr double kRestoreMargin = 240;
constexpr double kPlaceMargin = 120;

constexpr std::int16_t kMinDepth = 1;
constexpr std::int16_t kMinWidth = 50;
constexpr std::int16_t kMaxWidth = 500;

const char* const kRawTextProperty = "systemText";

QString FromSystem(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A text box keeps the system's text it was given, bytes that are not UTF-8 included, for as
// long as the user has not edited what it shows.
void SetBoxText(QLineEdit& box, std::string_view text) {
  const QString shown = FromSystem(text);
  box.setProperty(kRawTextProperty, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  if (box.text() != shown) box.setText(shown);
}

// A path of the system's text as the user types paths ("\tmp\x" as "/tmp/x"), which names the
// same folder when read back, since every "/" read from the box becomes "\" again. A name that
// holds a native "\" or ends in a space (private characters in the system's text) would not come
// back the same from its shown form: such a path keeps the system's text.
std::string TypedForm(std::string text) {
  constexpr std::string_view kNameBackslash = "\xEF\x81\x9C";  // U+F05C
  constexpr std::string_view kNameSpace = "\xEF\x80\xA0";      // U+F020
  if (text.find(kNameBackslash) != std::string::npos ||
      text.find(kNameSpace) != std::string::npos) {
    return text;
  }
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string BoxText(const QLineEdit& box) {
  const QByteArray raw = box.property(kRawTextProperty).toByteArray();
  if (QString::fromUtf8(raw) == box.text()) return raw.toStdString();
  return box.text().toStdString();
}

// A number box read for Apply: the nearest 16-bit whole number (halves to even), numbers beyond
// the range clamped to it. A box that does not read as a number gets back the stored value.
std::int16_t BoxNumber(const QLineEdit& box, std::string_view key, std::int32_t defaultValue) {
  std::optional<double> value = ParseDecimal(box.text().toStdString());
  if (!value) value = ReadSettingInt32(key, defaultValue);
  return static_cast<std::int16_t>(RoundHalfEven(std::clamp(*value, -32768.0, 32767.0)));
}

std::string FlagText(const QCheckBox& box) { return box.isChecked() ? "1" : "0"; }

// A stored list position outside the list counts as absent; -1 selects nothing.
int ListIndex(std::string_view key, std::int16_t defaultValue, const QComboBox& list) {
  const int index = ReadSettingInt16(key, defaultValue);
  return index >= -1 && index < list.count() ? index : defaultValue;
}

// The layout is fixed in twips for a narrow sans-serif face (Liberation Sans, metric-compatible
// with the face it was made for). In a wider face a caption that does not fit the room it has is
// first set narrower (the same face condensed), then smaller down to a readable limit, never cut
// off or run under a neighbour. The room is the control's own width, less what a neighbour laid
// over it covers; a label or a check box, which draws no frame, may run on into free space to its
// right, up to the next control or the edge of its container.
constexpr double kSmallestPoints = 6.5;
constexpr int kNarrowestStretch = 75;
constexpr int kNeighbourGap = 2;  // pixels between a caption and the control that follows it

// Pixels from the control's left edge to the first control that starts right of it on the same
// rows (or to its container's inner edge when it may run on, else to its own right edge).
int RoomFor(const QWidget& control, bool mayRunOn) {
  const QRect own = control.geometry();
  const QWidget& parent = *control.parentWidget();
  int right = mayRunOn ? parent.contentsRect().right() + 1 - kNeighbourGap : own.right() + 1;
  for (const QObject* object : parent.children()) {
    const auto* other = qobject_cast<const QWidget*>(object);
    if (other == nullptr || other == &control || other->isWindow()) continue;
    const QRect theirs = other->geometry();
    const bool sameRows = theirs.top() <= own.bottom() && own.top() <= theirs.bottom();
    if (sameRows && theirs.left() > own.left()) {
      right = std::min(right, theirs.left() - kNeighbourGap);
    }
  }
  return right - own.left();
}

// What a control draws besides its caption, in pixels.
int Reserved(const QWidget& control) {
  const QStyle& style = *control.style();
  if (qobject_cast<const QCheckBox*>(&control) != nullptr) {
    return style.pixelMetric(QStyle::PM_IndicatorWidth) +
           style.pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + 2;
  }
  if (qobject_cast<const QPushButton*>(&control) != nullptr) return 8;  // bevel and margins
  if (qobject_cast<const QComboBox*>(&control) != nullptr) return 28;   // arrow and frame
  if (qobject_cast<const QLineEdit*>(&control) != nullptr) {
    return 2 * style.pixelMetric(QStyle::PM_DefaultFrameWidth) + 5;  // frame and text margins
  }
  return 0;
}

QString CaptionOf(const QWidget& control) {
  if (const auto* label = qobject_cast<const QLabel*>(&control)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) return button->text();
  if (const auto* box = qobject_cast<const QLineEdit*>(&control)) return box->text();
  QString longest;
  if (const auto* list = qobject_cast<const QComboBox*>(&control)) {
    for (int i = 0; i < list->count(); ++i) {
      if (list->itemText(i).size() > longest.size()) longest = list->itemText(i);
    }
  }
  return longest;
}

void FitCaption(QWidget& control, const QFont& base) {
  const QString text = CaptionOf(control);
  const int reserved = Reserved(control);
  const auto needed = [&](const QFont& font) {
    return QFontMetrics(font).horizontalAdvance(text) + reserved;
  };
  QFont font = base;
  // A label or check box that needs more than its width takes what is free beside it.
  const bool mayRunOn =
      qobject_cast<QLabel*>(&control) != nullptr || qobject_cast<QCheckBox*>(&control) != nullptr;
  const int room = RoomFor(control, mayRunOn && needed(font) > control.width());
  for (int stretch = 95; needed(font) > room && stretch >= kNarrowestStretch; stretch -= 5) {
    font.setStretch(stretch);
  }
  while (needed(font) > room && font.pointSizeF() > kSmallestPoints) {
    font.setPointSizeF(font.pointSizeF() - 0.25);
  }
  control.setFont(font);
  // A neighbour laid over the control's right part: the control ends before it, so that nothing
  // of it is covered; free room beside it: it runs on as far as its caption needs.
  int width = std::min(control.width(), room);
  if (mayRunOn && needed(font) > width) width = std::min(needed(font), room);
  if (width != control.width()) control.resize(std::max(width, 1), control.height());
}

// Relative luminance of an sRGB colour (0 black to 1 white).
double Luminance(const QColor& colour) {
  const auto linear = [](int component) {
    const double c = component / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
         0.0722 * linear(colour.blue());
}

// Black or white, whichever contrasts more with `background` (the contrast ratio of two colours
// is (lighter + 0.05) / (darker + 0.05)).
QColor ContrastingText(const QColor& background) {
  const double l = Luminance(background);
  return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? QColor(Qt::black) : QColor(Qt::white);
}

template <typename Control>
Control* Make(QWidget* parent, const char* name, double left, double top, double width,
              double height) {
  auto* control = new Control(parent);
  control->setObjectName(QString::fromLatin1(name));
  PlaceTwips(*control, left, top, width, height);
  return control;
}

}  // namespace

frmControl::frmControl(frmGraph& graph)
    : QDialog(&graph, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      graph_(graph) {
  setObjectName(QStringLiteral("frmControl"));
  setModal(false);
  // The native window exists before the load places the panel, so that its frame is counted
  // where the window system tells it before the first show.
  create();
  CreateControls();
  Load();
}

frmControl::~frmControl() = default;

void frmControl::CreateControls() {
  // The layout is in twips for a small, narrow font: the Helvetica-like families where present.
  QFont panelFont = font();
  panelFont.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                         QStringLiteral("Nimbus Sans"), QStringLiteral("Arial"),
                         QStringLiteral("Helvetica"), panelFont.family()});
  panelFont.setPointSizeF(8.25);
  setFont(panelFont);
  setFixedSize(PixelsX(kClientWidth, this), PixelsY(kClientHeight, this));

  lblCur_ = Make<QLabel>(this, "lblCur", 60, 120, 1095, 255);
  lblCur_->setText(QStringLiteral("Scanning:"));
  txtCur_ = Make<QLineEdit>(this, "txtCur", 1200, 60, 4935, 315);
  txtCur_->setEnabled(false);
  cmdChange_ = Make<QPushButton>(this, "cmdChange", 60, 420, 1095, 315);
  cmdChange_->setText(QStringLiteral("Change To:"));
  cmdChange_->setDefault(true);
  txtNew_ = Make<QLineEdit>(this, "txtNew", 1200, 420, 4935, 315);
  txtNew_->installEventFilter(this);

  // The rule runs behind the two buttons that share its row.
  auto* separator = Make<QFrame>(this, "separator", -60, 840, 6435, 75);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  cmdSize_ = Make<QPushButton>(this, "cmdSize", 3660, 780, 1215, 255);
  cmdSize_->setText(QStringLiteral("Show Options"));
  cmdExit_ = Make<QPushButton>(this, "cmdExit", 4920, 780, 1215, 255);
  cmdExit_->setText(QStringLiteral("Exit"));

  Make<QLabel>(this, "Label1", 60, 1140, 1515, 195)
      ->setText(QStringLiteral("Level Width (pixels):"));
  txtWidth_ = Make<QLineEdit>(this, "txtWidth", 2040, 1080, 495, 315);
  Make<QLabel>(this, "Label2", 60, 1500, 1995, 195)
      ->setText(QStringLiteral("Max Display Depth (levels):"));
  txtLevels_ = Make<QLineEdit>(this, "txtLevels", 2040, 1440, 495, 315);
  Make<QLabel>(this, "Label3", 2760, 1200, 2835, 195)
      ->setText(QStringLiteral("Include free-space in size of drive bars"));
  lstFreeSpace_ = Make<QComboBox>(this, "lstFreeSpace", 2760, 1440, 2775, 315);
  chkSmallDirs_ = Make<QCheckBox>(this, "chkSmallDirs", 60, 1920, 3915, 255);
  chkSmallDirs_->setText(QStringLiteral("Include blocks summerising dirs to small to display"));
  chkSmallDirs_->setChecked(true);
  chkFiles_ = Make<QCheckBox>(this, "chkFiles", 60, 2220, 3075, 195);
  chkFiles_->setText(QStringLiteral("Include blocks representing files"));
  chkFiles_->setChecked(true);
  Make<QLabel>(this, "Label4", 60, 2640, 1035, 255)->setText(QStringLiteral("Highlight dirs"));
  lstColour_ = Make<QComboBox>(this, "lstColour", 1020, 2580, 2955, 315);
  chkColourRec_ = Make<QCheckBox>(this, "chkColourRec", 300, 2940, 2835, 195);
  chkColourRec_->setText(QStringLiteral("Include child dir's files in calc"));
  chkColourRec_->setChecked(true);
  chkShowKey_ = Make<QCheckBox>(this, "chkShowKey", 2820, 2940, 1755, 195);
  chkShowKey_->setText(QStringLiteral("Show key on graph"));
  chkShowKey_->setChecked(true);

  auto* frameColours = Make<QGroupBox>(this, "frameColours", 60, 3300, 3915, 1035);
  frameColours->setTitle(QStringLiteral("Highlight Boundaries and Colours"));
  constexpr double kBoxLeft[] = {120, 1380, 2640};
  constexpr double kButtonLeft[] = {600, 1860, 3120};
  for (int band = 1; band <= 6; ++band) {
    const int column = (band - 1) % 3;
    const double top = band <= 3 ? 300 : 660;
    const std::string box = "txtDays" + std::to_string(band);
    const std::string button = "cmdDays" + std::to_string(band);
    txtDays_[band] = Make<QLineEdit>(frameColours, box.c_str(), kBoxLeft[column], top, 495, 255);
    cmdDays_[band] =
        Make<QPushButton>(frameColours, button.c_str(), kButtonLeft[column], top, 675, 255);
    cmdDays_[band]->setText(QStringLiteral("Colour"));
    connect(cmdDays_[band], &QPushButton::clicked, this, [this, band] { cmdDays_Click(band); });
  }
  // Band 6 holds the nodes older than every limit: its text is only a label.
  txtDays_[6]->setEnabled(false);

  // "Apply Options" sits on top of the note's frame.
  auto* noteFrame = Make<QFrame>(this, "noteFrame", 4800, 2580, 1455, 2355);
  noteFrame->setFrameShape(QFrame::Box);
  noteFrame->setFrameShadow(QFrame::Sunken);
  auto* note = Make<QLabel>(noteFrame, "Label5", 120, 180, 1215, 1155);
  note->setText(
      QStringLiteral("NOTE: Some options will not take effect until the tree is re-scanned"));
  note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  note->setWordWrap(true);
  QFont noteFont(QStringLiteral("MS Sans Serif"));
  noteFont.setPointSizeF(8.25);
  noteFont.setBold(true);
  note->setFont(noteFont);
  cmdApply_ = Make<QPushButton>(this, "cmdApply", 4920, 3960, 1215, 375);
  cmdApply_->setText(QStringLiteral("Apply Options"));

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
  connect(cmdExit_, &QPushButton::clicked, this, [this] { ExitProgram(graph_); });
  connect(cmdApply_, &QPushButton::clicked, this, &frmControl::cmdApply_Click);
  tmrUpdate_.setInterval(kTickMs);
  connect(&tmrUpdate_, &QTimer::timeout, this, &frmControl::tmrUpdate_Timer);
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
    txtDays_[band]->setText(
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
  PlacePanel();
  const WindowTwips panel(*this);
  frameAtLoad_ = QSizeF(panel.FrameWidth(), panel.FrameHeight());
  tmrUpdate_.start();
}

// Bottom edge on the graph window's top plus its client height, centred on it horizontally, and
// pulled back onto the screen where it would leave it.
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

void frmControl::PlacePanel() {
  WindowTwips panel(*this);
  const WindowTwips graph(graph_);
  double top =
      graph.Top() + graph.Height() - panel.Height() - (graph.Height() - graph.ClientHeight());
  double left = graph.Left() + (graph.Width() - panel.Width()) / 2;
  const double screenWidth = ScreenWidthTwips(&graph_);
  const double screenHeight = ScreenHeightTwips(&graph_);
  if (panel.Height() + top > screenHeight) top = screenHeight - panel.Height() - kPlaceMargin;
  if (panel.Width() + left > screenWidth) left = screenWidth - panel.Width() - kPlaceMargin;
  panel.SetTop(top);
  panel.SetLeft(left);
}

bool frmControl::UpdateControlsCaption(bool bSet) {
  std::string wanted = "Controls";
  const std::string& status = modMain().sStatus;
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
    SetBoxText(*txtCur_, DisplayText(state.sStatus));
    lblCur_->setText(QStringLiteral("Scanning:"));
  } else {
    lblCur_->setText(QStringLiteral("Showing:"));
    SetBoxText(*txtCur_, state.oRoot ? DisplayText(state.oRoot->Path()) : "?");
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

// Escape does not hide the panel.
void frmControl::reject() {}

// The panel never closes: the request folds it into a bar on the graph window's top right
// corner, or brings it back from the bar at its previous size, inside the screen.
void frmControl::closeEvent(QCloseEvent* event) {
  event->ignore();
  WindowTwips panel(*this);
  const WindowTwips graph(graph_);
  if (!collapsed_) {
    iSavedHeight_ = static_cast<std::int32_t>(RoundHalfEven(panel.Height()));
    iSavedWidth_ = static_cast<std::int32_t>(RoundHalfEven(panel.Width()));
    panel.SetTop(graph.Top());
    panel.SetHeight(kBarHeight);
    panel.SetWidth(kBarWidth);
    panel.SetLeft(graph.Left() + graph.Width() - panel.Width());
    collapsed_ = true;
    return;
  }
  panel.SetWidth(iSavedWidth_);
  panel.SetHeight(iSavedHeight_);
  const double screenWidth = ScreenWidthTwips(&graph_);
  const double screenHeight = ScreenHeightTwips(&graph_);
  if (panel.Left() + panel.Width() > screenWidth - kRestoreMargin) {
    panel.SetLeft(screenWidth - panel.Width() - kRestoreMargin);
  }
  if (panel.Top() + panel.Height() > screenHeight - kRestoreMargin) {
    panel.SetTop(screenHeight - panel.Height() - kRestoreMargin);
  }
  collapsed_ = false;
}

bool frmControl::eventFilter(QObject* watched, QEvent* event) {
  // Focus on txtNew selects its whole text, so that typing replaces it. Deferred, so that the
  // mouse press that gave the focus does not place the cursor over the selection.
  if (watched == txtNew_ && event->type() == QEvent::FocusIn) {
    QTimer::singleShot(0, txtNew_, [box = txtNew_] { box->setSelection(0, box->text().size()); });
  }
  return QDialog::eventFilter(watched, event);
}

void frmControl::cmdApply_Click() {
  const std::int16_t depth =
      BoxNumber(*txtLevels_, keys::kDisplayLevels, keys::kDisplayLevelsDefault);
  txtLevels_->setText(QString::number(std::max(depth, kMinDepth)));
  WriteSetting(keys::kDisplayLevels, txtLevels_->text().toStdString());

  const std::int16_t width = BoxNumber(*txtWidth_, keys::kLevelWidth, keys::kLevelWidthDefault);
  txtWidth_->setText(QString::number(std::clamp(width, kMinWidth, kMaxWidth)));
  WriteSetting(keys::kLevelWidth, txtWidth_->text().toStdString());

  WriteSetting(keys::kDisplayFiles, FlagText(*chkFiles_));
  WriteSetting(keys::kSmallDirSummary, FlagText(*chkSmallDirs_));
  WriteSetting(keys::kFreeSpace, WholeText(lstFreeSpace_->currentIndex()));
  WriteSetting(keys::kHighlight, WholeText(lstColour_->currentIndex()));
  WriteSetting(keys::kHighlightRecursive, FlagText(*chkColourRec_));
  for (int band = 1; band <= 6; ++band) {
    WriteSetting(keys::Colour(band), WholeText(bandColour_[band]));
    WriteSetting(keys::Days(band), txtDays_[band]->text().toStdString());
  }
  WriteSetting(keys::kShowKey, FlagText(*chkShowKey_));
  modMain().bRedraw = true;
  // The options were shown: this hides them.
  cmdSize_Click();
}

void frmControl::cmdSize_Click() {
  WindowTwips panel(*this);
  const double frame = panel.FrameHeight();
  const double hidden = RoundHalfEven(frame + kSizeButtonTop + kSizeButtonHeight);
  const double shown = RoundHalfEven(frame + kColoursFrameTop + kColoursFrameHeight + 60);
  if (panel.Height() > hidden) {
    panel.SetHeight(hidden);
    cmdSize_->setText(QStringLiteral("Show Options"));
    return;
  }
  // Growing: the bottom edge stays where it was when the panel would leave the screen, but the
  // top never goes above the screen.
  const double screenHeight = ScreenHeightTwips(&graph_);
  double top = panel.Top();
  if (top + shown > screenHeight) top = top + hidden - shown;
  if (top < 0) top = 0;
  if (top + shown > screenHeight) top = screenHeight - shown;
  if (top != panel.Top()) panel.SetTop(top);
  panel.SetHeight(shown);
  cmdSize_->setText(QStringLiteral("Hide Options"));
}

void frmControl::cmdDays_Click(int band) {
  if (picker_ == nullptr) picker_ = new frmColour(this);
  picker_->SetTag(WholeText(bandColour_[band]));
  picker_->exec();
  std::string tag;
  if (picker_->Discarded()) {
    // Closed without a pick: it is gone with its state, and a fresh picker's tag is empty.
    delete picker_;
    picker_ = nullptr;
  } else {
    tag = picker_->Tag();
  }
  if (tag.empty()) return;
  if (const auto colour = ParseDecimal(tag)) {
    SetBandColour(band, static_cast<PackedColour>(RoundHalfEven(*colour)));
  }
}

void frmControl::SetBandColour(int band, PackedColour colour) {
  bandColour_[band] = colour;
  QLineEdit& box = *txtDays_[band];
  QPalette palette = box.palette();
  const QColor background(RedOf(colour), GreenOf(colour), BlueOf(colour));
  palette.setColor(QPalette::All, QPalette::Base, background);
  // The limit is written in black or white, whichever stands out more from the band's colour,
  // whatever the desktop's palette would give (white text on yellow in a dark theme).
  // Band 6's box is disabled, and its label is written the same way: dimmed it would not stand
  // out from every colour.
  palette.setColor(QPalette::All, QPalette::Text, ContrastingText(background));
  box.setPalette(palette);
}

void frmControl::ExitProgram(frmGraph& graph) {
  const WindowTwips window(graph);
  WriteSetting(keys::kWindowY, SingleText(static_cast<float>(window.Top())));
  WriteSetting(keys::kWindowX, SingleText(static_cast<float>(window.Left())));
  WriteSetting(keys::kWindowH, SingleText(static_cast<float>(window.Height())));
  WriteSetting(keys::kWindowW, SingleText(static_cast<float>(window.Width())));
  EndProgram();
}

}  // namespace bramblet
