#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace tolvane {
class AppSettings;
}

namespace tolvane::ui {

class GuideViewModel;

// A key cap showing one hotkey's label.
class KeyCapView : public QWidget {
 public:
  explicit KeyCapView(QWidget* parent = nullptr);
  void setLabel(const QString& label);
  QString label() const { return label_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
};

// The dot shown while recording: a solid core and a ring that grows and fades once a second.
class PulsingDotView : public QWidget {
 public:
  explicit PulsingDotView(QWidget* parent = nullptr);
  void setColor(const QColor& color);
  QColor color() const { return color_; }
  // Starts the pulse again from the small ring.
  void restart();
  bool isPulsing() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor color_;
  QVariantAnimation pulse_;
};

// The platform's indeterminate progress indicator: a turning ring of spokes.
class BusyIndicator : public QWidget {
 public:
  explicit BusyIndicator(int diameter, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer* timer_;
  int step_ = 0;
};

// The usage guide: the demo of the dictation under way, the last result's texts and, while
// signed out, an invitation to log in.
class GuideView : public QWidget {
  Q_OBJECT

 public:
  explicit GuideView(AppSettings& settings, QWidget* parent = nullptr);
  GuideViewModel& model() const { return *model_; }

 private:
  QWidget* buildLoginBanner();
  QWidget* buildTabs();
  QWidget* buildDemoColumn();
  QWidget* buildResultColumn();
  QWidget* textPanel(const QString& title, const QString& placeholder, const QString& name,
                     QPlainTextEdit*& editor);
  void refresh();

  GuideViewModel* model_;
  QWidget* loginBanner_;
  QWidget* tabs_;
  QButtonGroup* tabButtons_;
  QStackedWidget* demo_;
  QLabel* idleRecognitionText_;
  KeyCapView* recognitionKey_;
  KeyCapView* translationKey_;
  KeyCapView* translationHotkey_;
  QLabel* targetLanguage_;
  PulsingDotView* dot_;
  QLabel* processingText_;
  QLabel* completedText_;
  QPlainTextEdit* rawEditor_;
  QPlainTextEdit* optimizedEditor_;
  QPushButton* clear_;
  int shownState_ = -1;
};

}  // namespace tolvane::ui
