#!/usr/bin/env python3
"""A WebSocket server on 127.0.0.1 written on plain sockets, to see what a client puts on the wire:
prints its port, then answers each frame of a client with a text frame of the frame's masking key
in hex ("-" for an unmasked frame), and a close with a close of the same code."""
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
            opcode, payload, mask = read
            if opcode == 8:
                self.request.sendall(frame(8, payload[:2]))
                return
            self.request.sendall(frame(1, mask.hex().encode() if mask else b'-'))


if __name__ == '__main__':
    sys.exit(serve(Handler))
