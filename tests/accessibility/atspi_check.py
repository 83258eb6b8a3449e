#!/usr/bin/python3
"""Walks the launcher's window through the AT-SPI bus, as a screen reader does.

Run by tst_screen_reader with the launcher shown and waiting. Prints one line per
finding and "FAIL ..." lines for faults; exits 1 when there is a fault.
Environment: TWC_APP_PID (the launcher's process), TWC_SECRETS (secrets typed into the
masked fields, separated by newlines), TWC_EXPECT (a JSON list of [role, name] pairs that
must be in the tree).
"""

import json
import os
import sys
import time

import pyatspi
from gi.repository import GLib

faults = []


def fail(text):
    faults.append(text)
    print("FAIL " + text, flush=True)


def find_app(pid):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == pid and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def walk(node, out):
    out.append(node)
    for child in node:
        if child is not None:
            walk(child, out)


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, -1)
    except NotImplementedError:
        return ""


def value_of(node):
    try:
        return str(node.queryValue().currentValue)
    except NotImplementedError:
        return ""


# Roles a user operates; each needs a name that says what it does.
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SLIDER, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_LIST,
}
ROLE_NAMES = {
    "button": {pyatspi.ROLE_PUSH_BUTTON},
    "field": {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY},
    "switch": {pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON},
    "list": {pyatspi.ROLE_COMBO_BOX},
    "slider": {pyatspi.ROLE_SLIDER},
    "text": {pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC},
}


def readable(name):
    # A real word, not an icon font's private-use glyph.
    return any(c.isalpha() for c in name) and not any(0xE000 <= ord(c) <= 0xF8FF for c in name)


def check_tree(app, secrets, expected):
    nodes = []
    walk(app, nodes)
    print(f"{len(nodes)} accessible objects", flush=True)
    for node in nodes:
        role = node.getRole()
        name = node.name or ""
        description = node.description or ""
        if role in CONTROL_ROLES:
            print(f"  {node.getRoleName()}: {name!r}", flush=True)
            if not readable(name):
                fail(f"{node.getRoleName()} without a readable name ({name!r})")
        if role == pyatspi.ROLE_PASSWORD_TEXT and "masqué" not in name + " " + description:
            fail(f"masked field {name!r} does not say that it is masked")
        exposed = [name, description, text_of(node), value_of(node)]
        for secret in secrets:
            if any(secret in part for part in exposed):
                fail(f"{node.getRoleName()} {name!r} exposes a secret")
    for role_word, wanted in expected:
        roles = ROLE_NAMES[role_word]
        if not any(n.getRole() in roles and (n.name or "") == wanted for n in nodes):
            seen = [n.name for n in nodes if n.getRole() in roles]
            fail(f"no {role_word} named {wanted!r} (seen: {seen})")
    return nodes


def check_status_change(nodes, button_name, wanted_status):
    """Presses the button through AT-SPI and waits for the status to be exposed: the
    status text's name changes, and a notification carrying the text is shown."""
    button = next((n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == button_name), None)
    if button is None:
        fail(f"no button {button_name!r} to press")
        return
    seen = {"name": False, "shown": False}

    def on_event(event):
        source = event.source
        if event.type.startswith("object:property-change:accessible-name"):
            if source.name == wanted_status:
                seen["name"] = True
        elif event.type.startswith("object:state-changed:showing") and event.detail1 == 1:
            if source.getRole() == pyatspi.ROLE_NOTIFICATION and wanted_status in (source.name or ""):
                seen["shown"] = True
        if all(seen.values()):
            pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name",
                                           "object:state-changed:showing")

    def press():
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        print(f"  actions of {button_name!r}: {names}", flush=True)
        action.doAction(0)
        return False

    def give_up():
        pyatspi.Registry.stop()
        return False

    # The listeners reach the launcher through the registry; let that settle first.
    GLib.timeout_add(500, press)
    GLib.timeout_add(15000, give_up)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_event, "object:property-change:accessible-name",
                                             "object:state-changed:showing")
    if not seen["name"]:
        fail(f"no name change to {wanted_status!r} after pressing {button_name!r}")
    if not seen["shown"]:
        fail(f"no notification shown with {wanted_status!r} after pressing {button_name!r}")


def main():
    pid = int(os.environ["TWC_APP_PID"])
    secrets = [s for s in os.environ.get("TWC_SECRETS", "").split("\n") if s]
    expected = json.loads(os.environ.get("TWC_EXPECT", "[]"))
    app = find_app(pid)
    if app is None:
        fail(f"the launcher (pid {pid}) is not on the accessibility bus")
        return 1
    print(f"application {app.name!r}", flush=True)
    nodes = check_tree(app, secrets, expected)
    press = os.environ.get("TWC_PRESS")
    if press:
        button, status = press.split("\n", 1)
        check_status_change(nodes, button, status)
        # Walk again: the new status is in the tree and the secrets are still hidden.
        check_tree(app, secrets, [["text", status]])
    print("faults: %d" % len(faults), flush=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
