"""What the raw WebSocket servers of these tests share, on plain sockets: the opening handshake, a
client's frames read whole (unmasked), frames written, and a threading server on 127.0.0.1 that
prints its port."""
import base64
import hashlib
import socketserver
import struct

GUID = b'258EAFA5-E914-47DA-95CA-C5AB0DC85B11'


def frame(opcode, payload, fin=True):
    first = (0x80 if fin else 0) | opcode
    if len(payload) < 126:
        return struct.pack('!BB', first, len(payload)) + payload
    return struct.pack('!BBH', first, 126, len(payload)) + payload


def accept(handler):
    """Reads the client's upgrade request and answers it; False if the client went first."""
    request = b''
    while b'\r\n\r\n' not in request:
        chunk = handler.request.recv(4096)
        if not chunk:
            return False
        request += chunk
    key = b''
    for line in request.split(b'\r\n'):
        name, _, value = line.partition(b':')
        if name.strip().lower() == b'sec-websocket-key':
            key = value.strip()
    answer = base64.b64encode(hashlib.sha1(key + GUID).digest())
    handler.request.sendall(b'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n'
                            b'Connection: Upgrade\r\nSec-WebSocket-Accept: ' + answer + b'\r\n\r\n')
    return True


def read_frame(handler):
    """The client's next frame as (opcode, payload unmasked, masking key or b''); None at the end."""
    head = handler.rfile.read(2)
    if len(head) < 2:
        return None
    opcode, size = head[0] & 0x0f, head[1] & 0x7f
    if size == 126:
        size = struct.unpack('!H', handler.rfile.read(2))[0]
    elif size == 127:
        size = struct.unpack('!Q', handler.rfile.read(8))[0]
    mask = handler.rfile.read(4) if head[1] & 0x80 else b''
    payload = bytearray(handler.rfile.read(size))
    for i in range(len(payload)):
        payload[i] ^= mask[i % 4] if mask else 0
    return opcode, bytes(payload), mask


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(handler_class):
    server = Server(('127.0.0.1', 0), handler_class)
    print(server.server_address[1], flush=True)
    server.serve_forever()
