// The clipboard as another X client sees it, for tests: owns it with given formats, or reads every
// format it offers. The owner sends data over 64 KiB in pieces (an incremental transfer), as
// applications do with large images; the reader takes data in one piece only.
//
//   tolvane-test-clipboard own [--slow MS] TYPE FILE [TYPE FILE]...
//       Takes the clipboard and offers each TYPE (an X target such as "text/html" or
//       "UTF8_STRING") with the bytes of FILE; a FILE of "-" offers the TYPE but never answers a
//       request for its data, as a stuck application does. With --slow, each request is answered
//       MS milliseconds after the one before, as a busy application gets to them. Prints "owned"
//       once it owns the clipboard and exits when another client takes it.
//   tolvane-test-clipboard dump DIR
//       Writes the offered targets, one a line, to DIR/TARGETS and the data of each (the
//       bookkeeping targets TARGETS, MULTIPLE, TIMESTAMP and SAVE_TARGETS aside) to DIR/<target
//       percent-encoded>. Exits with 3 when nobody owns the clipboard, 1 on a failure.
//   tolvane-test-clipboard watch DELAY_MS
//       Watches the clipboard as clipboard managers do: at every change of its owner (told by
//       XFixes), DELAY_MS later, reads the list of formats and the text, and prints "read " and
//       the text's size in bytes ("read -" when it got none). Prints "watching" once it watches.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

namespace {

Display* display = nullptr;
Window window = 0;

Atom atom(const char* name) {
  return XInternAtom(display, name, False);
}

QByteArray atomName(Atom a) {
  char* name = XGetAtomName(display, a);
  QByteArray result(name ? name : "");
  if (name) XFree(name);
  return result;
}

// Events that came while waiting for another, kept when `keepOthers` says so.
bool keepOthers = false;
std::deque<XEvent> postponed;

// The next event of `type`, waiting at most five seconds.
std::optional<XEvent> waitFor(int type) {
  for (int waited = 0; waited < 5000;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == type) return event;
      if (keepOthers) postponed.push_back(event);
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 50);
    waited += 50;
  }
  return std::nullopt;
}

// A server timestamp, from a property change of our own window.
Time serverTime() {
  XSelectInput(display, window, PropertyChangeMask);
  const Atom property = atom("TOLVANE_TIME");
  XChangeProperty(display, window, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
  const auto event = waitFor(PropertyNotify);
  return event ? event->xproperty.time : CurrentTime;
}

int own(char** args, int count) {
  int answerDelayMs = 0;
  if (count >= 2 && QByteArray(args[0]) == "--slow") {
    answerDelayMs = QByteArray(args[1]).toInt();
    args += 2;
    count -= 2;
  }
  std::map<Atom, QByteArray> offers;
  std::vector<Atom> order, silent;
  for (int i = 0; i + 1 < count; i += 2) {
    if (QByteArray(args[i + 1]) == "-") {
      silent.push_back(atom(args[i]));
      order.push_back(silent.back());
      continue;
    }
    QFile file(QString::fromLocal8Bit(args[i + 1]));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    const Atom target = atom(args[i]);
    offers[target] = file.readAll();
    order.push_back(target);
  }
  const Atom clipboard = atom("CLIPBOARD"), targets = atom("TARGETS"),
             timestamp = atom("TIMESTAMP"), incr = atom("INCR");
  // Incremental transfers under way, by the requestor's window and property: the target and how
  // much of its data was sent. The requestor deleting the property asks for the next piece.
  constexpr int piece = 64 * 1024;
  struct Transfer {
    Atom target;
    int sent;
  };
  std::map<std::pair<Window, Atom>, Transfer> transfers;
  const Time owned = serverTime();
  XSetSelectionOwner(display, clipboard, window, owned);
  if (XGetSelectionOwner(display, clipboard) != window) return 1;
  std::printf("owned\n");
  std::fflush(stdout);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionClear) {
      std::printf("lost\n");
      return 0;
    }
    if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      const auto transfer = transfers.find({event.xproperty.window, event.xproperty.atom});
      if (transfer == transfers.end()) continue;
      const QByteArray& data = offers[transfer->second.target];
      const int size = std::min(piece, int(data.size()) - transfer->second.sent);
      XChangeProperty(
          display, event.xproperty.window, event.xproperty.atom, transfer->second.target, 8,
          PropModeReplace,
          reinterpret_cast<const unsigned char*>(data.constData()) + transfer->second.sent, size);
      XFlush(display);
      transfer->second.sent += size;
      if (size == 0) transfers.erase(transfer);
      continue;
    }
    if (event.type != SelectionRequest) continue;
    if (answerDelayMs > 0) usleep(useconds_t(answerDelayMs) * 1000);
    const XSelectionRequestEvent& request = event.xselectionrequest;
    if (std::find(silent.begin(), silent.end(), request.target) != silent.end()) continue;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property == None ? request.target : request.property;
    if (request.target == targets) {
      std::vector<Atom> list = {targets, timestamp};
      list.insert(list.end(), order.begin(), order.end());
      XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
    } else if (request.target == timestamp) {
      long value = long(owned);
      XChangeProperty(display, request.requestor, reply.property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    } else if (const auto offer = offers.find(request.target);
               offer != offers.end() && offer->second.size() > piece) {
      XSelectInput(display, request.requestor, PropertyChangeMask);
      long size = long(offer->second.size());
      XChangeProperty(display, request.requestor, reply.property, incr, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
      transfers[{request.requestor, reply.property}] = {request.target, 0};
    } else if (offer != offers.end()) {
      XChangeProperty(display, request.requestor, reply.property, request.target, 8,
                      PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offer->second.constData()),
                      int(offer->second.size()));
    } else {
      reply.property = None;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
  }
}

