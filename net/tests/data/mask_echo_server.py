#!/usr/bin/env python3
"""A WebSocket server on 127.0.0.1 written on plain sockets, to see what a client puts on the wire:
prints its port, then answers each frame of a client with a text frame of the frame's masking key
in hex ("-" for an unmasked frame), and a close with a close of the same code."""
import base64
import hashlib
import socketserver
import struct
import sys

GUID = b'258EAFA5-E914-47DA-95CA-C5AB0DC85B11'


def frame(opcode, payload):
    if len(payload) < 126:
        header = struct.pack('!BB', 0x80 | opcode, len(payload))
    else:
        header = struct.pack('!BBH', 0x80 | opcode, 126, len(payload))
    return header + payload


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
            if opcode == 8:
                self.request.sendall(frame(8, bytes(payload[:2])))
                return
            self.request.sendall(frame(1, mask.hex().encode() if mask else b'-'))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(('127.0.0.1', 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    sys.exit(main())
