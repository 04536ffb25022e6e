// The key event tap on X11.
//
// It runs on a thread of its own with two connections of its own, so that a busy main thread
// never holds up the keyboard:
// - the watch connection receives XInput 2 raw key events of every master keyboard: all
//   presses and releases, whoever has the focus or a grab. They keep track of the keys held
//   (and so of the modifiers) and report Escape, modifier changes and the hotkey's release.
//   It also hears of changes of the keyboard's layout, after which the grabs may need other
//   modifiers: the tap then reports itself disabled and grabs afresh once enabled again.
// - the grab connection holds synchronous passive grabs of the hotkey's key (with the Caps Lock
//   and Num Lock variants of its modifiers) on the root window. Each press of it freezes the
//   keyboard until the verdict: a passed press is replayed to the focused window as if there were
//   no grab; a swallowed one ends the grab at once, so that the keys typed while the hotkey is
//   held go to the focused window as usual.
// A key event that another client sends through XTEST counts as the user's own unless this
// process announced it (SyntheticKeyMarker).
//
// Each grabbed press freezes its master keyboard, raw events included, until it is answered. So
// a raw press of the grabbed key is the twin of a grabbed press exactly when no other key event of
// that keyboard follows it before that press is answered; the twin of a grabbed press is the last
// raw press read once the watch connection has caught up with it.
//
// While another client holds an active grab of the keyboard (a screen locker, an open menu), our
// passive grabs stay inactive and the hotkey's press reaches only the raw events. The server
// itself tells which presses those were, as it made them: a raw press of the grabbed key, in a
// modifier state our grabs cover, that no grabbed press took. It is delivered from the raw
// events, marked held elsewhere, and so is every event while the key stays down. How late the
// tap reads the events (a busy machine) changes nothing.
#include <QString>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/key_code_map.h"
#include "platform/key_event_tap.h"
#include "platform/log.h"
#include "platform/synthetic_key_marker.h"
#include "platform/x11/x11_connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <linux/input-event-codes.h>

