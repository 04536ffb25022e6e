// A window with one text field, a target for typing tests. It joins the accessibility bus and
// reports its text in a file after every change, so that a test can read back what arrived.
//
//   tolvane-test-text-target --report FILE [--multiline] [--text INITIAL] [--refuse]
//
// --multiline   a multi-line field (else a single-line one)
// --text        the field's text at start; the caret stands at its end
// --select N    the text from character N to the end is selected at start
// --refuse      the field shows its text to the accessibility bus but offers no editable text, so
//               that text can only arrive through the keyboard
// Prints "ready" once its window is active and the field has the focus.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCommandLineParser>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

// A single-line field as the accessibility bus sees it: readable text, no editing.
class ReadOnlyTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit ReadOnlyTextAccessible(QLineEdit* edit)
      : QAccessibleWidget(edit, QAccessible::EditableText), edit_(edit) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.focusable = true;
    s.focused = edit_->hasFocus();
    return s;
  }

  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return edit_->cursorPosition(); }
  void setCursorPosition(int position) override { edit_->setCursorPosition(position); }
  QString text(int start, int end) const override { return edit_->text().mid(start, end - start); }
  int characterCount() const override { return int(edit_->text().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = *end = 0;
    return {};
  }

 private:
  QLineEdit* edit_;
};

QAccessibleInterface* refusingFactory(const QString&, QObject* object) {
  if (object && object->objectName() == QLatin1String("refusingField")) {
    return new ReadOnlyTextAccessible(static_cast<QLineEdit*>(object));
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption({"report", "file", "file"});
  parser.addOption({"text", "text", "text"});
  parser.addOption({"multiline", "multiline"});
  parser.addOption({"refuse", "refuse"});
  parser.addOption({"select", "select", "offset"});
  parser.process(app);
  const QString reportPath = parser.value("report");
  const bool refuse = parser.isSet("refuse");
  if (refuse) QAccessible::installFactory(refusingFactory);

  QWidget window;
  window.setWindowTitle(QStringLiteral("Tolvane text target"));
  window.resize(600, 300);
  auto* layout = new QVBoxLayout(&window);

  const auto report = [reportPath](const QString& text) {
    if (reportPath.isEmpty()) return;
    QSaveFile file(reportPath);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(text.toUtf8());
      file.commit();
    }
  };

  QWidget* field = nullptr;
  if (parser.isSet("multiline") && !refuse) {
    auto* edit = new QPlainTextEdit;
    edit->setPlainText(parser.value("text"));
    edit->moveCursor(QTextCursor::End);
    if (parser.isSet("select")) {
      QTextCursor cursor = edit->textCursor();
      cursor.setPosition(parser.value("select").toInt());
      cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      edit->setTextCursor(cursor);
    }
    QObject::connect(edit, &QPlainTextEdit::textChanged,
                     [edit, report] { report(edit->toPlainText()); });
    field = edit;
  } else {
    auto* edit = new QLineEdit;
    if (refuse) edit->setObjectName(QStringLiteral("refusingField"));
    edit->setText(parser.value("text"));
    edit->end(false);
    if (parser.isSet("select")) {
      const int from = parser.value("select").toInt();
      edit->setSelection(from, int(edit->text().size()) - from);
    }
    QObject::connect(edit, &QLineEdit::textChanged, report);
    field = edit;
  }
  layout->addWidget(field);
  report(parser.value("text"));

  window.show();
  window.activateWindow();
  field->setFocus();
  // Ready once the window manager has given the window the focus.
  auto* poll = new QTimer(&app);
  QObject::connect(poll, &QTimer::timeout, [&window, field, poll] {
    if (!window.isActiveWindow() || !field->hasFocus()) return;
    poll->stop();
    std::printf("ready\n");
    std::fflush(stdout);
  });
  poll->start(20);
  return app.exec();
}
