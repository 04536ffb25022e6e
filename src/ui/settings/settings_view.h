#pragma once

#include <QAbstractButton>
#include <QWidget>

#include "ui/common/accessibility_support.h"
#include "ui/settings/settings_section.h"

namespace tolvane {
class AppSettings;
struct Notification;
}  // namespace tolvane

namespace tolvane::ui {

// One row of the settings sidebar: symbol and title on an accent-coloured rounded highlight
// while selected.
class SidebarItemButton : public SectionButton {
  Q_OBJECT

 public:
  SidebarItemButton(const QString& title, const QString& icon, QWidget* parent = nullptr);

  QString title() const { return title_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  QString icon_;
};

// The left column of the settings window: the title "设置" and one row per section.
class SettingsSidebar : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsSidebar(QWidget* parent = nullptr);

  void setSelected(SettingsSection section);
  SidebarItemButton* button(SettingsSection section) const;

 signals:
  // A row was pressed.
  void sectionActivated(tolvane::SettingsSection section);

 private:
  QList<SidebarItemButton*> buttons_;
};

// The account section's pane: the account page of the shared account view model.
class AccountSettingsPane : public QWidget {
  Q_OBJECT

 public:
  explicit AccountSettingsPane(QWidget* parent = nullptr);
};

// The content of the settings window: the sidebar, a divider and the pane of the selected
// section. Only the selected pane exists; selecting a section builds its pane afresh.
// Follows the notification openSettingsSection.
class SettingsView : public QWidget {
  Q_OBJECT

 public:
  SettingsView(AppSettings& settings, SettingsSection initialSection, QWidget* parent = nullptr);

  SettingsSection selectedSection() const { return selectedSection_; }
  void setSelectedSection(SettingsSection section);

  SettingsSidebar* sidebar() const { return sidebar_; }
  // The pane of the selected section.
  QWidget* currentPane() const { return pane_; }

  // Selects the section named by the notification's "section", when that is the raw value of
  // one; anything else changes nothing.
  void handleOpenSettingsSection(const Notification& notification);

 signals:
  void selectedSectionChanged();

 private:
  void refresh();
  QWidget* makePane(SettingsSection section);

  AppSettings& settings_;
  SettingsSection selectedSection_;
  SettingsSidebar* sidebar_ = nullptr;
  QWidget* paneArea_ = nullptr;
  QWidget* pane_ = nullptr;
  bool hasPane_ = false;
  SettingsSection paneSection_ = SettingsSection::general;
};

}  // namespace tolvane::ui
