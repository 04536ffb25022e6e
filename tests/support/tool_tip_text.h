#pragma once

#include <QString>
#include <QTextDocument>
#include <QWidget>

namespace tolvane::test {

// A widget's tooltip as the tooltip shows it: Qt reads one that looks like markup as rich text.
inline QString toolTipAsShown(const QWidget& widget) {
  const QString tip = widget.toolTip();
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

}  // namespace tolvane::test
