#!/usr/bin/python3
"""A desktop's GlobalShortcuts portal on the session bus, as small as the launcher needs:
sessions, BindShortcuts answered as the desktop's dialog would, Activated and Deactivated.
The test drives it through the interface org.tarnwick.test.FakePortal of the same object."""

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.GlobalShortcuts"
CONTROL = "org.tarnwick.test.FakePortal"


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = {}
        self.triggers = {}      # id -> what the "dialog" binds; absent: the preferred trigger
        self.bind_response = 0  # 1: the player closed the dialog; 99: the call itself is refused
        self.last_bind = {}     # id -> preferred trigger of the last BindShortcuts
        self.last_descriptions = {}

    def answer(self, sender, options, response, results):
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), options["handle_token"])
        request = Request(self.bus, path)

        def send():
            request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        # After the method's reply, as the real portal does.
        GLib.timeout_add(20, send)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == IFACE and prop == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        path = "%s/session/%s/%s" % (PATH, sender_part(sender), options["session_handle_token"])
        self.sessions[path] = Session(self.bus, path, self)
        return self.answer(sender, options, 0, {"session_handle": dbus.String(path)})

    @dbus.service.method(IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        self.last_bind = {str(i): str(p.get("preferred_trigger", "")) for i, p in shortcuts}
        self.last_descriptions = {str(i): str(p.get("description", "")) for i, p in shortcuts}
        if self.bind_response == 99 or str(session) not in self.sessions:
            raise dbus.exceptions.DBusException("no such session", name="org.freedesktop.portal.Error.NotFound")
        bound = dbus.Array([], signature="(sa{sv})")
        for shortcut_id, props in shortcuts:
            trigger = self.triggers.get(str(shortcut_id), str(props.get("preferred_trigger", "")))
            bound.append(dbus.Struct((shortcut_id, dbus.Dictionary(
                {"description": props.get("description", ""), "trigger_description": dbus.String(trigger)},
                signature="sv"))))
        results = {"shortcuts": bound} if self.bind_response == 0 else {}
        return self.answer(sender, options, self.bind_response, results)

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    # What the test drives.
    def session_or(self, session):
        return session or next(iter(self.sessions), "/none")

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def Press(self, shortcut_id, session):
        self.Activated(dbus.ObjectPath(self.session_or(session)), shortcut_id, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def Release(self, shortcut_id, session):
        self.Deactivated(dbus.ObjectPath(self.session_or(session)), shortcut_id, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="a{ss}u", out_signature="")
    def SetDialog(self, triggers, response):
        self.triggers = {str(k): str(v) for k, v in triggers.items()}
        self.bind_response = int(response)

    @dbus.service.method(CONTROL, in_signature="", out_signature="a{ss}a{ss}")
    def LastBind(self):
        return dbus.Dictionary(self.last_bind, signature="ss"), dbus.Dictionary(self.last_descriptions, signature="ss")

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def SessionCount(self):
        return dbus.UInt32(len(self.sessions))

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseSessions(self):
        for session in list(self.sessions.values()):
            session.Closed(dbus.Dictionary({}, signature="sv"))
            session.remove_from_connection()
        self.sessions.clear()


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Portal(bus)
    bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
