#!/usr/bin/python3
"""Reads an application's accessibility tree from the AT-SPI bus, as a screen reader does.

    atspi_tree.py tree PID            the showing objects of the application, one JSON list
    atspi_tree.py focused PID         the object that has the keyboard focus (JSON, or null)
    atspi_tree.py press PID NAME [ROLE]
                                      runs the press (or toggle) action of the first showing
                                      object with that name (and role); exit 1 when none
    atspi_tree.py settext PID NAME TEXT
                                      puts TEXT into the first showing editable object with that
                                      name, as a person typing it would; exit 1 when none

Each object: {"path", "role", "name", "description", "states", "window"}.
"""
import json
import sys

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that went away meanwhile
            continue
    return None


def states_of(node):
    states = node.getState()
    return sorted(pyatspi.stateToString(state) for state in states.getStates())


def walk(node, path, window, out):
    """Showing objects only: what is hidden is not on screen for anybody."""
    try:
        states = states_of(node)
        role = node.getRoleName()
        name = node.name or ""
        description = node.description or ""
    except Exception:
        return
    if "/" not in path:  # a window of the application
        window = name
    elif "showing" not in states:
        return
    out.append({"path": path, "role": role, "name": name, "description": description,
                "states": states, "window": window, "node": node})
    try:
        count = node.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        if child is not None:
            walk(child, f"{path}/{index}", window, out)


def showing(pid):
    app = application(pid)
    if app is None:
        return []
    out = []
    for index in range(app.childCount):
        child = app.getChildAtIndex(index)
        if child is not None:
            walk(child, str(index), "", out)
    return out


def public(entry):
    return {key: value for key, value in entry.items() if key != "node"}


def press(entry):
    try:
        action = entry["node"].queryAction()
    except NotImplementedError:
        return False
    names = [action.getName(i).lower() for i in range(action.nActions)]
    for wanted in ("press", "click", "toggle"):
        if wanted in names:
            return action.doAction(names.index(wanted))
    return action.nActions > 0 and action.doAction(0)


def main(argv):
    command, pid = argv[1], int(argv[2])
    entries = showing(pid)
    if command == "tree":
        print(json.dumps([public(entry) for entry in entries], ensure_ascii=False))
        return 0
    if command == "focused":
        focused = [entry for entry in entries if "focused" in entry["states"]]
        print(json.dumps(public(focused[-1]) if focused else None, ensure_ascii=False))
        return 0
    if command == "press":
        name = argv[3]
        role = argv[4] if len(argv) > 4 else None
        for entry in entries:
            if entry["name"] == name and (role is None or entry["role"] == role):
                return 0 if press(entry) else 1
        return 1
    if command == "settext":
        name, text = argv[3], argv[4]
        for entry in entries:
            if entry["name"] != name:
                continue
            try:
                editable = entry["node"].queryEditableText()
            except NotImplementedError:
                continue
            return 0 if editable.setTextContents(text) else 1
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
