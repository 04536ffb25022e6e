#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace tolvane {

// The partial text of a dictation, shared by every candidate panel. Main thread only.
class CandidateState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString currentText READ currentText WRITE setCurrentText NOTIFY currentTextChanged)

 public:
  static CandidateState& shared();

  explicit CandidateState(QObject* parent = nullptr);

  QString currentText() const { return currentText_; }
  void setCurrentText(const QString& text);

 signals:
  void currentTextChanged();

 private:
  QString currentText_;
};

// A dark rounded box with a green dot and up to two lines of white text ("..." while empty),
// at most 400 wide and at least 44 high, centred in the view.
class CandidateContentView : public QWidget {
  Q_OBJECT

 public:
  explicit CandidateContentView(CandidateState& state, QWidget* parent = nullptr);

  // The box's rectangle in the view, and the lines of text it shows.
  QRectF boxRect() const;
  QStringList displayLines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont textFont() const;
  double textWidthLimit() const;

  CandidateState& state_;
};

// A floating 400 x 60 panel that shows partial text next to the pointer and hides at idle. It
// never takes the focus nor activates the application. Nothing in the application creates it.
class CandidateWindow : public QWidget {
  Q_OBJECT

 public:
  CandidateWindow();

  // Shows the text near `position` (screen coordinates), or hides the panel for empty text.
  void show(const QString& text, const QPoint& position);

  CandidateContentView* contentView() const { return contentView_; }

 private:
  void observeNotifications();
  void handlePartialText(const QVariantMap& userInfo);
  void handleIdle();

  CandidateContentView* contentView_ = nullptr;
};

}  // namespace tolvane
