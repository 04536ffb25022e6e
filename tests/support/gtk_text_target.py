#!/usr/bin/python3
# A GTK 3 window with one multi-line text field, a target for typing tests. GTK joins the
# accessibility bus by itself; the field's text is written to the report file after every change,
# a moment later (so that writing a long text keeps the field busy neither during the change nor
# during the calls that follow it at once).
#
#   gtk_text_target.py REPORT_FILE [--fill N] [--paste-delay MS] [--early-read] [--button]
#                      [--wm-class NAME] [--off-bus]
#
# --fill N          the field starts with a document of N characters, the caret at its end
# --paste-delay MS  every paste first keeps the main loop busy for MS milliseconds before the
#                   field asks for the clipboard, as a busy application does
# --early-read      every paste first reads the clipboard's text and waits for it, then pastes
#                   (after --paste-delay): as a browser reads the text as the keys come and
#                   its page pastes later
# --button          a button above the field has the focus first; SIGUSR1 moves the focus to the
#                   field, which prints "field focused"
# --wm-class NAME   the window's WM_CLASS is NAME (both its texts), as another application's
# --off-bus         GTK stays off the accessibility bus, as an application whose toolkit does not
#                   join it
# Prints "ready" once its window is active and the field (or the button) has the focus.
import os
import signal
import sys
import time

report_path = sys.argv[1]
if "--off-bus" in sys.argv:
    # Read by GTK's accessibility bridge as it loads.
    os.environ["NO_AT_BRIDGE"] = "1"

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

if "--wm-class" in sys.argv:
    wm_class = sys.argv[sys.argv.index("--wm-class") + 1]
    GLib.set_prgname(wm_class)
    Gdk.set_program_class(wm_class)
fill = int(sys.argv[sys.argv.index("--fill") + 1]) if "--fill" in sys.argv else 0
paste_delay = (
    int(sys.argv[sys.argv.index("--paste-delay") + 1]) if "--paste-delay" in sys.argv else 0
)
report_due = False


def report():
    global report_due
    report_due = False
    buffer = view.get_buffer()
    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    temporary = report_path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(temporary, report_path)
    return False


def changed(_buffer):
    global report_due
    if not report_due:
        report_due = True
        GLib.timeout_add(50, report)


def document(length):
    lines = []
    size = 0
    while size < length:
        line = "第%d行：这是一份很长的文档里的一行文字。\n" % (len(lines) + 1)
        lines.append(line)
        size += len(line)
    return "".join(lines)[:length]


window = Gtk.Window(title="Tolvane GTK text target")
window.set_default_size(600, 300)
window.connect("destroy", Gtk.main_quit)
view = Gtk.TextView()
buffer = view.get_buffer()
if fill:
    buffer.set_text(document(fill))
    buffer.place_cursor(buffer.get_end_iter())
buffer.connect("changed", changed)
early_read = "--early-read" in sys.argv


def paste_clipboard(_view):
    if early_read:
        read = []
        Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).request_text(lambda _c, text: read.append(text))
        deadline = time.monotonic() + 5
        while not read and time.monotonic() < deadline:
            if not Gtk.main_iteration_do(False):
                time.sleep(0.005)
    time.sleep(paste_delay / 1000)


if paste_delay or early_read:
    view.connect("paste-clipboard", paste_clipboard)
scroll = Gtk.ScrolledWindow()
scroll.add(view)
first = view
if "--button" in sys.argv:
    first = Gtk.Button(label="按钮")
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    box.pack_start(first, False, False, 0)
    box.pack_start(scroll, True, True, 0)
    window.add(box)
else:
    window.add(scroll)
report()
window.show_all()
first.grab_focus()


def focus_field():
    view.grab_focus()
    GLib.timeout_add(20, announce_field)
    return True


def announce_field():
    if not view.has_focus():
        return True
    print("field focused", flush=True)
    return False


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, focus_field)


def announce_when_ready():
    if window.is_active() and first.has_focus():
        print("ready", flush=True)
        return False
    return True


GLib.timeout_add(20, announce_when_ready)
Gtk.main()
