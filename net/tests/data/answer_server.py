#!/usr/bin/env python3
"""A WebSocket server on 127.0.0.1 written on plain sockets, whose answers put more than a message
in one write: prints its port, then answers each text message of a client: "split <text>" with the
text in two fragments, "ping <text>" with a ping and then the text (and, once the client's pong
comes, "pong <its payload>"), "badutf8" with a text frame that is not UTF-8, anything else with
itself; a close with a close of the same code."""
import socketserver
import sys

from raw_websocket import accept, frame, read_frame, serve


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        if not accept(self):
            return
        while True:
            read = read_frame(self)
            if read is None:
                return
            opcode, payload, _ = read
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


if __name__ == '__main__':
    sys.exit(serve(Handler))
