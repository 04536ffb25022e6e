#pragma once

#include <algorithm>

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

// The first `length` UTF-16 units of the text, one fewer where the cut would split a surrogate
// pair: a cut never leaves half a character behind.
inline QString leftWholeCharacters(const QString& text, qsizetype length) {
  if (length >= text.size()) return text;
  if (length <= 0) return QString();
  if (text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate()) --length;
  return text.left(length);
}

// The text cut as leftWholeCharacters() cuts it, followed by "…" when anything was cut.
inline QString cutWithEllipsis(const QString& text, qsizetype length) {
  if (text.size() <= length) return text;
  return leftWholeCharacters(text, length) + QChar(0x2026);
}

// Control characters: C0 (line breaks and tabs included), DEL and C1.
inline bool isControlCharacter(QChar c) {
  return c.category() == QChar::Other_Control;
}

inline bool containsControlCharacters(const QString& text) {
  for (const QChar c : text) {
    if (isControlCharacter(c)) return true;
  }
  return false;
}

// The text without the control characters other than line feed and tab, and with each line or
// paragraph separator as a line feed: what may be typed into another application. A NUL ends the
// text early in some, an escape sequence drives a terminal; the separators arrive as themselves
// in some and as line feeds in others.
inline QString typableText(const QString& text) {
  const auto untypable = [](QChar c) { return isControlCharacter(c) && c != u'\n' && c != u'\t'; };
  const auto separator = [](QChar c) {
    return c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
  };
  if (std::none_of(text.begin(), text.end(), [&](QChar c) { return untypable(c) || separator(c); }))
    return text;
  QString typable = text;
  typable.removeIf(untypable);
  std::replace_if(typable.begin(), typable.end(), separator, QChar(u'\n'));
  return typable;
}

// The bidirectional formatting characters: marks, embeddings, overrides and isolates, which
// change the order in which the text around them is shown.
inline bool isBidiFormattingCharacter(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
         (u >= 0x2066 && u <= 0x2069);
}

// Characters that end a line for some reader: the control characters and the Unicode line and
// paragraph separators.
inline bool breaksLine(QChar c) {
  return isControlCharacter(c) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// The text on one line, as a single-line label shows it: each character that could break its
// line becomes a space.
inline QString onOneLine(QString text) {
  if (std::none_of(text.cbegin(), text.cend(), breaksLine)) return text;
  std::replace_if(text.begin(), text.end(), breaksLine, QChar(u' '));
  return text;
}

// The text with each character that could break its line written as an escape ("\n", "\r",
// "\t", else "\u" and four hexadecimal digits), so that it stays on one line.
inline QString escapingControlCharacters(const QString& text) {
  if (std::none_of(text.begin(), text.end(), breaksLine)) return text;
  QString escaped;
  escaped.reserve(text.size() + 8);
  for (const QChar c : text) {
    if (!breaksLine(c)) {
      escaped += c;
    } else if (c == u'\n') {
      escaped += QLatin1String("\\n");
    } else if (c == u'\r') {
      escaped += QLatin1String("\\r");
    } else if (c == u'\t') {
      escaped += QLatin1String("\\t");
    } else {
      escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
  }
  return escaped;
}

}  // namespace tolvane
