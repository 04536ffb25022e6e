#include "ui/common/symbols.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QStandardPaths>

#include "platform/log.h"

namespace tolvane::ui::Symbols {

namespace {

// Design symbol name -> theme icon name. Where the theme has no exact picture, the closest in
// meaning stands in.
const QHash<QString, QString>& table() {
  static const QHash<QString, QString> names = {
      {"mic", "audio-input-microphone-symbolic"},
      {"mic.fill", "audio-input-microphone-symbolic"},
      {"mic.circle", "audio-input-microphone-symbolic"},
      {"mic.circle.fill", "audio-input-microphone-symbolic"},
      {"mic.slash", "microphone-disabled-symbolic"},
      {"waveform", "microphone-sensitivity-high-symbolic"},
      {"clock", "document-open-recent-symbolic"},
      {"clock.fill", "document-open-recent-symbolic"},
      {"chart.bar.fill", "x-office-spreadsheet-symbolic"},
      {"book.fill", "accessories-dictionary-symbolic"},
      {"text.book.closed.fill", "accessories-dictionary-symbolic"},
      {"person", "avatar-default-symbolic"},
      {"person.fill", "avatar-default-symbolic"},
      {"person.circle", "avatar-default-symbolic"},
      {"person.circle.fill", "avatar-default-symbolic"},
      {"gearshape", "emblem-system-symbolic"},
      {"gearshape.fill", "emblem-system-symbolic"},
      {"trash", "user-trash-symbolic"},
      {"pencil", "document-edit-symbolic"},
      {"pencil.and.outline", "document-edit-symbolic"},
      {"plus", "list-add-symbolic"},
      {"plus.circle.fill", "list-add-symbolic"},
      {"magnifyingglass", "system-search-symbolic"},
      {"doc.on.doc", "edit-copy-symbolic"},
      {"doc.text", "text-x-generic-symbolic"},
      {"doc.text.magnifyingglass", "edit-find-symbolic"},
      {"checkmark", "object-select-symbolic"},
      {"checkmark.circle.fill", "emblem-ok-symbolic"},
      {"xmark", "window-close-symbolic"},
      {"xmark.circle.fill", "window-close-symbolic"},
      {"calendar", "x-office-calendar-symbolic"},
      {"folder", "folder-symbolic"},
      {"folder.badge.plus", "folder-new-symbolic"},
      {"arrow.clockwise", "view-refresh-symbolic"},
      {"arrow.up.right.square", "send-to-symbolic"},
      {"arrow.down.circle.fill", "folder-download-symbolic"},
      {"exclamationmark.triangle", "dialog-warning-symbolic"},
      {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
      {"info.circle", "dialog-information-symbolic"},
      {"info.circle.fill", "dialog-information-symbolic"},
      {"questionmark.circle", "dialog-question-symbolic"},
      {"wand.and.stars", "starred-symbolic"},
      {"sparkles", "starred-symbolic"},
      {"paintbrush.fill", "applications-graphics-symbolic"},
      {"sun.max.fill", "weather-clear-symbolic"},
      {"textformat.size", "preferences-desktop-font-symbolic"},
      {"building.2", "network-workgroup-symbolic"},
      {"mappin", "mark-location-symbolic"},
      {"mappin.and.ellipse", "mark-location-symbolic"},
      {"timer", "alarm-symbolic"},
      {"percent", "accessories-calculator-symbolic"},
      {"tag", "bookmark-new-symbolic"},
      {"list.bullet", "view-list-bullet-symbolic"},
      {"character.cursor.ibeam", "insert-text-symbolic"},
      {"rectangle.portrait.and.arrow.right", "system-log-out-symbolic"},
      {"wrench.and.screwdriver", "applications-engineering-symbolic"},
      {"keyboard", "input-keyboard-symbolic"},
      {"globe", "preferences-desktop-locale-symbolic"},
      {"envelope", "mail-unread-symbolic"},
      {"phone", "phone-symbolic"},
      {"iphone", "phone-symbolic"},
      {"lock", "changes-prevent-symbolic"},
      {"lock.fill", "changes-prevent-symbolic"},
      {"link", "insert-link-symbolic"},
      {"ellipsis", "view-more-horizontal-symbolic"},
      {"chevron.right", "go-next-symbolic"},
      {"chevron.down", "pan-down-symbolic"},
      {"power", "system-shutdown-symbolic"},
      {"speaker.wave.2", "audio-speakers-symbolic"},
      {"hand.raised", "dialog-warning-symbolic"},
      {"shield", "security-high-symbolic"},
  };
  return names;
}

const QString kMissing = QStringLiteral("image-missing-symbolic");

void useInstalledTheme() {
  static const bool once = [] {
    // Without a desktop platform theme (offscreen, bare X sessions) Qt searches only its own
    // resources: add the XDG icon folders.
    QStringList searchPaths = QIcon::themeSearchPaths();
    for (const QString& folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                   QStandardPaths::LocateDirectory)) {
      if (!searchPaths.contains(folder)) searchPaths.append(folder);
    }
    QIcon::setThemeSearchPaths(searchPaths);
    // The desktop's own theme keeps priority; Adwaita answers for what it lacks.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("Adwaita"));
    return true;
  }();
  (void)once;
}

void logUnknownOnce(const QString& symbolName) {
  static QMutex mutex;
  static QSet<QString> logged;
  const QMutexLocker lock(&mutex);
  if (logged.contains(symbolName)) return;
  logged.insert(symbolName);
  Log::write(QStringLiteral("[Tolvane] ⚠️ 未知图标: %1").arg(symbolName));
}

}  // namespace

QString themeName(const QString& symbolName) {
  return table().value(symbolName);
}

QStringList knownNames() {
  return table().keys();
}

QIcon icon(const QString& symbolName) {
  useInstalledTheme();
  QString name = themeName(symbolName);
  if (name.isEmpty()) {
    logUnknownOnce(symbolName);
    name = kMissing;
  }
  return QIcon::fromTheme(name);
}

QPixmap pixmap(const QString& symbolName, int pixelSize, const QColor& color) {
  QPixmap result(pixelSize, pixelSize);
  result.fill(Qt::transparent);
  const QPixmap shape = icon(symbolName).pixmap(pixelSize, pixelSize);
  if (shape.isNull()) return result;
  QPainter painter(&result);
  painter.drawPixmap(result.rect(), shape);
  // Symbolic icons are drawn in one grey: keep their shape, give them the asked colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), color);
  return result;
}

}  // namespace tolvane::ui::Symbols
