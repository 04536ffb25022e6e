/*
 * Builds the settings window's content: a fixed-width sidebar of section buttons, a one-pixel
 * divider and a pane area for the selected section. A sidebar click or an openSettingsSection
 * notification reaches setSelectedSection. That emits selectedSectionChanged, whose connection
 * runs refresh. refresh marks the sidebar row and builds a new pane only when the section changed.
 * It then puts the keyboard focus on the section's sidebar row unless the focus already lies
 * inside the pane.
 */
#include "ui/settings/settings_view.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/notification_center.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"
#include "ui/settings/about_pane.h"
#include "ui/settings/account_view.h"
#include "ui/settings/general_settings_pane.h"
#include "ui/settings/settings_widgets.h"

namespace tolvane::ui {

using namespace settings_ui;
namespace {

// Sets both the sidebar's fixed width and its buttons' width hint, 160 less 16, which fits the
// rows' 8-pixel side margins.
constexpr int kSidebarWidth = 160;

// Translated titles for display; the untranslated rawValue still names the buttons and matches
// notifications.
QString sectionTitle(SettingsSection section) {
  switch (section) {
    case SettingsSection::account:
      return QCoreApplication::translate("SettingsSection", "账户");
    case SettingsSection::general:
      return QCoreApplication::translate("SettingsSection", "通用");
    case SettingsSection::about:
      return QCoreApplication::translate("SettingsSection", "关于");
  }
  return {};
}

void fillBackground(QWidget* widget, const QColor& color) {
  // Without auto-fill, the Window colour set below would not be painted behind the widget.
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
}

}  // namespace

SidebarItemButton::SidebarItemButton(const QString& title, const QString& icon, QWidget* parent)
    : SectionButton(title, parent), title_(title), icon_(icon) {}

QSize SidebarItemButton::sizeHint() const {
  // 7 above and below the label; the taller of the symbol (20) and the title.
  const QFontMetrics metrics(TextStyles::system(13, QFont::DemiBold));
  // For a font height of 17, the height is max(20, 17) + 14 = 34; a taller font pushes past 20.
  return QSize(kSidebarWidth - 16, std::max(20, metrics.height()) + 14);
}

void SidebarItemButton::paintEvent(QPaintEvent*) {
  const bool selected = isSelected();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  if (selected) {
    QPainterPath highlight;
    highlight.addRoundedRect(bounds, 7, 7);
    painter.fillPath(highlight, Palette::accent());
  }
  // Symbol centred in a 20-wide frame, 12 from the leading edge; the title 9 after it.
  const QColor symbolColor = selected ? Qt::white : Palette::secondaryText();
  // Centres the 14-wide symbol in the 20-wide frame: 12 + 3 = 15 from the leading edge.
  const qreal symbolX = 12 + (20 - 14) / 2.0;
  Symbols::paint(painter, icon_, QRectF(symbolX, bounds.center().y() - 7, 14, 14), symbolColor);
  painter.setFont(TextStyles::system(13, selected ? QFont::DemiBold : QFont::Normal));
  painter.setPen(selected ? QColor(Qt::white) : Palette::primaryText());
  // The title starts at 41 (12 + 20 + 9) and ends 12 short of the right edge; longer titles are
  // clipped to that rectangle.
  const QRectF titleRect(12 + 20 + 9, 0, bounds.width() - (12 + 20 + 9) - 12, bounds.height());
  painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft, title_);
}

SettingsSidebar::SettingsSidebar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settingsSidebar"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(2);
  QFont titleFont = TextStyles::title3();
  titleFont.setBold(true);
  auto* title = plainLabel(tr("设置"), titleFont, Palette::secondaryText(), this);
  title->setContentsMargins(16, 18, 16, 10);
  stack->addWidget(title);
  // Buttons are appended in allSettingsSections order, so buttons_[i] belongs to
  // allSettingsSections[i]; setSelected and button rely on this.
  for (const SettingsSection section : allSettingsSections) {
    auto* button = new SidebarItemButton(sectionTitle(section), symbolName(section), this);
    button->setObjectName(QStringLiteral("sidebarItem-") + rawValue(section));
    connect(button, &QAbstractButton::clicked, this,
            [this, section] { emit sectionActivated(section); });
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 8, 0);
    row->addWidget(button);
    stack->addLayout(row);
    buttons_.append(button);
  }
  stack->addStretch(1);
}

void SettingsSidebar::setSelected(SettingsSection section) {
  for (int i = 0; i < buttons_.size(); ++i) {
    // Exactly the button of the given section ends up selected; all others are cleared.
    buttons_[i]->setSelected(allSettingsSections[i] == section);
  }
}

SidebarItemButton* SettingsSidebar::button(SettingsSection section) const {
  for (int i = 0; i < buttons_.size(); ++i) {
    // The constructor adds one button per section, so each section finds its button here.
    if (allSettingsSections[i] == section) return buttons_[i];
  }
  return nullptr;
}

