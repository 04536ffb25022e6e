#include "ui/common/text_styles.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <cmath>

namespace tolvane::ui::TextStyles {

namespace {

QFont sized(QFont font, qreal points, QFont::Weight weight) {
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
  font.setWeight(weight);
  return font;
}

}  // namespace

QFont system(qreal points, QFont::Weight weight) {
  return sized(QGuiApplication::font(), points, weight);
}

QFont monospaced(qreal points, QFont::Weight weight) {
  return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), points, weight);
}

QFont rounded(qreal points, QFont::Weight weight) {
  return system(points, weight);
}

QFont largeTitle() {
  return system(26);
}
QFont title() {
  return system(22);
}
QFont title2() {
  return system(17);
}
QFont title3() {
  return system(15);
}
QFont headline() {
  return system(13, QFont::DemiBold);
}
QFont body() {
  return system(13);
}
QFont callout() {
  return system(12);
}
QFont subheadline() {
  return system(11);
}
QFont footnote() {
  return system(10);
}
QFont caption() {
  return system(10);
}
QFont caption2() {
  return system(10);
}

}  // namespace tolvane::ui::TextStyles
