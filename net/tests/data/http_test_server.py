#!/usr/bin/env python3
"""The HTTP server of the client's tests, on 127.0.0.1: prints its port, then serves until killed.

  /sized?n=N        N bytes (byte i is i*7 mod 251) with a Content-Length
  /chunked?n=N      the same bytes sent chunked, in pieces of 1000
  /whole?n=N        the same bytes with a Content-Length, head and body in one write
  /pieces?n=N&k=K   the same with a Content-Length: the head, then the body in K pieces 50 ms apart
  /dup              two X-Dup header lines, "one" then "two"
  /echo             the method, the body's length and SHA-256, and whether it came chunked
  /peer             the client's port (one connection gives one port)
  /basic            401 with a Basic challenge until "user:secret" is given
  /digest           the same with a Digest challenge (MD5, qop auth)
  /redirect?to=U&code=C   a redirect to U (status C, 302 by default)
  /loop             a redirect to itself
  /page             an HTML page with a script; /page.js the script
  /cookie?set=L     the request's Cookie header ("-" for none), with "Set-Cookie: L" when L is given
  /raw?case=NAME    one of the RAW responses below as it stands, then the connection closes
  /hold             no answer: the connection is held until the client closes it
  /held             "<held now> <most held at once> <most held at once for one Host>"
  any absolute URL  (as a proxy) 407 with a Basic challenge until "proxy:pw" is given

  --tls CERT KEY    serves HTTPS
"""
import base64
import hashlib
import http.server
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
import urllib.request


PERIOD = bytes((i * 7) % 251 for i in range(251))

# Responses a hostile or broken server sends.
RAW = {
    'huge-status': b'HTTP/1.1 99999999999 OK\r\nContent-Length: 2\r\n\r\nhi',
    'negative-status': b'HTTP/1.1 -200 OK\r\nContent-Length: 2\r\n\r\nhi',
    'no-status': b'Content-Length: 2\r\n\r\nhi',
    'binary': bytes(range(256)) * 4,
    'two-lengths': b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhello',
    'same-length-twice': b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello',
    'cr-only': b'HTTP/1.1 200 OK\rContent-Length: 5\rContent-Type: text/plain\r\rhello',
    'cr-then-lf': b'HTTP/1.1 200 OK\rContent-Length: 5\r\r\nhello',
}


# The connections /hold holds: in all and by Host header, and the most at once.
held_lock = threading.Lock()
held = {'now': 0, 'peak': 0, 'host_peak': 0, 'hosts': {}}


def hold_until_closed(host, rfile):
    with held_lock:
        held['now'] += 1
        held['peak'] = max(held['peak'], held['now'])
        held['hosts'][host] = held['hosts'].get(host, 0) + 1
        held['host_peak'] = max(held['host_peak'], held['hosts'][host])
    try:
        rfile.read()
    except OSError:
        pass
    with held_lock:
        held['now'] -= 1
        held['hosts'][host] -= 1


