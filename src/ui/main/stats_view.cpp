/*
 * Lays out the statistics page as a scrolling column: a header with the clear button, a row of
 * three total cards, the today and week boxes, then two rows of average and rewrite cards.
 * StatCard paints its own rounded background and shrinks its single-line figure to fit the card's
 * width. StatsView keeps pointers to every figure label, and refresh() rewrites all of them from
 * the store: once at construction and again on each of the store's three change signals. The
 * totals come from the store's running sums; the count, averages and period figures come from
 * computeStatsFigures over the kept history.
 */
#include "ui/main/stats_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "stores/format_duration.h"
#include "stores/usage_stats.h"
#include "ui/common/card_frame.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/main/page_widgets.h"
#include "ui/main/stats_figures.h"

namespace tolvane::ui {
namespace {

QFont bold(QFont font) {
  font.setWeight(QFont::Bold);
  return font;
}

}  // namespace

StatCard::StatCard(const QString& icon, const QColor& color, const QString& title, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(8);
  auto* iconRow = new QHBoxLayout;
  iconRow->addWidget(symbolLabel(icon, 15, color));  // the title-3 size
  iconRow->addStretch(1);
  layout->addLayout(iconRow);
  value_ = plainLabel(QString(), bold(TextStyles::title2()), Palette::primaryText(), this);
  value_->setObjectName(QStringLiteral("value"));
  // Ignored horizontally so a long figure cannot widen the card; fitValue shrinks the font
  // instead.
  value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(value_);
  auto* caption = plainLabel(title, TextStyles::caption(), Palette::secondaryText(), this);
  caption->setObjectName(QStringLiteral("title"));
  layout->addWidget(caption);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StatCard::setValue(const QString& value) {
  valueText_ = value;
  // The text is kept apart from the label so fitValue can measure it again at every resize.
  fitValue();
}

QString StatCard::value() const {
  return valueText_;
}

void StatCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitValue();
}

// One line; the figure shrinks down to 60 % of its size where the card is too narrow.
void StatCard::fitValue() {
  QFont font = bold(TextStyles::title2());
  const int full = font.pixelSize();
  // 32 is the layout's left and right margins of 16 each.
  const int available = width() - 32;
  // With a 22-pixel font, sizes 22 down to 13 (int(13.2)) are tried; if even 13 is too wide, the
  // loop ends at 13 and the text overflows. A font sized in points has pixelSize() −1, so the loop
  // does not run and the font stays as it is.
  for (int size = full; size >= int(full * 0.6); --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).horizontalAdvance(valueText_) <= available) break;
  }
  value_->setFont(font);
  value_->setText(valueText_);
}

void StatCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // Inset by half a pixel so the 1-pixel outline lies on pixel centres and is not clipped at the
  // widget's edge.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(path, Palette::controlBackground());
  painter.setPen(QPen(Palette::withOpacity(QColor(Qt::black), 0.06), 1));
  painter.drawPath(path);
}

StatsView::StatsView(UsageStats& stats, QWidget* parent) : QScrollArea(parent), stats_(stats) {
  setObjectName(QStringLiteral("statsView"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* content = filledWidget(Palette::controlBackground());
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(24);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 4);
  header->addWidget(plainLabel(tr("使用统计"), bold(TextStyles::title2()), Palette::primaryText()));
  header->addStretch(1);
  auto* clear = new QPushButton(tr("清空统计"));
  clear->setObjectName(QStringLiteral("clearStatsButton"));
  clear->setFlat(true);
  clear->setCursor(Qt::PointingHandCursor);
  clear->setFont(TextStyles::body());
  clear->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; padding: 0; }")
                           .arg(Palette::red().name()));
  // Clearing goes through the store; the page updates through the change signals connected below,
  // not here.
  connect(clear, &QPushButton::clicked, this, [this] { stats_.clearStats(); });
  header->addWidget(clear);
  layout->addLayout(header);

  // Each card gets stretch 1, so the cards of a row share its width equally.
  const auto cardRow = [&](std::initializer_list<StatCard*> cards) {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    for (StatCard* card : cards) row->addWidget(card, 1);
    layout->addLayout(row);
  };
  const auto card = [](const char* icon, const QColor& color, const QString& title,
                       const char* name) {
    auto* result = new StatCard(QString::fromLatin1(icon), color, title);
    result->setObjectName(QString::fromLatin1(name));
    return result;
  };
  totalDuration_ = card("mic.fill", Palette::accent(), tr("累计语音时长"), "totalDurationCard");
  totalCharacters_ =
      card("character.cursor.ibeam", Palette::green(), tr("累计输入字数"), "totalCharactersCard");
  count_ = card("list.bullet", Palette::orange(), tr("输入次数"), "countCard");
  cardRow({totalDuration_, totalCharacters_, count_});

  layout->addWidget(periodBox(QStringLiteral("sun.max.fill"), Palette::yellow(), tr("今日"),
                              QStringLiteral("todayBox"), today_));
  layout->addWidget(periodBox(QStringLiteral("calendar"), Palette::blue(), tr("本周"),
                              QStringLiteral("weekBox"), week_));

  averageDuration_ = card("timer", Palette::purple(), tr("平均每次时长"), "averageDurationCard");
  averageCharacters_ =
      card("textformat.size", Palette::teal(), tr("平均每次字数"), "averageCharactersCard");
  cardRow({averageDuration_, averageCharacters_});
  optimizedCount_ =
      card("wand.and.stars", Palette::indigo(), tr("LLM 优化次数"), "optimizedCountCard");
  optimizationRate_ = card("percent", Palette::mint(), tr("优化率"), "optimizationRateCard");
  cardRow({optimizedCount_, optimizationRate_});
  layout->addStretch(1);
  setWidget(content);

  // All three signals lead to a full refresh, so a change that emits several of them recomputes
  // every figure once per signal.
  connect(&stats_, &UsageStats::totalDurationChanged, this, &StatsView::refresh);
  connect(&stats_, &UsageStats::totalCharactersChanged, this, &StatsView::refresh);
  connect(&stats_, &UsageStats::historyChanged, this, &StatsView::refresh);
  refresh();
}

