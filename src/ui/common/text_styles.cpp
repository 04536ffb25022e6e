#include "ui/common/text_styles.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <fontconfig/fontconfig.h>

#include <cmath>

namespace tolvane::ui::TextStyles {

namespace {

// The family Chinese text is set in: fontconfig's match for bold Simplified Chinese sans-serif
// text, when that match is a real bold face of a family Qt knows. Empty otherwise, and Qt's own
// fallback applies. Qt's fallback takes the first family that covers the script, which may
// have a single weight and then draws bold and semibold Chinese as regular.
QString chineseFamily() {
  static const QString family = [] {
    QString name;
    FcPattern* pattern =
        FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn:weight=bold"));
    if (!pattern) return name;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      int weight = 0;
      FcChar8* matched = nullptr;
      if (FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
          weight >= FC_WEIGHT_DEMIBOLD &&
          FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch) {
        name = QString::fromUtf8(reinterpret_cast<const char*>(matched));
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    if (!QFontDatabase::writingSystems(name).contains(QFontDatabase::SimplifiedChinese)) {
      name.clear();
    }
    return name;
  }();
  return family;
}

QFont sized(QFont font, qreal points, QFont::Weight weight) {
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
  font.setWeight(weight);
  // Latin in the font asked for, Chinese in a family with real weights.
  const QString chinese = chineseFamily();
  if (!chinese.isEmpty()) font.setFamilies({QFontInfo(font).family(), chinese});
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
