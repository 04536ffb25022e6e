/*
 * Builds the usage guide: a login banner, a two-segment tab bar, a fixed-width demo column whose
 * stacked pages show the dictation's progress, and a result column with two read-only text panels
 * and a clear button. GuideView owns a GuideViewModel, and every change signal of the model runs
 * `refresh`, which copies the model's whole state back into the widgets, so every build method
 * must run before the first `refresh`. The demo pages are added to the stack in a fixed order and
 * `refresh` picks a page by the integer value of the GuideState, so that order has to follow the
 * enum's values. KeyCapView, PulsingDotView and BusyIndicator draw themselves with QPainter.
 */
#include "ui/main/guide_view.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>

#include "settings/app_settings.h"
#include "ui/common/accessibility_support.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/main/guide_view_model.h"
#include "ui/main/page_widgets.h"

namespace tolvane::ui {
namespace {

// The font of the demo pages' main line, shared so every page looks alike.
QFont demoFont() {
  return TextStyles::system(15, QFont::Medium);
}

// A rounded rectangle with its own fill and outline colours.
class TintedBox : public QWidget {
 public:
  TintedBox(const QColor& fill, const QColor& outline, qreal radius, qreal lineWidth)
      : fill_(fill), outline_(outline), radius_(radius), lineWidth_(lineWidth) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The stroke is centred on the path, so the path is pulled in by half the line width to keep
    // the whole outline inside the widget; the banner's 0.5 line insets it by 0.25 on each side.
    const qreal inset = lineWidth_ / 2;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
    // The fill comes first so the outline is drawn over its edge.
    painter.fillPath(path, fill_);
    painter.setPen(QPen(outline_, lineWidth_));
    painter.drawPath(path);
  }

