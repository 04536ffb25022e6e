// The pasteboard on the desktop clipboard, through Qt's clipboard (which needs a
// QGuiApplication; without one the pasteboard is empty and takes nothing).
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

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

class ClipboardPasteboard : public Pasteboard {
 public:
  std::vector<PasteboardItem> items() override {
    QClipboard* board = clipboard();
    if (!board) return {};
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
    if (QClipboard* board = clipboard()) board->clear(QClipboard::Clipboard);
  }

  bool setString(const QString& text) override {
    QClipboard* board = clipboard();
    if (!board) return false;
    board->setText(text, QClipboard::Clipboard);
    return true;
  }

  bool writeObjects(const std::vector<PasteboardItem>& items) override {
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
