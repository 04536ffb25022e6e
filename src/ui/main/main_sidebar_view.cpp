/*
 * Builds the main window's sidebar and shows one page at a time beside it. The sidebar holds one
 * nav button per section, created in enum order, so a button's index in navButtons_ is its
 * section's value. Clicking a button replaces the current page with a freshly built one. The style
 * page comes from a process-wide factory that can be set before a page is made, and an unset
 * factory or a null result gives an empty widget. The account and settings buttons at the foot
 * open the settings window on a section.
 */
#include "ui/main/main_sidebar_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"
#include "ui/main/dictionary_view.h"
#include "ui/main/guide_view.h"
#include "ui/main/history_view.h"
#include "ui/main/page_widgets.h"
#include "ui/main/settings_opener.h"
#include "ui/main/stats_view.h"

namespace tolvane::ui {
namespace {

// A function-local static shared by every sidebar view. setStylePageFactory replaces it, and later
// makePage calls use the new factory.
MainSidebarView::PageFactory& stylePageFactory() {
  static MainSidebarView::PageFactory factory;
  return factory;
}

constexpr int sidebarWidth = 176;

}  // namespace

MainNavButton::MainNavButton(const QString& title, const QString& icon, QWidget* parent)
    : SectionButton(title, parent), icon_(icon) {}

QSize MainNavButton::sizeHint() const {
  const QFontMetrics metrics(TextStyles::system(13, QFont::DemiBold));
  // The width leaves the 8 px row margin on each side. The height is the bold font's line height,
  // at least 17, plus 14 of padding.
  return QSize(sidebarWidth - 16, qMax(metrics.height(), 17) + 14);
}

void MainNavButton::paintEvent(QPaintEvent*) {
  const bool selected = isSelected();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Only the selected button paints the rounded accent fill, which is why its icon and text turn
  // white.
  if (selected) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(path, Palette::accent());
  }
  const QColor iconColor = selected ? QColor(Qt::white) : Palette::secondaryText();
  // The icon is centred in a 20 px frame starting at x 12. The text starts after that frame plus a
  // 10 px gap, at x 42.
  const QRect iconFrame(12, 0, 20, height());
  const int iconSize = 14;
  Symbols::paint(painter, icon_,
                 QRect(iconFrame.center().x() - iconSize / 2 + 1, (height() - iconSize) / 2,
                       iconSize, iconSize),
                 iconColor);
  painter.setFont(TextStyles::system(13, selected ? QFont::DemiBold : QFont::Normal));
  painter.setPen(selected ? QColor(Qt::white) : Palette::primaryText());
  painter.drawText(QRect(12 + 20 + 10, 0, width() - 54, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
}

MainBottomIconButton::MainBottomIconButton(const QString& icon, const QString& tooltip,
                                           QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(32, 32);
}

QSize MainBottomIconButton::sizeHint() const {
  return QSize(32, 32);
}

void MainBottomIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 16 px symbol is centred in the fixed 32 px square.
  const int size = 16;
  Symbols::paint(painter, icon_, QRect((width() - size) / 2, (height() - size) / 2, size, size),
                 Palette::secondaryText());
}

MainSidebarView::MainSidebarView(UsageStats& stats, AppSettings& settings,
                                 UserDictionary& dictionary, QWidget* parent)
    : QWidget(parent), stats_(stats), settings_(settings), dictionary_(dictionary) {
  setObjectName(QStringLiteral("mainSidebarView"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildSidebar());
  layout->addWidget(new Divider(Qt::Vertical));
  auto* detail = filledWidget(Palette::controlBackground());
  detail->setObjectName(QStringLiteral("detailArea"));
  detail_ = new QVBoxLayout(detail);
  detail_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(detail, 1);

  // buildSidebar must run first. navButtons_ is indexed by the section's enum value, which holds
  // because the buttons are appended in allMainSections order.
  page_ = makePage(selected_);
  detail_->addWidget(page_);
  navButtons_[int(selected_)]->setSelected(true);
}

QWidget* MainSidebarView::buildSidebar() {
  auto* sidebar = filledWidget(Palette::windowBackground());
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(sidebarWidth);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 20, 16, 14);
  header->setSpacing(8);
  header->addWidget(symbolLabel(QStringLiteral("mic.fill"), 18, Palette::accent()));
  header->addWidget(plainLabel(QStringLiteral("Tolvane"), TextStyles::system(16, QFont::Bold),
                               Palette::primaryText()));
  header->addStretch(1);
  column->addLayout(header);

  for (MainSection section : allMainSections) {
    auto* button = new MainNavButton(title(section), icon(section));
    button->setObjectName(QStringLiteral("nav.") + rawValue(section));
    // Each button captures its own section value and goes through setSelected.
    connect(button, &MainNavButton::clicked, this, [this, section] { setSelected(section); });
    navButtons_.append(button);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 8, 0);
    row->addWidget(button);
    column->addLayout(row);
  }
  column->addStretch(1);

  auto* divider = new QHBoxLayout;
  divider->setContentsMargins(12, 0, 12, 6);
  divider->addWidget(new Divider(Qt::Horizontal));
  column->addLayout(divider);

  auto* foot = new QHBoxLayout;
  foot->setContentsMargins(12, 0, 12, 14);
  foot->setSpacing(4);
  auto* account = new MainBottomIconButton(QStringLiteral("person.circle"), tr("账户"));
  account->setObjectName(QStringLiteral("accountButton"));
  // Opens the settings window on the 账户 section; the settings button below does the same for 通用.
  connect(account, &MainBottomIconButton::clicked, this,
          [] { openSettings(QStringLiteral("账户")); });
  foot->addWidget(account);
  auto* settingsButton = new MainBottomIconButton(QStringLiteral("gearshape"), tr("设置"));
  settingsButton->setObjectName(QStringLiteral("settingsButton"));
  connect(settingsButton, &MainBottomIconButton::clicked, this,
          [] { openSettings(QStringLiteral("通用")); });
  foot->addWidget(settingsButton);
  foot->addStretch(1);
  column->addLayout(foot);
  return sidebar;
}

// Each call constructs a new page with no parent. Adding it to detail_ reparents it into the
// detail area.
QWidget* MainSidebarView::makePage(MainSection section) {
  QWidget* page = nullptr;
  switch (section) {
    case MainSection::stats:
      page = new StatsView(stats_);
      break;
    case MainSection::history:
      page = new HistoryView(stats_);
      break;
    case MainSection::dictionary:
      page = new DictionaryView(dictionary_);
      break;
    case MainSection::style:
      // A set factory may still return null, and a null result falls back to an empty widget.
      if (stylePageFactory()) page = stylePageFactory()();
      if (!page) page = new QWidget;
      break;
    case MainSection::guide:
      page = new GuideView(settings_);
      break;
  }
  return page;
}

void MainSidebarView::setSelected(MainSection section) {
  // Re-selecting the current section does nothing only while a page exists; without one, the page
  // is built again.
  if (section == selected_ && page_) return;
  selected_ = section;
  // Exactly one button ends up selected.
  for (MainSection each : allMainSections) navButtons_[int(each)]->setSelected(each == section);
  // The old page and its view state go at once: its timers and observers end with it.
  delete page_.data();
  page_ = makePage(section);
  detail_->addWidget(page_);
}

void MainSidebarView::openSettings(const QString& section) {
  openSettingsSection(section);
}

void MainSidebarView::setStylePageFactory(PageFactory factory) {
  stylePageFactory() = std::move(factory);
}

}  // namespace tolvane::ui