namespace tolvane {
namespace {

constexpr std::uint16_t kFnKeyCode = 63;
constexpr std::uint16_t kEscapeKeyCode = 53;
constexpr std::uint16_t kNoKey = 0xFFFF;

class TapSession {
 public:
  ~TapSession() {
    if (thread_.joinable()) {
      stopping_ = true;
      wake();
      thread_.join();
    }
    for (Display* d : {grab_, watch_}) {
      if (d) x11::closeConnection(d);  // ends the grabs
    }
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  bool open(std::uint16_t keyCode, std::uint64_t modifiers, KeyEventTap::Handler handler) {
    hotKeyCode_ = keyCode;
    hotModifiers_ = modifiers;
    handler_ = std::move(handler);
    watch_ = XOpenDisplay(nullptr);
    grab_ = XOpenDisplay(nullptr);
    if (!watch_ || !grab_) return false;
    // Should the server go away, this thread stops by itself; the process ends elsewhere.
    x11::keepOnLoss(watch_);
    x11::keepOnLoss(grab_);
    x11::collectErrors(watch_);
    x11::collectErrors(grab_);
    opcode_ = x11::xinput22Opcode(watch_);
    if (opcode_ < 0 || x11::xinput22Opcode(grab_) < 0) return false;
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return false;

    devices_ = x11::KeyboardDevices::query(watch_);
    layout_ = x11::ModifierLayout::read(watch_);
    char keys[32] = {};
    XQueryKeymap(watch_, keys);
    std::copy(std::begin(keys), std::end(keys), held_.begin());

    // Changes of the keyboard's layout (XKB reports them; core notices alone are not sent), and
    // the modifiers each master keyboard's presses are matched against grabs with, in order with
    // the raw events.
    int xkbOpcode = 0, xkbError = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(watch_, &xkbOpcode, &xkbEventBase_, &xkbError, &major, &minor)) {
      constexpr unsigned long changes = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
      XkbSelectEvents(watch_, XkbUseCoreKbd, changes, changes);
      for (int master : devices_.masters) {
        XkbSelectEventDetails(watch_, unsigned(master), XkbStateNotify, XkbGrabModsMask,
                              XkbGrabModsMask);
        XkbStateRec state{};
        if (XkbGetState(watch_, unsigned(master), &state) == Success) {
          grabModifiers_[master] = state.grab_mods;
        }
      }
    } else {
      xkbEventBase_ = -1;
    }

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(watch_, DefaultRootWindow(watch_), &mask, 1);
    if (x11::takeError(watch_) != 0) return false;

    if (!grabHotKey()) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  // Safe from any thread. On the tap's own thread (its handler answering a tapDisabled) the grabs
  // are back when this returns; from another thread the tap takes them on its next turn.
  void requestEnable() {
    if (std::this_thread::get_id() == thread_.get_id()) {
      enable();
      return;
    }
    enableRequested_ = true;
    wake();
  }

 private:
  // A raw press of the grabbed key that our grabs cover, until a grabbed press takes it or it is
  // known to have gone to another client.
  struct UndecidedPress {
    unsigned keycode;
    int device;
    Time time;
    bool synthetic;
  };
  // A press one of our grabs took: the keyboard waits until it is answered.
  struct GrabbedPress {
    int deviceid;
    int sourceid;
    unsigned keycode;
    Time time;
    bool repeat;
  };

  // The key the grabs are on; 0 when nothing is grabbed. Escape is never grabbed (it always
  // reaches the application), and modifier keys only for the Fn key alone (the others report
  // modifier changes, which start no press).
  unsigned grabKeycode() const {
    const bool fnAlone = hotKeyCode_ == kFnKeyCode && hotModifiers_ == 0;
    if (hotKeyCode_ == kEscapeKeyCode) return 0;
    if (x11::isModifierKeyCode(hotKeyCode_) && !fnAlone) return 0;
    return KeyCodeMap::toXKeycode(hotKeyCode_).value_or(0);
  }

  // The modifier states the grabs cover.
  std::vector<unsigned> grabVariants(const x11::ModifierLayout& layout) const {
    if (hotKeyCode_ == kFnKeyCode && hotModifiers_ == 0) {
      return {unsigned(XIAnyModifier)};  // Fn goes down whatever else is held
    }
    return x11::lockVariants(layout.maskOf(hotModifiers_), layout.numLockMask());
  }

  bool grabHotKey() {
    grabbedKeycode_ = grabKeycode();
    grabbedVariants_ = grabVariants(layout_);
    if (grabbedKeycode_ == 0) return true;
    std::vector<XIGrabModifiers> variants;
    for (unsigned m : grabbedVariants_) variants.push_back({int(m), 0});
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    const Window root = DefaultRootWindow(grab_);
    // XInput 2 grabs do not collide with the core grabs of other clients (key-binding tools):
    // a core grab of our own, released at once, finds those.
    for (unsigned m : grabbedVariants_) {
      const unsigned core = m == unsigned(XIAnyModifier) ? unsigned(AnyModifier) : m;
      XGrabKey(grab_, int(grabbedKeycode_), core, root, False, GrabModeAsync, GrabModeAsync);
      const bool taken = x11::takeError(grab_) != 0;
      XUngrabKey(grab_, int(grabbedKeycode_), core, root);
      if (taken) return false;
    }
    for (int master : devices_.masters) {
      XIEventMask mask{master, int(sizeof bits), bits};
      auto attempt = variants;
      const int failed =
          XIGrabKeycode(grab_, master, int(grabbedKeycode_), root, XIGrabModeSync, XIGrabModeAsync,
                        False, &mask, int(attempt.size()), attempt.data());
      if (failed != 0 || x11::takeError(grab_) != 0) return false;
    }
    return !devices_.masters.empty();
  }

  void ungrabHotKey() {
    if (grabbedKeycode_ == 0) return;
    XIGrabModifiers any{int(XIAnyModifier), 0};
    for (int master : devices_.masters) {
      XIUngrabKeycode(grab_, master, int(grabbedKeycode_), DefaultRootWindow(grab_), 1, &any);
    }
    x11::takeError(grab_);
    grabbedKeycode_ = 0;
  }

  // On the tap's own thread: grabs afresh after the tap reported itself disabled.
  void enable() {
    if (!disabled_) return;
    disabled_ = false;
    layout_ = x11::ModifierLayout::read(grab_);
    if (!grabHotKey()) {
      Log::error(QStringLiteral("[Tolvane] ❌ 按键监听恢复失败，热键已被其他程序占用"));
      ungrabHotKey();
    }
    XFlush(grab_);
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
  }

  bool lost() const { return x11::isLost(watch_) || x11::isLost(grab_); }

  void run() {
    while (!stopping_ && !lost()) {
      if (enableRequested_.exchange(false)) enable();
      if (XPending(watch_) == 0 && XPending(grab_) == 0 && grabbed_.empty() && !undecided_) {
        pollfd fds[3] = {{ConnectionNumber(watch_), POLLIN, 0},
                         {ConnectionNumber(grab_), POLLIN, 0},
                         {wakeFd_, POLLIN, 0}};
        poll(fds, 3, -1);
        std::uint64_t count = 0;
        [[maybe_unused]] auto read_ = read(wakeFd_, &count, sizeof count);
      }
      while (!stopping_ && !lost() && XPending(watch_) > 0) handleWatchEvent();
      readGrabEvents();
      // Answered in order; answering reads on, which may queue further presses behind.
      while (!stopping_ && !lost() && !grabbed_.empty()) {
        answer(grabbed_.front());
        grabbed_.pop_front();
      }
      if (undecided_ && XPending(watch_) == 0) settleUndecided();
    }
  }

  void deliver(KeyEvent event) {
    event.isHeldElsewhere = heldElsewhereKey_ != 0;
    if (handler_) handler_(event);
  }

  std::uint64_t flags() const { return layout_.flagsOf(held_); }

  void setHeld(unsigned keycode, bool down) {
    if (keycode >= held_.size() * 8) return;
    const std::uint8_t bit = 1u << (keycode % 8);
    down ? held_[keycode / 8] |= bit : held_[keycode / 8] &= ~bit;
  }

  static std::uint16_t macKeyCode(unsigned keycode) {
    return KeyCodeMap::fromXKeycode(keycode).value_or(kNoKey);
  }

  // The keyboard's layout changed. When the hotkey's modifiers are other X modifiers now, the
  // grabs no longer fit: the tap reports itself disabled and grabs afresh when enabled again.
  void handleMappingChange() {
    layout_ = x11::ModifierLayout::read(watch_);
    if (disabled_ || grabbedKeycode_ == 0 || grabVariants(layout_) == grabbedVariants_) return;
    disabled_ = true;
    ungrabHotKey();
    XFlush(grab_);
    deliver({KeyEvent::Type::tapDisabled, 0, 0, false, false});
  }

  void handleWatchEvent() {
    XEvent event;
    XNextEvent(watch_, &event);
    if (event.type == MappingNotify) {
      if (event.xmapping.request != MappingPointer) XRefreshKeyboardMapping(&event.xmapping);
      return;  // the XKB notice of the same change follows
    }
    if (xkbEventBase_ >= 0 && event.type == xkbEventBase_) {
      const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
      if (xkb.any.xkb_type == XkbStateNotify) {
        grabModifiers_[xkb.state.device] = xkb.state.grab_mods;
      } else {
        handleMappingChange();
      }
      return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != opcode_) return;
    if (!XGetEventData(watch_, &event.xcookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    const bool press = event.xcookie.evtype == XI_RawKeyPress;
    if (press || event.xcookie.evtype == XI_RawKeyRelease) {
      handleRawKey(unsigned(raw->detail), raw->deviceid, raw->sourceid, raw->time, press,
                   (raw->flags & XIKeyRepeat) != 0);
    }
    XFreeEventData(watch_, &event.xcookie);
  }

  void handleRawKey(unsigned keycode, int device, int source, Time time, bool press, bool repeat) {
    // The keyboard went on: no grab of ours took the press before.
    if (undecided_ && undecided_->device == device) settleElsewhere();
    const bool synthetic = devices_.xtest.contains(source) &&
                           SyntheticKeyMarker::shared().consume(int(keycode), press);
    setHeld(keycode, press);
    const std::uint16_t key = macKeyCode(keycode);
    if (press) {
      // Decided on its grabbed twin, or by what follows; a press our grabs do not cover (and a
      // repeat) is typing.
      if (keycode == grabbedKeycode_) {
        if (!repeat && grabsCover(device)) {
          undecided_ = UndecidedPress{keycode, device, time, synthetic};
        }
        return;
      }
      if (x11::isModifierKeyCode(key)) {
        deliver({KeyEvent::Type::flagsChanged, key, flags(), repeat, synthetic});
      } else if (key == kEscapeKeyCode) {
        deliver({KeyEvent::Type::keyDown, key, flags(), repeat, synthetic});
      }
      return;
    }
    if (keycode == heldElsewhereKey_) heldElsewhereKey_ = 0;
    if (x11::isModifierKeyCode(key)) {
      deliver({KeyEvent::Type::flagsChanged, key, flags(), false, synthetic});
    } else if (key == hotKeyCode_) {
      deliver({KeyEvent::Type::keyUp, key, flags(), false, synthetic});
    }
  }

  // Whether our grabs take a press of their key on this master keyboard now, as far as its
  // modifiers go (the server matches grabs against its grab modifiers).
  bool grabsCover(int device) const {
    const auto modifiers = grabModifiers_.find(device);
    if (modifiers == grabModifiers_.end()) return false;
    return std::ranges::any_of(grabbedVariants_, [&](unsigned variant) {
      return variant == unsigned(XIAnyModifier) || variant == modifiers->second;
    });
  }

  // Delivers the undecided press as one that went to another client.
  void settleElsewhere() {
    const UndecidedPress press = *undecided_;
    undecided_.reset();
    heldElsewhereKey_ = press.keycode;
    const std::uint16_t key = macKeyCode(press.keycode);
    const auto type =
        x11::isModifierKeyCode(key) ? KeyEvent::Type::flagsChanged : KeyEvent::Type::keyDown;
    deliver({type, key, flags(), false, press.synthetic});
  }

  // Nothing followed the undecided press so far. The server makes a press's raw event and its
  // grabbed one together, so once it has answered on the grab connection, a grabbed press that
  // took it has been read; answering that press decides. Without one, it went elsewhere.
  void settleUndecided() {
    XSync(grab_, False);
    readGrabEvents();
    const bool grabbed = std::ranges::any_of(grabbed_, [&](const GrabbedPress& press) {
      return !press.repeat && press.deviceid == undecided_->device &&
             press.keycode == undecided_->keycode && press.time == undecided_->time;
    });
    if (!grabbed) settleElsewhere();
  }

  // Moves what has arrived on the grab connection into grabbed_.
  void readGrabEvents() {
    while (!stopping_ && !lost() && XPending(grab_) > 0) {
      XEvent event;
      XNextEvent(grab_, &event);
      if (event.type != GenericEvent || event.xcookie.extension != opcode_) continue;
      if (!XGetEventData(grab_, &event.xcookie)) continue;
      if (event.xcookie.evtype == XI_KeyPress) {
        const auto* device = static_cast<const XIDeviceEvent*>(event.xcookie.data);
        grabbed_.push_back({device->deviceid, device->sourceid, unsigned(device->detail),
                            device->time, (device->flags & XIKeyRepeat) != 0});
      }
      XFreeEventData(grab_, &event.xcookie);
    }
  }

  // The raw twin of a grabbed press: the raw press still undecided once the watch connection
  // has caught up with the server, when it is of the same keyboard, key and server time. The raw
  // event is made before the grabbed one, and the keyboard froze after it; a raw press of the
  // same millisecond before it (server times count milliseconds) was followed by other events
  // and so was decided already.
  std::optional<UndecidedPress> rawTwin(const GrabbedPress& press) {
    XSync(watch_, False);
    while (!stopping_ && !lost() && XPending(watch_) > 0) handleWatchEvent();
    if (!undecided_ || undecided_->device != press.deviceid ||
        undecided_->keycode != press.keycode || undecided_->time != press.time) {
      return std::nullopt;
    }
    const UndecidedPress twin = *undecided_;
    undecided_.reset();
    return twin;
  }

  void answer(const GrabbedPress& press) {
    const unsigned keycode = press.keycode;
    const bool repeat = press.repeat;
    // Repeats are made by the server itself and have no raw twin.
    const auto twin = repeat ? std::nullopt : rawTwin(press);
    bool synthetic = false;
    if (twin) {
      synthetic = twin->synthetic;
    } else if (!repeat) {
      synthetic = devices_.xtest.contains(press.sourceid) &&
                  SyntheticKeyMarker::shared().consume(int(keycode), true);
      setHeld(keycode, true);
    }
    const std::uint16_t key = macKeyCode(keycode);
    const auto type =
        x11::isModifierKeyCode(key) ? KeyEvent::Type::flagsChanged : KeyEvent::Type::keyDown;
    const TapVerdict verdict =
        handler_ ? handler_({type, key, flags(), repeat, synthetic}) : TapVerdict::pass;
    if (verdict == TapVerdict::swallow) {
      // Ending the grab thaws the keyboard without handing this press on; what comes next goes
      // to the focused window.
      XIUngrabDevice(grab_, press.deviceid, CurrentTime);
    } else {
      XIAllowEvents(grab_, press.deviceid, XIReplayDevice, CurrentTime);
    }
    XFlush(grab_);
  }

  std::uint16_t hotKeyCode_ = 0;
  std::uint64_t hotModifiers_ = 0;
  KeyEventTap::Handler handler_;
  Display* watch_ = nullptr;
  Display* grab_ = nullptr;
  int opcode_ = -1;
  int xkbEventBase_ = -1;
  int wakeFd_ = -1;
  x11::KeyboardDevices devices_;
  x11::ModifierLayout layout_;
  std::array<std::uint8_t, 32> held_{};
  std::optional<UndecidedPress> undecided_;
  std::deque<GrabbedPress> grabbed_;
  // The grab modifiers of each master keyboard (XKB).
  std::map<int, unsigned> grabModifiers_;
  // The grabbed key while it is down from a press that went to another client; 0 otherwise.
  unsigned heldElsewhereKey_ = 0;
  unsigned grabbedKeycode_ = 0;
  std::vector<unsigned> grabbedVariants_;
  bool disabled_ = false;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> enableRequested_{false};
};

class X11KeyEventTap : public KeyEventTap {
 public:
  bool install(std::uint16_t keyCode, std::uint64_t modifiers, Handler handler) override {
    remove();
    auto session = std::make_unique<TapSession>();
    if (!session->open(keyCode, modifiers, std::move(handler))) return false;
    session_ = session.release();
    return true;
  }
  // Also called from the tap's own thread, by its handler: the session outlives that call,
  // since removing it waits for the thread.
  void enable() override {
    if (TapSession* session = session_.load()) session->requestEnable();
  }
  void remove() override { delete session_.exchange(nullptr); }

 private:
  std::atomic<TapSession*> session_{nullptr};
};

}  // namespace

template <>
KeyEventTap& PlatformService<KeyEventTap>::systemInstance() {
  static X11KeyEventTap* tap = new X11KeyEventTap;
  return *tap;
}

}  // namespace tolvane
