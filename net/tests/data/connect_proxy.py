#!/usr/bin/env python3
"""An HTTP proxy on 127.0.0.1 that only tunnels (CONNECT): prints its port, then for each CONNECT
to 127.0.0.1 answers 200 and relays bytes both ways; a CONNECT elsewhere gets 403. Each target asked
for is appended to the file named by the first argument, one a line."""
import asyncio
import sys


async def relay(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def handle(reader, writer):
    head = await reader.readuntil(b'\r\n\r\n')
    method, target, _ = head.split(b'\r\n')[0].decode().split(' ', 2)
    with open(sys.argv[1], 'a') as log:
        log.write(method + ' ' + target + '\n')
    host, port = target.rsplit(':', 1)
    if method != 'CONNECT' or host != '127.0.0.1':
        writer.write(b'HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n')
        await writer.drain()
        writer.close()
        return
    upstream_reader, upstream_writer = await asyncio.open_connection(host, int(port))
    writer.write(b'HTTP/1.1 200 Connection established\r\n\r\n')
    await writer.drain()
    await asyncio.gather(relay(reader, upstream_writer), relay(upstream_reader, writer))


async def main():
    server = await asyncio.start_server(handle, '127.0.0.1', 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == '__main__':
    asyncio.run(main())
