/*
 * Manages the X connections of the platform layer and answers questions about keys and windows.
 * Protocol errors and server loss are handled by process-wide Xlib handlers, which record
 * per-display state in never-deleted books guarded by mutexes. A display's errors are recorded
 * only after collectErrors registers it, and takeError then reports them. The xcb helpers find the
 * window that receives keys, the local process that owns a window, and a browser clipboard window.
 * ModifierLayout converts between stored modifier flags and X modifier masks using the server's
 * modifier map.
 */
#include "platform/x11/x11_connection.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/key_code_map.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <linux/input-event-codes.h>

namespace tolvane::x11 {
namespace {

// firstError holds the displays being collected, with 0 until an error arrives; previous is the
// handler that was installed before handleError, and errors on any other display go to it.
struct ErrorBook {
  std::mutex mutex;
  std::map<Display*, int> firstError;
  XErrorHandler previous = nullptr;
  bool installed = false;
};

ErrorBook& errorBook() {
  // Never deleted, so no destructor runs while an Xlib handler may still reach it.
  static ErrorBook* book = new ErrorBook;
  return *book;
}

// Returns 0 for collected displays so Xlib carries on. The previous handler is called after the
// lock is released, so it can re-enter this code without deadlocking.
int handleError(Display* display, XErrorEvent* error) {
  ErrorBook& book = errorBook();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(book.mutex);
    const auto it = book.firstError.find(display);
    if (it != book.firstError.end()) {
      // Only the first code since the last takeError is kept; later errors are dropped until then.
      if (it->second == 0) it->second = error->error_code;
      return 0;
    }
    previous = book.previous;
  }
  return previous ? previous(display, error) : 0;
}

}  // namespace

void collectErrors(Display* display) {
  ErrorBook& book = errorBook();
  std::lock_guard lock(book.mutex);
  // Installed only once: a second XSetErrorHandler would store handleError itself as previous, and
  // it would then call itself on uncollected displays.
  if (!book.installed) {
    book.previous = XSetErrorHandler(handleError);
    book.installed = true;
  }
  // Registering a display again also clears any pending error.
  book.firstError[display] = 0;
}

void stopCollectingErrors(Display* display) {
  ErrorBook& book = errorBook();
  std::lock_guard lock(book.mutex);
  book.firstError.erase(display);
}

int takeError(Display* display) {
  // Round trip first, so errors for requests already sent have reached handleError before the map
  // is read.
  XSync(display, False);
  ErrorBook& book = errorBook();
  std::lock_guard lock(book.mutex);
  const auto it = book.firstError.find(display);
  if (it == book.firstError.end()) return 0;
  // Resets while returning. For example, after a BadWindow and then a BadMatch, the first call
  // returns BadWindow's code and the next call returns 0.
  return std::exchange(it->second, 0);
}

namespace {

struct LossBook {
  std::mutex mutex;
  std::set<Display*> lost;  // once one is, the server is gone for every connection
  std::function<void()> handler;
};

LossBook& lossBook() {
  static LossBook* book = new LossBook;
  return *book;
}

// Every I/O error marks its display, and the handler runs outside the lock so it may call
// setLossHandler or isLost.
int handleIOError(Display* display) {
  LossBook& book = lossBook();
  std::function<void()> handler;
  {
    std::lock_guard lock(book.mutex);
    book.lost.insert(display);
    handler = book.handler;
  }
  if (handler) handler();
  return 0;  // Xlib goes on to the connection's exit step
}

}  // namespace

void handleLoss() {
  XSetIOErrorHandler(handleIOError);
}

void setLossHandler(std::function<void()> handler) {
  LossBook& book = lossBook();
  std::lock_guard lock(book.mutex);
  book.handler = std::move(handler);
}

void keepOnLoss(Display* display) {
  handleLoss();
  // An empty exit handler makes Xlib return from its exit step for this display instead of ending
  // the process.
  XSetIOErrorExitHandler(
      display, [](Display*, void*) {}, nullptr);
}

