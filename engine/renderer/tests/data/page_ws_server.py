#!/usr/bin/env python3
"""The WebSocket tests' server on 127.0.0.1 (python3-websockets): prints its port, then echoes every
message, text as text and binary as binary. The text "handshake" answers the handshake's path, its
request headers as JSON (lower-cased names, and under "lines" every header line as received) and the
subprotocol; "big <n>" answers a binary message of n bytes in one frame; "sha <text>" answers the
SHA-256 of the next message in hex; "flood <count> <size>" answers count binary messages of size
bytes as fast as the client takes them, then closes with 1000 "flooded"; "stall <seconds>" reads
nothing more for that long (and answers nothing); "close <code> <reason>" closes with that code and
reason. The
path /auth answers the handshake with 401 and a Basic challenge. Given a certificate and a key file
as arguments, it serves wss:.
"""
import asyncio
import hashlib
import http
import json
import ssl
import sys

import websockets


async def serve(socket, path=None):
    lines = list(socket.request_headers.raw_items())
    headers = {name.lower(): value for name, value in lines}
    hash_next = False
    async for message in socket:
        if hash_next:
            data = message.encode() if isinstance(message, str) else message
            await socket.send(hashlib.sha256(data).hexdigest())
            hash_next = False
        elif message == 'handshake':
            await socket.send(json.dumps({'path': socket.path, 'headers': headers, 'lines': [list(l) for l in lines],
                                          'subprotocol': socket.subprotocol}))
        elif isinstance(message, str) and message.startswith('big '):
            await socket.send(bytes(int(message[4:])))
        elif isinstance(message, str) and message.startswith('flood '):
            _, count, size = message.split(' ')
            block = bytes(int(size))
            for _ in range(int(count)):
                await socket.send(block)
            await socket.close(1000, 'flooded')
            return
        elif message == 'sha':
            hash_next = True
        elif isinstance(message, str) and message.startswith('stall '):
            await asyncio.sleep(float(message[6:]))
        elif isinstance(message, str) and message.startswith('close '):
            _, code, reason = message.split(' ', 2)
            await socket.close(int(code), reason)
            return
        else:
            await socket.send(message)


async def refuse(path, headers):
    if path.startswith('/auth'):
        return http.HTTPStatus.UNAUTHORIZED, [('WWW-Authenticate', 'Basic realm="sockets"')], b'login first\n'
    return None


async def main():
    context = None
    if len(sys.argv) == 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
    async with websockets.serve(serve, '127.0.0.1', 0, subprotocols=['chat', 'other'], max_size=None,
                                compression=None, process_request=refuse, ssl=context) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


if __name__ == '__main__':
    sys.exit(asyncio.run(main()))
