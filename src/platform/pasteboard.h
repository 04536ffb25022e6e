#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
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

// The desktop's general pasteboard (the clipboard).
class Pasteboard : public PlatformService<Pasteboard> {
 public:
  virtual ~Pasteboard() = default;
  // A deep copy of every item with every format whose data can be read; empty when the pasteboard
  // is empty. Formats that only describe the offer itself are left out. The application that
  // owns the pasteboard sends the data when it gets to it: the copy keeps what came within
  // `bound`, and the event loop runs meanwhile.
  virtual QCoro::Task<PasteboardContents> items(std::chrono::milliseconds bound) = 0;
  // Empties the pasteboard.
  virtual void clearContents() = 0;
  // Puts one plain text on the pasteboard in place of what it held.
  virtual bool setString(const QString& text) = 0;
  // Puts the items on the pasteboard, each format byte for byte, in place of what it held.
  virtual bool writeObjects(const std::vector<PasteboardItem>& items) = 0;
  // How many times another application has read the text the last setString put on the
  // pasteboard; 0 once anything else was put on it or it was emptied. Our own reads (items())
  // do not count.
  virtual int stringReads() = 0;
};

}  // namespace tolvane