 private:
  QColor fill_, outline_;
  qreal radius_, lineWidth_;
};

// A vertical stack of the demo's parts, centred.
QWidget* demoPage(const QString& name, std::initializer_list<QWidget*> parts) {
  // The stretches above and below the parts centre the stack vertically in the page.
  auto* page = new QWidget;
  page->setObjectName(name);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  layout->addStretch(1);
  for (QWidget* part : parts) {
    // Lines of text take the column's width and centre themselves; the rest sits in the middle.
    auto* label = qobject_cast<QLabel*>(part);
    // Only word-wrapped labels, such as those passed through `centredLines`, span the column; a
    // label without wrapping is centred at its own size like any other widget.
    if (label && label->wordWrap()) {
      layout->addWidget(part);
    } else {
      layout->addWidget(part, 0, Qt::AlignHCenter);
    }
  }
  layout->addStretch(1);
  return page;
}

// Returns the same label so the call can be nested inside a `demoPage` list.
QLabel* centredLines(QLabel* label) {
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

KeyCapView::KeyCapView(QWidget* parent) : QWidget(parent) {
  setFont(TextStyles::rounded(14, QFont::Medium));
  // A fixed policy keeps the cap at its size hint, so its width follows the label.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KeyCapView::setLabel(const QString& label) {
  label_ = label;
  // The size hint depends on the label's width, so the layout has to be told to ask again.
  updateGeometry();
  update();
}

QSize KeyCapView::sizeHint() const {
  // Width is the text's advance plus 28 of padding plus the 2 px `paintEvent` leaves at the sides;
  // height is the line height plus 16 of padding plus 1 px above and 2 below; a label 20 px wide
  // gives a cap 50 px wide.
  const QFontMetrics metrics(font());
  // Room below for the shadow.
  return QSize(metrics.horizontalAdvance(label_) + 28 + 2, metrics.height() + 16 + 3);
}

void KeyCapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The cap leaves 1 px on each side and 2 px below, the extra pixel holding the shadow.
  const QRectF cap = QRectF(rect()).adjusted(1, 1, -1, -2);
  QPainterPath shadow;
  // The shadow is the cap moved down 1 px and filled first, so only its lower edge shows under the
  // cap.
  shadow.addRoundedRect(cap.translated(0, 1), 7, 7);
  painter.fillPath(shadow, QColor(0, 0, 0, 38));
  QPainterPath path;
  path.addRoundedRect(cap, 7, 7);
  painter.fillPath(path, Palette::controlBackground());
  painter.setPen(QPen(Palette::separator(), 1));
  painter.drawPath(path);
  painter.setPen(Palette::primaryText());
  painter.setFont(font());
  painter.drawText(cap, Qt::AlignCenter, label_);
}

PulsingDotView::PulsingDotView(QWidget* parent) : QWidget(parent) {
  // Sized for the largest ring: its radius reaches 28, a 56 px circle inside the 60 px square.
  setFixedSize(60, 60);
  pulse_.setStartValue(0.0);
  pulse_.setEndValue(1.0);
  pulse_.setDuration(1000);
  pulse_.setEasingCurve(QEasingCurve::InOutQuad);
  // A loop count of -1 repeats the pulse until it is stopped.
  pulse_.setLoopCount(-1);
  // Each new value only asks for a repaint; `paintEvent` reads the current value itself.
  connect(&pulse_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void PulsingDotView::setColor(const QColor& color) {
  color_ = color;
  update();
}

// Stopping first resets the progress to zero; a start alone would leave a running pulse where it
// is.
void PulsingDotView::restart() {
  pulse_.stop();
  pulse_.start();
}

bool PulsingDotView::isPulsing() const {
  return pulse_.state() == QAbstractAnimation::Running;
}

// The pulse stops while hidden and is not started again on show; only `restart` does that, which
// `GuideView::refresh` calls on each entry into recording.
void PulsingDotView::hideEvent(QHideEvent* event) {
  pulse_.stop();
  QWidget::hideEvent(event);
}

void PulsingDotView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  // While pulsing the ring runs from 40 pt at 0.6 opacity to 56 pt fully faded, every second.
  const qreal progress = isPulsing() ? pulse_.currentValue().toReal() : 0.0;
  // At progress 0 the ring has radius 20 and alpha 0.18, at 0.5 radius 24 and alpha 0.09, at 1
  // radius 28 and alpha 0; a stopped dot shows the progress-0 ring.
  const qreal ringRadius = 20 * (1.0 + 0.4 * progress);
  QColor ring = color_;
  ring.setAlphaF(0.3 * (0.6 * (1.0 - progress)));
  painter.setPen(Qt::NoPen);
  painter.setBrush(ring);
  painter.drawEllipse(centre, ringRadius, ringRadius);
  // The core is a fixed 8-point circle in the full colour, painted over the ring.
  painter.setBrush(color_);
  painter.drawEllipse(centre, 8.0, 8.0);
}

BusyIndicator::BusyIndicator(int diameter, QWidget* parent)
    : QWidget(parent), timer_(new QTimer(this)) {
  setFixedSize(diameter, diameter);
  // Twelve steps of 80 ms turn the lead spoke once every 960 ms.
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    // The step wraps from 11 back to 0, naming the spoke that leads.
    step_ = (step_ + 1) % 12;
    update();
  });
}

void BusyIndicator::showEvent(QShowEvent* event) {
  // The timer runs only while the indicator is shown, so a hidden page costs no repaints.
  timer_->start();
  QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  timer_->stop();
  QWidget::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const qreal outer = width() / 2.0;
  for (int i = 0; i < 12; ++i) {
    // Steps since the spoke led: the lead spoke has age 0 and alpha 0.75, and each older one loses
    // 0.055, down to 0.145 at age 11; with step 3 the spoke 5 has age 10 and alpha 0.2.
    const int age = (step_ - i + 12) % 12;
    QColor spoke(0, 0, 0);
    spoke.setAlphaF(0.75 - age * 0.055);
    // Spokes are 16% of the radius wide with round ends.
    painter.setPen(QPen(spoke, outer * 0.16, Qt::SolidLine, Qt::RoundCap));
    // Spoke i points i × 30 degrees clockwise from the top (sine for x, negative cosine for y) and
    // runs from 45% to 85% of the radius.
    const qreal angle = qDegreesToRadians(i * 30.0);
    painter.drawLine(QPointF(qSin(angle), -qCos(angle)) * outer * 0.45,
                     QPointF(qSin(angle), -qCos(angle)) * outer * 0.85);
  }
}