// The data of one target, or nothing when the owner refuses it.
std::optional<QByteArray> convert(Atom target) {
  const Atom clipboard = atom("CLIPBOARD"), property = atom("TOLVANE_DUMP");
  XConvertSelection(display, clipboard, target, property, window, CurrentTime);
  const auto event = waitFor(SelectionNotify);
  if (!event || event->xselection.property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type,
                         &format, &items, &after, &data) != Success) {
    return std::nullopt;
  }
  const int unit = format == 32 ? int(sizeof(long)) : format / 8;
  QByteArray bytes(reinterpret_cast<const char*>(data), int(items) * unit);
  if (data) XFree(data);
  if (type == atom("INCR")) return std::nullopt;
  return bytes;
}

int dump(const char* dirPath) {
  if (XGetSelectionOwner(display, atom("CLIPBOARD")) == None) return 3;
  const QDir dir(QString::fromLocal8Bit(dirPath));
  const auto list = convert(atom("TARGETS"));
  if (!list) return 1;
  const auto* atoms = reinterpret_cast<const long*>(list->constData());
  QByteArray names;
  for (size_t i = 0; i < list->size() / sizeof(long); ++i) {
    const QByteArray name = atomName(Atom(atoms[i]));
    names += name + "\n";
    if (name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS") {
      continue;
    }
    const auto bytes = convert(Atom(atoms[i]));
    if (!bytes) continue;
    QFile file(
        dir.filePath(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(name)))));
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(*bytes);
  }
  QFile targets(dir.filePath(QStringLiteral("TARGETS")));
  if (!targets.open(QIODevice::WriteOnly)) return 1;
  targets.write(names);
  return 0;
}

int watch(int delayMs) {
  int eventBase = 0, errorBase = 0;
  if (!XFixesQueryExtension(display, &eventBase, &errorBase)) return 1;
  keepOthers = true;
  const Atom clipboard = atom("CLIPBOARD");
  XFixesSelectSelectionInput(display, window, clipboard, XFixesSetSelectionOwnerNotifyMask);
  XSync(display, False);
  std::printf("watching\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    if (!postponed.empty()) {
      event = postponed.front();
      postponed.pop_front();
    } else {
      XNextEvent(display, &event);
    }
    if (event.type != eventBase + XFixesSelectionNotify) continue;
    if (reinterpret_cast<XFixesSelectionNotifyEvent&>(event).owner == None) continue;
    // Waits with the events kept for later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(display)) {
        XEvent other;
        XNextEvent(display, &other);
        postponed.push_back(other);
      }
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 5);
    }
    convert(atom("TARGETS"));
    const auto text = convert(atom("UTF8_STRING"));
    if (text) {
      std::printf("read %d\n", int(text->size()));
    } else {
      std::printf("read -\n");
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s own TYPE FILE... | dump DIR | watch DELAY_MS\n", argv[0]);
    return 2;
  }
  display = XOpenDisplay(nullptr);
  if (!display) return 1;
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const QByteArray mode = argv[1];
  if (mode == "own") return own(argv + 2, argc - 2);
  if (mode == "dump") return dump(argv[2]);
  if (mode == "watch") return watch(QByteArray(argv[2]).toInt());
  return 2;
}
