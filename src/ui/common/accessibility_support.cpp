#include "ui/common/accessibility_support.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>

#include "ui/common/palette.h"

namespace tolvane::ui {
namespace {

const char* const kChoiceRole = "tolvaneChoiceRole";

// A button that stands for one of several choices (a section, a tab, a style): checked and
// selected while chosen; its press action clicks it.
class ChoiceAccessible : public QAccessibleWidget {
 public:
  ChoiceAccessible(QAbstractButton* button, QAccessible::Role role)
      : QAccessibleWidget(button, role) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return button()->text();
    return QAccessibleWidget::text(kind);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const bool chosen = button()->isChecked();
    state.checkable = true;
    state.checked = chosen;
    state.selectable = true;
    state.selected = chosen;
    return state;
  }
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action == pressAction()) {
      if (button()->isEnabled()) button()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A button that turns something on or off (a switch, a toggle): a check box, or a radio button
// among buttons that exclude each other. Its toggle action clicks it, so that what a click does
// (store the setting, show the text) happens too, not only the change of its picture.
class CheckableAccessible : public QAccessibleWidget {
 public:
  explicit CheckableAccessible(QAbstractButton* button)
      : QAccessibleWidget(
            button, button->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      return QString(button()->text()).remove(QLatin1Char('&'));
    }
    return QAccessibleWidget::text(kind);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = button()->isChecked();
    state.pressed = button()->isDown();
    return state;
  }
  QStringList actionNames() const override {
    if (!button()->isEnabled()) return QAccessibleWidget::actionNames();
    return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action == toggleAction() || action == pressAction()) {
      if (button()->isEnabled()) button()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A drop-down list: named by its label (the accessible name), its value the shown item, which it
// also gives as its description; its list is its child.
class ComboBoxAccessible : public QAccessibleWidget {
 public:
  explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name:
        return widget()->accessibleName().isEmpty() ? box()->currentText()
                                                    : widget()->accessibleName();
      case QAccessible::Value:
        return box()->currentText();
      case QAccessible::Description:
        return widget()->accessibleDescription().isEmpty() ? box()->currentText()
                                                           : widget()->accessibleDescription();
      default:
        return QAccessibleWidget::text(kind);
    }
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = box()->view() && box()->view()->isVisible();
    return state;
  }
  int childCount() const override { return box()->view() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 && box()->view() ? QAccessible::queryAccessibleInterface(box()->view())
                                       : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && box()->view() && child->object() == box()->view() ? 0 : -1;
  }
  QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action != showMenuAction() && action != pressAction()) {
      return QAccessibleWidget::doAction(action);
    }
    if (!box()->isEnabled()) return;
    if (box()->view() && box()->view()->isVisible()) {
      box()->hidePopup();
    } else {
      box()->showPopup();
    }
  }

 private:
  QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    const QVariant role = button->property(kChoiceRole);
    if (role.isValid()) return new ChoiceAccessible(button, QAccessible::Role(role.toInt()));
    if (button->isCheckable()) return new CheckableAccessible(button);
    return nullptr;
  }
  if (auto* box = qobject_cast<QComboBox*>(widget); box && !box->isEditable()) {
    return new ComboBoxAccessible(box);
  }
  if (qobject_cast<AppWindow*>(widget)) return new QAccessibleWidget(widget, QAccessible::Window);
  // A frame of no more particular kind (a card, a group of rows) holds controls: a panel, not
  // a window's frame; a line is a separator.
  if (className == QLatin1String("QFrame")) {
    const QFrame::Shape shape = static_cast<QFrame*>(widget)->frameShape();
    return new QAccessibleWidget(widget, shape == QFrame::HLine || shape == QFrame::VLine
                                             ? QAccessible::Separator
                                             : QAccessible::Grouping);
  }
  return nullptr;
}

// The focus mark: an outline drawn just outside the focused widget, on top of it, in the nearest
// window or scrolled content that has room for it. It follows the widget as it moves, resizes,
// hides or leaves, and never takes the mouse.
class FocusRing : public QWidget {
 public:
  static constexpr int kMargin = 3;