// `model_` is made in the initializer list because the build methods connect their buttons to it.
GuideView::GuideView(AppSettings& settings, QWidget* parent)
    : QWidget(parent), model_(new GuideViewModel(settings, this)) {
  setObjectName(QStringLiteral("guideView"));
  // With auto-fill the window colour set below paints the whole view's background.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Palette::controlBackground());
  setPalette(palette);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildLoginBanner());
  layout->addWidget(buildTabs());
  auto* columns = new QHBoxLayout;
  columns->setSpacing(0);
  columns->addWidget(buildDemoColumn());
  columns->addWidget(new Divider(Qt::Vertical));
  columns->addWidget(buildResultColumn(), 1);
  layout->addLayout(columns, 1);

  // Every change of the model ends in the same full `refresh`, whatever changed.
  for (auto signal : {&GuideViewModel::selectedTabChanged, &GuideViewModel::guideStateChanged,
                      &GuideViewModel::isTranslateModeChanged, &GuideViewModel::textsChanged,
                      &GuideViewModel::hotkeyDisplaysChanged, &GuideViewModel::isLoggedInChanged,
                      &GuideViewModel::translateTargetLanguageChanged}) {
    connect(model_, signal, this, &GuideView::refresh);
  }
  // Fills the widgets from the model's state before any signal arrives.
  refresh();
}

QWidget* GuideView::buildLoginBanner() {
  loginBanner_ = new QWidget;
  loginBanner_->setObjectName(QStringLiteral("loginBanner"));
  auto* outer = new QVBoxLayout(loginBanner_);
  outer->setContentsMargins(16, 16, 16, 0);
  // An orange tint at 8% fill and 20% outline, radius 8 and a half-pixel line.
  auto* box = new TintedBox(Palette::withOpacity(Palette::orange(), 0.08),
                            Palette::withOpacity(Palette::orange(), 0.2), 8, 0.5);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);
  row->addWidget(symbolLabel(QStringLiteral("wand.and.stars"), 20, Palette::orange()));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(plainLabel(tr("登录后即可体验 AI 智能优化"),
                              TextStyles::system(13, QFont::DemiBold), Palette::primaryText()));
  texts->addWidget(plainLabel(tr("语音识别结果将经过 AI 自动纠错、润色，输出更准确的文字"),
                              TextStyles::system(11), Palette::secondaryText()));
  row->addLayout(texts);
  row->addStretch(1);
  auto* login = new QPushButton(tr("立即登录"));
  login->setObjectName(QStringLiteral("loginButton"));
  login->setCursor(Qt::PointingHandCursor);
  login->setFont(TextStyles::system(11));
  login->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                      " border-radius: 5px; padding: 3px 10px; }"
                                      "QPushButton:pressed { background: %2; }")
                           .arg(Palette::accent().name(), Palette::accent().darker(120).name()));
  connect(login, &QPushButton::clicked, model_, &GuideViewModel::openLogin);
  row->addWidget(login);
  outer->addWidget(box);
  return loginBanner_;
}

// A segmented control; its outer margins are set by `refresh`, since they depend on whether the
// banner shows.
QWidget* GuideView::buildTabs() {
  tabs_ = new QWidget;
  tabs_->setObjectName(QStringLiteral("tabs"));
  auto* outer = new QHBoxLayout(tabs_);
  auto* track = new QWidget;
  track->setObjectName(QStringLiteral("segmentTrack"));
  track->setAttribute(Qt::WA_StyledBackground, true);
  track->setStyleSheet(
      QStringLiteral("#segmentTrack { background: rgba(0,0,0,0.07); border-radius: 6px; }"
                     "QPushButton { border: none; border-radius: 5px; padding: 3px 8px;"
                     " background: transparent; color: rgba(0,0,0,0.85); }"
                     "QPushButton:checked { background: white; border: 0.5px solid"
                     " rgba(0,0,0,0.12); }"));
  auto* segments = new QHBoxLayout(track);
  segments->setContentsMargins(2, 2, 2, 2);
  segments->setSpacing(2);
  // Button ids are the tabs' integer values, so `refresh` can find the button of the selected tab.
  tabButtons_ = new QButtonGroup(this);
  tabButtons_->setExclusive(true);
  for (GuideTab tab : allGuideTabs) {
    // Any tab other than recognition gets the translation label.
    auto* segment = new QPushButton(tab == GuideTab::recognition ? tr("语音识别") : tr("翻译模式"));
    segment->setObjectName(QStringLiteral("tab.") + rawValue(tab));
    exposeAsChoice(segment, QAccessible::PageTab);
    segment->setCheckable(true);
    segment->setFont(TextStyles::system(13));
    tabButtons_->addButton(segment, int(tab));
    segments->addWidget(segment, 1);
  }
  // A click only tells the model; the checked state is set back by `refresh` when the model
  // reports the new tab.
  connect(tabButtons_, &QButtonGroup::idClicked, model_,
          [this](int id) { model_->setSelectedTab(GuideTab(id)); });
  outer->addWidget(track);
  return tabs_;
}

