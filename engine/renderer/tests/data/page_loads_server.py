#!/usr/bin/env python3
"""The page-loading tests' HTTP server on 127.0.0.1: prints its port, then serves until stopped.

  /page.html            an empty HTML page (the test's document)
  /json                 {"ok": true, "n": 42}
  /big?n=<bytes>        n bytes of the pattern (i * 7) % 251
  /whole?n=<bytes>      the same, head and body in one write
  /pieces?n=<bytes>&k=<k>&wait=<ms>  the same: the head, then the body in k pieces, wait ms apart
                        (50 by default)
  /slow                 announces 64 MiB, sends the pattern until the client goes
  /echo                 what the request was: method, path, headers, body (Latin-1), as JSON
  /setcookie            a script-visible cookie and an HttpOnly one
  /login                a session cookie that is Secure, HttpOnly and SameSite=None (for cross-site
                        requests), allowed for the asking origin with credentials
  /cors-none            a body without Access-Control-Allow-Origin
  /cors-allowed         the same, allowed for the asking origin
  /preflight            OPTIONS allows PUT with X-Custom for the asking origin; PUT answers
  /redirect?n=<k>       k redirects, then /json
  /to?u=<url>           a 302 to the URL (allowing the asking origin, with credentials)
  /script.js            a script that logs that it ran
  /image.png?w=&h=      an RGB PNG of that size, one colour
  /sof9.jpg?w=&h=       an arithmetic-coded (SOF9) JPEG header announcing that size, then a few
                        bytes of coded data
  /private.html         401 with a Basic challenge (realm "private") unless sent user:secret
  /log                  the request lines and headers seen so far, as JSON (with the body, in
                        Latin-1, of each request to /beacon)
  /beacon?hold=<s>      204 (after s seconds), allowing the asking origin (no other header)
  /events?n=<k>&hold=<0|1>&type=<t>&status=<code>&cors=<0|1>
                        an event stream (of type t, text/event-stream by default): a byte order mark,
                        a comment, retry 100, then k events in pieces 20 ms apart counting on from the
                        request's Last-Event-ID (every other one named "tick", lines ending in LF, CR
                        and CR LF, a character cut between pieces); then it ends, or with hold=1 sends
                        comments until the client goes. Another status answers with it alone; cors=1
                        allows the asking origin with credentials
"""
import base64
import json
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

LOG = []
LOCK = threading.Lock()


def pattern(start, n):
    return bytes(((start + i) * 7) % 251 for i in range(n))


BLOCK = pattern(0, 251 * 256)  # repeats every 251 bytes


def pattern_bytes(n):
    out = bytearray()
    while len(out) < n:
        out += BLOCK[: min(len(BLOCK), n - len(out))]
    return bytes(out)


IMAGES = {}


def png(width, height):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    row = b'\x00' + b'\x20\x80\xff' * width
    pixels = zlib.compress(row * height, 9)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', pixels) + chunk(b'IEND', b''))


