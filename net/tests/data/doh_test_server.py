#!/usr/bin/env python3
"""The DNS-over-HTTPS responder of the DNS client's tests, on 127.0.0.1 over TLS: prints its port,
then serves until killed. GET takes the query from the "dns" parameter (base64url), POST from the
body; the path picks the answer:

  /dns-query     with --upstream HOST:PORT the upstream's UDP reply, else an answer of its own:
                 A 192.0.2.1, AAAA 2001:db8::5 or TXT "doh" for any name
  /cname-only    only a CNAME (to alias.test) for the asked name
  /nx            response code 3        /servfail   response code 2
  /empty         a 200 without body     /big        Content-Length 65536 (the body follows)
  /wrong-type    a good answer typed application/json
  /fail          500                    /redirect   302 to /dns-query

  --tls CERT KEY      the certificate and key (PEM)
  --log FILE          appends "METHOD PATH HEX-OF-QUERY" for every request
"""
import base64
import http.server
import socket
import socketserver
import ssl
import struct
import sys
import threading
import urllib.parse

MEDIA_TYPE = 'application/dns-message'
ARGS = {}
LOG_LOCK = threading.Lock()


def question_end(query):
    i = 12
    while query[i] != 0:
        i += query[i] + 1
    return i + 1 + 4


def reply(query, rcode=0, answers=()):
    """A reply to `query` with its question and `answers` as (type, rdata) owned by the name."""
    end = question_end(query)
    flags = 0x8180 | rcode
    head = query[:2] + struct.pack('>HHHHH', flags, 1, len(answers), 0, 0)
    body = b''
    for rtype, rdata in answers:
        body += struct.pack('>HHHIH', 0xC00C, rtype, 1, 300, len(rdata)) + rdata
    return head + query[12:end] + body


def own_answer(query):
    qtype = struct.unpack('>H', query[question_end(query) - 4:question_end(query) - 2])[0]
    if qtype == 1:
        return reply(query, 0, [(1, bytes([192, 0, 2, 1]))])
    if qtype == 28:
        return reply(query, 0, [(28, socket.inet_pton(socket.AF_INET6, '2001:db8::5'))])
    if qtype == 16:
        return reply(query, 0, [(16, b'\x03doh')])
    return reply(query)


def upstream_answer(query):
    host, port = ARGS['upstream'].rsplit(':', 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(5)
        s.sendto(query, (host, int(port)))
        return s.recv(65535)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type=MEDIA_TYPE, length=None, extra=()):
        self.send_response(status)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body) if length is None else length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass

    def handle_any(self):
        parts = urllib.parse.urlsplit(self.path)
        if self.command == 'POST':
            query = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        else:
            value = urllib.parse.parse_qs(parts.query).get('dns', [''])[0]
            query = base64.urlsafe_b64decode(value + '=' * (-len(value) % 4))
        if 'log' in ARGS:
            with LOG_LOCK, open(ARGS['log'], 'a') as log:
                log.write('%s %s %s\n' % (self.command, self.path, query.hex()))
        path = parts.path
        if path == '/dns-query':
            return self.send(200, upstream_answer(query) if 'upstream' in ARGS else own_answer(query))
        if path == '/cname-only':
            alias = b'\x05alias\x04test\x00'
            return self.send(200, reply(query, 0, [(5, alias)]))
        if path == '/nx':
            return self.send(200, reply(query, 3))
        if path == '/servfail':
            return self.send(200, reply(query, 2))
        if path == '/empty':
            return self.send(200, b'')
        if path == '/big':
            return self.send(200, bytes(65536))
        if path == '/wrong-type':
            return self.send(200, own_answer(query), content_type='application/json')
        if path == '/redirect':
            return self.send(302, b'', extra=[('Location', '/dns-query')])
        return self.send(500, b'no', content_type='text/plain')

    do_GET = do_POST = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    argv = sys.argv[1:]
    cert = key = None
    while argv:
        flag = argv.pop(0)
        if flag == '--tls':
            cert, key = argv.pop(0), argv.pop(0)
        elif flag == '--log':
            ARGS['log'] = argv.pop(0)
        elif flag == '--upstream':
            ARGS['upstream'] = argv.pop(0)
    server = Server(('127.0.0.1', 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
