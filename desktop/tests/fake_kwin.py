#!/usr/bin/python3
"""A fake KWin scripting service for window raising.

Owns org.kde.KWin and serves org.kde.kwin.Scripting at /Scripting
(loadScript(path, name) -> id, unloadScript(name) -> bool) and
org.kde.kwin.Script at /Scripting/Script<id> (run). Each call is appended
to the calls file (first argument) as one JSON line before the answer;
loadScript's line carries the script text as KWin would read it, and its
answer is the id given as the second argument (a negative one refuses).
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def log(path, entry):
    with open(path, "a") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


class Script(dbus.service.Object):
    def __init__(self, bus, number, calls):
        super().__init__(bus, "/Scripting/Script%d" % number)
        self.number, self.calls = number, calls

    @dbus.service.method("org.kde.kwin.Script", in_signature="", out_signature="")
    def run(self):
        log(self.calls, {"call": "run", "script": self.number})


class Scripting(dbus.service.Object):
    def __init__(self, bus, calls, number):
        super().__init__(bus, "/Scripting")
        self.calls, self.number = calls, number
        self.script = Script(bus, number, calls) if number >= 0 else None

    @dbus.service.method("org.kde.kwin.Scripting", in_signature="ss", out_signature="i")
    def loadScript(self, path, name):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        log(self.calls, {"call": "loadScript", "path": str(path), "name": str(name), "text": text})
        return self.number

    @dbus.service.method("org.kde.kwin.Scripting", in_signature="s", out_signature="b")
    def unloadScript(self, name):
        log(self.calls, {"call": "unloadScript", "name": str(name)})
        return True


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    scripting = Scripting(bus, sys.argv[1], int(sys.argv[2]))
    name = dbus.service.BusName("org.kde.KWin", bus)
    GLib.MainLoop().run()
    del scripting, name


if __name__ == "__main__":
    main()
