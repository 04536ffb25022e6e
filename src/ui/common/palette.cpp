/*
 * Returns fixed colours, each built afresh on every call, so a caller may change the returned
 * QColor without affecting anyone else; the text colours are black with an alpha, so they tint
 * whatever background lies beneath them.
 */
#include "ui/common/palette.h"

namespace tolvane::ui::Palette {

QColor windowBackground() {
  return QColor(0xEC, 0xEC, 0xEC);
}
QColor controlBackground() {
  return QColor(0xFF, 0xFF, 0xFF);
}
QColor textBackground() {
  return QColor(0xFF, 0xFF, 0xFF);
}
QColor separator() {
  return QColor(0, 0, 0, 26);
}
QColor accent() {
  return QColor(0x00, 0x7A, 0xFF);
}
QColor primaryText() {
  return QColor(0, 0, 0, 217);
}
QColor secondaryText() {
  return QColor(0, 0, 0, 128);
}
QColor tertiaryText() {
  return QColor(0, 0, 0, 66);
}
QColor quaternaryText() {
  return QColor(0, 0, 0, 26);
}
QColor placeholderText() {
  return QColor(0, 0, 0, 64);
}
QColor orange() {
  return QColor(0xFF, 0x95, 0x00);
}
QColor green() {
  return QColor(0x28, 0xCD, 0x41);
}
QColor red() {
  return QColor(0xFF, 0x3B, 0x30);
}
QColor blue() {
  return QColor(0x00, 0x7A, 0xFF);
}
QColor purple() {
  return QColor(0xAF, 0x52, 0xDE);
}
QColor pink() {
  return QColor(0xFF, 0x2D, 0x55);
}
QColor yellow() {
  return QColor(0xFF, 0xCC, 0x00);
}
QColor teal() {
  return QColor(0x59, 0xAD, 0xC4);
}
QColor gray() {
  return QColor(0x8E, 0x8E, 0x93);
}
QColor indigo() {
  return QColor(0x58, 0x56, 0xD6);
}
QColor mint() {
  return QColor(0x00, 0xC7, 0xBE);
}

QColor withOpacity(QColor color, qreal opacity) {
  // Scales the existing alpha instead of replacing it: primaryText, with alpha 217 (about 0.85),
  // at opacity 0.5 comes out at about 0.43.
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

}  // namespace tolvane::ui::Palette
