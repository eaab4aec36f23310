#!/usr/bin/env python3
"""A TCP server that accepts connections on one port of the addresses 127.0.0.2 up to 127.0.0.<1+N>
and holds them without a word, and an HTTP server on the same port of 127.0.0.1 that reports, at
any path, how many it holds now and the most it held at once ("<now> <peak>"). Prints the port. Usage: held_connections_server.py N"""
import http.server
import selectors
import socket
import sys
import threading

held = set()
peak = 0
lock = threading.Lock()


class Report(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with lock:
            body = ('%d %d' % (len(held), peak)).encode()
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    global peak
    count = int(sys.argv[1])
    report = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Report)
    port = report.server_address[1]
    listeners = []
    for i in range(count):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(('127.0.0.%d' % (2 + i), port))
        listeners.append(listener)
    selector = selectors.DefaultSelector()
    for listener in listeners:
        listener.listen(64)
        listener.setblocking(False)
        selector.register(listener, selectors.EVENT_READ, 'listener')
    threading.Thread(target=report.serve_forever, daemon=True).start()
    print(port, flush=True)
    while True:
        for key, _ in selector.select():
            if key.data == 'listener':
                try:
                    connection, _ = key.fileobj.accept()
                except BlockingIOError:
                    continue
                connection.setblocking(False)
                selector.register(connection, selectors.EVENT_READ, 'held')
                with lock:
                    held.add(connection)
                    peak = max(peak, len(held))
            else:
                # What a held connection sends is dropped; its end lets it go.
                try:
                    data = key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                except ConnectionError:
                    data = b''
                if not data:
                    selector.unregister(key.fileobj)
                    key.fileobj.close()
                    with lock:
                        held.discard(key.fileobj)


if __name__ == '__main__':
    sys.exit(main())