AccountSettingsPane::AccountSettingsPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("accountSettingsPane"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The first showing creates the shared account view model.
  layout->addWidget(new AccountView(this));
}

SettingsView::SettingsView(AppSettings& settings, SettingsSection initialSection, QWidget* parent)
    : QWidget(parent), settings_(settings), selectedSection_(initialSection) {
  setObjectName(QStringLiteral("settingsView"));
  setMinimumSize(600, 440);
  auto* stack = new QHBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  sidebar_ = new SettingsSidebar(this);
  sidebar_->setFixedWidth(kSidebarWidth);
  fillBackground(sidebar_, Palette::windowBackground());
  connect(sidebar_, &SettingsSidebar::sectionActivated, this, &SettingsView::setSelectedSection);
  stack->addWidget(sidebar_);

  auto* divider = new QWidget(this);
  divider->setFixedWidth(1);
  // The separator colour is translucent: blend it over the sidebar's background.
  QColor line = Palette::windowBackground();
  const QColor separator = Palette::separator();
  const qreal alpha = separator.alphaF();
  // A plain alpha blend of the separator over the background. setRgbF leaves alpha at 1, so the
  // divider is opaque. For example, a 0.9 grey background under black at alpha 0.1 gives 0.9 × 0.9
  // = 0.81.
  line.setRgbF(line.redF() * (1 - alpha) + separator.redF() * alpha,
               line.greenF() * (1 - alpha) + separator.greenF() * alpha,
               line.blueF() * (1 - alpha) + separator.blueF() * alpha);
  fillBackground(divider, line);
  stack->addWidget(divider);

  paneArea_ = new QWidget(this);
  paneArea_->setObjectName(QStringLiteral("settingsPaneArea"));
  fillBackground(paneArea_, Palette::controlBackground());
  auto* paneLayout = new QVBoxLayout(paneArea_);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  // Stretch 1: the pane area takes all width the sidebar and divider leave.
  stack->addWidget(paneArea_, 1);

  NotificationCenter::defaultCenter().addObserver(
      Notifications::openSettingsSection, this,
      [this](const Notification& notification) { handleOpenSettingsSection(notification); });
  // Every selection, even of the section already shown, runs refresh, which then only re-marks the
  // sidebar and re-checks the focus.
  connect(this, &SettingsView::selectedSectionChanged, this, &SettingsView::refresh);
  // Builds the first pane for the initial section.
  refresh();
}

void SettingsView::setSelectedSection(SettingsSection section) {
  selectedSection_ = section;
  emit selectedSectionChanged();
}

void SettingsView::handleOpenSettingsSection(const Notification& notification) {
  // A notification without a section key, with a non-string value or with an unknown raw value is
  // dropped silently.
  const auto found = notification.userInfo.constFind(Notifications::Key::section);
  if (found == notification.userInfo.constEnd()) return;
  // Only a QString passes; other types that could convert to a string are rejected.
  if (found->typeId() != QMetaType::QString) return;
  const std::optional<SettingsSection> section = settingsSectionFromRawValue(found->toString());
  if (!section) return;
  setSelectedSection(*section);
}

void SettingsView::refresh() {
  sidebar_->setSelected(selectedSection_);
  // hasPane_ covers the first call, when paneSection_ holds no pane's section yet.
  if (!hasPane_ || paneSection_ != selectedSection_) {
    // Leaving a section discards its pane with its state; the new one starts afresh.
    if (pane_) {
      pane_->hide();
      // Hidden at once, so it disappears before the new pane shows; deleteLater defers the
      // deletion to the event loop.
      pane_->deleteLater();
    }
    pane_ = makePane(selectedSection_);
    paneSection_ = selectedSection_;
    hasPane_ = true;
    paneArea_->layout()->addWidget(pane_);
    pane_->show();
  }
  // The keyboard focus stays with the section shown: on its row of the sidebar unless it is in
  // its pane (also when the window opens on it, the focus goes there).
  QWidget* focus = window()->focusWidget();
  if (!focus || !pane_->isAncestorOf(focus)) {
    sidebar_->button(selectedSection_)->setFocus(Qt::OtherFocusReason);
  }
}

QWidget* SettingsView::makePane(SettingsSection section) {
  // Each call creates a new pane parented to the pane area; refresh adds it to that area's layout.
  switch (section) {
    case SettingsSection::account:
      return new AccountSettingsPane(paneArea_);
    case SettingsSection::general:
      return new GeneralSettingsPane(settings_, GeneralSettingsPane::isAccessibilityTrusted(),
                                     paneArea_);
    case SettingsSection::about:
      return new AboutPane(paneArea_);
  }
  // Only for a value outside the three enumerators: an empty pane, so refresh always has a widget
  // to show.
  return new QWidget(paneArea_);
}

}  // namespace tolvane::ui
