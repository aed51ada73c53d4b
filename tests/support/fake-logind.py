#!/usr/bin/env python3
# A stand-in for logind on a private bus, for the tests of staying awake:
#   fake-logind.py ADDRESS [refuse]
# Answers Manager.Inhibit with one end of a pipe (as logind answers with the inhibitor's
# descriptor) and says on its standard output what was asked and when every copy of that end
# has been closed, one line each:
#   ready
#   inhibit N WHAT|WHO|WHY|MODE
#   released N
# With "refuse" every Inhibit is answered with an error instead.
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

refuse = len(sys.argv) > 2 and sys.argv[2] == "refuse"
count = 0


def say(line):
    print(line, flush=True)


def released(fd, _condition, number):
    say(f"released {number}")
    os.close(fd)
    return False


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        global count
        if refuse:
            raise dbus.exceptions.DBusException("not allowed", name="org.freedesktop.DBus.Error.AccessDenied")
        count += 1
        readable, writable = os.pipe()
        say(f"inhibit {count} {what}|{who}|{why}|{mode}")
        GLib.io_add_watch(readable, GLib.IO_HUP | GLib.IO_ERR, released, count)
        handed = dbus.types.UnixFd(writable)  # a copy of its own, closed once the answer is sent
        os.close(writable)
        return handed


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName("org.freedesktop.login1", bus)
manager = Manager(bus, "/org/freedesktop/login1")
say("ready")
GLib.MainLoop().run()
