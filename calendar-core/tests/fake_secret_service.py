#!/usr/bin/python3
"""A fake freedesktop Secret Service for the keyring tests.

Serves org.freedesktop.Secret.Service, .Session, .Item and .Prompt with the
calls a reader makes (OpenSession "plain", SearchItems, Unlock, Prompt,
Dismiss, GetSecret, Close), from a JSON configuration:

  {"names": ["org.kde.ksecretd"],            bus names to own, in order
   "items": [{"attributes": {...},           what SearchItems matches
              "secret_hex": "6b6579",        the secret's bytes
              "locked": false}],
   "unlock": "none" | "prompt-ok" | "prompt-dismiss" | "prompt-never"}

"none" unlocks without a prompt (prompt path "/"); the prompt modes return a
prompt object whose Prompt call completes (not dismissed), is dismissed, or
never completes (until Dismiss). Every served method is appended, one name a
line, to the calls file given as the second argument, before the reply.
"""
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
ITEM = "org.freedesktop.Secret.Item"
SESSION = "org.freedesktop.Secret.Session"
PROMPT = "org.freedesktop.Secret.Prompt"
ERR_LOCKED = "org.freedesktop.Secret.Error.IsLocked"


class SecretError(dbus.DBusException):
    def __init__(self, name, text):
        super().__init__(text)
        self._dbus_error_name = name


class Log:
    def __init__(self, path):
        self.path = path

    def __call__(self, name):
        with open(self.path, "a") as f:
            f.write(name + "\n")
            f.flush()


class Item(dbus.service.Object):
    def __init__(self, conn, path, spec, log):
        super().__init__(conn, path)
        self.path = path
        self.attributes = spec.get("attributes", {})
        self.secret = bytes.fromhex(spec.get("secret_hex", ""))
        self.locked = bool(spec.get("locked", False))
        self.log = log

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        self.log("GetSecret")
        if self.locked:
            raise SecretError(ERR_LOCKED, "locked")
        return (session, dbus.ByteArray(b""), dbus.ByteArray(self.secret), "text/plain")


class Session(dbus.service.Object):
    def __init__(self, conn, path, log):
        super().__init__(conn, path)
        self.log = log

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.log("Close")
        self.remove_from_connection()


class Prompt(dbus.service.Object):
    def __init__(self, conn, path, mode, items, log):
        super().__init__(conn, path)
        self.mode = mode
        self.items = items
        self.log = log

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass

    def _finish(self, dismissed):
        if not dismissed:
            for item in self.items:
                item.locked = False
        paths = dbus.Array([i.path for i in self.items], signature="o")
        self.Completed(dismissed, dbus.Array([], signature="o") if dismissed else paths)
        return False

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        self.log("Prompt")
        if self.mode == "prompt-ok":
            GLib.idle_add(self._finish, False)
        elif self.mode == "prompt-dismiss":
            GLib.idle_add(self._finish, True)

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        self.log("Dismiss")
        GLib.idle_add(self._finish, True)


class Service(dbus.service.Object):
    def __init__(self, conn, config, log):
        super().__init__(conn, "/org/freedesktop/secrets")
        self.conn = conn
        self.log = log
        self.unlock_mode = config.get("unlock", "none")
        self.items = [Item(conn, "/org/freedesktop/secrets/collection/test/i%d" % n, spec, log)
                      for n, spec in enumerate(config.get("items", []))]
        self.counter = 0

    def _next(self, kind):
        self.counter += 1
        return "/org/freedesktop/secrets/%s/s%d" % (kind, self.counter)

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        self.log("OpenSession")
        if algorithm != "plain":
            raise SecretError("org.freedesktop.DBus.Error.NotSupported", algorithm)
        path = self._next("session")
        Session(self.conn, path, self.log)
        return (dbus.String("", variant_level=1), dbus.ObjectPath(path))

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        self.log("SearchItems")
        hits = [i for i in self.items if all(i.attributes.get(k) == v for k, v in attributes.items())]
        unlocked = dbus.Array([i.path for i in hits if not i.locked], signature="o")
        locked = dbus.Array([i.path for i in hits if i.locked], signature="o")
        return (unlocked, locked)

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        self.log("Unlock")
        targets = [i for i in self.items if i.path in objects]
        if self.unlock_mode == "none":
            for item in targets:
                item.locked = False
            return (dbus.Array([i.path for i in targets], signature="o"), dbus.ObjectPath("/"))
        path = self._next("prompt")
        Prompt(self.conn, path, self.unlock_mode, targets, self.log)
        return (dbus.Array([], signature="o"), dbus.ObjectPath(path))


def main():
    config = json.load(open(sys.argv[1]))
    log = Log(sys.argv[2])
    DBusGMainLoop(set_as_default=True)
    address = os.environ.get("DBUS_STARTER_ADDRESS") or os.environ["DBUS_SESSION_BUS_ADDRESS"]
    conn = dbus.bus.BusConnection(address)
    Service(conn, config, log)
    names = [dbus.service.BusName(n, conn) for n in config.get("names", [])]
    loop = GLib.MainLoop()
    conn.call_on_disconnection(lambda _c: loop.quit())
    loop.run()
    del names


if __name__ == "__main__":
    main()
