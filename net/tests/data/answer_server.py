#!/usr/bin/env python3
"""A WebSocket server on 127.0.0.1 written on plain sockets, whose answers put more than a message
in one write: prints its port, then answers each text message of a client: "split <text>" with the
text in two fragments, "ping <text>" with a ping and then the text (and, once the client's pong
comes, "pong <its payload>"), "badutf8" with a text frame that is not UTF-8, anything else with
itself; a close with a close of the same code."""
import base64
import hashlib
import socketserver
import struct
import sys

GUID = b'258EAFA5-E914-47DA-95CA-C5AB0DC85B11'


def frame(opcode, payload, fin=True):
    first = (0x80 if fin else 0) | opcode
    if len(payload) < 126:
        return struct.pack('!BB', first, len(payload)) + payload
    return struct.pack('!BBH', first, 126, len(payload)) + payload


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        request = b''
        while b'\r\n\r\n' not in request:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            request += chunk
        key = b''
        for line in request.split(b'\r\n'):
            name, _, value = line.partition(b':')
            if name.strip().lower() == b'sec-websocket-key':
                key = value.strip()
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        self.request.sendall(b'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n'
                             b'Connection: Upgrade\r\nSec-WebSocket-Accept: ' + accept + b'\r\n\r\n')
        while True:
            head = self.rfile.read(2)
            if len(head) < 2:
                return
            opcode, size = head[0] & 0x0f, head[1] & 0x7f
            if size == 126:
                size = struct.unpack('!H', self.rfile.read(2))[0]
            elif size == 127:
                size = struct.unpack('!Q', self.rfile.read(8))[0]
            mask = self.rfile.read(4) if head[1] & 0x80 else b''
            payload = bytearray(self.rfile.read(size))
            for i in range(len(payload)):
                payload[i] ^= mask[i % 4] if mask else 0
            payload = bytes(payload)
            if opcode == 8:
                self.request.sendall(frame(8, payload[:2]))
                return
            if opcode == 10:
                self.request.sendall(frame(1, b'pong ' + payload))
            elif payload.startswith(b'split '):
                text = payload[6:]
                half = len(text) // 2
                self.request.sendall(frame(1, text[:half], fin=False) + frame(0, text[half:]))
            elif payload.startswith(b'ping '):
                self.request.sendall(frame(9, b'p') + frame(1, payload[5:]))
            elif payload == b'badutf8':
                self.request.sendall(frame(1, b'\xff\xfe'))
            else:
                self.request.sendall(frame(1, payload))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(('127.0.0.1', 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    sys.exit(main())