def sof9(width, height):
    # SOI; SOF9 (8 bits, one component); SOS; coded bytes; EOI.
    frame = struct.pack('>BHHB', 8, height, width, 1) + bytes([1, 0x11, 0])
    scan = bytes([1, 1, 0x00, 0, 63, 0])
    return (b'\xff\xd8' + b'\xff\xc9' + struct.pack('>H', len(frame) + 2) + frame +
            b'\xff\xda' + struct.pack('>H', len(scan) + 2) + scan + b'\x00' * 8000 + b'\xff\xd9')


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send(self, code, body, headers=(), content_type='application/octet-stream'):
        self.send_response(code)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def handle_any(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        with LOCK:
            entry = {'method': self.command, 'path': self.path,
                     'headers': {k.lower(): v for k, v in self.headers.items()}, 'length': len(body)}
            if url.path == '/beacon':
                entry['body'] = body.decode('latin-1')
            LOG.append(entry)
        origin = self.headers.get('Origin')
        allow = [('Access-Control-Allow-Origin', origin)] if origin else []
        path = url.path
        if path == '/page.html':
            return self.send(200, b'<!doctype html><title>page</title>', content_type='text/html')
        if path == '/json':
            return self.send(200, b'{"ok": true, "n": 42}', [('X-Served', 'json')] + allow, 'application/json')
        if path == '/big':
            n = int(query.get('n', ['0'])[0])
            self.send_response(200)
            self.send_header('Content-Length', str(n))
            self.end_headers()
            sent = 0
            while sent < n:
                chunk = BLOCK[: min(len(BLOCK), n - sent)]
                self.wfile.write(chunk)
                sent += len(chunk)
            return
        if path == '/whole':
            data = pattern_bytes(int(query.get('n', ['0'])[0]))
            self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s' % (len(data), data))
            return
        if path == '/pieces':
            data = pattern_bytes(int(query.get('n', ['0'])[0]))
            pieces = max(1, int(query.get('k', ['2'])[0]))
            wait = int(query.get('wait', ['50'])[0]) / 1000
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            step = max(1, -(-len(data) // pieces))
            try:
                for i in range(0, len(data), step):
                    time.sleep(wait)
                    self.wfile.write(data[i:i + step])
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
            return
        if path == '/slow':
            self.send_response(200)
            self.send_header('Content-Length', str(64 << 20))
            self.end_headers()
            try:
                for _ in range((64 << 20) // len(BLOCK)):
                    self.wfile.write(BLOCK)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
            return
        if path == '/echo':
            seen = {'method': self.command, 'path': self.path,
                    'headers': {k.lower(): v for k, v in self.headers.items()},
                    'body': body.decode('latin-1')}
            return self.send(200, json.dumps(seen).encode(), allow, 'application/json')
        if path == '/setcookie':
            return self.send(200, b'set', [('Set-Cookie', 'visible=1; Path=/'),
                                           ('Set-Cookie', 'secret=2; Path=/; HttpOnly')], 'text/plain')
        if path == '/login':
            return self.send(200, b'{"ok": true}', allow + [
                ('Access-Control-Allow-Credentials', 'true'),
                ('Set-Cookie', 'sid=s3cret; Path=/; Secure; HttpOnly; SameSite=None')], 'application/json')
        if path == '/cors-none':
            return self.send(200, b'secret body', [], 'text/plain')
        if path == '/cors-allowed':
            return self.send(200, b'shared body', allow + [('X-Hidden', 'no'), ('Access-Control-Expose-Headers', 'X-Shown'),
                                                           ('X-Shown', 'yes')], 'text/plain')
        if path == '/sheet.css':
            # A style sheet: the query's text, of the query's type, shared with other origins on cors=1.
            shared = allow if query.get('cors', ['0'])[0] == '1' else []
            return self.send(200, query.get('css', [''])[0].encode(), shared, query.get('type', ['text/css'])[0])
        if path == '/preflight':
            if self.command == 'OPTIONS':
                return self.send(204, b'', allow + [('Access-Control-Allow-Methods', 'PUT'),
                                                   ('Access-Control-Allow-Headers', 'X-Custom')])
            return self.send(200, b'put ' + body, allow, 'text/plain')
        if path == '/redirect':
            n = int(query.get('n', ['0'])[0])
            target = '/json' if n <= 0 else '/redirect?n=%d' % (n - 1)
            return self.send(302, b'', [('Location', target)] + allow)
        if path == '/to':
            target = query.get('u', ['/json'])[0]
            credentialed = [('Access-Control-Allow-Credentials', 'true')] if origin else []
            return self.send(302, b'', [('Location', target)] + allow + credentialed)
        if path == '/worker.js':
            # A worker's script: what the query's code says.
            return self.send(200, query.get('code', [''])[0].encode(), allow, 'text/javascript')
        if path == '/script.js':
            return self.send(200, b"console.log('script ran');", allow, 'text/javascript')
        if path in ('/image.png', '/sof9.jpg'):
            key = (path, int(query['w'][0]), int(query['h'][0]))
            with LOCK:
                if key not in IMAGES:
                    IMAGES[key] = (png if path == '/image.png' else sof9)(key[1], key[2])
                body = IMAGES[key]
            return self.send(200, body, [], 'image/png' if path == '/image.png' else 'image/jpeg')
        if path == '/private.html':
            # Basic authentication as "user" with "secret"; the log shows what was sent.
            if self.headers.get('Authorization') != 'Basic ' + base64.b64encode(b'user:secret').decode():
                return self.send(401, b'<title>locked</title>', [('WWW-Authenticate', 'Basic realm="private"')],
                                 'text/html')
            return self.send(200, b'<!doctype html><title>private</title>', content_type='text/html')
        if path == '/events':
            return self.event_stream(query, allow)
        if path == '/beacon':
            time.sleep(float(query.get('hold', ['0'])[0]))
            return self.send(204, b'', allow)
        if path == '/log':
            with LOCK:
                return self.send(200, json.dumps(LOG).encode(), allow, 'application/json')
        return self.send(404, b'not found', allow, 'text/plain')

    def event_stream(self, query, allow):
        status = int(query.get('status', ['200'])[0])
        shared = allow + [('Access-Control-Allow-Credentials', 'true')] if query.get('cors', ['0'])[0] == '1' else []
        if status != 200:
            return self.send(status, b'' if status in (204, 304) else b'data: never\n\n', shared, 'text/event-stream')
        start = int(self.headers.get('Last-Event-ID') or 0)
        self.send_response(200)
        self.send_header('Content-Type', query.get('type', ['text/event-stream'])[0])
        self.send_header('Cache-Control', 'no-store')
        for name, value in shared:
            self.send_header(name, value)
        self.end_headers()
        self.close_connection = True
        ends = [b'\n', b'\r', b'\r\n']
        pieces = [b'\xef\xbb\xbf: hello\n', b'retry: 100\n\n']
        for i in range(start + 1, start + 1 + int(query.get('n', ['3'])[0])):
            end = ends[i % 3]
            event = b'event: tick' + end if i % 2 == 0 else b''
            text = ('id: %d' % i).encode() + end + event + ('data: caf\u00e9 %d' % i).encode('utf-8') + end + b'data: two' + end + end
            cut = text.index(b'\xa9')  # inside the two bytes of the accented letter
            pieces += [text[:cut], text[cut:]]
        try:
            for piece in pieces:
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(0.02)
            while query.get('hold', ['0'])[0] == '1':
                self.wfile.write(b': still here\n')
                self.wfile.flush()
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_POST = do_PUT = do_HEAD = do_OPTIONS = do_DELETE = handle_any


def main():
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    sys.exit(main())
