#!/usr/bin/python3
# A GTK 3 window with one multi-line text field, a target for typing tests. GTK joins the
# accessibility bus by itself; the field's text is written to the report file after every change.
#
#   gtk_text_target.py REPORT_FILE [--paste-delay MS]
#
# With --paste-delay, every paste first keeps the main loop busy for MS milliseconds before the
# field asks for the clipboard, as a busy application does. Prints "ready" once its window is
# active and the field has the focus.
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

report_path = sys.argv[1]
paste_delay = int(sys.argv[3]) if sys.argv[2:3] == ["--paste-delay"] else 0


def report(buffer):
    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    temporary = report_path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(temporary, report_path)


window = Gtk.Window(title="Tolvane GTK text target")
window.set_default_size(600, 300)
window.connect("destroy", Gtk.main_quit)
view = Gtk.TextView()
view.get_buffer().connect("changed", report)
if paste_delay:
    view.connect("paste-clipboard", lambda _view: time.sleep(paste_delay / 1000))
window.add(view)
report(view.get_buffer())
window.show_all()
view.grab_focus()


def announce_when_ready():
    if window.is_active() and view.has_focus():
        print("ready", flush=True)
        return False
    return True


GLib.timeout_add(20, announce_when_ready)
Gtk.main()
