#!/usr/bin/env python3
"""The desktop portal's screen-cast interface for the tests: a python3-dbusmock template on the
session bus named by the environment. Run as a program, it starts the mock with this file as its
template and prints "ready" once the portal's name is on the bus; it ends the mock on SIGTERM.

  screencast_portal.py LOG ANSWER

ANSWER is the user's answer in the picker:
  "window"  the picker answers with one window (stream node 42)
  "screen"  the picker answers with one screen (stream node 7)
  "cancel"  the user dismisses the picker (Start's response 1)
Every call is appended to LOG as one JSON line. Each request answers with its Response signal on
its request object, after the call has returned.
"""
import json
import signal
import subprocess
import sys

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.ScreenCast'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION = '/org/freedesktop/portal/desktop/session/1'


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int32, dbus.UInt32)):
        return int(value)
    return str(value)


def load(mock, parameters):
    from dbusmock.mockobject import objects
    from gi.repository import GLib

    log_path = str(parameters['log'])
    answer = str(parameters['answer'])

    def record(entry):
        with open(log_path, 'a', encoding='utf-8') as log:
            log.write(json.dumps(entry, sort_keys=True) + '\n')

    def request(options, response, results):
        path = '/org/freedesktop/portal/desktop/request/test/%s' % str(options.get('handle_token', 'token'))
        mock.AddObject(path, REQUEST_IFACE, {}, [('Close', '', '', '')])

        def respond():
            objects[path].EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                                     [dbus.UInt32(response), dbus.Dictionary(results, signature='sv')])
            return False
        GLib.idle_add(respond)
        return dbus.ObjectPath(path)

    def create_session(self, options):
        record({'call': 'CreateSession', 'options': sorted(str(k) for k in options)})
        return request(options, 0, {'session_handle': SESSION})

    def select_sources(self, session, options):
        record({'call': 'SelectSources', 'session': str(session),
                'options': {str(k): plain(v) for k, v in options.items() if str(k) != 'handle_token'}})
        return request(options, 0, {})

    def start(self, session, parent, options):
        record({'call': 'Start', 'session': str(session), 'parent': str(parent)})
        if answer == 'cancel':
            return request(options, 1, {})
        window = answer == 'window'
        stream = dbus.Struct((dbus.UInt32(42 if window else 7),
                              dbus.Dictionary({'source_type': dbus.UInt32(2 if window else 1),
                                               'size': dbus.Struct((640, 480), signature='ii')}, signature='sv')),
                             signature='ua{sv}')
        return request(options, 0, {'streams': dbus.Array([stream], signature='(ua{sv})')})

    mock.AddMethods(MAIN_IFACE, [
        ('CreateSession', 'a{sv}', 'o', create_session),
        ('SelectSources', 'oa{sv}', 'o', select_sources),
        ('Start', 'osa{sv}', 'o', start),
    ])


def main():
    import dbusmock
    server, _ = dbusmock.DBusTestCase.spawn_server_template(
        __file__, {'log': sys.argv[1], 'answer': sys.argv[2]}, stdout=subprocess.DEVNULL)
    # Blocked only now: the mock must not inherit the mask, which would keep out its SIGTERM.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    print('ready', flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    server.terminate()
    server.wait()


if __name__ == '__main__':
    main()
