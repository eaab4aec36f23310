"""A remote-debugging client of an application's endpoint: curl for the discovery page and the
page list, a websockets client for a page's protocol socket.

Usage: debugging_client.py PORT

Prints one line per check: the discovery page's title, whether it names the page and is the
packaged one, the listed pages (title and address), the answer of Runtime.evaluate("1+1") over
the listed socket, and the HTTP statuses of the refused requests (the socket without its token
or with another token, a Host that is not a loopback name, an unknown path, what a web page sends:
an Origin or a Sec-Fetch-Site, refused unless the origin was allowed); "Browser.close" goes
unanswered (the reply read next is that of the command after it)."""
import asyncio
import json
import socket
import subprocess
import sys

import websockets

PORT = int(sys.argv[1])
BASE = f'http://127.0.0.1:{PORT}'


def curl(path, *extra):
    done = subprocess.run(['curl', '-s', '-w', '\n%{http_code}', *extra, BASE + path],
                          capture_output=True, text=True, check=True)
    body, _, status = done.stdout.rpartition('\n')
    return int(status), body


def handshake_status(path, host, origin=None):
    with socket.create_connection(('127.0.0.1', PORT)) as sock:
        extra = f'Origin: {origin}\r\n' if origin else ''
        sock.sendall((f'GET {path} HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                      f'{extra}Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n').encode())
        head = b''
        while b'\r\n' not in head:
            chunk = sock.recv(1024)
            if not chunk:
                break
            head += chunk
        return int(head.split(b' ')[1]) if head else 0


async def evaluate(url):
    async with websockets.connect(url) as ws:
        await ws.send(json.dumps({'id': 1, 'method': 'Runtime.evaluate', 'params': {'expression': '1+1'}}))
        while True:
            reply = json.loads(await ws.recv())
            if reply.get('id') == 1:
                return reply['result']['result']


async def close_browser(url):
    async with websockets.connect(url) as ws:
        await ws.send(json.dumps({'id': 1, 'method': 'Browser.close'}))
        await ws.send(json.dumps({'id': 2, 'method': 'Runtime.evaluate', 'params': {'expression': '3'}}))
        return json.loads(await ws.recv()).get('id')


status, page = curl('/')
print('discovery:', status, '<title>Inspectable pages</title>' in page, 'page://host/index.html' in page,
      'speaks the debugging protocol' in page)
status, listed = curl('/pages')
pages = [p for p in json.loads(listed) if p['url'] == 'page://host/index.html']
print('pages:', status, len(pages), pages[0]['title'] if pages else '-', sorted(pages[0]) if pages else '-')
socket_url = pages[0]['socket']
path = socket_url[len(f'ws://127.0.0.1:{PORT}'):]
result = asyncio.run(evaluate(socket_url))
print('evaluate:', result['type'], result['value'])
print('again:', asyncio.run(evaluate(socket_url))['value'])
bare = path.split('?')[0]
print('no token:', handshake_status(bare, f'127.0.0.1:{PORT}'),
      handshake_status(bare + '?token=' + '0' * 32, f'127.0.0.1:{PORT}'))
print('evil host:', curl('/pages', '-H', 'Host: evil.test')[0], handshake_status(path, 'evil.test'),
      curl('/', '-H', f'Host: evil.test:{PORT}')[0])
print('loopback hosts:', curl('/pages', '-H', f'Host: localhost:{PORT}')[0], curl('/pages', '-H', 'Host: [::1]')[0])
here = f'127.0.0.1:{PORT}'
print('web page:', curl('/pages', '-H', 'Origin: http://127.0.0.1:9')[0], curl('/', '-H', 'Sec-Fetch-Site: same-site')[0],
      handshake_status(path, here, 'http://127.0.0.1:9'), curl('/pages', '-H', 'Sec-Fetch-Site: none')[0])
print('allowed origin:', curl('/pages', '-H', 'Origin: http://allowed.test')[0],
      handshake_status(path, here, 'http://allowed.test'))
print('close answered first:', asyncio.run(close_browser(socket_url)))
print('unknown:', curl('/nothing')[0], handshake_status('/pages/none?' + path.split('?')[1], f'127.0.0.1:{PORT}'))
