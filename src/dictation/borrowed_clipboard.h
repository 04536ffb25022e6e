#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/pasteboard.h"

namespace tolvane {

// What the paste borrows from the person: their clipboard's contents, taken before a text of ours
// goes on the clipboard, kept while texts of ours are there, and given back when the last one is
// no longer needed, at the latest when the application quits (before it lets go of the clipboard,
// so that a clipboard manager keeps them). A copy anyone makes meanwhile is newer: it stays, and
// the contents borrowed before it are let go. Main thread only.
class BorrowedClipboard : public QObject {
  Q_OBJECT

 public:
  // The copy of the person's clipboard waits while its owner keeps sending: until nothing more
  // has come for snapshotIdle, at most snapshotBound in all. Formats that come later are left out.
  static constexpr std::chrono::milliseconds snapshotIdle{2000};
  static constexpr std::chrono::milliseconds snapshotBound{5000};

  BorrowedClipboard();

  // Puts the text on the clipboard in place of what it holds. The person's contents are taken
  // first, unless they are borrowed already and a text of ours is still what the clipboard holds.
  QCoro::Task<> put(QString text);
  // Gives the person's contents back when a text of ours is still what the clipboard holds (an
  // empty clipboard comes back empty), and lets them go in any case.
  void giveBack();
  // Whether the person's contents are borrowed.
  bool isBorrowed() const { return contents_.has_value(); }

  // The items written back in their order, in place of what the clipboard holds (emptied when
  // there are none).
  static void restore(Pasteboard& pasteboard, const std::vector<PasteboardItem>& items);

 private:
  std::optional<std::vector<PasteboardItem>> contents_;
};

}  // namespace tolvane