QWidget* StatsView::periodBox(const QString& icon, const QColor& color, const QString& title,
                              const QString& name, Period& period) {
  // The box has no parent here; it is adopted when the constructor adds it to the page layout.
  auto* box = new QWidget;
  box->setObjectName(name);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* label = new QHBoxLayout;
  label->setSpacing(4);
  label->addWidget(symbolLabel(icon, 13, color));
  label->addWidget(plainLabel(title, TextStyles::body(), color));
  label->addStretch(1);
  layout->addLayout(label);

  auto* frame = new CardFrame(box, 6);
  // Black at alpha 8 out of 255 gives a faint darkening of the background behind the frame.
  frame->setFillColor(QColor(0, 0, 0, 8));
  frame->setOutlined(true);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 8 + 8, 12, 8 + 8);
  row->setSpacing(32);
  row->addStretch(1);
  // Returns the figure label so the caller can store it in period; the caption beneath it is
  // fixed.
  const auto column = [&](const QString& caption, const char* figureName) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    auto* figure = plainLabel(QString(), bold(TextStyles::title3()), Palette::primaryText());
    figure->setObjectName(QString::fromLatin1(figureName));
    figure->setAlignment(Qt::AlignHCenter);
    stack->addWidget(figure);
    auto* text = plainLabel(caption, TextStyles::caption(), Palette::secondaryText());
    text->setAlignment(Qt::AlignHCenter);
    stack->addWidget(text);
    row->addLayout(stack);
    return figure;
  };
  const auto divider = [&] {
    auto* line = new Divider(Qt::Vertical);
    line->setFixedHeight(40);
    row->addWidget(line, 0, Qt::AlignVCenter);
  };
  // Fills the caller's Period, so today_ and week_ hold the labels that refresh() writes to. The
  // order of the column and divider calls is the left-to-right order on screen.
  period.duration = column(tr("录音时长"), "duration");
  divider();
  period.characters = column(tr("输入字数"), "characters");
  divider();
  period.count = column(tr("输入次数"), "count");
  row->addStretch(1);
  layout->addWidget(frame);
  return box;
}

void StatsView::refresh() {
  const QString chars = tr("字");
  const QString times = tr("次");
  const QList<HistoryEntry>& history = stats_.history();
  const StatsFigures figures =
      computeStatsFigures(history, QDateTime::currentDateTime(), QLocale().firstDayOfWeek());
  // Total duration and characters are the store's running totals, which can exceed what the
  // history holds; the count and averages come only from the kept entries.
  totalDuration_->setValue(formatDuration(stats_.totalDuration()));
  totalCharacters_->setValue(formatCount(stats_.totalCharacters(), chars));
  count_->setValue(formatCount(figures.count, times));
  averageDuration_->setValue(formatDuration(figures.averageDuration));
  averageCharacters_->setValue(formatCount(figures.averageCharacters, chars));
  optimizedCount_->setValue(formatCount(figures.optimizedCount, times));
  optimizationRate_->setValue(formatRate(figures.optimizationRate));
  // The pairs copy the Period structs, which is enough because they hold only label pointers.
  for (auto [period, values] : {std::pair{today_, figures.today}, {week_, figures.week}}) {
    period.duration->setText(formatDuration(values.duration));
    period.characters->setText(formatCount(values.characters, chars));
    period.count->setText(formatCount(values.count, times));
  }
}

}  // namespace tolvane::ui
