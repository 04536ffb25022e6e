/*
 * Builds the fixed-size content of the download window and keeps it in step with the view model.
 * The constructor stacks a header, two explanation lines, a progress block, an error label and a
 * button row, wires each button to a view-model call, and connects every change signal of the view
 * model to refresh. refresh reads the model's current values each time and picks one of three
 * states (downloading, completed, idle) to decide what shows. pressCancelAction gives Escape the
 * effect of clicking whichever of cancel or quit is visible.
 */
#include "ui/download/model_download_view.h"

#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "ui/common/plain_label.h"
#include "ui/download/model_download_view_model.h"

namespace tolvane {
namespace {

// Fixed colours, not taken from the palette, for the completed row and the error text.
const QColor kGreen(36, 160, 70);
const QColor kRed(215, 40, 30);

// Sized in pixels rather than points, on the system's general font.
QFont fontOfSize(int pixelSize, bool bold = false) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// A plain-text label in the font and colour, its text centred.
QLabel* centredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  QLabel* label = ui::plainLabel(text, font, color, parent);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// The window text colour at 55% opacity, so it follows both light and dark palettes.
QColor secondary(const QPalette& palette) {
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(0.55f);
  return color;
}

// A filled circle with a white mark drawn on it, `size` pixels across.
template <class DrawMark>
QPixmap badge(int size, const QColor& fill, DrawMark drawMark) {
  // Drawn at twice the resolution with a device pixel ratio of 2, so the badge keeps `size`
  // logical pixels and stays sharp on a 2x screen: size 28 gives a 56x56 pixmap shown as 28x28.
  const qreal scale = 2.0;
  QPixmap pixmap(QSize(size, size) * scale);
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  // Inset by half a pixel so the antialiased edge is not clipped at the pixmap border.
  painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
  // Stroke width is 10% of the size: 2.8 pixels for the 28-pixel header badge, 1.5 for the
  // 15-pixel check.
  QPen pen(Qt::white, size * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  drawMark(painter, qreal(size));
  return pixmap;
}

QPixmap downloadBadge(int size, const QColor& fill) {
  // A shaft from 26% to 72% of the height, with two strokes meeting at its lower end as the arrow
  // head.
  return badge(size, fill, [](QPainter& painter, qreal s) {
    painter.drawLine(QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.72));
    QPainterPath head;
    head.moveTo(s * 0.31, s * 0.53);
    head.lineTo(s * 0.5, s * 0.72);
    head.lineTo(s * 0.69, s * 0.53);
    painter.drawPath(head);
  });
}

QPixmap checkBadge(int size, const QColor& fill) {
  // A short stroke down to (0.44, 0.68) of the size, then a long one up to the right.
  return badge(size, fill, [](QPainter& painter, qreal s) {
    QPainterPath mark;
    mark.moveTo(s * 0.28, s * 0.52);
    mark.lineTo(s * 0.44, s * 0.68);
    mark.lineTo(s * 0.72, s * 0.34);
    painter.drawPath(mark);
  });
}

QPushButton* button(const QString& text, QWidget* parent) {
  auto* result = new QPushButton(text, parent);
  // Only "开始下载" answers Return, and only while it is shown.
  result->setAutoDefault(false);
  // Gives buttons with short labels a common minimum width.
  result->setMinimumWidth(88);
  return result;
}

}  // namespace

ModelDownloadView::ModelDownloadView(ModelDownloadViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
  setFixedSize(450, 280);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(30, 30, 30, 30);
  stack->setSpacing(20);
  // This stretch and the one after the buttons centre the content vertically within the fixed
  // height.
  stack->addStretch(1);

  // Header.
  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(header);
  icon->setPixmap(downloadBadge(28, palette().color(QPalette::Highlight)));
  headerRow->addWidget(icon, 0, Qt::AlignVCenter);
  headerRow->addWidget(centredLabel(QStringLiteral("下载语音识别模型"), fontOfSize(17, true),
                                    palette().color(QPalette::WindowText), header),
                       0, Qt::AlignVCenter);
  stack->addWidget(header, 0, Qt::AlignHCenter);

  // Explanation: two lines, 4 pixels apart.
  auto* explanation = new QWidget(this);
  auto* lines = new QVBoxLayout(explanation);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(4);
  for (const QString& line :
       {QStringLiteral("需要下载离线语音识别模型（约230MB）"),
        QStringLiteral("下载后无需联网即可识别语音（输入智能优化还需要网络）")}) {
    lines->addWidget(centredLabel(line, fontOfSize(12), secondary(palette()), explanation));
  }
  stack->addWidget(explanation);

  // Progress block.
  auto* progressBlock = new QWidget(this);
  auto* progressStack = new QVBoxLayout(progressBlock);
  progressStack->setContentsMargins(0, 0, 0, 0);
  progressStack->setSpacing(8);
  progressBar_ = new QProgressBar(progressBlock);
  progressBar_->setObjectName(QStringLiteral("progressBar"));
  // A range of 0 to 1000 gives per-mille steps; refresh maps the 0.0 to 1.0 fraction onto it, e.g.
  // 0.4567 becomes 457.
  progressBar_->setRange(0, 1000);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(8);
  // The effect is owned by the bar; refresh dims the bar to 0.3 when not downloading instead of
  // hiding it, so the block keeps its layout in the idle state.
  progressBarOpacity_ = new QGraphicsOpacityEffect(progressBar_);
  progressBar_->setGraphicsEffect(progressBarOpacity_);
  progressStack->addWidget(progressBar_);
  progressText_ = centredLabel(QString(), fontOfSize(12), secondary(palette()), progressBlock);
  progressText_->setObjectName(QStringLiteral("progressText"));
  // At least one line tall, so the block does not shrink while the text is blank.
  progressText_->setMinimumHeight(progressText_->fontMetrics().height());
  progressStack->addWidget(progressText_);

  completedRow_ = new QWidget(progressBlock);
  completedRow_->setObjectName(QStringLiteral("completedRow"));
  auto* completedLayout = new QHBoxLayout(completedRow_);
  completedLayout->setContentsMargins(0, 0, 0, 0);
  completedLayout->setSpacing(6);
  auto* check = new QLabel(completedRow_);
  check->setPixmap(checkBadge(15, kGreen));
  completedLayout->addWidget(check, 0, Qt::AlignVCenter);
  completedLayout->addWidget(
      centredLabel(QStringLiteral("下载完成"), fontOfSize(12, true), kGreen, completedRow_), 0,
      Qt::AlignVCenter);
  progressStack->addWidget(completedRow_, 0, Qt::AlignHCenter);
  stack->addWidget(progressBlock);

  // Error: plain text, as it may carry a description that came from outside.
  errorLabel_ = centredLabel(QString(), fontOfSize(11), kRed, this);
  errorLabel_->setObjectName(QStringLiteral("errorLabel"));
  errorLabel_->setWordWrap(true);
  stack->addWidget(errorLabel_);

  // Buttons.
  auto* buttons = new QWidget(this);
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->setSpacing(16);
  cancelButton_ = button(QStringLiteral("取消"), buttons);
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  quitButton_ = button(QStringLiteral("退出"), buttons);
  quitButton_->setObjectName(QStringLiteral("quitButton"));
  startButton_ = button(QStringLiteral("开始下载"), buttons);
  startButton_->setObjectName(QStringLiteral("startButton"));
  // The only default button; the others have autoDefault off, so focusing them never hands them
  // that role.
  startButton_->setDefault(true);
  QPalette prominent = startButton_->palette();
  prominent.setColor(QPalette::Button, palette().color(QPalette::Highlight));
  prominent.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
  startButton_->setPalette(prominent);
  buttonRow->addWidget(cancelButton_);
  buttonRow->addWidget(quitButton_);
  buttonRow->addWidget(startButton_);
  stack->addWidget(buttons, 0, Qt::AlignHCenter);
  stack->addStretch(1);

  // Cancelling only asks the view model; the owner hears of it through onCancelled, which the view
  // model calls when the downloader reports it cancelled.
  connect(cancelButton_, &QPushButton::clicked, this, [this] { viewModel_.cancelDownload(); });
  // The callback is optional and is called directly, since no download has to be stopped first.
  connect(quitButton_, &QPushButton::clicked, this, [this] {
    // Nothing is running in this state: leaving is the owner's business alone.
    if (viewModel_.onCancelled) viewModel_.onCancelled();
  });
  connect(startButton_, &QPushButton::clicked, this, [this] { viewModel_.start(); });

  // Any of the five changes redraws the whole view from the model's current values.
  for (auto signal :
       {&ModelDownloadViewModel::isDownloadingChanged, &ModelDownloadViewModel::isCompletedChanged,
        &ModelDownloadViewModel::downloadedBytesChanged, &ModelDownloadViewModel::totalBytesChanged,
        &ModelDownloadViewModel::errorMessageChanged}) {
    connect(&viewModel_, signal, this, &ModelDownloadView::refresh);
  }
  // No signal fires during construction, so the first state is set here.
  refresh();
}

void ModelDownloadView::pressCancelAction() {
  // isVisibleTo checks visibility relative to this view, so it answers correctly even before the
  // window is shown; in the completed state neither button is visible and nothing happens.
  if (cancelButton_->isVisibleTo(this)) {
    cancelButton_->click();
  } else if (quitButton_->isVisibleTo(this)) {
    quitButton_->click();
  }
}

void ModelDownloadView::refresh() {
  const bool downloading = viewModel_.isDownloading();
  // Completed counts only while nothing is downloading, so a download started after completion
  // shows as downloading; exactly one of the three flags is true.
  const bool completed = !downloading && viewModel_.isCompleted();
  const bool idle = !downloading && !completed;

  progressBar_->setVisible(!completed);
  progressBar_->setValue(downloading ? int(std::lround(viewModel_.progress() * 1000)) : 0);
  progressBarOpacity_->setOpacity(downloading ? 1.0 : 0.3);
  progressText_->setVisible(!completed);
  if (downloading) {
    // A fixed-width font while downloading keeps each digit the same width as the numbers change.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    progressText_->setFont(mono);
    progressText_->setText(viewModel_.progressText());
  } else {
    progressText_->setFont(fontOfSize(12));
    // A single space rather than an empty string keeps the label at one line of height.
    progressText_->setText(QStringLiteral(" "));  // keeps the block as tall as while downloading
  }
  completedRow_->setVisible(completed);

  // The error shows in any state; a hidden label takes no space in the stack.
  const QString error = viewModel_.errorMessage();
  errorLabel_->setText(error);
  errorLabel_->setVisible(!error.isEmpty());

  // Each state shows its own buttons: cancel while downloading, quit and start when idle, none
  // when completed.
  cancelButton_->setVisible(downloading);
  quitButton_->setVisible(idle);
  startButton_->setVisible(idle);
}

}  // namespace tolvane
