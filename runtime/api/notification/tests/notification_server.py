#!/usr/bin/env python3
"""A desktop notification service for the tests, on the session bus named by the environment.

Every call is appended to the log file (argv[1]) as one JSON line. The summary of a notification
tells what the user does with it once it is shown:
  "click ..."         ActionInvoked(id, "default")
  "action <key> ..."  ActionInvoked(id, <key>), then NotificationClosed(id, 2), as services close a
                      notification whose button was pressed
  "reply <text>"      NotificationReplied(id, <text>)
  "close ..."         NotificationClosed(id, 2), dismissed by the user
  "spoofed ..."       another client of the bus sends ActionInvoked(id, "default") for the
                      service; then the service closes the notification
With "click-every" as argv[2], any other notification is clicked (ActionInvoked(id, "default")).
Prints "ready" once it owns the service's name.
"""
import json
import os
import sys

import dbus
import dbus.bus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = 'org.freedesktop.Notifications'
LOG = sys.argv[1]
CLICK_EVERY = len(sys.argv) > 2 and sys.argv[2] == 'click-every'


def record(entry):
    with open(LOG, 'a', encoding='utf-8') as log:
        log.write(json.dumps(entry, sort_keys=True) + '\n')


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int32, dbus.UInt32)):
        return int(value)
    if isinstance(value, dbus.Struct):  # image-data: width, height, stride, alpha, bits, channels, first pixel
        return [plain(v) for v in value[:6]] + [len(value[6]), [int(b) for b in value[6][:4]]]
    return str(value)


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.last_id = 0

    def later(self, emit, *args):
        GLib.idle_add(lambda: emit(*args) and False)

    @dbus.service.method(INTERFACE, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.last_id += 1
        nid = self.last_id
        record({'call': 'Notify', 'id': nid, 'app_name': str(app_name), 'app_icon': str(app_icon), 'summary': str(summary), 'body': str(body),
                'actions': [str(a) for a in actions], 'hints': {str(k): plain(v) for k, v in hints.items()},
                'timeout': int(timeout)})
        words = str(summary).split(' ', 1)
        rest = words[1] if len(words) > 1 else ''
        if words[0] == 'click':
            self.later(self.ActionInvoked, nid, 'default')
        elif words[0] == 'action':
            self.later(self.ActionInvoked, nid, rest.split(' ')[0])
            self.later(self.NotificationClosed, nid, 2)
        elif words[0] == 'reply':
            self.later(self.NotificationReplied, nid, rest)
        elif words[0] == 'close':
            self.later(self.NotificationClosed, nid, 2)
        elif words[0] == 'spoofed':
            self.later(self.spoof, nid)
        elif CLICK_EVERY:
            self.later(self.ActionInvoked, nid, 'default')
        return nid

    def spoof(self, nid):
        other = dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])
        fake = dbus.lowlevel.SignalMessage('/org/freedesktop/Notifications', INTERFACE, 'ActionInvoked')
        fake.append(dbus.UInt32(nid), 'default', signature='us')
        other.send_message(fake)
        other.flush()
        self.later(self.NotificationClosed, nid, 2)

    @dbus.service.method(INTERFACE, in_signature='u')
    def CloseNotification(self, nid):
        record({'call': 'CloseNotification', 'id': int(nid)})
        self.later(self.NotificationClosed, nid, 3)

    @dbus.service.method(INTERFACE, out_signature='as')
    def GetCapabilities(self):
        return ['actions', 'body', 'inline-reply']

    @dbus.service.method(INTERFACE, out_signature='ssss')
    def GetServerInformation(self):
        return ['test notifications', 'brontile', '1', '1.2']

    @dbus.service.signal(INTERFACE, signature='uu')
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(INTERFACE, signature='us')
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(INTERFACE, signature='us')
    def NotificationReplied(self, nid, text):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus)
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    print('ready', flush=True)
    GLib.MainLoop().run()
    del server, name


if __name__ == '__main__':
    main()
