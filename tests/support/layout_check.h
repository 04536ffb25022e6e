#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>

namespace tolvane::test {

namespace layout_detail {

// A widget as a reader of a failure finds it: its class, name or text, and its named ancestors.
inline QString describe(const QWidget* widget, const QWidget* window) {
  QString name = QString::fromLatin1(widget->metaObject()->className());
  if (!widget->objectName().isEmpty()) {
    name += QLatin1Char('#') + widget->objectName();
  } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    name += QStringLiteral(" \"%1\"").arg(label->text().left(30));
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    name += QStringLiteral(" \"%1\"").arg(button->text().left(30));
  }
  for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
    if (!up->objectName().isEmpty()) {
      name += QStringLiteral(" in ") + up->objectName();
      break;
    }
  }
  return name;
}

// Parts of a compound control (a combo box's button, a line edit's clear button, scroll bars)
// belong to that control and are judged with it.
inline bool isPartOfAControl(const QWidget* widget, const QWidget* window) {
  for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
    if (qobject_cast<const QComboBox*>(up) || qobject_cast<const QLineEdit*>(up) ||
        qobject_cast<const QAbstractSpinBox*>(up) || qobject_cast<const QScrollBar*>(up) ||
        qobject_cast<const QPlainTextEdit*>(up) || qobject_cast<const QTextEdit*>(up) ||
        qobject_cast<const QAbstractItemView*>(up) || qobject_cast<const QTabBar*>(up)) {
      return true;
    }
  }
  return false;
}

// Something a person operates: buttons, fields, pickers, sliders and any other widget that
// takes the keyboard focus (scroll areas aside).
inline bool isControl(const QWidget* widget) {
  if (qobject_cast<const QScrollBar*>(widget)) return false;
  if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
      qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
      qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
      qobject_cast<const QAbstractSlider*>(widget)) {
    return true;
  }
  return widget->focusPolicy() != Qt::NoFocus && !qobject_cast<const QAbstractScrollArea*>(widget);
}

// Lets layouts that answer a resize with a new size (fitted text views) come to rest.
inline void settle() {
  for (int round = 0; round < 4; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }
}

// Scrolls every scroll area around the widget so that all of it comes into view, innermost
// first. (QScrollArea::ensureWidgetVisible brings only a text field's cursor into view.)
inline void scrollTo(QWidget* widget, const QWidget* window) {
  for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(up);
    if (!area || !area->widget() || !area->widget()->isAncestorOf(widget)) continue;
    const QRect rect(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
    area->ensureVisible(rect.center().x(), rect.center().y(), rect.width() / 2 + 1,
                        rect.height() / 2 + 1);
    settle();
  }
}

// The part of the widget that its ancestors leave visible, in window coordinates.
inline QRect visiblePart(const QWidget* widget, const QWidget* window) {
  QRect visible(widget->mapTo(window, QPoint(0, 0)), widget->size());
  for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
    visible &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    if (up == window) break;
  }
  return visible;
}

// What a label's text needs beyond what it has; empty when it fits.
inline QString labelShortfall(const QLabel* label) {
  const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                    -label->margin(), -label->margin());
  if (!label->pixmap().isNull()) {
    const QSize pixmap = label->pixmap().deviceIndependentSize().toSize();
    if (pixmap.width() > room.width() || pixmap.height() > room.height()) {
      return QStringLiteral("a %1x%2 picture in %3x%4")
          .arg(pixmap.width())
          .arg(pixmap.height())
          .arg(room.width())
          .arg(room.height());
    }
    return {};
  }
  if (label->text().isEmpty()) return {};
  if (label->wordWrap()) {
    const int needed = label->heightForWidth(label->width());
    if (needed > label->height() + 1) {
      return QStringLiteral("%1 px of height for its lines, has %2")
          .arg(needed)
          .arg(label->height());
    }
    return {};
  }
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  const QSize needed = rich ? label->sizeHint() - QSize(2 * label->margin(), 2 * label->margin())
                            : QFontMetrics(label->font()).size(0, label->text());
  if (needed.width() > room.width() + 1 || needed.height() > room.height() + 1) {
    return QStringLiteral("%1x%2 for its text, has %3x%4")
        .arg(needed.width())
        .arg(needed.height())
        .arg(room.width())
        .arg(room.height());
  }
  return {};
}

}  // namespace layout_detail

// What a person could not reach or read in the shown window as it stands: every control must
// lie wholly inside the window once the scroll areas around it are scrolled to it, and every
// label must be wholly visible the same way, with room for its text (a label that elides its
// text shows the shortened text, which fits); a scroll bar shows only when there is something to
// scroll. One line per fault; empty when all is well.
inline QStringList layoutProblems(QWidget& window) {
  using namespace layout_detail;
  settle();
  QStringList problems;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    if (auto* bar = qobject_cast<QScrollBar*>(widget); bar && bar->maximum() == bar->minimum()) {
      problems << describe(widget, &window) + QStringLiteral(" is shown with nothing to scroll");
    }
    if (isPartOfAControl(widget, &window)) continue;
    auto* label = qobject_cast<QLabel*>(widget);
    if (!label && !isControl(widget)) continue;
    if (label && label->text().isEmpty() && label->pixmap().isNull()) continue;
    scrollTo(widget, &window);
    const QRect whole(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    if (whole.isEmpty()) {
      problems << describe(widget, &window) + QStringLiteral(" has no room");
      continue;
    }
    const QRect visible = visiblePart(widget, &window);
    if (visible != whole) {
      problems << QStringLiteral("%1 shows %2x%3 of %4x%5")
                      .arg(describe(widget, &window))
                      .arg(visible.width())
                      .arg(visible.height())
                      .arg(whole.width())
                      .arg(whole.height());
    }
    if (label) {
      const QString shortfall = labelShortfall(label);
      if (!shortfall.isEmpty())
        problems << describe(widget, &window) + QStringLiteral(" needs ") + shortfall;
    }
  }
  return problems;
}

}  // namespace tolvane::test
