#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/keyboard_state.h"

struct xcb_connection_t;

// Xlib's macros clash with Qt names: include X11 headers after everything else.
#include <X11/Xlib.h>

namespace tolvane::x11 {

// Protocol errors on the connections of this layer are collected instead of ending the process
// (Xlib's default). Errors on other connections go to the handler that was there before.
void collectErrors(Display* display);
void stopCollectingErrors(Display* display);
// Waits for the server to answer everything sent so far and returns the first error code seen
// on the connection since the last call (0: none).
int takeError(Display* display);

// The X server going away. Xlib's default answer ends the process from whichever thread
// notices first (with Qt's own connection, two exit() calls at once). Instead every I/O error
// marks its connection lost and goes to the loss handler; a connection kept here then returns
// from Xlib's exit step, so that the thread using it can stop by itself.
void handleLoss();  // installs the I/O error handler of the process (after Qt's)
void setLossHandler(std::function<void()> handler);
void keepOnLoss(Display* display);
bool isLost(Display* display);
// Closes a connection of this layer; once the server is gone, only forgets it.
void closeConnection(Display* display);

// A Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland"): X clients there see
// the keys of X windows only.
bool isWaylandSession();

// A reply of the X server (or an event), freed with its owner.
template <class Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;
template <class Reply>
XcbReply<Reply> owned(Reply* reply) {
  return XcbReply<Reply>(reply, &std::free);
}

// A connection of our own to the display, and the root window of its screen.
struct XcbDisplay {
  xcb_connection_t* connection = nullptr;
  std::uint32_t root = 0;
};
// Opens one; none (and nothing left open) when the display cannot be had.
std::optional<XcbDisplay> openXcbDisplay();
// The atom of the name (made when it does not exist yet); 0 when the server does not answer.
std::uint32_t internAtom(xcb_connection_t* connection, const char* name);

// The window keys typed now go to: the focus window, or the window under the pointer when the
// focus follows the pointer (no window manager gave a focus window). 0 when the focus is on no
// window (the server discards the keys); nothing when it cannot be told.
std::optional<std::uint32_t> keyWindow(xcb_connection_t* connection, std::uint32_t root);

// The process of the local client that created the resource (a window), through the X Resource
// extension; 0 when the server cannot tell. One round trip.
std::uint32_t localClientProcess(xcb_connection_t* connection, std::uint32_t resource);

// Whether the window is the one through which a browser engine asks for and offers the clipboard
// (Chromium's, which every application built on it, Electron and CEF ones too, creates at its
// start and names so). One round trip.
bool isBrowserEngineClipboardWindow(xcb_connection_t* connection, std::uint32_t window);

// XInput 2 on a connection: the extension's major opcode, or -1 when the server lacks XInput 2.2.
int xinput22Opcode(Display* display);

// The keyboard's layout as far as modifiers go.
struct ModifierLayout {
  // For each of the eight X modifiers, its keys (XKeyboardSnapshot::modifierMap).
  XKeyboardSnapshot::ModifierMap rows;

  static ModifierLayout read(Display* display);

  // The X modifier masks of Option (Alt), Command (Super) and Num Lock.
  unsigned optionMask() const;
  unsigned commandMask() const;
  unsigned numLockMask() const;
  // X modifier mask of stored modifier flags (Shift, Control, Option, Command only).
  unsigned maskOf(std::uint64_t flags) const;
  // The stored modifier flags in effect while the given keys are held.
  std::uint64_t flagsOf(const std::array<std::uint8_t, 32>& heldKeys) const;
};

// The stored key code of an X keycode is one of the modifier keys (Command, Shift, Caps Lock,
// Option, Control, Fn): such keys report modifier changes, not presses.
bool isModifierKeyCode(std::uint16_t macKeyCode);

// The XTEST keyboards (devices through which clients send key events) and master keyboards.
struct KeyboardDevices {
  std::vector<int> masters;
  std::set<int> xtest;
  static KeyboardDevices query(Display* display);
};

// The modifier variants a passive grab needs so that Caps Lock and Num Lock make no difference.
std::vector<unsigned> lockVariants(unsigned mask, unsigned numLockMask);

}  // namespace tolvane::x11
