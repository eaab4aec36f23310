#!/usr/bin/env python3
"""A TCP server on 127.0.0.1 that accepts every connection and never answers nor reads: prints its
port, then holds the connections open until it is ended."""
import socket
import sys


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(('127.0.0.1', 0))
    server.listen(4096)
    print(server.getsockname()[1], flush=True)
    held = []
    while True:
        connection, _ = server.accept()
        held.append(connection)


if __name__ == '__main__':
    sys.exit(main())
