/*
 * Shows a dictation's partial text in a floating panel near the pointer. CandidateState holds the
 * text and signals each change. The content view repaints on that signal, and each paint works out
 * its lines and box again from the current text, with nothing cached. The window listens for
 * partial-text and idle notifications. Partial text writes the shared state, then places and shows
 * the window; idle or empty text hides the window and clears the state, so every view built on
 * that state follows.
 */
#include "overlay/candidate_window.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "overlay/desktop_screen.h"
#include "platform/notification_center.h"
#include "settings/notifications.h"

namespace tolvane {
namespace {

constexpr int kPanelWidth = 400;
constexpr int kPanelHeight = 60;
constexpr double kPadX = 14, kPadY = 10, kDot = 8, kSpacing = 8, kMinHeight = 44;
constexpr int kPointerGap = 20;
constexpr int kMaxLines = 2;

}  // namespace

// --- State ------------------------------------------------------------------------------------

CandidateState& CandidateState::shared() {
  // Never deleted, so the references handed to views stay valid for the whole process.
  static CandidateState* state = new CandidateState;  // lives until the process ends
  return *state;
}

CandidateState::CandidateState(QObject* parent) : QObject(parent) {}

void CandidateState::setCurrentText(const QString& text) {
  // Emits even when the text is unchanged, so each partial-text notification repaints every
  // connected view.
  currentText_ = text;
  emit currentTextChanged();
}

// --- View -------------------------------------------------------------------------------------

CandidateContentView::CandidateContentView(CandidateState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("candidateContentView"));
  setAttribute(Qt::WA_TranslucentBackground);
  connect(&state_, &CandidateState::currentTextChanged, this, qOverload<>(&QWidget::update));
}

QFont CandidateContentView::textFont() const {
  QFont font = this->font();
  font.setPixelSize(16);
  font.setWeight(QFont::Medium);
  return font;
}

double CandidateContentView::textWidthLimit() const {
  // With the constants above this is 400 - 2*14 - 8 - 8 = 356 pixels, the room left after the
  // padding, the dot and the gap.
  return kPanelWidth - 2 * kPadX - kDot - kSpacing;
}

QStringList CandidateContentView::displayLines() const {
  const QString text =
      state_.currentText().isEmpty() ? QStringLiteral("...") : state_.currentText();
  const QFont font = textFont();
  const double limit = textWidthLimit();
  QTextLayout layout(text, font);
  layout.beginLayout();
  QStringList lines;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(limit);
    // With two lines at most, this fires on the second line. A text that fits one line ends when
    // createLine returns an invalid line; a longer text keeps its first wrapped line and ends
    // here.
    if (lines.size() == kMaxLines - 1) {
      // The last line takes the rest of the text, cut at its end.
      const QString rest = text.mid(line.textStart());
      // simplified() folds newlines and runs of spaces into single spaces before the text is
      // elided to 356 pixels, so this line fits the rectangle drawn for it.
      lines << QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, limit);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

QRectF CandidateContentView::boxRect() const {
  const QFontMetricsF metrics(textFont());
  double textWidth = 0;
  const QStringList lines = displayLines();
  for (const QString& line : lines)
    textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
  // The dot's height only matters when there are no lines.
  const double textHeight = std::max<double>(lines.size() * metrics.lineSpacing(), kDot);
  // Sized to the widest line: a 100-pixel line gives 28 + 8 + 8 + 100 = 144, and the width stops
  // at the panel's 400.
  const double boxWidth = std::min<double>(2 * kPadX + kDot + kSpacing + textWidth, kPanelWidth);
  // Two lines at a spacing of 20 give 40 + 20 = 60; one line gives 40, raised to 44.
  const double boxHeight = std::max(textHeight + 2 * kPadY, kMinHeight);
  return QRectF((width() - boxWidth) / 2, (height() - boxHeight) / 2, boxWidth, boxHeight);
}

void CandidateContentView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = boxRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.78f));
  painter.drawRoundedRect(box, 10, 10);

  const QRectF content = box.adjusted(kPadX, kPadY, -kPadX, -kPadY);
  // The dot is drawn only for real text; the "..." placeholder keeps the same left offset without
  // it.
  if (!state_.currentText().isEmpty()) {
    painter.setBrush(QColor(0x34, 0xc7, 0x59));
    painter.drawEllipse(QRectF(content.left(), content.center().y() - kDot / 2, kDot, kDot));
  }
  painter.setPen(Qt::white);
  painter.setFont(textFont());
  const QFontMetricsF metrics(textFont());
  const QStringList lines = displayLines();
  // Starts half the text block above the content's centre, so two lines at a spacing of 20 around
  // a centre at 30 begin at 10.
  double y = content.center().y() - lines.size() * metrics.lineSpacing() / 2;
  const double x = content.left() + kDot + kSpacing;
  for (const QString& line : lines) {
    painter.drawText(QRectF(x, y, textWidthLimit(), metrics.lineSpacing()),
                     Qt::AlignLeft | Qt::AlignVCenter, line);
    y += metrics.lineSpacing();
  }
}

// --- Panel ------------------------------------------------------------------------------------

CandidateWindow::CandidateWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("candidateWindow"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(kPanelWidth, kPanelHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  contentView_ = new CandidateContentView(CandidateState::shared(), this);
  layout->addWidget(contentView_);
  observeNotifications();
}

void CandidateWindow::observeNotifications() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.addObserver(Notifications::partialText, this,
                     [this](const Notification& n) { handlePartialText(n.userInfo); });
  center.addObserver(Notifications::idle, this, [this](const Notification&) { handleIdle(); });
}

void CandidateWindow::handlePartialText(const QVariantMap& userInfo) {
  const QVariant value = userInfo.value(Notifications::Key::text);
  // A missing or non-string text becomes empty, which hides the panel.
  const QString text = value.typeId() == QMetaType::QString ? value.toString() : QString();
  show(text, QCursor::pos());
}

void CandidateWindow::handleIdle() {
  hide();
  CandidateState::shared().setCurrentText(QString());
}

void CandidateWindow::show(const QString& text, const QPoint& position) {
  if (text.isEmpty()) {
    hide();
    CandidateState::shared().setCurrentText(QString());
    return;
  }
  CandidateState::shared().setCurrentText(text);
  // Just below the pointer, the whole panel on the visible area of the screen.
  int x = position.x();
  int y = position.y() + kPointerGap;
  if (QScreen* screen = screenOfActiveWindow()) {
    const QRect visible = screen->availableGeometry();
    // The clamp keeps the whole panel visible, and because QRect's right() is one pixel short of
    // the edge, + 1 is needed. On a 1920 x 1080 area at the origin, a pointer at (1800, 1070)
    // gives x = min(1520, 1800) = 1520 and y = min(1020, 1090) = 1020. The area is the active
    // window's screen, so a pointer on another screen is pulled onto it.
    x = std::max(visible.left(), std::min(visible.right() + 1 - kPanelWidth, x));
    y = std::max(visible.top(), std::min(visible.bottom() + 1 - kPanelHeight, y));
  }
  move(x, y);
  QWidget::show();
  raise();
}

}  // namespace tolvane
