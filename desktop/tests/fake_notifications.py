#!/usr/bin/python3
"""A fake freedesktop notification service for the notification tests.

Owns org.freedesktop.Notifications and answers Notify with the ids 1, 2, ...,
appending each call as one JSON line (app_name, summary, body, timeout) to
the file given as the first argument, before the reply.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log_path = log_path
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        with open(self.log_path, "a") as f:
            f.write(json.dumps({"app_name": str(app_name), "summary": str(summary), "body": str(body),
                                "timeout": int(timeout)}, ensure_ascii=False) + "\n")
        nid = self.next_id
        self.next_id += 1
        return dbus.UInt32(nid)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Notifications(bus, sys.argv[1])
    name = dbus.service.BusName(NAME, bus)
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    main()
