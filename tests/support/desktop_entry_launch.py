#!/usr/bin/python3
"""Starts a desktop entry the way the desktop starts it at login: through GLib's own launcher.

    /usr/bin/python3 desktop_entry_launch.py ENTRY

Exit status: 0 once the program was started, 2 when GLib refuses the entry, 3 when the start
fails.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

try:
    info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
except TypeError:  # GLib returned no entry
    info = None
if info is None:
    print("GLib refuses the entry", file=sys.stderr)
    sys.exit(2)
try:
    info.launch([], None)
except GLib.Error as error:
    print(error.message, file=sys.stderr)
    sys.exit(3)
