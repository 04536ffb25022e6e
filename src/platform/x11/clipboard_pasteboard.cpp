// The pasteboard on the desktop clipboard, through Qt's clipboard (which needs a
// QGuiApplication; without one the pasteboard is empty and takes nothing). Another application's
// clipboard is copied over an X connection of its own, on a thread of its own: the owner answers
// when it gets to it, or never, and the event loop keeps running meanwhile. Who reads our text is
// told by the requests for it that come to Qt's X connection.
#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QFuture>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QString>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/log.h"
#include "platform/pasteboard.h"
#include "platform/x11/x11_connection.h"

#include <poll.h>
#include <xcb/xcb.h>

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;
using x11::internAtom;
using x11::owned;

// The X targets that carry text, most faithful first, and the format they become: the one Qt
// offers them again under.
const char* const kTextTargets[] = {"UTF8_STRING", "STRING", "TEXT"};
const QString kPlainText = QStringLiteral("text/plain");

// Formats that are not data to keep: the targets that describe the offer or ask the owner to
// do something, resource ids only valid while the owner runs, and the forms Qt derives from the
// formats it offers (those are copied themselves, byte for byte).
bool isNotContent(const QString& format) {
  static const QStringList formats = {"TARGETS",          "MULTIPLE",
                                      "TIMESTAMP",        "SAVE_TARGETS",
                                      "DELETE",           "INCR",
                                      "INSERT_SELECTION", "INSERT_PROPERTY",
                                      "PIXMAP",           "BITMAP",
                                      "DRAWABLE",         "COLORMAP",
                                      "text/x-moz-url",   "application/x-qt-image"};
  return formats.contains(format);
}

// The content of the selection as another client reads it: every format the owner offers is
// asked for at once, and what has come by the deadline is kept. Formats are named as Qt names
// them on the clipboard, in the owner's order.
struct SelectionContent {
  std::vector<std::pair<QString, QByteArray>> formats;
  QStringList missing;
};

class SelectionReader {
 public:
  // Waits for the owner while it keeps answering: until nothing has come for `idle`, and never
  // past `deadline`.
  SelectionReader(std::chrono::milliseconds idle, Clock::time_point deadline)
      : idle_(idle), deadline_(deadline), lastAnswer_(Clock::now()) {}
  ~SelectionReader() {
    if (!connection_) return;
    if (window_) xcb_destroy_window(connection_, window_);
    xcb_disconnect(connection_);
  }

