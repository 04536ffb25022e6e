// The system hot key on X11: a core passive grab of the key on the root window, reporting presses
// only. The grab is synchronous, and each press ends it at once, so that the keys typed while
// the hot key is held go to the focused window.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/key_code_map.h"
#include "platform/system_hot_key.h"
#include "platform/x11/x11_connection.h"

#include <X11/Xlib.h>

namespace tolvane {
namespace {

// The status of a key this keyboard does not have.
constexpr int kNoSuchKey = -1;

class HotKeySession {
 public:
  ~HotKeySession() {
    if (thread_.joinable()) {
      stopping_ = true;
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
      thread_.join();
    }
    if (display_) x11::closeConnection(display_);
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  int open(std::uint16_t keyCode, std::uint64_t modifiers, std::uint32_t id,
           SystemHotKey::Handler handler) {
    id_ = id;
    handler_ = std::move(handler);
    const auto keycode = KeyCodeMap::toXKeycode(keyCode);
    if (!keycode) return kNoSuchKey;
    keycode_ = *keycode;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return BadImplementation;
    x11::keepOnLoss(display_);  // should the server go away, the thread stops by itself
    x11::collectErrors(display_);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return BadAlloc;
    const auto layout = x11::ModifierLayout::read(display_);
    const Window root = DefaultRootWindow(display_);
    for (unsigned mask : x11::lockVariants(layout.maskOf(modifiers), layout.numLockMask())) {
      XGrabKey(display_, int(keycode_), mask, root, False, GrabModeAsync, GrabModeSync);
    }
    if (const int error = x11::takeError(display_)) return error;
    XSelectInput(display_, root, NoEventMask);
    thread_ = std::thread([this] { run(); });
    return 0;
  }

 private:
  void run() {
    while (!stopping_ && !x11::isLost(display_)) {
      if (XPending(display_) == 0) {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        poll(fds, 2, -1);
        std::uint64_t count = 0;
        [[maybe_unused]] auto read_ = read(wakeFd_, &count, sizeof count);
      }
      while (!stopping_ && !x11::isLost(display_) && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != KeyPress || event.xkey.keycode != keycode_) continue;
        // The press stays with us; the grab ends so that the keyboard goes on as usual.
        XUngrabKeyboard(display_, CurrentTime);
        XFlush(display_);
        if (handler_) handler_(id_);
      }
    }
  }

  std::uint32_t id_ = 0;
  unsigned keycode_ = 0;
  SystemHotKey::Handler handler_;
  Display* display_ = nullptr;
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

class X11SystemHotKey : public SystemHotKey {
 public:
  int registerHotKey(std::uint16_t keyCode, std::uint64_t modifiers, std::uint32_t id,
                     Handler handler) override {
    unregisterHotKey();
    auto session = std::make_unique<HotKeySession>();
    const int status = session->open(keyCode, modifiers, id, std::move(handler));
    if (status == 0) session_ = std::move(session);
    return status;
  }
  void unregisterHotKey() override { session_.reset(); }

 private:
  std::unique_ptr<HotKeySession> session_;
};

}  // namespace

template <>
SystemHotKey& PlatformService<SystemHotKey>::systemInstance() {
  static X11SystemHotKey* hotKey = new X11SystemHotKey;
  return *hotKey;
}

}  // namespace tolvane
