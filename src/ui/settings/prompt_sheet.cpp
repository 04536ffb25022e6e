/*
 * Builds a modal form for one custom prompt and keeps its text editor in step with an owner that
 * holds the values. Typing in the editor is handed to onTextEdited only after 150 ms without a
 * keystroke. Saving and cancelling flush a pending hand-on first, so the owner has the latest text
 * before onSave or onCancel runs. showValues pushes the owner's values back into the fields.
 * shownText and settingText keep those pushes from counting as typing.
 */
#include "ui/settings/prompt_sheet.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/palette.h"
#include "ui/common/plain_label.h"
#include "ui/common/text_styles.h"
#include "ui/settings/pane_widgets.h"

namespace tolvane {

using ui::Palette::primaryText;
using ui::Palette::secondaryText;
namespace TextStyles = ui::TextStyles;

PromptSheet::PromptSheet(const QString& title, QWidget* parent) : QDialog(parent) {
  // Window-modal: only the parent window is blocked while the sheet is up.
  setWindowModality(Qt::WindowModal);
  setWindowTitle(title);
  setAccessibleName(title);
  setFixedWidth(420);
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, ui::Palette::windowBackground());
  setPalette(background);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 24, 24, 24);
  stack->setSpacing(16);
  // The dialog takes the layout's size hint and cannot be resized.
  stack->setSizeConstraint(QLayout::SetFixedSize);
  QLabel* heading =
      ui::plainLabel(title, TextStyles::system(15, QFont::DemiBold), primaryText(), this);
  heading->setObjectName(QStringLiteral("sheetTitle"));
  stack->addWidget(heading, 0, Qt::AlignHCenter);

  auto* nameSection = new QVBoxLayout;
  nameSection->setSpacing(6);
  nameSection->addWidget(
      ui::plainLabel(tr("名称"), TextStyles::system(12, QFont::Medium), primaryText(), this));
  nameField = new QLineEdit(this);
  nameField->setObjectName(QStringLiteral("promptNameField"));
  nameField->setPlaceholderText(tr("例如：技术文档、朋友圈文案"));
  // The field spans the fixed 420 width less 24 of margin on each side, which is 372.
  nameField->setFixedWidth(420 - 48);
  nameField->setAccessibleName(tr("名称"));
  nameSection->addWidget(nameField);
  stack->addLayout(nameSection);

  auto* textSection = new QVBoxLayout;
  textSection->setSpacing(6);
  textSection->addWidget(ui::plainLabel(tr("风格具体要求"), TextStyles::system(12, QFont::Medium),
                                        primaryText(), this));
  auto* editorFrame = new ui::pane::RoundedPanel(6, ui::Palette::textBackground(),
                                                 ui::Palette::separator(), 0.5, this);
  auto* editorLayout = new QVBoxLayout(editorFrame);
  editorLayout->setContentsMargins(4, 4, 4, 4);
  textEditor = new QPlainTextEdit(editorFrame);
  textEditor->setObjectName(QStringLiteral("promptTextEditor"));
  textEditor->setFont(TextStyles::monospaced(11));
  textEditor->setFrameShape(QFrame::NoFrame);
  // Tab leaves the editor for the next control instead of typing a tab character.
  textEditor->setTabChangesFocus(true);
  textEditor->setAccessibleName(tr("风格具体要求"));
  editorLayout->addWidget(textEditor);
  editorFrame->setFixedHeight(150);
  textSection->addWidget(editorFrame);
  textSection->addWidget(ui::plainLabel(tr("用于控制语音文本的处理方式和输出风格"),
                                        TextStyles::caption2(), secondaryText(), this));
  stack->addLayout(textSection);

  auto* buttons = new QHBoxLayout;
  cancelButton = new QPushButton(tr("取消"), this);
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  // Left auto-default, Cancel would become the default button on focus and take Return away from
  // Save.
  cancelButton->setAutoDefault(false);
  saveButton = new QPushButton(tr("保存"), this);
  saveButton->setObjectName(QStringLiteral("saveButton"));
  saveButton->setDefault(true);  // Return, while enabled
  buttons->addWidget(cancelButton);
  buttons->addStretch(1);
  buttons->addWidget(saveButton);
  stack->addLayout(buttons);

  connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
  // Flushing first means onSave sees the text typed in the last 150 ms too.
  connect(saveButton, &QPushButton::clicked, this, [this] {
    flushText();
    onSave();
  });
  // A long text is handed on once typing pauses, not copied out at every keystroke.
  textSync.setSingleShot(true);
  textSync.setInterval(150);
  connect(textEditor, &QPlainTextEdit::textChanged, this, [this] {
    // Each keystroke restarts the single-shot timer, so the hand-on fires 150 ms after the last
    // one. Text set by showValues raises settingText, so it starts no hand-on.
    if (!settingText) textSync.start();
  });
  connect(&textSync, &QTimer::timeout, this, &PromptSheet::handOnText);
}

void PromptSheet::showValues(const QString& name, const QString& text, bool canSave) {
  // Setting only a changed name keeps the cursor of someone typing in the field.
  if (nameField->text() != name) nameField->setText(name);
  // While a hand-on is due, the editor holds text newer than the owner's, so the owner's copy is
  // not written over it. Otherwise only a text that differs from the last one shown is set, which
  // leaves the cursor alone.
  if (!textSync.isActive() && text != shownText) {
    settingText = true;
    textEditor->setPlainText(text);
    settingText = false;
    shownText = text;
  }
  saveButton->setEnabled(canSave);
}

void PromptSheet::flushText() {
  if (!textSync.isActive()) return;  // all that was typed has been handed on
  textSync.stop();
  // Hands on at once what the stopped timer would have sent.
  handOnText();
}

void PromptSheet::handOnText() {
  shownText = textEditor->toPlainText();
  onTextEdited(shownText);
}

void PromptSheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // A hide from outside the application, such as the window system's, keeps the pending hand-on.
  if (event->spontaneous()) return;
  // Closed by the owner (a save went through, the session ended): what was typed since the last
  // hand-on goes with the form; the next showValues() replaces it.
  textSync.stop();
  shownText = textEditor->toPlainText();
}

void PromptSheet::closeEvent(QCloseEvent* event) {
  // The close is ignored, so the sheet stays up; the owner decides through onCancel whether to
  // hide it.
  event->ignore();
  cancel();
}

// Reached from 取消, from reject on Escape and from the close button. A pending hand-on is flushed
// before onCancel.
void PromptSheet::cancel() {
  flushText();
  onCancel();
}

}  // namespace tolvane
