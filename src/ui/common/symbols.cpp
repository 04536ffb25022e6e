#include "ui/common/symbols.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QStandardPaths>
#include <QtMath>

#include <algorithm>
#include <cmath>

#include "platform/log.h"

namespace tolvane::ui::Symbols {

namespace {

// How a theme picture is set into the symbol.
enum class Frame {
  none,    // as the theme draws it
  ring,    // inside a circle's outline
  disc,    // knocked out of a filled circle
  search,  // with a magnifying glass at its lower right
};

struct Drawing {
  const char* themeName;
  Frame frame = Frame::none;
};

// Design symbol name -> the theme picture that reads as it. Distinct symbols get distinct
// pictures; the ".fill" form of a symbol shares the picture of its outline form, as symbolic
// icons have only one.
const QHash<QString, Drawing>& table() {
  static const QHash<QString, Drawing> drawings = {
      {"mic", {"audio-input-microphone-symbolic"}},
      {"mic.fill", {"audio-input-microphone-symbolic"}},
      {"mic.circle", {"audio-input-microphone-symbolic", Frame::ring}},
      {"mic.circle.fill", {"audio-input-microphone-symbolic", Frame::disc}},
      {"mic.slash", {"microphone-disabled-symbolic"}},
      {"waveform", {"microphone-sensitivity-medium-symbolic"}},
      {"clock", {"document-open-recent-symbolic"}},
      {"clock.fill", {"document-open-recent-symbolic"}},
      {"chart.bar.fill", {"network-cellular-signal-excellent-symbolic"}},
      {"book.fill", {"help-contents-symbolic"}},
      {"text.book.closed.fill", {"accessories-dictionary-symbolic"}},
      {"person", {"avatar-default-symbolic"}},
      {"person.fill", {"avatar-default-symbolic"}},
      {"person.circle", {"avatar-default-symbolic", Frame::ring}},
      {"person.circle.fill", {"avatar-default-symbolic", Frame::disc}},
      {"gearshape", {"emblem-system-symbolic"}},
      {"gearshape.fill", {"emblem-system-symbolic"}},
      {"trash", {"user-trash-symbolic"}},
      {"pencil", {"document-edit-symbolic"}},
      {"pencil.and.outline", {"text-editor-symbolic"}},
      {"plus", {"list-add-symbolic"}},
      {"plus.circle.fill", {"list-add-symbolic", Frame::disc}},
      {"magnifyingglass", {"system-search-symbolic"}},
      {"doc.on.doc", {"edit-copy-symbolic"}},
      {"doc.text", {"x-office-document-symbolic"}},
      {"doc.text.magnifyingglass", {"x-office-document-symbolic", Frame::search}},
      {"checkmark", {"object-select-symbolic"}},
      {"checkmark.circle.fill", {"emblem-default-symbolic"}},
      {"xmark", {"window-close-symbolic"}},
      {"xmark.circle.fill", {"process-stop-symbolic", Frame::disc}},
      {"calendar", {"x-office-calendar-symbolic"}},
      {"folder", {"folder-symbolic"}},
      {"folder.badge.plus", {"folder-new-symbolic"}},
      {"arrow.clockwise", {"view-refresh-symbolic"}},
      {"arrow.up.right.square", {"send-to-symbolic"}},
      {"arrow.down.circle.fill", {"go-down-symbolic", Frame::disc}},
      {"exclamationmark.triangle", {"dialog-warning-symbolic"}},
      {"exclamationmark.triangle.fill", {"dialog-warning-symbolic"}},
      {"info.circle", {"help-about-symbolic"}},
      {"info.circle.fill", {"help-about-symbolic"}},
      {"questionmark.circle", {"dialog-question-symbolic"}},
      {"wand.and.stars", {"starred-symbolic"}},
      {"paintbrush", {"applications-graphics-symbolic"}},
      {"paintbrush.fill", {"applications-graphics-symbolic"}},
      {"sun.max.fill", {"weather-clear-symbolic"}},
      {"textformat.size", {"preferences-desktop-font-symbolic"}},
      {"building.2", {"user-home-symbolic"}},
      {"mappin", {"mark-location-symbolic"}},
      {"tag", {"user-bookmarks-symbolic"}},
      {"list.bullet", {"view-list-bullet-symbolic"}},
      {"character.cursor.ibeam", {"insert-text-symbolic"}},
      {"rectangle.portrait.and.arrow.right", {"system-log-out-symbolic"}},
      {"wrench.and.screwdriver", {"applications-engineering-symbolic"}},
      {"lock", {"changes-prevent-symbolic"}},
      {"lock.fill", {"changes-prevent-symbolic"}},
      {"chevron.right", {"go-next-symbolic"}},
      {"chevron.down", {"go-down-symbolic"}},
      {"timer", {"alarm-symbolic"}},
      {"percent", {"accessories-calculator-symbolic"}},
  };
  return drawings;
}

const QString kMissing = QStringLiteral("image-missing-symbolic");
const QString kSearchBadge = QStringLiteral("system-search-symbolic");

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

struct Requests {
  QMutex mutex;
  QStringList requested;
  QStringList unresolved;
};

Requests& requests() {
  static Requests shared;
  return shared;
}

// The drawing of a symbol; nullptr (after a log line, once per name) when it cannot be drawn.
const Drawing* resolve(const QString& symbolName) {
  useInstalledTheme();
  const auto found = table().constFind(symbolName);
  const bool drawable = found != table().constEnd() &&
                        QIcon::hasThemeIcon(QString::fromLatin1(found->themeName)) &&
                        (found->frame != Frame::search || QIcon::hasThemeIcon(kSearchBadge));
  Requests& shared = requests();
  const QMutexLocker lock(&shared.mutex);
  if (!shared.requested.contains(symbolName)) {
    shared.requested.append(symbolName);
    if (!drawable) {
      shared.unresolved.append(symbolName);
      Log::write(QStringLiteral("[Tolvane] ⚠️ 未知图标: %1").arg(symbolName));
    }
  }
  return drawable ? &*found : nullptr;
}

// The theme picture in one colour, drawn into `area` of the painter's device.
void drawTinted(QPainter& painter, const QString& themeName, const QRectF& area,
                const QColor& color) {
  const qreal ratio = painter.device()->devicePixelRatioF();
  const QSize size = (area.size() * ratio).toSize();
  if (size.isEmpty()) return;
  QPixmap shape(size);
  shape.fill(Qt::transparent);
  {
    QPainter shapePainter(&shape);
    shapePainter.drawPixmap(shape.rect(), QIcon::fromTheme(themeName).pixmap(size));
    // Symbolic icons are drawn in one grey: keep their shape, give them the asked colour.
    shapePainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    shapePainter.fillRect(shape.rect(), color);
  }
  painter.drawPixmap(area, shape, QRectF(shape.rect()));
}

}  // namespace

QString themeName(const QString& symbolName) {
  const auto found = table().constFind(symbolName);
  return found == table().constEnd() ? QString() : QString::fromLatin1(found->themeName);
}

QStringList knownNames() {
  return table().keys();
}

QStringList requestedNames() {
  const QMutexLocker lock(&requests().mutex);
  return requests().requested;
}

QStringList unresolvedNames() {
  const QMutexLocker lock(&requests().mutex);
  return requests().unresolved;
}

QIcon icon(const QString& symbolName) {
  const Drawing* drawing = resolve(symbolName);
  if (!drawing) return QIcon::fromTheme(kMissing);
  if (drawing->frame == Frame::none)
    return QIcon::fromTheme(QString::fromLatin1(drawing->themeName));
  QIcon composed;
  for (const int size : {16, 24, 32, 48, 64})
    composed.addPixmap(pixmap(symbolName, size, Qt::black));
  return composed;
}

void paint(QPainter& painter, const QString& symbolName, const QRectF& area, const QColor& color) {
  // Device pixels per point: the screen's scale, and any scaling of the painter (a rendering
  // into a picture of another scale).
  const QTransform transform = painter.deviceTransform();
  const qreal ratio = std::max(1.0, std::hypot(transform.m11(), transform.m12()));
  QPixmap picture = pixmap(symbolName, qCeil(std::max(area.width(), area.height()) * ratio), color);
  picture.setDevicePixelRatio(ratio);
  painter.drawPixmap(area, picture, QRectF(picture.rect()));
}

QPixmap pixmap(const QString& symbolName, int pixelSize, const QColor& color) {
  QPixmap result(pixelSize, pixelSize);
  result.fill(Qt::transparent);
  if (pixelSize <= 0) return result;
  const Drawing* drawing = resolve(symbolName);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF whole(0, 0, pixelSize, pixelSize);
  if (!drawing) {
    drawTinted(painter, kMissing, whole, color);
    return result;
  }
  const QString name = QString::fromLatin1(drawing->themeName);
  const auto inset = [&](qreal fraction) {
    const qreal margin = pixelSize * (1 - fraction) / 2;
    return whole.adjusted(margin, margin, -margin, -margin);
  };
  switch (drawing->frame) {
    case Frame::none:
      drawTinted(painter, name, whole, color);
      break;
    case Frame::ring: {
      const qreal stroke = std::max(1.0, pixelSize / 14.0);
      painter.setPen(QPen(color, stroke));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(whole.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
      drawTinted(painter, name, inset(0.6), color);
      break;
    }
    case Frame::disc:
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(whole);
      // The picture is cut out of the disc: what lies behind the symbol shows through.
      painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      drawTinted(painter, name, inset(0.62), Qt::black);
      break;
    case Frame::search: {
      drawTinted(painter, name, inset(0.9).translated(-pixelSize * 0.05, -pixelSize * 0.05), color);
      // The glass sits on a clear patch so that it reads over the page.
      const QRectF glass(whole.width() * 0.45, whole.height() * 0.45, whole.width() * 0.55,
                         whole.height() * 0.55);
      painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      painter.setPen(Qt::NoPen);
      painter.setBrush(Qt::black);
      painter.drawEllipse(glass.adjusted(-1, -1, 1, 1));
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
      drawTinted(painter, kSearchBadge, glass.adjusted(1, 1, -1, -1), color);
      break;
    }
  }
  return result;
}

}  // namespace tolvane::ui::Symbols