QWidget* GuideView::buildDemoColumn() {
  auto* column = filledWidget(Palette::windowBackground());
  column->setObjectName(QStringLiteral("demoColumn"));
  column->setFixedWidth(260);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(20, 0, 20, 0);
  demo_ = new QStackedWidget;
  demo_->setObjectName(QStringLiteral("demo"));
  layout->addWidget(demo_);

  const QFont small = TextStyles::system(12);
  // The idle page of recognition mode: a line of text, the hotkey's cap and a hint below.
  idleRecognitionText_ =
      centredLines(plainLabel(tr("按一下快捷键开始录音"), demoFont(), Palette::primaryText()));
  recognitionKey_ = new KeyCapView;
  recognitionKey_->setObjectName(QStringLiteral("hotkeyCap"));
  demo_->addWidget(demoPage(
      QStringLiteral("idleRecognition"),
      {idleRecognitionText_, recognitionKey_,
       centredLines(plainLabel(tr("按一下即录，再按一下即停"), small, Palette::secondaryText()))}));

  // The translation keys side by side: the translate key, a plus sign, then the recording hotkey.
  auto* keys = new QWidget;
  auto* keyRow = new QHBoxLayout(keys);
  keyRow->setContentsMargins(0, 0, 0, 0);
  keyRow->setSpacing(12);
  translationKey_ = new KeyCapView;
  translationKey_->setObjectName(QStringLiteral("translateHotkeyCap"));
  keyRow->addWidget(translationKey_);
  keyRow->addWidget(plainLabel(QStringLiteral("+"), TextStyles::system(16, QFont::Bold),
                               Palette::secondaryText()));
  translationHotkey_ = new KeyCapView;
  translationHotkey_->setObjectName(QStringLiteral("hotkeyCap"));
  keyRow->addWidget(translationHotkey_);
  // Its text, naming the target language, is set by `refresh`.
  targetLanguage_ = centredLines(plainLabel(QString(), small, Palette::secondaryText()));
  targetLanguage_->setObjectName(QStringLiteral("targetLanguage"));
  demo_->addWidget(demoPage(
      QStringLiteral("idleTranslation"),
      {centredLines(plainLabel(tr("按住翻译键 + 录音快捷键"), demoFont(), Palette::primaryText())),
       keys, targetLanguage_}));

  dot_ = new PulsingDotView;
  dot_->setObjectName(QStringLiteral("pulsingDot"));
  demo_->addWidget(
      demoPage(QStringLiteral("recording"),
               {dot_, plainLabel(tr("正在录音..."), demoFont(), Palette::primaryText())}));

  processingText_ = plainLabel(QString(), demoFont(), Palette::primaryText());
  processingText_->setObjectName(QStringLiteral("processingText"));
  demo_->addWidget(
      demoPage(QStringLiteral("processing"), {new BusyIndicator(int(32 * 1.2)), processingText_}));

  // The text of this page and of the processing page depends on the mode and is set by `refresh`.
  completedText_ = plainLabel(QString(), demoFont(), Palette::primaryText());
  completedText_->setObjectName(QStringLiteral("completedText"));
  demo_->addWidget(
      demoPage(QStringLiteral("completed"),
               {symbolLabel(QStringLiteral("checkmark.circle.fill"), 36, Palette::green()),
                completedText_}));
  return column;
}