def pattern(n):
    return (PERIOD * (n // 251 + 1))[:n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send_body(self, code, body, headers=(), content_type='application/octet-stream'):
        self.send_response(code)
        self.send_header('Content-Type', content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def read_body(self):
        if self.headers.get('Transfer-Encoding', '').lower() == 'chunked':
            data = b''
            while True:
                size = int(self.rfile.readline().strip().split(b';')[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b'\r\n', b'\n', b''):
                        pass
                    return data, True
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get('Content-Length', '0'))
        return self.rfile.read(length), False

    def handle_any(self):
        body, chunked = self.read_body()
        target = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(target.query))
        if target.scheme:
            expected = 'Basic ' + base64.b64encode(b'proxy:pw').decode()
            if self.headers.get('Proxy-Authorization') != expected:
                return self.send_body(407, b'proxy says no', [('Proxy-Authenticate', 'Basic realm="proxy-realm"')])
            return self.send_body(200, b'via proxy ' + self.path.encode(), content_type='text/plain')
        path = target.path
        if path == '/sized':
            return self.send_body(200, pattern(int(query.get('n', '0'))))
        if path == '/whole':
            data = pattern(int(query.get('n', '0')))
            self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n%s'
                             % (len(data), data))
            return
        if path == '/pieces':
            data = pattern(int(query.get('n', '0')))
            pieces = max(1, int(query.get('k', '2')))
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            step = -(-len(data) // pieces)
            for i in range(0, len(data), step):
                time.sleep(0.05)
                self.wfile.write(data[i:i + step])
            return
        if path == '/chunked':
            data = pattern(int(query.get('n', '0')))
            self.send_response(200)
            self.send_header('Content-Type', 'application/octet-stream')
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for i in range(0, len(data), 1000):
                piece = data[i:i + 1000]
                self.wfile.write(b'%x\r\n%s\r\n' % (len(piece), piece))
            self.wfile.write(b'0\r\n\r\n')
            return
        if path == '/dup':
            return self.send_body(200, b'dup', [('X-Dup', 'one'), ('X-Other', 'x'), ('X-Dup', 'two')], 'text/plain')
        if path == '/echo':
            text = '%s %d %s %s %s' % (self.command, len(body), hashlib.sha256(body).hexdigest(),
                                       'chunked' if chunked else 'sized', self.headers.get('Referer', '-'))
            return self.send_body(200, text.encode(), content_type='text/plain')
        if path == '/cookie':
            headers = [('Set-Cookie', query['set'])] if 'set' in query else []
            return self.send_body(200, self.headers.get('Cookie', '-').encode(), headers, 'text/plain')
        if path == '/raw':
            self.close_connection = True
            self.wfile.write(RAW[query.get('case', '')])
            self.wfile.flush()
            return
        if path == '/peer':
            return self.send_body(200, str(self.client_address[1]).encode(), content_type='text/plain')
        if path == '/basic':
            expected = 'Basic ' + base64.b64encode(b'user:secret').decode()
            if self.headers.get('Authorization') != expected:
                return self.send_body(401, b'who are you', [('WWW-Authenticate', 'Basic realm="test-realm"')])
            return self.send_body(200, b'welcome', content_type='text/plain')
        if path == '/digest':
            params = {}
            header = self.headers.get('Authorization', '')
            if header.startswith('Digest '):
                for part in urllib.request.parse_http_list(header[7:]):
                    name, _, value = part.strip().partition('=')
                    params[name] = value.strip('"')
            md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
            ha1 = md5('user:digest-realm:secret')
            ha2 = md5('%s:%s' % (self.command, params.get('uri', '')))
            expected = md5(':'.join([ha1, 'n0nce', params.get('nc', ''), params.get('cnonce', ''), 'auth', ha2]))
            if params.get('response') != expected or params.get('username') != 'user':
                return self.send_body(401, b'digest says no',
                                      [('WWW-Authenticate', 'Digest realm="digest-realm", nonce="n0nce", qop="auth", algorithm=MD5')])
            return self.send_body(200, b'digest welcome', content_type='text/plain')
        if path == '/redirect':
            return self.send_body(int(query.get('code', '302')), b'', [('Location', query.get('to', '/'))])
        if path == '/hold':
            hold_until_closed(self.headers.get('Host', ''), self.rfile)
            self.close_connection = True
            return
        if path == '/held':
            with held_lock:
                text = '%d %d %d' % (held['now'], held['peak'], held['host_peak'])
            return self.send_body(200, text.encode(), content_type='text/plain')
        if path == '/loop':
            return self.send_body(302, b'', [('Location', '/loop')])
        if path == '/page':
            return self.send_body(200, b'<!doctype html><title>net page</title><script src="/page.js"></script>',
                                  content_type='text/html')
        if path == '/page.js':
            return self.send_body(200, b'console.log("script ran");', content_type='text/javascript')
        return self.send_body(404, b'no such thing', content_type='text/plain')

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Clients of the tests open hundreds of connections at once.
    request_queue_size = 512


def main():
    server = Server(('127.0.0.1', 0), Handler)
    if len(sys.argv) >= 4 and sys.argv[1] == '--tls':
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
