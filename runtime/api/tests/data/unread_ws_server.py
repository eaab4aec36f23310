#!/usr/bin/env python3
"""A WebSocket server on 127.0.0.1 that answers the opening handshake and then never reads again: it
prints its port, accepts every connection, upgrades it, and holds it open until it is ended. Its
receive buffer is kept small, so what a client sends meets a full connection soon."""
import base64
import hashlib
import socket
import sys
import threading

GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11'


def upgrade(connection, held):
    request = b''
    while b'\r\n\r\n' not in request:
        chunk = connection.recv(4096)
        if not chunk:
            return
        request += chunk
    key = ''
    for line in request.decode('latin-1').split('\r\n'):
        name, _, value = line.partition(':')
        if name.strip().lower() == 'sec-websocket-key':
            key = value.strip()
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    connection.sendall(('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                        'Sec-WebSocket-Accept: ' + accept + '\r\n\r\n').encode())
    held.append(connection)


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    server.bind(('127.0.0.1', 0))
    server.listen(64)
    print(server.getsockname()[1], flush=True)
    held = []
    while True:
        connection, _ = server.accept()
        threading.Thread(target=upgrade, args=(connection, held), daemon=True).start()


if __name__ == '__main__':
    sys.exit(main())
