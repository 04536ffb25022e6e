#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QShowEvent;
class QHideEvent;

namespace tolvane {

class AppSettings;
class TolvaneApiService;
class StyleSettingsViewModel;

// The writing-style page of the main window: a tab list ("预设风格", "自定义") beside the tab's
// content. The preset tab lists the service's preset styles as cards; the custom tab lists the
// user's own prompts with create, edit and delete. Each construction starts from a fresh state
// and loads the presets each time it is shown.
class StyleSettingsPane : public QWidget {
  Q_OBJECT

 public:
  // On the shared settings store and cloud client.
  explicit StyleSettingsPane(QWidget* parent = nullptr);
  StyleSettingsPane(AppSettings& settings, TolvaneApiService& api, QWidget* parent = nullptr);
  ~StyleSettingsPane() override;

  StyleSettingsViewModel& viewModel() const { return *viewModel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Parts;

  QWidget* buildTabList();
  QWidget* buildPresetPage();
  QWidget* buildCustomPage();
  void buildSheets();
  void connectViewModel();

  // Each brings one part of the page up to date with the view model.
  void showTab();
  void showChoices();
  void showPresetState();
  void showCustomState();
  void showSheets();
  // Starts the custom tab's load when its content comes into view, and cancels it when it goes.
  void followCustomTabVisibility();
  // Runs a choice of style made on the page, animating the change of selection.
  void choose(const std::function<void()>& select);

  StyleSettingsViewModel* viewModel_ = nullptr;
  std::unique_ptr<Parts> d_;
};

}  // namespace tolvane
