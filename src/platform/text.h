#pragma once

#include <QChar>
#include <QString>

namespace tolvane {

// Horizontal blanks: the Unicode space separators (category Zs) and the tab. Line breaks are
// not blanks here.
inline bool isHorizontalBlank(QChar c) {
  return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The text without horizontal blanks at either end.
inline QString trimmedOfHorizontalBlanks(const QString& text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && isHorizontalBlank(text.at(begin))) ++begin;
  while (end > begin && isHorizontalBlank(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

}  // namespace tolvane
