#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tolvane {

// The create and edit forms of a custom prompt: name, prompt text, "取消" and "保存". The owner
// wires the callbacks and shows or hides the sheet.
class PromptSheet : public QDialog {
  Q_OBJECT

 public:
  PromptSheet(const QString& title, QWidget* parent);

  // Shows the form's values without moving the cursor of a field being typed in.
  void showValues(const QString& name, const QString& text, bool canSave);
  // Hands on what was typed in the editor and not yet handed on.
  void flushText();

  std::function<void()> onCancel = [] {};
  std::function<void()> onSave = [] {};
  std::function<void(const QString&)> onTextEdited = [](const QString&) {};
  QLineEdit* nameField = nullptr;
  QPlainTextEdit* textEditor = nullptr;
  QPushButton* cancelButton = nullptr;
  QPushButton* saveButton = nullptr;

 protected:
  // Escape and the window's close button act as "取消"; the owner hides the sheet.
  void reject() override { cancel(); }
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void cancel();
  void handOnText();

  QTimer textSync;
  QString shownText;  // the editor's text as last set or handed on, while no hand-on is due
  bool settingText = false;
};

}  // namespace tolvane
