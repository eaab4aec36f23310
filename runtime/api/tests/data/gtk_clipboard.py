#!/usr/bin/python3
"""The CLIPBOARD selection as a GTK 3 application sees it, on DISPLAY.

  gtk_clipboard.py read            prints what a GTK application reads there, as JSON: its text
                                   (gtk_clipboard_wait_for_text), the text/html bytes decoded as
                                   UTF-8, and the targets
  gtk_clipboard.py offer HTML TEXT takes the clipboard as a GTK application offering HTML does
                                   (text/html in UTF-8, and the text), prints "ready", and serves
                                   it until another client takes the clipboard
Exits 3 when GTK 3 cannot be loaded or the display not opened.
"""
import json
import sys

try:
    import gi
    gi.require_version('Gtk', '3.0')
    gi.require_version('Gdk', '3.0')
    from gi.repository import Gdk, Gtk
except (ImportError, ValueError) as error:
    print(f'no GTK 3: {error}', file=sys.stderr)
    sys.exit(3)

if not Gtk.init_check(sys.argv)[0]:
    print('GTK 3 cannot open the display', file=sys.stderr)
    sys.exit(3)

HTML = Gdk.Atom.intern('text/html', False)


def read():
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    html = clipboard.wait_for_contents(HTML)
    has, targets = clipboard.wait_for_targets()
    print(json.dumps({
        'text': clipboard.wait_for_text(),
        'html': html.get_data().decode('utf-8') if html and html.get_length() >= 0 else None,
        'targets': sorted(target.name() for target in targets) if has else None,
        'rich': clipboard.wait_is_target_available(HTML),
    }, ensure_ascii=False))


def offer(html, text):
    # A widget owns the selection: the way a GTK application offers targets of its own.
    window = Gtk.Invisible()
    window.realize()
    targets = {HTML: html.encode('utf-8')}
    for name in ('UTF8_STRING', 'text/plain;charset=utf-8', 'text/plain', 'STRING', 'TEXT'):
        targets[Gdk.Atom.intern(name, False)] = text.encode('utf-8')

    def on_get(widget, data, info, time):
        target = data.get_target()
        if target in targets:
            data.set(target, 8, targets[target])

    def on_clear(widget, event):
        Gtk.main_quit()
        return True

    window.connect('selection-get', on_get)
    window.connect('selection-clear-event', on_clear)
    for index, target in enumerate(targets):
        Gtk.selection_add_target(window, Gdk.SELECTION_CLIPBOARD, target, index)
    if not Gtk.selection_owner_set(window, Gdk.SELECTION_CLIPBOARD, Gdk.CURRENT_TIME):
        print('cannot take the clipboard', file=sys.stderr)
        sys.exit(1)
    print('ready', flush=True)
    Gtk.main()


if __name__ == '__main__':
    if len(sys.argv) == 2 and sys.argv[1] == 'read':
        read()
    elif len(sys.argv) == 4 and sys.argv[1] == 'offer':
        offer(sys.argv[2], sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