  FocusRing() {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

  QWidget* target() const { return target_; }
  void setTarget(QWidget* target) {
    for (QWidget* watched : watched_) {
      if (watched) watched->removeEventFilter(this);
    }
    watched_.clear();
    target_ = target;
    if (!target) {
      hide();
      return;
    }
    // Up to the window or the viewport of a scroll area: the ring is shown there, above
    // everything, and the widgets on the way are watched for moves.
    QWidget* host = nullptr;
    for (QWidget* each = target; each && !host; each = each->parentWidget()) {
      each->installEventFilter(this);
      watched_.append(each);
      QWidget* parent = each->parentWidget();
      auto* area = parent ? qobject_cast<QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
      if (parent && (parent->isWindow() || (area && area->viewport() == parent))) host = parent;
    }
    if (!host) {
      hide();
      return;
    }
    setParent(host);
    follow();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        follow();
        break;
      case QEvent::ParentChange:
        setTarget(nullptr);
        break;
      default:
        break;
    }
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintFocusRing(painter,
                   QRectF(rect()).adjusted(kMargin - 3, kMargin - 3, 3 - kMargin, 3 - kMargin), 6);
  }

 private:
  void follow() {
    if (!target_ || !parentWidget() || !target_->isVisible()) {
      hide();
      return;
    }
    const QPoint origin = target_->mapTo(parentWidget(), QPoint(0, 0));
    setGeometry(QRect(origin, target_->size()).adjusted(-kMargin, -kMargin, kMargin, kMargin));
    raise();
    show();
  }

  QPointer<QWidget> target_;
  QList<QPointer<QWidget>> watched_;
};

// Whether the keyboard focus came from the keyboard (Tab, Backtab, a shortcut), and is marked.
bool keyboardFocus = false;
const char* const kOwnFocusMark = "tolvaneOwnFocusMark";

// Watches where the keyboard focus goes and why.
class FocusWatcher : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Polish:
        if (auto* area = qobject_cast<QScrollArea*>(watched)) area->setFocusPolicy(Qt::NoFocus);
        break;
      case QEvent::FocusIn:
        if (watched->isWidgetType()) {
          focusIn(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void focusIn(QWidget* widget, Qt::FocusReason reason) {
    switch (reason) {
      case Qt::TabFocusReason:
      case Qt::BacktabFocusReason:
      case Qt::ShortcutFocusReason:
        keyboardFocus = true;
        break;
      case Qt::MouseFocusReason:
        keyboardFocus = false;
        break;
      default:  // the window came back, or the program moved the focus: as it was
        break;
    }
    // Popups (menus, lists of a combo box), windows and widgets that mark their own focus draw
    // it themselves.
    if (!keyboardFocus || widget->isWindow() || widget->window()->windowType() == Qt::Popup ||
        widget->property(kOwnFocusMark).toBool()) {
      if (ring_) ring_->setTarget(nullptr);
      return;
    }
    if (!ring_) ring_ = new FocusRing;
    ring_->setTarget(widget);
  }

  QPointer<FocusRing> ring_;
};

}  // namespace

void installAccessibilitySupport() {
  static bool installed = false;
  if (installed || !qApp) return;
  installed = true;
  QAccessible::installFactory(&accessibleFor);
  qApp->installEventFilter(new FocusWatcher(qApp));
}

void marksOwnFocus(QWidget* widget) {
  installAccessibilitySupport();
  widget->setProperty(kOwnFocusMark, true);
}

bool showsFocusMark(const QWidget& widget) {
  return keyboardFocus && widget.hasFocus();
}

void paintFocusRing(QPainter& painter, const QRectF& shape, qreal radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Palette::withOpacity(Palette::accent(), 0.8), 2));
  painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), radius, radius);
  painter.restore();
}

AppWindow::AppWindow(Qt::WindowFlags flags) : QWidget(nullptr, Qt::Window | flags) {
  installAccessibilitySupport();
}

void exposeAsChoice(QAbstractButton* button, QAccessible::Role role) {
  installAccessibilitySupport();
  button->setProperty(kChoiceRole, int(role));
  // An interface made while the button was being built (setting its text asks for one) is of a
  // plain button: the next request makes the choice's.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button)) {
    if (made->role() != role) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
  // Checked and selected change together (the button tells only of the first).
  QObject::connect(button, &QAbstractButton::toggled, button, [button] {
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
  });
}

void setChosen(QAbstractButton* button, bool chosen) {
  if (chosen != button->isChecked()) button->setChecked(chosen);
}

SectionButton::SectionButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  exposeAsChoice(this, QAccessible::PageTab);  // before anything asks for its interface
  setText(title);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace tolvane::ui
