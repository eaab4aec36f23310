"""logind as python3-dbusmock's template serves it, except that an inhibitor keeps the process id of
the connection that took it (the stock template records a fixed id): the tests tell by it which
process holds the inhibitor. Loaded by desktop_mocks.py serve-system as a template file."""
import os

import dbus
from gi.repository import GLib
from dbusmock import mockobject
from dbusmock.templates.logind import *  # noqa: F401,F403  (the rest of logind, and load())
from dbusmock.templates.logind import MAIN_IFACE


@dbus.service.method(MAIN_IFACE, in_signature='ssss', out_signature='h', sender_keyword='sender',
                     connection_keyword='connection')
def Inhibit(_, what, who, why, mode, sender=None, connection=None):
    if not hasattr(mockobject, 'inhibitors'):
        mockobject.inhibitors = []
    pid = connection.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                   'GetConnectionUnixProcessID', 's', (sender,))
    fd_r, fd_w = os.pipe()
    inhibitor = (what, who, why, mode, dbus.UInt32(os.getuid()), dbus.UInt32(pid))
    mockobject.inhibitors.append(inhibitor)

    # The inhibitor lasts while the caller keeps its end of the pipe.
    def dropped(fd, _condition):
        os.close(fd)
        mockobject.inhibitors.remove(inhibitor)
        return False

    GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, fd_r, GLib.IO_HUP, dropped)
    GLib.idle_add(os.close, fd_w)
    return fd_w
