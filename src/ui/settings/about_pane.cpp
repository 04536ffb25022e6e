#include "ui/settings/about_pane.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

#include "platform/paths.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"
#include "ui/settings/settings_widgets.h"

namespace tolvane::ui {

using namespace settings_ui;
namespace {

// Caps the licence view's height; longer texts scroll inside it.
constexpr int kLicenseTextMaxHeight = 300;

struct Component {
  const char* name;
  const char* description;
  const char* license;
  const char* url;
};

// Empty until setUrlOpener installs one; openUrl falls back to the desktop services while it is
// empty.
AboutPane::UrlOpener& urlOpener() {
  static AboutPane::UrlOpener opener;
  return opener;
}

std::function<QString()>& applicationPathProvider() {
  static std::function<QString()> provider;
  return provider;
}

QString applicationPath() {
  const auto& provider = applicationPathProvider();
  // An empty provider means the running executable's own path.
  return provider ? provider() : QCoreApplication::applicationFilePath();
}

// The whole file as text, when it can be read and is valid UTF-8.
std::optional<QString> readUtf8File(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // A read error after a successful open also yields no text, so a partly read file is never
  // shown.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  QStringDecoder decoder(QStringConverter::Utf8);
  QString text = decoder(bytes);
  // Invalid UTF-8 fails the whole candidate, and loadLicenseText moves on to the next path.
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// The licence text: as high as its content, at most kLicenseTextMaxHeight, scrolling beyond.
class LicenseTextView : public QTextEdit {
 public:
  explicit LicenseTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    // Plain text only, so the file's content is never taken as markup.
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setFont(TextStyles::monospaced(11));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the widget paints a background, so the card frame shows through.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    setAccessibleName(AboutPane::tr("许可证文本"));
  }

  void setText(const QString& text) {
    setPlainText(text);
    fitHeight();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    fitHeight();
  }
  // The text is read, not edited: the arrows, Page Up and Page Down, Home and End scroll it.
  void keyPressEvent(QKeyEvent* event) override {
    // The keypad modifier is ignored so keypad arrows and page keys scroll too. Any other
    // modifier, as in Shift+Down, leaves the key to QTextEdit.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    std::optional<QAbstractSlider::SliderAction> step;
    if (modifiers == Qt::NoModifier) {
      switch (event->key()) {
        case Qt::Key_Up:
          step = QAbstractSlider::SliderSingleStepSub;
          break;
        case Qt::Key_Down:
          step = QAbstractSlider::SliderSingleStepAdd;
          break;
        case Qt::Key_PageUp:
          step = QAbstractSlider::SliderPageStepSub;
          break;
        case Qt::Key_PageDown:
          step = QAbstractSlider::SliderPageStepAdd;
          break;
        case Qt::Key_Home:
          step = QAbstractSlider::SliderToMinimum;
          break;
        case Qt::Key_End:
          step = QAbstractSlider::SliderToMaximum;
          break;
        default:
          break;
      }
    }
    // Keys not mapped above keep QTextEdit's handling, such as the copy shortcut.
    if (!step) return QTextEdit::keyPressEvent(event);
    verticalScrollBar()->triggerAction(*step);
    event->accept();
  }

 private:
  void fitHeight() {
    // The document's width is set to the viewport first, so its height is measured at the wrap
    // width actually shown.
    document()->setTextWidth(viewport()->width());
    const int content = static_cast<int>(document()->size().height()) + 2 * frameWidth();
    // Clamped to 20–300: an empty text still gets a 20-pixel strip, and a 500-pixel document is
    // fixed at 300 and scrolls.
    const int height = std::min(kLicenseTextMaxHeight, std::max(content, 20));
    // Only on a change, because setFixedHeight resizes the view, and that resize calls fitHeight
    // again.
    if (height != this->height()) setFixedHeight(height);
  }
};

}  // namespace

AboutLicenseCard::AboutLicenseCard(const QString& name, const QString& description,
                                   const QString& license, const QString& url, QWidget* parent)
    : CardFrame(parent, 10), name_(name), url_(url) {
  setOutlined(true);
  setObjectName(QStringLiteral("aboutLicenseCard"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(
      plainLabel(name, TextStyles::system(13, QFont::DemiBold), Palette::primaryText(), this));
  texts->addWidget(plainLabel(description, TextStyles::system(11), Palette::secondaryText(), this));
  row->addLayout(texts);
  row->addStretch(1);
  row->addWidget(plainLabel(license, TextStyles::system(12), Palette::secondaryText(), this));
  auto* link = new QToolButton(this);
  link->setObjectName(QStringLiteral("openLinkButton"));
  link->setAutoRaise(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setIcon(
      QIcon(Symbols::pixmap(QStringLiteral("arrow.up.right.square"), 24, Palette::accent())));
  link->setIconSize(QSize(12, 12));
  link->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  link->setToolTip(url);
  link->setAccessibleName(tr("访问 %1").arg(name));
  link->setAccessibleDescription(url);
  connect(link, &QToolButton::clicked, this, &AboutLicenseCard::openLink);
  row->addWidget(link);
}

void AboutLicenseCard::openLink() {
  // Strict parsing rejects malformed links, and a link without a scheme, such as a bare host name,
  // is dropped, so only absolute URLs reach openUrl.
  const QUrl url(url_, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return;
  AboutPane::openUrl(url);
}

AboutPane::AboutPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("aboutPane"));
  QWidget* content = scrollingContent(this, Qt::ScrollBarAsNeeded);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(24, 24, 24, 24);
  stack->setSpacing(20);

  // Header.
  auto* header = new QVBoxLayout;
  header->setSpacing(8);
  header->setContentsMargins(0, 8, 0, 4);
  auto* symbol = new QLabel(content);
  symbol->setPixmap(Symbols::pixmap(QStringLiteral("mic.fill"), 40, Palette::accent()));
  symbol->setAlignment(Qt::AlignCenter);
  header->addWidget(symbol);
  auto* product = plainLabel(tr("Tolvane"), TextStyles::title2(), Palette::primaryText(), content);
  // Bold is applied on top of the title-2 font the label was built with.
  QFont bold = product->font();
  bold.setBold(true);
  product->setFont(bold);
  product->setAlignment(Qt::AlignCenter);
  header->addWidget(product);
  auto* version =
      plainLabel(appVersionString(), TextStyles::caption(), Palette::secondaryText(), content);
  version->setObjectName(QStringLiteral("versionLabel"));
  version->setAlignment(Qt::AlignCenter);
  header->addWidget(version);
  auto* copyright =
      plainLabel(copyrightText(), TextStyles::caption(), Palette::secondaryText(), content);
  copyright->setAlignment(Qt::AlignCenter);
  header->addWidget(copyright);
  stack->addLayout(header);

  // Notices.
  auto* notices = new QVBoxLayout;
  notices->setSpacing(8);
  auto* heading =
      plainLabel(tr("开源组件声明"), TextStyles::headline(), Palette::secondaryText(), content);
  heading->setContentsMargins(4, 0, 4, 0);
  notices->addWidget(heading);
  // The descriptions are marked with QT_TR_NOOP and translated by the tr() call below, because a
  // static initialiser does not call tr().
  static const Component components[] = {
      {"sherpa-onnx", QT_TR_NOOP("离线语音识别引擎"), "Apache-2.0",
       "https://github.com/k2-fsa/sherpa-onnx"},
      {"Paraformer", QT_TR_NOOP("中文语音识别模型（Alibaba DAMO Academy）"), "Apache-2.0",
       "https://huggingface.co/csukuangfj/sherpa-onnx-paraformer-zh-2023-09-14"},
  };
  for (const Component& component : components) {
    notices->addWidget(new AboutLicenseCard(
        QString::fromUtf8(component.name), tr(component.description),
        QString::fromUtf8(component.license), QString::fromUtf8(component.url), content));
  }
  stack->addLayout(notices);

  // The full licence text, collapsed at first.
  auto* group = new CardFrame(content, 10);
  group->setOutlined(true);
  licenseGroup_ = group;
  licenseGroup_->setObjectName(QStringLiteral("licenseGroup"));
  auto* groupLayout = new QVBoxLayout(licenseGroup_);
  groupLayout->setContentsMargins(12, 12, 12, 12);
  groupLayout->setSpacing(8);
  licenseToggle_ = new QToolButton(licenseGroup_);
  licenseToggle_->setObjectName(QStringLiteral("licenseToggle"));
  licenseToggle_->setCheckable(true);
  licenseToggle_->setAutoRaise(true);
  licenseToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  licenseToggle_->setText(tr("查看完整许可证文本"));
  licenseToggle_->setFont(TextStyles::system(13, QFont::DemiBold));
  licenseToggle_->setIcon(
      QIcon(Symbols::pixmap(QStringLiteral("doc.text"), 26, Palette::primaryText())));
  licenseToggle_->setIconSize(QSize(13, 13));
  licenseToggle_->setStyleSheet(
      QStringLiteral("QToolButton { border: none; background: transparent; }"));
  licenseToggle_->setCursor(Qt::PointingHandCursor);
  auto* toggleRow = new QHBoxLayout;
  toggleRow->setSpacing(4);
  auto* chevron = new QLabel(licenseGroup_);
  chevron->setObjectName(QStringLiteral("licenseChevron"));
  toggleRow->addWidget(chevron);
  toggleRow->addWidget(licenseToggle_);
  toggleRow->addStretch(1);
  groupLayout->addLayout(toggleRow);
  auto* view = new LicenseTextView(licenseGroup_);
  licenseView_ = view;
  licenseView_->setObjectName(QStringLiteral("licenseText"));
  groupLayout->addWidget(licenseView_);
  // Both the chevron and the view's visibility follow the toggle's checked state. The direct call
  // below makes the group start collapsed, with a right-pointing chevron.
  const auto updateChevron = [this, chevron] {
    chevron->setPixmap(Symbols::pixmap(licenseToggle_->isChecked()
                                           ? QStringLiteral("chevron.down")
                                           : QStringLiteral("chevron.right"),
                                       12, Palette::secondaryText()));
    licenseView_->setVisible(licenseToggle_->isChecked());
  };
  connect(licenseToggle_, &QToolButton::toggled, this, updateChevron);
  updateChevron();
  stack->addWidget(licenseGroup_);

  stack->addStretch(1);
  stack->addSpacing(12);
  // No text is loaded yet, so this first refresh hides the licence group until a show finds a
  // file.
  refresh();
}

bool AboutPane::isLicenseExpanded() const {
  return licenseToggle_->isChecked();
}

void AboutPane::setLicenseExpanded(bool expanded) {
  licenseToggle_->setChecked(expanded);
}

QString AboutPane::appVersionString() {
  const QString version = QCoreApplication::applicationVersion();
  // An application without a version set shows v1.0.0.
  return QStringLiteral("v") + (version.isEmpty() ? QStringLiteral("1.0.0") : version);
}

QString AboutPane::copyrightText() {
  return tr("© 2026 Marnell 版权所有");
}

QStringList AboutPane::licenseTextCandidates() {
  const QString name = QString::fromLatin1(noticesFileName);
  // The application's folder and the folder above it.
  const QDir applicationFolder = QFileInfo(applicationPath()).absoluteDir();
  // The order is the resources folder, the application's folder, then its parent folder; cleanPath
  // folds the ".." away.
  return {QDir(Paths::resources()).filePath(name), applicationFolder.filePath(name),
          QDir::cleanPath(applicationFolder.filePath(QStringLiteral("../") + name))};
}

// Stops at the first candidate that reads. If none does, the text already held and the group's
// visibility stay as they were.
void AboutPane::loadLicenseText() {
  for (const QString& candidate : licenseTextCandidates()) {
    if (std::optional<QString> text = readUtf8File(candidate)) {
      licenseText_ = *text;
      refresh();
      return;
    }
  }
}

void AboutPane::setUrlOpener(UrlOpener opener) {
  urlOpener() = std::move(opener);
}

void AboutPane::openUrl(const QUrl& url) {
  const UrlOpener& opener = urlOpener();
  if (opener) {
    opener(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

void AboutPane::setApplicationPathProvider(std::function<QString()> provider) {
  applicationPathProvider() = std::move(provider);
}

// Reloads on every show, so a licence file that appears or changes is picked up the next time the
// pane is shown.
void AboutPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  loadLicenseText();
}

void AboutPane::refresh() {
  licenseGroup_->setVisible(!licenseText_.isEmpty());
  // The cast holds because licenseView_ is set only to the LicenseTextView made in the
  // constructor; its setText also refits the view's height.
  static_cast<LicenseTextView*>(licenseView_)->setText(licenseText_);
}

}  // namespace tolvane::ui
