#!/usr/bin/env python3
"""A status-item watcher and host for the tests, on the session bus named by the environment.

Everything seen is appended to the log file (argv[1]) as one JSON line. An item's hover text that
starts with "do:" tells the watcher what the user does next ("do:<command> <anything>"):
  activate     Activate(7, 8) on the item
  secondary    SecondaryActivate(7, 8)
  context      ContextMenu(7, 8); a menu the item then asks to show is read through its menu
               object, and its entry labelled "Choose me" is clicked
  restart      the watcher goes away and comes back; every item registered again is activated
  read <n>     the labels of the item's menu as the desktop would show it now (null: no menu) are
               recorded as read n, then the item is activated
Prints "ready" once it owns the watcher's name.
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = 'org.kde.StatusNotifierWatcher'
ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'
PROPERTIES = 'org.freedesktop.DBus.Properties'
LOG = sys.argv[1]


def record(entry):
    with open(LOG, 'a', encoding='utf-8') as log:
        log.write(json.dumps(entry, sort_keys=True) + '\n')


def layout(node):
    entry_id, props, children = node
    entry = {str(k): (bool(v) if isinstance(v, dbus.Boolean) else
                      int(v) if isinstance(v, (dbus.Int32, dbus.UInt32)) else str(v)) for k, v in props.items()}
    entry['id'] = int(entry_id)
    if children:
        entry['children'] = [layout(child) for child in children]
    return entry


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/StatusNotifierWatcher')
        self.bus = bus
        self.items = []
        self.restarting = False
        bus.add_signal_receiver(self.on_tooltip, signal_name='NewToolTip', dbus_interface=ITEM,
                                sender_keyword='sender', path_keyword='path')
        bus.add_signal_receiver(self.on_menu_request, signal_name='ItemActivationRequested', dbus_interface=MENU,
                                sender_keyword='sender', path_keyword='path')

    def item(self, sender, path):
        return dbus.Interface(self.bus.get_object(sender, path), ITEM)

    def prop(self, sender, path, name):
        return self.bus.get_object(sender, path).Get(ITEM, name, dbus_interface=PROPERTIES)

    @dbus.service.method(WATCHER, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = str(service)
        # Idle work waits behind the bus's messages, so a registration can be looked at after later
        # requests: whether it answers a restart is decided by when it came.
        activate = self.restarting
        GLib.idle_add(lambda: self.registered(str(sender), path, activate) and False)

    def registered(self, sender, path, activate):
        pixmaps = self.prop(sender, path, 'IconPixmap')
        record({'registered': path, 'id': str(self.prop(sender, path, 'Id')),
                'pixmaps': [[int(w), int(h), [int(b) for b in data]] for w, h, data in pixmaps],
                'menu': str(self.prop(sender, path, 'Menu'))})
        record({'item': path, 'sender': sender})
        record({'titled': path, 'title': str(self.prop(sender, path, 'Title'))})
        if (sender, path) not in self.items:
            self.items.append((sender, path))
        if activate:
            self.item(sender, path).Activate(7, 8)

    def on_tooltip(self, sender=None, path=None):
        text = str(self.prop(sender, path, 'ToolTip')[2])
        record({'tooltip': path, 'length': len(text.encode('utf-16-le')) // 2, 'text': text[:20]})
        if not text.startswith('do:'):
            return
        command = text[3:].split(' ')[0]
        item = self.item(sender, path)
        if command == 'activate':
            item.Activate(7, 8)
        elif command == 'secondary':
            item.SecondaryActivate(7, 8)
        elif command == 'context':
            item.ContextMenu(7, 8)
        elif command == 'read':
            menu_path = str(self.prop(sender, path, 'Menu'))
            labels = None
            if menu_path != '/NO_DBUSMENU':
                menu = dbus.Interface(self.bus.get_object(sender, menu_path), MENU)
                _, root = menu.GetLayout(0, -1, dbus.Array([], signature='s'))
                labels = [child.get('label') for child in layout(root).get('children', [])]
            record({'menu read': text[3:].split(' ')[1], 'labels': labels})
            item.Activate(7, 8)
        elif command == 'restart':
            self.restarting = True
            self.bus.release_name(WATCHER)
            GLib.timeout_add(100, lambda: self.bus.request_name(WATCHER) and False)

    def on_menu_request(self, entry, timestamp, sender=None, path=None):
        menu = dbus.Interface(self.bus.get_object(sender, path), MENU)
        _, root = menu.GetLayout(0, -1, dbus.Array([], signature='s'))
        tree = layout(root)
        record({'menu shown': path, 'layout': tree})
        for child in tree.get('children', []):
            if child.get('label') == 'Choose me':
                menu.Event(child['id'], 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus)
    print('ready', flush=True)
    loop = GLib.MainLoop()
    GLib.MainLoop.run(loop)
    del name, watcher


if __name__ == '__main__':
    main()
