"""Runs an application with the main script's inspector on and talks to it over the inspector's
WebSocket, as a debugger front end would (a few lines of RFC 6455, no library).

Usage: inspector_client.py EXECUTABLE SWITCH APP

SWITCH is --inspect=HOST:PORT or --inspect-brk=HOST:PORT (port 0: any). The application prints
"ready" once it has set globalThis.answer and defined globalThis.finish(code), and keeps running
until finish() is called. The client prints,
one per line: where a --inspect-brk run paused ("paused <file>"), the answer of
Runtime.evaluate("answer * 2"), and the application's exit code once finish(5) ended it."""
import base64
import json
import os
import socket
import subprocess
import sys
import urllib.parse


def connect(url):
    parts = urllib.parse.urlparse(url)
    sock = socket.create_connection((parts.hostname, parts.port))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f'GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\nUpgrade: websocket\r\n'
                  f'Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n').encode())
    head = b''
    while b'\r\n\r\n' not in head:
        chunk = sock.recv(1)
        if not chunk:
            raise SystemExit('the inspector closed the handshake')
        head += chunk
    if b' 101 ' not in head.split(b'\r\n')[0]:
        raise SystemExit('no WebSocket: ' + head.decode(errors='replace'))
    return sock


def read_exactly(sock, size):
    data = b''
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise SystemExit('the inspector closed the connection')
        data += chunk
    return data


def send(sock, message):
    payload = json.dumps(message).encode()
    header = bytearray([0x81])
    if len(payload) < 126:
        header.append(0x80 | len(payload))
    else:
        header.append(0x80 | 126)
        header += len(payload).to_bytes(2, 'big')
    mask = os.urandom(4)
    sock.sendall(bytes(header) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def receive(sock):
    first, second = read_exactly(sock, 2)
    length = second & 0x7f
    if length == 126:
        length = int.from_bytes(read_exactly(sock, 2), 'big')
    elif length == 127:
        length = int.from_bytes(read_exactly(sock, 8), 'big')
    payload = read_exactly(sock, length)
    if first & 0x0f == 8:
        return None
    return json.loads(payload)


def wait_for(sock, predicate):
    while True:
        message = receive(sock)
        if message is None:
            raise SystemExit('the inspector closed the connection')
        if predicate(message):
            return message


def main():
    executable, switch, app = sys.argv[1:4]
    child = subprocess.Popen([executable, switch, app], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    url = None
    for line in child.stderr:
        if 'Debugger listening on ' in line:
            url = line.split('Debugger listening on ', 1)[1].strip()
            break
    if url is None:
        print('no inspector: exit', child.wait())
        return
    sock = connect(url)
    if switch.startswith('--inspect-brk'):
        send(sock, {'id': 1, 'method': 'Debugger.enable'})
        send(sock, {'id': 2, 'method': 'Runtime.runIfWaitingForDebugger'})
        # The scripts are named by their scriptParsed events.
        scripts = {}
        def parsed_or_paused(message):
            if message.get('method') == 'Debugger.scriptParsed':
                scripts[message['params']['scriptId']] = message['params']['url']
            return message.get('method') == 'Debugger.paused'
        paused = wait_for(sock, parsed_or_paused)
        frame = paused['params']['callFrames'][0]
        print('paused', scripts.get(frame['location']['scriptId'], '?').split('/')[-1])
        send(sock, {'id': 3, 'method': 'Debugger.resume'})
    for line in child.stdout:
        if line.strip() == 'ready':
            break
    send(sock, {'id': 10, 'method': 'Runtime.evaluate', 'params': {'expression': 'answer * 2'}})
    answer = wait_for(sock, lambda m: m.get('id') == 10)
    print('answer', answer['result']['result']['value'])
    send(sock, {'id': 11, 'method': 'Runtime.evaluate', 'params': {'expression': 'finish(5)'}})
    wait_for(sock, lambda m: m.get('id') == 11)
    # A runtime with a debugger attached waits for it to go before it exits.
    sock.close()
    print('exit', child.wait())


main()
