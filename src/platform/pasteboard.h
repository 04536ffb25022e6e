#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "platform_service.h"

namespace tolvane {

// One item of the pasteboard: the same content in each of the formats its owner offers, in the
// owner's order.
struct PasteboardItem {
  std::vector<std::pair<QString, QByteArray>> types;
  bool operator==(const PasteboardItem&) const = default;
};

// What a copy of the pasteboard got: the items, and the formats that were offered but whose
// data did not come in time (left out of the items).
struct PasteboardContents {
  std::vector<PasteboardItem> items;
  QStringList missingFormats;
};

// One request by another application for the text we put on the pasteboard: which application
// (its process where the window system tells it, as an application may read from a connection
// other than its windows'; else its connection to the window system; 0 when neither can be told),
// when it came, and whether it read the text or only asked what the pasteboard offers; and
// whether it came through a browser engine's clipboard window (Chromium's, which applications
// built on Electron or CEF have too), which asks both for the engine itself, as its window takes
// the paste keys, and for its pages, when one pastes.
struct PasteboardRead {
  quint64 reader = 0;
  std::chrono::steady_clock::time_point at;
  bool text = true;
  bool browserEngine = false;
};

// The desktop's general pasteboard (the clipboard).
class Pasteboard : public PlatformService<Pasteboard> {
 public:
  // The reader focusedReader() names when no window gets the keys: the server discards them.
  static constexpr quint64 noWindow = ~quint64(0);

  virtual ~Pasteboard() = default;
  // A deep copy of every item with every format whose data can be read; empty when the pasteboard
  // is empty. Formats that only describe the offer itself are left out. The application that
  // owns the pasteboard sends the data when it gets to it: the copy waits while the owner keeps
  // sending, until nothing more has come for `idle` or `bound` has passed in all, and keeps what
  // came. The event loop runs meanwhile.
  virtual QCoro::Task<PasteboardContents> items(std::chrono::milliseconds idle,
                                                std::chrono::milliseconds bound) = 0;
  // Empties the pasteboard.
  virtual void clearContents() = 0;
  // Puts one plain text on the pasteboard in place of what it held.
  virtual bool setString(const QString& text) = 0;
  // Puts the items on the pasteboard, each format byte for byte, in place of what it held.
  virtual bool writeObjects(const std::vector<PasteboardItem>& items) = 0;
  // The requests by other applications for the text the last setString put on the pasteboard,
  // in order: its reads, and the asks what it offers (text false); none once anything else was
  // put on it or it was emptied. Our own reads (items()) do not count. Clipboard watchers read it
  // too, as soon as it is there.
  virtual std::vector<PasteboardRead> stringReads() = 0;
  // Whether the text the last setString put on the pasteboard is still on it: nothing else was
  // put on it since, by us or by another application.
  virtual bool holdsString() = 0;
  // The reader (as in PasteboardRead) of the application whose window gets keys typed now: the
  // window with the keyboard focus or, when the focus follows the pointer, the window under the
  // pointer; noWindow when the focus is on no window; nothing when it cannot be told.
  virtual std::optional<quint64> focusedReader() = 0;
};

}  // namespace tolvane
