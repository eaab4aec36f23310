#!/usr/bin/env python3
"""The page-loading tests' WebSocket server on 127.0.0.1 (python3-websockets): prints its port,
then echoes every message, text as text and binary as binary. The text "handshake" answers the
handshake's request headers as JSON; "close <code> <reason>" closes with that code and reason.
"""
import asyncio
import json
import sys

import websockets


async def serve(socket, path=None):
    headers = {name.lower(): value for name, value in socket.request_headers.raw_items()}
    async for message in socket:
        if message == 'handshake':
            await socket.send(json.dumps({'path': socket.path, 'headers': headers, 'subprotocol': socket.subprotocol}))
        elif isinstance(message, str) and message.startswith('close '):
            _, code, reason = message.split(' ', 2)
            await socket.close(int(code), reason)
            return
        else:
            await socket.send(message)


async def main():
    async with websockets.serve(serve, '127.0.0.1', 0, subprotocols=['chat', 'other'], max_size=None,
                                compression=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


if __name__ == '__main__':
    sys.exit(asyncio.run(main()))