bool isLost(Display* display) {
  LossBook& book = lossBook();
  std::lock_guard lock(book.mutex);
  return book.lost.contains(display);
}

void closeConnection(Display* display) {
  stopCollectingErrors(display);
  LossBook& book = lossBook();
  {
    std::lock_guard lock(book.mutex);
    // Past an I/O error Xlib keeps the connection locked for the exit it expected: closing it
    // would wait for ever. The server is gone anyway, and with it everything the connection held.
    if (!book.lost.empty()) return;
  }
  XCloseDisplay(display);
}

std::optional<XcbDisplay> openXcbDisplay() {
  int screenNumber = 0;
  // xcb_connect returns a connection object even on failure, which is why the failure path still
  // calls xcb_disconnect.
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (!xcb_connection_has_error(connection)) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // screenNumber comes from the display name; for a name ending ".1" the iterator advances once
    // to reach the second screen.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (screens.rem) return XcbDisplay{connection, screens.data->root};
  }
  xcb_disconnect(connection);
  return std::nullopt;
}

std::uint32_t internAtom(xcb_connection_t* connection, const char* name) {
  const auto answer = owned(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::uint16_t(strlen(name)), name), nullptr));
  return answer ? answer->atom : std::uint32_t(XCB_ATOM_NONE);
}

namespace {

// The innermost window under the pointer; none when the pointer is over the root alone.
xcb_window_t windowUnderPointer(xcb_connection_t* connection, xcb_window_t root) {
  xcb_window_t window = XCB_NONE;
  for (xcb_window_t parent = root;;) {
    const auto pointer =
        owned(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, parent), nullptr));
    // Follows the pointer's child window by window and returns the deepest one found; stops when
    // the pointer is on another screen or a query fails.
    if (!pointer || !pointer->same_screen || pointer->child == XCB_NONE) return window;
    window = parent = pointer->child;
  }
}

}  // namespace

std::optional<std::uint32_t> keyWindow(xcb_connection_t* connection, std::uint32_t root) {
  const auto focus =
      owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  if (!focus) return std::nullopt;
  if (focus->focus == XCB_NONE) return std::uint32_t(XCB_NONE);
  // Under PointerRoot focus, or with the focus on the root, keys go to the window under the
  // pointer.
  if (focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root) {
    const xcb_window_t window = windowUnderPointer(connection, root);
    // With the pointer over the bare root, the target is unknown rather than none.
    if (window == XCB_NONE) return std::nullopt;
    return window;
  }
  return focus->focus;
}

std::uint32_t localClientProcess(xcb_connection_t* connection, std::uint32_t resource) {
  const auto* extension = xcb_get_extension_data(connection, &xcb_res_id);
  if (!extension || !extension->present) return 0;
  xcb_res_client_id_spec_t spec{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  xcb_generic_error_t* error = nullptr;
  const auto reply = owned(xcb_res_query_client_ids_reply(
      connection, xcb_res_query_client_ids(connection, 1, &spec), &error));
  std::free(error);
  if (!reply) return 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
       xcb_res_client_id_value_next(&it)) {
    // Takes the first entry that carries the local-process mask and has at least one value.
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
        xcb_res_client_id_value_value_length(it.data) >= 1) {
      return *xcb_res_client_id_value_value(it.data);
    }
  }
  return 0;
}

bool isBrowserEngineClipboardWindow(xcb_connection_t* connection, std::uint32_t window) {
  // sizeof counts the terminating NUL. The fetch length is in 32-bit units, so it always covers
  // the whole name, and a longer title fails the exact length check below.
  static constexpr char kName[] = "Chromium clipboard";
  const auto reply =
      owned(xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, sizeof(kName)),
                                   nullptr));
  if (!reply || reply->format != 8) return false;
  const int length = xcb_get_property_value_length(reply.get());
  return length == int(sizeof(kName) - 1) &&
         memcmp(xcb_get_property_value(reply.get()), kName, length) == 0;
}

