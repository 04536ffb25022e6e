#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/common/accessibility_support.h"
#include "ui/main/main_section.h"

class QVBoxLayout;

namespace tolvane {
class AppSettings;
class UsageStats;
class UserDictionary;
}  // namespace tolvane

namespace tolvane::ui {

// One row of the sidebar: a symbol and a title, highlighted in the accent colour while selected.
class MainNavButton : public SectionButton {
 public:
  MainNavButton(const QString& title, const QString& icon, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_;
};

// An icon button at the foot of the sidebar, with a tooltip and no text.
class MainBottomIconButton : public QAbstractButton {
 public:
  MainBottomIconButton(const QString& icon, const QString& tooltip, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_;
};

// The main window's root: the sidebar with the sections and the settings buttons, and the page
// of the selected section. Selecting a section builds its page afresh.
class MainSidebarView : public QWidget {
  Q_OBJECT

 public:
  // Builds the writing-style page; installed by the application.
  using PageFactory = std::function<QWidget*()>;

  MainSidebarView(UsageStats& stats, AppSettings& settings, UserDictionary& dictionary,
                  QWidget* parent = nullptr);

  MainSection selected() const { return selected_; }
  // Shows the section's page, built afresh; the section already shown keeps its page.
  void setSelected(MainSection section);
  QWidget* page() const { return page_; }

  // Shows the settings window, then asks it for `section` (a settings section's raw value).
  static void openSettings(const QString& section);
  static void setStylePageFactory(PageFactory factory);

 private:
  QWidget* buildSidebar();
  QWidget* makePage(MainSection section);

  UsageStats& stats_;
  AppSettings& settings_;
  UserDictionary& dictionary_;
  MainSection selected_ = MainSection::stats;
  QList<MainNavButton*> navButtons_;
  QVBoxLayout* detail_;
  QPointer<QWidget> page_;
};

}  // namespace tolvane::ui