  SelectionContent read() {
    SelectionContent content;
    if (!connect()) return content;
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    const auto owner = owned(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, clipboard), nullptr));
    if (!owner || owner->owner == XCB_NONE) return content;

    // The list of formats first.
    const xcb_atom_t targetsAtom = atom("TARGETS");
    ask(clipboard, targetsAtom, {});
    xcb_flush(connection_);
    receive();
    if (!requests_[0].done || requests_[0].data.size() % 4) {
      if (!requests_[0].done) content.missing << QStringLiteral("TARGETS");
      return content;
    }
    std::vector<xcb_atom_t> offered(requests_[0].data.size() / 4);
    memcpy(offered.data(), requests_[0].data.constData(), requests_[0].data.size());
    requests_.clear();

    // Then every format at once, each into a property of its own.
    const std::vector<QByteArray> names = atomNames(offered);
    const QByteArray text = textTarget(names);
    for (size_t i = 0; i < offered.size(); ++i) {
      const QByteArray& name = names[i];
      if (name.isEmpty() || isNotContent(QString::fromLatin1(name))) continue;
      QString format;
      if (name == text) {
        format = kPlainText;
      } else if (name == "UTF8_STRING" || name == "STRING" || name == "TEXT" ||
                 (name == "text/plain" && !text.isEmpty())) {
        continue;  // the same text in another encoding
      } else {
        format = QString::fromLatin1(name);
      }
      ask(clipboard, offered[i], format);
    }
    xcb_flush(connection_);
    receive();

    for (Request& request : requests_) {
      if (!request.done) {
        content.missing << request.format;
      } else if (request.refused) {
        continue;
      } else if (!request.data.isEmpty()) {
        content.formats.emplace_back(request.format, std::move(request.data));
      }
    }
    return content;
  }

 private:
  struct Request {
    xcb_atom_t target = XCB_NONE;
    QString format;
    xcb_atom_t property = XCB_NONE;
    bool done = false;
    bool refused = false;
    bool incremental = false;  // the data comes in pieces
    QByteArray data;
  };

  // Asks the owner for one target, into a property of its own.
  void ask(xcb_atom_t selection, xcb_atom_t target, const QString& format) {
    Request request;
    request.target = target;
    request.format = format;
    request.property = property(requests_.size());
    xcb_convert_selection(connection_, window_, selection, target, request.property,
                          XCB_CURRENT_TIME);
    requests_.push_back(std::move(request));
  }

  bool connect() {
    const auto display = x11::openXcbDisplay();
    if (!display) return false;
    connection_ = display->connection;
    const xcb_window_t root = display->root;
    window_ = xcb_generate_id(connection_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    return true;
  }

  xcb_atom_t atom(const QByteArray& name) { return internAtom(connection_, name.constData()); }
  // The property of our window that the index-th format is written into.
  xcb_atom_t property(size_t index) {
    while (properties_.size() <= index) {
      properties_.push_back(atom("TOLVANE_SELECTION_" + QByteArray::number(properties_.size())));
    }
    return properties_[index];
  }

  std::vector<QByteArray> atomNames(const std::vector<xcb_atom_t>& atoms) {
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (xcb_atom_t a : atoms) cookies.push_back(xcb_get_atom_name(connection_, a));
    std::vector<QByteArray> names;
    for (const auto& cookie : cookies) {
      const auto answer = owned(xcb_get_atom_name_reply(connection_, cookie, nullptr));
      names.push_back(answer ? QByteArray(xcb_get_atom_name_name(answer.get()),
                                          xcb_get_atom_name_name_length(answer.get()))
                             : QByteArray());
    }
    return names;
  }

  static QByteArray textTarget(const std::vector<QByteArray>& names) {
    for (const char* target : kTextTargets) {
      if (std::find(names.begin(), names.end(), QByteArray(target)) != names.end()) return target;
    }
    return {};
  }

  Request* requestAt(xcb_atom_t property) {
    for (Request& request : requests_) {
      if (request.property == property) return &request;
    }
    return nullptr;
  }

  // Takes the property off our window: its bytes and type, nothing when it is not there.
  std::optional<std::pair<xcb_atom_t, QByteArray>> take(xcb_atom_t property) {
    const auto answer =
        owned(xcb_get_property_reply(connection_,
                                     xcb_get_property(connection_, 1, window_, property,
                                                      XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                                     nullptr));
    if (!answer || answer->type == XCB_NONE) return std::nullopt;
    return std::pair{answer->type,
                     QByteArray(static_cast<const char*>(xcb_get_property_value(answer.get())),
                                xcb_get_property_value_length(answer.get()))};
  }

  void finish(Request& request, xcb_atom_t type, QByteArray bytes) {
    request.done = true;
    if (request.format != kPlainText) {
      request.data = std::move(bytes);
    } else if (type == atom("UTF8_STRING")) {
      request.data = std::move(bytes);
    } else if (type == XCB_ATOM_STRING) {
      request.data = QString::fromLatin1(bytes).toUtf8();
    } else {
      request.refused = true;  // an encoding Qt would not offer again as it is
    }
  }

  // Handles the owner's answers until every request is done or the deadline has passed.
  void receive() {
    const xcb_atom_t incr = atom("INCR");
    const auto allDone = [this] {
      return std::all_of(requests_.begin(), requests_.end(),
                         [](const Request& request) { return request.done; });
    };
    while (!allDone()) {
      const auto event = nextEvent();
      if (!event) return;
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_SELECTION_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
        if (notify->property == XCB_NONE) {
          for (Request& request : requests_) {
            if (request.target == notify->target && !request.done && !request.incremental) {
              request.done = request.refused = true;
              break;
            }
          }
          continue;
        }
        Request* request = requestAt(notify->property);
        if (!request || request->done || request->incremental) continue;
        const auto data = take(notify->property);
        if (!data) {
          request->done = request->refused = true;
        } else if (data->first == incr) {
          request->incremental = true;  // taking the property asked for the first piece
        } else {
          finish(*request, data->first, data->second);
        }
      } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
        if (notify->state != XCB_PROPERTY_NEW_VALUE) continue;
        Request* request = requestAt(notify->atom);
        if (!request || !request->incremental || request->done) continue;
        const auto piece = take(notify->atom);
        if (!piece) continue;
        if (piece->second.isEmpty()) {
          request->incremental = false;
          finish(*request, piece->first, request->data);
        } else {
          request->data += piece->second;
        }
      }
    }
  }

  // The owner's next answer; none once it has been quiet for the idle bound, or at the deadline.
  x11::XcbReply<xcb_generic_event_t> nextEvent() {
    for (;;) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        lastAnswer_ = Clock::now();
        return owned(event);
      }
      if (xcb_connection_has_error(connection_)) return owned<xcb_generic_event_t>(nullptr);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                            std::min(deadline_, lastAnswer_ + idle_) - Clock::now())
                            .count();
      if (left <= 0) return owned<xcb_generic_event_t>(nullptr);
      pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&descriptor, 1, int(left));
    }
  }

  std::chrono::milliseconds idle_;
  Clock::time_point deadline_;
  Clock::time_point lastAnswer_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  std::vector<xcb_atom_t> properties_;
  std::vector<Request> requests_;
};

