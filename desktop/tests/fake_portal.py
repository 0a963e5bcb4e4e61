#!/usr/bin/python3
"""A fake XDG desktop portal for the file-dialog choice.

Owns org.freedesktop.portal.Desktop and answers the property `version` of
org.freedesktop.portal.FileChooser at /org/freedesktop/portal/desktop.
Arguments: the calls file (one line "Get" per call, written before the
answer), the answer ("u32" for the version 3, "string" for the text "3"),
and the delay of the answer in milliseconds.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PROPS = "org.freedesktop.DBus.Properties"


class Portal(dbus.service.Object):
    def __init__(self, bus, calls, answer, delay_ms):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.calls, self.answer, self.delay_ms = calls, answer, delay_ms

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v", async_callbacks=("reply", "error"))
    def Get(self, interface, prop, reply, error):
        with open(self.calls, "a") as f:
            f.write("Get\n")
        if interface != "org.freedesktop.portal.FileChooser" or prop != "version":
            error(dbus.exceptions.DBusException("no such property",
                                                name="org.freedesktop.DBus.Error.InvalidArgs"))
            return
        value = dbus.UInt32(3, variant_level=1) if self.answer == "u32" else dbus.String("3", variant_level=1)
        GLib.timeout_add(self.delay_ms, lambda: (reply(value), False)[1])


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, sys.argv[1], sys.argv[2], int(sys.argv[3]))
    name = dbus.service.BusName(NAME, bus)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