// `editor` is a reference to the caller's member pointer, so the new editor is stored there as
// well as placed in the panel.
QWidget* GuideView::textPanel(const QString& title, const QString& placeholder, const QString& name,
                              QPlainTextEdit*& editor) {
  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(
      plainLabel(title, TextStyles::system(13, QFont::DemiBold), Palette::secondaryText()));
  editor = new QPlainTextEdit;
  editor->setObjectName(name);
  editor->setAccessibleName(title);
  editor->setReadOnly(true);  // selectable and copyable; typing changes nothing
  editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  editor->setFont(TextStyles::system(13));
  editor->setPlaceholderText(placeholder);
  editor->setFrameShape(QFrame::NoFrame);
  editor->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; }")
          .arg(Palette::textBackground().name(), Palette::separator().name(QColor::HexArgb)));
  QPalette palette = editor->palette();
  // The placeholder and text colours go through the palette rather than the style sheet.
  palette.setColor(QPalette::PlaceholderText, Palette::placeholderText());
  palette.setColor(QPalette::Text, Palette::primaryText());
  editor->setPalette(palette);
  layout->addWidget(editor, 1);
  return panel;
}

QWidget* GuideView::buildResultColumn() {
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("resultColumn"));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(16);
  // Both panels stretch by 1, so they share the column's height equally.
  layout->addWidget(textPanel(tr("原始识别"), tr("语音识别的原始文本..."),
                              QStringLiteral("rawTextPanel"), rawEditor_),
                    1);
  layout->addWidget(textPanel(tr("优化后"), tr("经 AI 优化后的文本..."),
                              QStringLiteral("optimizedTextPanel"), optimizedEditor_),
                    1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  clear_ = new QPushButton(tr("清除"));
  clear_->setObjectName(QStringLiteral("clearButton"));
  clear_->setFont(TextStyles::body());
  connect(clear_, &QPushButton::clicked, model_, &GuideViewModel::clearTexts);
  buttons->addWidget(clear_);
  layout->addLayout(buttons);
  return column;
}

void GuideView::refresh() {
  const bool signedIn = model_->isLoggedIn();
  loginBanner_->setVisible(!signedIn);
  // The tabs sit 20 px from the top when signed in and 12 px under the banner when it shows.
  tabs_->layout()->setContentsMargins(24, signedIn ? 20 : 12, 24, 16);
  // The lookup yields null when no button has that id, and then nothing is checked.
  if (auto* button = tabButtons_->button(int(model_->selectedTab()))) button->setChecked(true);

  recognitionKey_->setLabel(model_->hotkeyDisplay());
  translationHotkey_->setLabel(model_->hotkeyDisplay());
  translationKey_->setLabel(model_->translateHotkeyDisplay());
  targetLanguage_->setText(tr("说话内容将被翻译为 ") + model_->translateTargetLanguage());

  const bool translating = model_->isTranslateMode();
  dot_->setColor(translating ? Palette::blue() : Palette::red());
  processingText_->setText(translating ? tr("正在翻译...") : tr("正在处理..."));
  completedText_->setText(translating ? tr("翻译完成！") : tr("识别完成！"));
  const int state = int(model_->guideState());
  // The page changes and the dot restarts only on a real change of state, so a refresh for texts
  // or hotkeys during recording leaves the pulse running; `shownState_` starts at -1, so the first
  // refresh always sets the page.
  if (state != shownState_) {
    demo_->setCurrentIndex(state);
    if (model_->guideState() == GuideState::recording) dot_->restart();  // a new dot per recording
    shownState_ = state;
  }

  // Text is set only when it differs, since `setPlainText` would drop a selection the user is
  // making in an unchanged panel.
  if (rawEditor_->toPlainText() != model_->rawText()) rawEditor_->setPlainText(model_->rawText());
  if (optimizedEditor_->toPlainText() != model_->optimizedText()) {
    optimizedEditor_->setPlainText(model_->optimizedText());
  }
  // The button's state follows the model's `canClear`.
  clear_->setEnabled(model_->canClear());
}

}  // namespace tolvane::ui
