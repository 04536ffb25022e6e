// The pasteboard on the desktop clipboard, through Qt's clipboard (which needs a
// QGuiApplication; without one the pasteboard is empty and takes nothing).
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScopeGuard>
#include <QString>

#include <functional>

#include "platform/log.h"
#include "platform/pasteboard.h"

namespace tolvane {
namespace {

// Targets that describe the offer rather than carry content, and the image form Qt derives
// from the image formats the owner offers (those are copied themselves, byte for byte).
bool isBookkeeping(const QString& format) {
  static const QStringList formats = {QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                      QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS"),
                                      QStringLiteral("application/x-qt-image")};
  return formats.contains(format);
}

// A text we put on the clipboard, telling each time its content is asked for. While we own the
// clipboard, Qt asks our data for a format only to answer another client's request for it (the
// list of formats is answered without it), or when we read our own clipboard.
class WatchedText : public QMimeData {
 public:
  explicit WatchedText(std::function<void()> onRead) : onRead_(std::move(onRead)) {}

 protected:
  QVariant retrieveData(const QString& format, QMetaType type) const override {
    onRead_();
    return QMimeData::retrieveData(format, type);
  }

 private:
  std::function<void()> onRead_;
};

class ClipboardPasteboard : public Pasteboard {
 public:
  std::vector<PasteboardItem> items() override {
    QClipboard* board = clipboard();
    if (!board) return {};
    // Reading our own text is no read by another application.
    readingOurselves_ = true;
    const auto done = qScopeGuard([this] { readingOurselves_ = false; });
    const QMimeData* data = board->mimeData(QClipboard::Clipboard);
    if (!data) return {};
    PasteboardItem item;
    for (const QString& format : data->formats()) {
      if (isBookkeeping(format)) continue;
      QByteArray bytes = data->data(format);
      if (bytes.isEmpty()) continue;
      bytes.detach();
      item.types.emplace_back(format, std::move(bytes));
    }
    if (item.types.empty()) return {};
    return {std::move(item)};
  }

  void clearContents() override {
    forgetString();
    if (QClipboard* board = clipboard()) board->clear(QClipboard::Clipboard);
  }

  bool setString(const QString& text) override {
    forgetString();
    QClipboard* board = clipboard();
    if (!board) return false;
    auto* data = new WatchedText([this, generation = generation_] {
      if (generation == generation_ && !readingOurselves_) ++reads_;
    });
    data->setText(text);
    board->setMimeData(data, QClipboard::Clipboard);
    return true;
  }

  int stringReads() override { return reads_; }

  bool writeObjects(const std::vector<PasteboardItem>& items) override {
    forgetString();
    QClipboard* board = clipboard();
    if (!board) return false;
    // The desktop clipboard holds one item: every format of every item is offered, the first
    // item's data winning where two items have the same format.
    auto* data = new QMimeData;
    for (const PasteboardItem& item : items) {
      for (const auto& [format, bytes] : item.types) {
        if (!data->hasFormat(format)) data->setData(format, bytes);
      }
    }
    board->setMimeData(data, QClipboard::Clipboard);
    return true;
  }

 private:
  // Reads of an earlier text no longer count (Qt may still hold it while handing it over).
  void forgetString() {
    ++generation_;
    reads_ = 0;
  }

  // The text the last setString put on the clipboard (by its generation) and its reads.
  quint64 generation_ = 0;
  int reads_ = 0;
  bool readingOurselves_ = false;

  static QClipboard* clipboard() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      return QGuiApplication::clipboard();
    }
    static bool logged = false;
    if (!logged) {
      logged = true;
      Log::error(QStringLiteral(
          "[Tolvane] ⚠️ 没有图形界面应用对象，无法使用剪贴板"));
    }
    return nullptr;
  }
};

}  // namespace

template <>
Pasteboard& PlatformService<Pasteboard>::systemInstance() {
  static ClipboardPasteboard* pasteboard = new ClipboardPasteboard;
  return *pasteboard;
}

}  // namespace tolvane
