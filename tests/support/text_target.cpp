// A window with one text field, a target for typing tests. It joins the accessibility bus and
// reports its text in a file after every change, so that a test can read back what arrived.
//
//   tolvane-test-text-target --report FILE [--multiline] [--text INITIAL] [--select N]
//                            [--refuse | --slow-accessibility MS] [--button] [--off-bus]
//
// --multiline   a multi-line field (else a single-line one)
// --text        the field's text at start; the caret stands at its end
// --select N    the text from character N to the end is selected at start
// --refuse      the field shows its text to the accessibility bus but offers no editable text, so
//               that text can only arrive through the keyboard
// --slow-accessibility MS
//               a single-line field that takes text from the accessibility bus, each time
//               answering MS milliseconds late (its event loop busy meanwhile), as an
//               application does whose first answers come late
// --button      a push button above the field has the focus first; SIGUSR1 moves the focus to
//               the field, which prints "field focused"
// --off-bus     the application stays off the accessibility bus
// --stall MS    SIGUSR2 makes the event loop busy for MS milliseconds (after it printed
//               "stalled"), as a busy application's is: what arrives meanwhile waits for it
// --paste-delay MS
//               a single-line field whose event loop is busy for MS milliseconds before every
//               paste
// Prints "ready" once its window is active and the field (or the button) has the focus.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCommandLineParser>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

// A single-line field as the accessibility bus sees it: readable text, and either no editing
// (its text arrives only through the keyboard) or editing answered `delayMs` late.
class LineEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
 public:
  LineEditAccessible(QLineEdit* edit, bool editable, int delayMs)
      : QAccessibleWidget(edit, QAccessible::EditableText),
        edit_(edit),
        editable_(editable),
        delayMs_(delayMs) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface && editable_) {
      return static_cast<QAccessibleEditableTextInterface*>(this);
    }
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

  void deleteText(int start, int end) override {
    busy();
    edit_->setText(edit_->text().remove(start, end - start));
  }
  void insertText(int offset, const QString& text) override {
    busy();
    edit_->setText(edit_->text().insert(offset, text));
    edit_->setCursorPosition(int(offset + text.size()));
  }
  void replaceText(int start, int end, const QString& text) override {
    busy();
    edit_->setText(edit_->text().replace(start, end - start, text));
  }

 private:
  // The event loop busy while the answer is owed.
  void busy() const { QThread::msleep(delayMs_); }

  QLineEdit* edit_;
  bool editable_;
  int delayMs_;
};

// A single-line field that keeps its event loop busy before it pastes, as a busy application
// does.
class BusyLineEdit : public QLineEdit {
 public:
  explicit BusyLineEdit(int pasteDelayMs) : pasteDelayMs_(pasteDelayMs) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Paste)) QThread::msleep(pasteDelayMs_);
    QLineEdit::keyPressEvent(event);
  }

 private:
  int pasteDelayMs_;
};

bool refuse = false;
int accessibilityDelayMs = 0;

QAccessibleInterface* fieldFactory(const QString&, QObject* object) {
  if (object && object->objectName() == QLatin1String("ownAccessibleField")) {
    return new LineEditAccessible(static_cast<QLineEdit*>(object), !refuse, accessibilityDelayMs);
  }
  return nullptr;
}

// SIGUSR1 and SIGUSR2 arrive here through a pipe, to be handled on the event loop.
int signalPipe[2] = {-1, -1};
void onSignal(int number) {
  const char byte = char(number);
  (void)!write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  const bool offBus = [&] {
    for (int i = 1; i < argc; ++i) {
      if (qstrcmp(argv[i], "--off-bus") == 0) return true;
    }
    return false;
  }();
  if (offBus) {
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
  } else {
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  }
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption({"report", "file", "file"});
  parser.addOption({"text", "text", "text"});
  parser.addOption({"multiline", "multiline"});
  parser.addOption({"refuse", "refuse"});
  parser.addOption({"slow-accessibility", "slow", "ms"});
  parser.addOption({"select", "select", "offset"});
  parser.addOption({"button", "button"});
  parser.addOption({"off-bus", "off-bus"});
  parser.addOption({"stall", "stall", "ms"});
  parser.addOption({"paste-delay", "delay", "ms"});
  parser.process(app);
  const QString reportPath = parser.value("report");
  refuse = parser.isSet("refuse");
  accessibilityDelayMs = parser.value("slow-accessibility").toInt();
  const bool ownAccessible = refuse || parser.isSet("slow-accessibility");
  if (ownAccessible) QAccessible::installFactory(fieldFactory);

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
  if (parser.isSet("multiline") && !ownAccessible) {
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
    auto* edit = new BusyLineEdit(parser.value("paste-delay").toInt());
    if (ownAccessible) edit->setObjectName(QStringLiteral("ownAccessibleField"));
    edit->setText(parser.value("text"));
    edit->end(false);
    if (parser.isSet("select")) {
      const int from = parser.value("select").toInt();
      edit->setSelection(from, int(edit->text().size()) - from);
    }
    QObject::connect(edit, &QLineEdit::textChanged, report);
    field = edit;
  }
  QWidget* first = field;
  if (parser.isSet("button")) {
    first = new QPushButton(QStringLiteral("按钮"));
    layout->addWidget(first);
  }
  layout->addWidget(field);
  report(parser.value("text"));

  // SIGUSR1: the focus goes to the field. SIGUSR2: the event loop stalls.
  if (pipe(signalPipe) == 0) {
    std::signal(SIGUSR1, onSignal);
    std::signal(SIGUSR2, onSignal);
  }
  QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
  const int stallMs = parser.value("stall").toInt();
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [field, stallMs] {
    char byte = 0;
    (void)!read(signalPipe[0], &byte, 1);
    if (byte == SIGUSR2) {
      std::printf("stalled\n");
      std::fflush(stdout);
      QThread::msleep(stallMs);
      return;
    }
    field->setFocus();
    auto* poll = new QTimer(field);
    QObject::connect(poll, &QTimer::timeout, [field, poll] {
      if (!field->hasFocus()) return;
      poll->deleteLater();
      std::printf("field focused\n");
      std::fflush(stdout);
    });
    poll->start(20);
  });

  window.show();
  window.activateWindow();
  first->setFocus();
  // Ready once the window manager has given the window the focus.
  auto* poll = new QTimer(&app);
  QObject::connect(poll, &QTimer::timeout, [&window, first, poll] {
    if (!window.isActiveWindow() || !first->hasFocus()) return;
    poll->stop();
    std::printf("ready\n");
    std::fflush(stdout);
  });
  poll->start(20);
  return app.exec();
}