bool isWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // Either an empty WAYLAND_DISPLAY alone or a session type other than "wayland" (compared
  // case-insensitively) does not count.
  return (wayland && *wayland) || (type && strcasecmp(type, "wayland") == 0);
}

int xinput22Opcode(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return -1;
  // The client announces 2.2 and the server answers with the version it will use, which must be at
  // least 2.2.
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success) return -1;
  if (major < 2 || (major == 2 && minor < 2)) return -1;
  return opcode;
}

ModifierLayout ModifierLayout::read(Display* display) {
  ModifierLayout layout;
  layout.rows = XKeyboardSnapshot::readModifierMap(display);
  return layout;
}

unsigned ModifierLayout::optionMask() const {
  // Modifiers are matched by keysym or by keycode; the offset turns the Linux input codes into X
  // keycodes.
  constexpr unsigned offset = KeyCodeMap::xKeycodeOffset;
  return XKeyboardSnapshot::modifiersBoundTo(rows, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R},
                                             {KEY_LEFTALT + offset, KEY_RIGHTALT + offset});
}

unsigned ModifierLayout::commandMask() const {
  constexpr unsigned offset = KeyCodeMap::xKeycodeOffset;
  return XKeyboardSnapshot::modifiersBoundTo(rows, {XK_Super_L, XK_Super_R},
                                             {KEY_LEFTMETA + offset, KEY_RIGHTMETA + offset});
}

unsigned ModifierLayout::numLockMask() const {
  return XKeyboardSnapshot::modifiersBoundTo(rows, {XK_Num_Lock}, {});
}

unsigned ModifierLayout::maskOf(std::uint64_t flags) const {
  unsigned mask = 0;
  if (flags & ModifierFlag::shift) mask |= ShiftMask;
  if (flags & ModifierFlag::control) mask |= ControlMask;
  if (flags & ModifierFlag::option) mask |= optionMask();
  if (flags & ModifierFlag::command) mask |= commandMask();
  return mask;
}

std::uint64_t ModifierLayout::flagsOf(const std::array<std::uint8_t, 32>& heldKeys) const {
  XKeyboardSnapshot snapshot;
  snapshot.keys = heldKeys;
  snapshot.modifierMap = rows;
  // X modifier bit n is set when any key in row n of the map is held.
  for (unsigned modifier = 0; modifier < rows.size(); ++modifier) {
    for (const auto& key : rows[modifier]) {
      if (snapshot.isXKeyDown(key.keycode)) snapshot.effectiveModifiers |= 1u << modifier;
    }
  }
  // Caps Lock is a locked state, not a held key; the hotkeys never compare it.
  snapshot.effectiveModifiers &= ~unsigned(LockMask);
  return snapshot.modifierFlags();
}

bool isModifierKeyCode(std::uint16_t macKeyCode) {
  return (macKeyCode >= 54 && macKeyCode <= 62) || macKeyCode == 63;
}

KeyboardDevices KeyboardDevices::query(Display* display) {
  KeyboardDevices devices;
  int count = 0;
  // Devices are told apart by use, and the XTEST slave keyboards only by the ending of their name.
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    const std::string_view name = info[i].name ? info[i].name : "";
    if (info[i].use == XIMasterKeyboard) devices.masters.push_back(info[i].deviceid);
    if (info[i].use == XISlaveKeyboard && name.ends_with("XTEST keyboard")) {
      devices.xtest.insert(info[i].deviceid);
    }
  }
  if (info) XIFreeDeviceInfo(info);
  return devices;
}

std::vector<unsigned> lockVariants(unsigned mask, unsigned numLockMask) {
  // For example, with Control (4) and Num Lock on Mod2 (16), the variants are 4, 6, 20 and 22.
  // When Num Lock has no modifier, or is already in mask, only the first two are produced.
  std::vector<unsigned> variants{mask, mask | LockMask};
  if (numLockMask && !(mask & numLockMask)) {
    variants.push_back(mask | numLockMask);
    variants.push_back(mask | LockMask | numLockMask);
  }
  return variants;
}

}  // namespace tolvane::x11