// The clipboard requests that come to Qt's X connection, each told to `onRequest` with the
// application that sent it. Qt asks our data for a request while handling its event, just after
// the event went through this filter. An application is told by its process where the X Resource
// extension names the process of its client (a local client): an application may read from
// another connection than the one of its windows. Else it is told by its client: the base of the
// client's resource ids (every window it creates has it).
class ClipboardRequests : public QAbstractNativeEventFilter {
 public:
  ClipboardRequests(xcb_connection_t* connection, xcb_atom_t clipboard,
                    std::function<void(quint64, bool)> onRequest)
      : connection_(connection),
        clipboard_(clipboard),
        clientMask_(~xcb_get_setup(connection)->resource_id_mask),
        onRequest_(std::move(onRequest)) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    handling_ = false;
    if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
      const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
      if (request->selection == clipboard_) {
        handling_ = true;
        onRequest_(reader(request->requestor), isBrowserEngine(request->requestor));
      }
    }
    return false;
  }

  // The reader of the application whose client created the window.
  quint64 reader(xcb_window_t window) const {
    if (const quint32 process = x11::localClientProcess(connection_, window)) {
      return kProcessReader | process;
    }
    return window & clientMask_;
  }
  // Whether Qt is answering a clipboard request (the one last told).
  bool handling() const { return handling_; }

  // Whether the window is a browser engine's clipboard window. Asked once per window: an engine
  // asks through the same window as long as it runs, many times for one paste.
  bool isBrowserEngine(xcb_window_t window) {
    if (window != engineAsked_) {
      engineAsked_ = window;
      engineWindow_ = x11::isBrowserEngineClipboardWindow(connection_, window);
    }
    return engineWindow_;
  }

 private:
  // Readers told by their process, apart from those told by their client (32-bit ids).
  static constexpr quint64 kProcessReader = quint64(1) << 32;

  xcb_connection_t* connection_;
  xcb_atom_t clipboard_;
  quint32 clientMask_;
  std::function<void(quint64, bool)> onRequest_;
  bool handling_ = false;
  xcb_window_t engineAsked_ = XCB_NONE;
  bool engineWindow_ = false;
};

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
  QCoro::Task<PasteboardContents> items(std::chrono::milliseconds idle,
                                        std::chrono::milliseconds bound) override {
    QClipboard* board = clipboard();
    if (!board) co_return PasteboardContents{};
    if (board->ownsClipboard()) co_return PasteboardContents{ownItems(*board), {}};

    QPromise<SelectionContent> promise;
    QFuture<SelectionContent> future = promise.future();
    std::thread([promise = std::move(promise), idle, deadline = Clock::now() + bound]() mutable {
      promise.start();
      promise.addResult(SelectionReader(idle, deadline).read());
      promise.finish();
    }).detach();
    SelectionContent content = co_await future;

    PasteboardContents result;
    result.missingFormats = std::move(content.missing);
    if (!content.formats.empty()) result.items.push_back({std::move(content.formats)});
    co_return result;
  }

  void clearContents() override {
    forgetString();
    if (QClipboard* board = clipboard()) board->clear(QClipboard::Clipboard);
  }

  bool setString(const QString& text) override {
    forgetString();
    QClipboard* board = clipboard();
    if (!board) return false;
    watchRequests();
    auto* data = new WatchedText([this, generation = generation_] {
      if (generation != generation_ || readingOurselves_) return;
      // A request is one read, however often Qt asks our data to answer it.
      if (requests_ && requests_->handling() && request_) {
        reads_[*request_].text = true;
      } else {
        reads_.push_back({0, Clock::now(), true, false});
      }
    });
    data->setText(text);
    board->setMimeData(data, QClipboard::Clipboard);
    text_ = data;
    return true;
  }

  std::vector<PasteboardRead> stringReads() override { return reads_; }

  bool holdsString() override {
    QClipboard* board = clipboard();
    return board && text_ && board->ownsClipboard() &&
           board->mimeData(QClipboard::Clipboard) == text_.get();
  }

  std::optional<quint64> focusedReader() override {
    xcb_connection_t* connection = qtConnection();
    if (!connection || !watchRequests()) return std::nullopt;
    const auto window =
        x11::keyWindow(connection, xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root);
    if (!window) return std::nullopt;
    if (*window == XCB_NONE) return noWindow;
    return requests_->reader(*window);
  }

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
  // The clipboard we own, as Qt holds it.
  std::vector<PasteboardItem> ownItems(QClipboard& board) {
    // Reading our own text is no read by another application.
    readingOurselves_ = true;
    const auto done = qScopeGuard([this] { readingOurselves_ = false; });
    const QMimeData* data = board.mimeData(QClipboard::Clipboard);
    if (!data) return {};
    PasteboardItem item;
    for (const QString& format : data->formats()) {
      if (isNotContent(format)) continue;
      QByteArray bytes = data->data(format);
      if (bytes.isEmpty()) continue;
      bytes.detach();
      item.types.emplace_back(format, std::move(bytes));
    }
    if (item.types.empty()) return {};
    return {std::move(item)};
  }

  // Reads of an earlier text no longer count (Qt may still hold it while handing it over).
  void forgetString() {
    ++generation_;
    reads_.clear();
    request_.reset();
    text_.clear();
  }

  // Starts telling who sends the clipboard requests to Qt's X connection; false without one.
  bool watchRequests() {
    if (requests_) return true;
    xcb_connection_t* connection = qtConnection();
    if (!connection) return false;
    requests_ = std::make_unique<ClipboardRequests>(
        connection, internAtom(connection, "CLIPBOARD"), [this](quint64 reader, bool engine) {
          // Requests while our text is on the clipboard: for its data, or for the list of
          // formats (until a read of the data says otherwise).
          request_.reset();
          if (text_ && QGuiApplication::clipboard()->ownsClipboard()) {
            request_ = reads_.size();
            reads_.push_back({reader, Clock::now(), false, engine});
          }
        });
    QCoreApplication::instance()->installNativeEventFilter(requests_.get());
    return true;
  }

  static xcb_connection_t* qtConnection() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 =
        application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
  }
  // The text the last setString put on the clipboard (by its generation) and the requests for it.
  quint64 generation_ = 0;
  std::vector<PasteboardRead> reads_;
  // The request being answered, among them.
  std::optional<size_t> request_;
  bool readingOurselves_ = false;
  // The text the last setString put on the clipboard, while Qt holds it.
  QPointer<QMimeData> text_;
  std::unique_ptr<ClipboardRequests> requests_;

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
