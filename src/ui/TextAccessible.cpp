// SPDX-License-Identifier: MIT
#include "ui/TextAccessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>

namespace bramblet {
namespace {

// A text of `length` characters as readers get it: [start, end) clipped to it.
QString Part(const QString& text, int start, int end) {
  // The end is clamped against the already clamped start, so a reversed range gives an empty text,
  // not a negative length: for "100", [1, 9) gives "00" and [2, 1) gives nothing.
  start = std::clamp(start, 0, static_cast<int>(text.size()));
  end = std::clamp(end, start, static_cast<int>(text.size()));
  return text.mid(start, end - start);
}

// Reading goes through displayText(), so a password box hands out its mask characters, while the
// editing methods work on text(). The box itself holds all state; nothing is cached here, so every
// answer is current.
class TextBoxAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
 public:
  explicit TextBoxAccessible(QLineEdit& box) : QAccessibleWidget(&box, QAccessible::EditableText) {}

  QLineEdit& Box() const { return *static_cast<QLineEdit*>(widget()); }
  QString Shown() const { return Box().displayText(); }

  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Value ? Shown() : QAccessibleWidget::text(t);
  }
  void setText(QAccessible::Text t, const QString& text) override {
    if (t == QAccessible::Value && !Box().isReadOnly()) {
      Box().setText(text);
    } else {
      QAccessibleWidget::setText(t, text);
    }
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = Box().isReadOnly();
    state.editable = !Box().isReadOnly();
    state.selectableText = true;
    // Any echo mode but Normal counts, including the one that shows nothing and the one that shows
    // text only while it is typed.
    state.passwordEdit = Box().echoMode() != QLineEdit::Normal;
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    // A read-only box does not offer the editing interface. This check matters because
    // replaceText() does not ask isReadOnly() itself, and QLineEdit::setText() works on a
    // read-only box too.
    if (type == QAccessible::EditableTextInterface && !Box().isReadOnly())
      return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || !Box().hasSelectedText()) return;
    *start = Box().selectionStart();
    *end = *start + Box().selectionLength();
  }
  int selectionCount() const override { return Box().hasSelectedText() ? 1 : 0; }
  // A line edit holds one selection at most, so adding one replaces the one before.
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0) Box().deselect();
  }
  void setSelection(int index, int start, int end) override {
    // The interface speaks of start and end, QLineEdit of start and length: 2 to 5 selects 3
    // characters.
    if (index == 0) Box().setSelection(start, end - start);
  }
  int cursorPosition() const override { return Box().cursorPosition(); }
  void setCursorPosition(int position) override { Box().setCursorPosition(position); }
  QString text(int start, int end) const override { return Part(Shown(), start, end); }
  int characterCount() const override { return static_cast<int>(Shown().size()); }
  QRect characterRect(int offset) const override {
    // Where the box puts the cursor before and after the character: the first x at which the
    // nearest cursor position reaches each.
    QLineEdit& box = Box();
    const int y = box.height() / 2;
    // Scans pixel by pixel along the middle of the box; a position that is never reached, such as
    // one scrolled off to the right, yields the box's width.
    const auto edge = [&](int position) {
      for (int x = 0; x < box.width(); ++x) {
        if (box.cursorPositionAt(QPoint(x, y)) >= position) return x;
      }
      return box.width();
    };
    // The offset just past the last character, where a cursor may stand, has no character and gets
    // an empty rectangle.
    if (offset < 0 || offset >= characterCount()) return {};
    const int left = edge(offset);
    // If position 2 is first reached at x = 14 and position 3 at x = 22, character 2 starts at 14
    // and is 8 pixels wide. Where both edges fall together, the rectangle still gets one pixel of
    // width.
    const int right = std::max(edge(offset + 1), left + 1);
    return QRect(box.mapToGlobal(QPoint(left, 0)), QSize(right - left, box.height()));
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint at = Box().mapFromGlobal(point);
    // The point arrives in screen coordinates. The test comes first because cursorPositionAt()
    // answers with the nearest position even for a point outside the box.
    return Box().rect().contains(at) ? Box().cursorPositionAt(at) : -1;
  }
  void scrollToSubstring(int start, int end) override {
    // The box scrolls to keep its cursor in view, so visiting the end and then the start brings in
    // as much as fits, with the start winning. The cursor stays at the start.
    Box().setCursorPosition(end);
    Box().setCursorPosition(start);
  }
  // One run without attributes over the whole text.
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }

  // Deleting is replacing with nothing, and inserting is replacing an empty range, so both share
  // the clamping in replaceText().
  void deleteText(int start, int end) override { replaceText(start, end, QString()); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  void replaceText(int start, int end, const QString& text) override {
    QString whole = Box().text();
    start = std::clamp(start, 0, static_cast<int>(whole.size()));
    end = std::clamp(end, start, static_cast<int>(whole.size()));
    // Replacing [1, 3) of "100" with "5" gives "15"; a reversed range inserts at its start.
    // setText() emits textChanged but not textEdited, and moves the cursor to the end.
    Box().setText(whole.replace(start, end - start, text));
  }
};

// Offers the current entry through the text interface for reading only: there is no editable
// interface, and the selection and cursor setters do nothing.
class ListAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit ListAccessible(QComboBox& list) : QAccessibleWidget(&list, QAccessible::ComboBox) {}

  QComboBox& List() const { return *static_cast<QComboBox*>(widget()); }
  QString Current() const { return List().currentText(); }

  // The entries' list, which the popup shows.
  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(List().view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Compares the widget behind the interface, not the interface pointer, so any interface made
    // for the view is recognised.
    return child != nullptr && child->object() == List().view() ? 0 : -1;
  }

  // Named by its current entry unless named otherwise; its label by the label's relation.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Current();
    if (t == QAccessible::Name && List().accessibleName().isEmpty()) return Current();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    // Whether the popup's view is visible decides both flags, so exactly one of expanded and
    // collapsed is set.
    state.expanded = List().view()->isVisible();
    state.collapsed = !state.expanded;
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QStringList actionNames() const override {
    // Both names lead to the same toggle in doAction(); the names added from the base class are
    // passed on to it there.
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == showMenuAction() || name == pressAction()) {
      // Either action closes an open popup as well as opening a closed one.
      if (List().view()->isVisible()) {
        List().hidePopup();
      } else {
        List().showPopup();
      }
      return;
    }
    QAccessibleWidget::doAction(name);
  }

  // The current entry as a text without selection or attributes, its cursor at its start.
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override { return Part(Current(), start, end); }
  int characterCount() const override { return static_cast<int>(Current().size()); }
  // No position is offered for the entry's characters: the rectangle is empty, and offsetAtPoint()
  // finds nothing at any point.
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }
};

}  // namespace

// Qt asks with the object's own class name first and then with those of its base classes, so a
// subclass of QLineEdit is served when "QLineEdit" comes up, unless something answered for it
// earlier. Qt's accessibility cache takes ownership of the new interface.
QAccessibleInterface* TextAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("QLineEdit")) {
    if (auto* box = qobject_cast<QLineEdit*>(object)) return new TextBoxAccessible(*box);
  }
  if (className == QLatin1String("QComboBox")) {
    if (auto* list = qobject_cast<QComboBox*>(object)) return new ListAccessible(*list);
  }
  // Null lets Qt go on to its other factories and the base class names.
  return nullptr;
}

}  // namespace bramblet
