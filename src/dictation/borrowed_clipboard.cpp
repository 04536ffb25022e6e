#include "dictation/borrowed_clipboard.h"

#include <QCoreApplication>
#include <QPointer>

#include "platform/log.h"

namespace tolvane {

BorrowedClipboard::BorrowedClipboard() {
  // The quit is the last moment the clipboard is ours to give back: once the process has ended,
  // the desktop keeps only what a clipboard manager took over from it.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    connect(application, &QCoreApplication::aboutToQuit, this, &BorrowedClipboard::giveBack);
  }
}

QCoro::Task<> BorrowedClipboard::put(QString text) {
  Pasteboard& pasteboard = Pasteboard::shared();
  if (!contents_ || !pasteboard.holdsString()) {
    const QPointer<BorrowedClipboard> self(this);
    PasteboardContents contents = co_await pasteboard.items(snapshotIdle, snapshotBound);
    if (!self) co_return;
    if (!contents.missingFormats.isEmpty()) {
      Log::write(QStringLiteral("[TextInjector] 剪贴板内容未能及时读取，以下格式不会恢复: ") +
                 contents.missingFormats.join(QStringLiteral(", ")));
    }
    contents_ = std::move(contents.items);
  }
  // Put in place of what it holds, never emptied first: a clipboard manager takes over a clipboard
  // that was emptied, and would hold the text in our stead.
  pasteboard.setString(text);
}

void BorrowedClipboard::giveBack() {
  if (!contents_) return;
  const std::vector<PasteboardItem> contents = std::move(*contents_);
  contents_.reset();
  Pasteboard& pasteboard = Pasteboard::shared();
  if (pasteboard.holdsString()) restore(pasteboard, contents);
}

void BorrowedClipboard::restore(Pasteboard& pasteboard, const std::vector<PasteboardItem>& items) {
  // Written in place of the text, never after emptying the clipboard (see put).
  if (items.empty()) {
    pasteboard.clearContents();
  } else {
    pasteboard.writeObjects(items);
  }
}

}  // namespace tolvane
