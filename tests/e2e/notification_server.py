#!/usr/bin/env python3
"""A desktop notification service on the session bus that records every Notify call.

Usage: notification_server.py LOG READY [--no-actions] [--invoke KEY]. Each Notify call becomes
one JSON line in LOG, with its actions and hints; each GetCapabilities call one line in
LOG.capabilities. READY is created once the service's name is owned. The capabilities list
"actions" unless --no-actions is given. With --invoke KEY, a notification that offers the
action KEY has it invoked half a second after it is shown, as a click on its button does: the
service emits ActionInvoked and then NotificationClosed (reason 2, dismissed by the user).
"""
import argparse
import json
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def plain(value):
    """A D-Bus value as JSON can hold it."""
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16,
                          dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    return str(value)


class Server(dbus.service.Object):
    def __init__(self, bus, log, actions, invoke):
        super().__init__(bus, PATH)
        self.log = log
        self.actions = actions
        self.invoke = invoke
        self.last_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire):
        self.last_id += 1
        entry = {"id": self.last_id, "app_name": str(app_name), "replaces_id": int(replaces_id),
                 "app_icon": str(app_icon), "summary": str(summary), "body": str(body),
                 "actions": [str(a) for a in actions],
                 "hints": {str(k): plain(v) for k, v in hints.items()},
                 "expire_timeout": int(expire), "time": round(time.time(), 3)}
        with open(self.log, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")
        keys = [str(a) for a in actions][0::2]
        if self.invoke and self.invoke in keys:
            GLib.timeout_add(500, self.click, self.last_id, self.invoke)
        return dbus.UInt32(self.last_id)

    def click(self, notification_id, key):
        self.ActionInvoked(dbus.UInt32(notification_id), key)
        self.NotificationClosed(dbus.UInt32(notification_id), dbus.UInt32(2))
        return False

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        with open(self.log + ".capabilities", "a", encoding="utf-8") as out:
            out.write("GetCapabilities %.3f\n" % time.time())
        return ["body", "actions"] if self.actions else ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["recording-server", "test", "1", "1.2"]

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("ready")
    parser.add_argument("--no-actions", action="store_true")
    parser.add_argument("--invoke")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    server = Server(bus, args.log, not args.no_actions, args.invoke)
    open(args.ready, "w").close()
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    main()
