#!/usr/bin/env python3
"""The StatusNotifierItem side of a desktop, on the session bus, for a test.

Usage:
  status_notifier.py watch LOG READY   a StatusNotifierWatcher with a host registered; each
                                       item that registers becomes a line in LOG; READY is
                                       created once the watcher's name is owned
  status_notifier.py SERVICE tooltip   prints the item's tooltip: its title, then its text
  status_notifier.py SERVICE menu      prints the item's menu as it is offered, without asking
                                       to update it first (not every desktop asks): one line
                                       per entry, separators as "-", a checkable entry followed
                                       by " [x]" or " [ ]", a greyed one by " (greyed)"
  status_notifier.py SERVICE click LABEL   opens the menu and clicks the entry with this label
  status_notifier.py SERVICE activate      activates the item, as a click on the icon does
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"
# Toolkits read the watcher's properties through its introspection data, which dbus-python does
# not give for properties; so it is written out here.
WATCHER_XML = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/>
   <arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
</node>"""


class Watcher(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.log = log
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="",
                         sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its bus name, or only its object path on the sender's connection.
        name = service if not service.startswith("/") else sender
        self.items.append(str(name))
        with open(self.log, "a", encoding="utf-8") as out:
            out.write(str(name) + "\n")
        self.StatusNotifierItemRegistered(name)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    def _properties(self):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._properties()[str(name)]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._properties()

    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="",
                         out_signature="s")
    def Introspect(self):
        return WATCHER_XML


def watch(log, ready):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    watcher = Watcher(bus, log)
    open(ready, "w").close()
    GLib.MainLoop().run()
    del name, watcher


def entries(menu):
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    for child in layout[2]:
        item_id, props = int(child[0]), child[1]
        yield item_id, props


def describe(props):
    if props.get("type") == "separator":
        return "-"
    text = str(props.get("label", "")).replace("&", "")
    if props.get("toggle-type") == "checkmark":
        text += " [x]" if int(props.get("toggle-state", 0)) == 1 else " [ ]"
    if not bool(props.get("enabled", True)):
        text += " (greyed)"
    return text


def main():
    if sys.argv[1] == "watch":
        return watch(sys.argv[2], sys.argv[3])
    service, command = sys.argv[1], sys.argv[2]
    bus = dbus.SessionBus()
    item = bus.get_object(service, "/StatusNotifierItem")
    if command == "tooltip":
        _, _, title, text = item.Get(ITEM, "ToolTip", dbus_interface=PROPERTIES)
        print(str(title))
        print(str(text))
    elif command == "activate":
        item.Activate(0, 0, dbus_interface=ITEM)
    else:
        menu = bus.get_object(service, item.Get(ITEM, "Menu", dbus_interface=PROPERTIES))
        if command == "menu":
            for _, props in entries(menu):
                print(describe(props))
        elif command == "click":
            # As a desktop does before it shows the menu.
            menu.AboutToShow(0, dbus_interface=MENU)
            for item_id, props in entries(menu):
                if str(props.get("label", "")).replace("&", "") == sys.argv[3]:
                    menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1),
                               dbus.UInt32(0), dbus_interface=MENU)
                    return
            sys.exit("no entry " + sys.argv[3])


if __name__ == "__main__":
    main()
