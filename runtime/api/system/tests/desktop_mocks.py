#!/usr/bin/env python3
"""The desktop's services for the tests, on the private buses the environment names.

  serve-system            logind (python3-dbusmock's template, with inhibitors that keep their
                          holder's process id: logind_template.py) and UPower on the system bus;
                          prints "ready" once both are on it, and ends with the bus
  serve-portal            a desktop portal's settings on the session bus (color-scheme 0,
                          accent-color (0, 0.47, 0.84, 1), contrast 0); prints "ready"
  add-session ID          a logind session ID of user 1000 on seat0
  sleep true|false        logind's PrepareForSleep
  lock ID | unlock ID     the session's Lock or Unlock
  locked-hint ID          sets the session's LockedHint
  battery true|false      UPower's OnBattery, with its PropertiesChanged
  inhibitors              logind's inhibitors, one "what who why mode pid" line each (pid: the
                          process that took it)
  portal-set KEY VALUES   changes a portal setting and emits SettingChanged: "color-scheme N",
                          "accent-color R G B [A]" (0..255 each)
"""
import os
import signal
import subprocess
import sys

import dbus
import dbus.service

LOGIN = 'org.freedesktop.login1'
MOCK = 'org.freedesktop.DBus.Mock'
PORTAL = 'org.freedesktop.portal.Desktop'
PORTAL_PATH = '/org/freedesktop/portal/desktop'
SETTINGS = 'org.freedesktop.portal.Settings'
LOGIND_TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'logind_template.py')


def system():
    return dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])


def session():
    return dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])


def serve_system():
    import dbusmock
    servers = [dbusmock.DBusTestCase.spawn_server_template(t, {}, stdout=subprocess.DEVNULL)[0]
               for t in (LOGIND_TEMPLATE, 'upower')]
    print('ready', flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    for server in servers:
        server.terminate()
        server.wait()


def with_levels(value, levels):
    """The value, to be sent in `levels` variants."""
    if isinstance(value, dbus.UInt32):
        return dbus.UInt32(value, variant_level=levels)
    return dbus.Struct([float(v) for v in value], signature='d' * len(value), variant_level=levels)


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PORTAL_PATH)
        self.values = {
            ('org.freedesktop.appearance', 'color-scheme'): dbus.UInt32(0),
            ('org.freedesktop.appearance', 'accent-color'): dbus.Struct((0.0, 0x78 / 255, 0xD7 / 255, 1.0),
                                                                        signature='dddd'),
            ('org.freedesktop.appearance', 'contrast'): dbus.UInt32(0),
        }

    # As older portals answer: the value in a variant of its own.
    @dbus.service.method(SETTINGS, in_signature='ss', out_signature='v')
    def Read(self, name_space, key):
        value = self.values.get((str(name_space), str(key)))
        if value is None:
            raise dbus.exceptions.DBusException('no such setting', name='org.freedesktop.portal.Error.NotFound')
        return with_levels(value, 2)

    @dbus.service.method('org.example.PortalTest', in_signature='ssv')
    def Change(self, name_space, key, value):
        value = with_levels(value, 0)
        self.values[(str(name_space), str(key))] = value
        self.SettingChanged(name_space, key, with_levels(value, 1))

    @dbus.service.signal(SETTINGS, signature='ssv')
    def SettingChanged(self, name_space, key, value):
        pass


def serve_portal():
    import dbus.mainloop.glib
    from gi.repository import GLib
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])
    portal = Portal(bus)
    name = dbus.service.BusName(PORTAL, bus, do_not_queue=True)
    print('ready', flush=True)
    GLib.MainLoop().run()
    del portal, name


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == 'serve-system':
        return serve_system()
    if command == 'serve-portal':
        return serve_portal()
    if command == 'add-session':
        system().get_object(LOGIN, '/org/freedesktop/login1').AddSession(
            args[0], 'seat0', dbus.UInt32(1000), 'user', True, dbus_interface=MOCK)
    elif command == 'sleep':
        system().get_object(LOGIN, '/org/freedesktop/login1').EmitSignal(
            'org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', [args[0] == 'true'], dbus_interface=MOCK)
    elif command in ('lock', 'unlock'):
        system().get_object(LOGIN, '/org/freedesktop/login1/session/' + args[0]).get_dbus_method(
            command.capitalize(), 'org.freedesktop.login1.Session')()
    elif command == 'locked-hint':
        system().get_object(LOGIN, '/org/freedesktop/login1/session/' + args[0]).SetLockedHint(
            True, dbus_interface='org.freedesktop.login1.Session')
    elif command == 'battery':
        system().get_object('org.freedesktop.UPower', '/org/freedesktop/UPower').Set(
            'org.freedesktop.UPower', 'OnBattery', args[0] == 'true', dbus_interface=dbus.PROPERTIES_IFACE)
    elif command == 'inhibitors':
        for what, who, why, mode, _, pid in system().get_object(LOGIN, '/org/freedesktop/login1').ListInhibitors(
                dbus_interface='org.freedesktop.login1.Manager'):
            print(what, who, why, mode, pid)
    elif command == 'portal-set':
        key = args[0]
        if key == 'color-scheme':
            value = dbus.UInt32(int(args[1]))
        else:
            parts = [int(v) / 255 for v in args[1:]]
            value = dbus.Struct(parts, signature='d' * len(parts))
        session().get_object(PORTAL, PORTAL_PATH).Change('org.freedesktop.appearance', key, value,
                                                        dbus_interface='org.example.PortalTest')
    else:
        sys.exit('unknown command ' + command)


if __name__ == '__main__':
    main()
