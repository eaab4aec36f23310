"""The loader tests' HTTP server on 127.0.0.1; prints its port on the first line.

/typed?type=T&nosniff=V&body=B&n=N   B (or N bytes of pattern "0123456789"), with Content-Type T and
                                     X-Content-Type-Options V when given (no Content-Type otherwise)
/header?name=H1,H2                   the values of request headers H1, H2 ("-" for one not sent), joined by "|"
/redirect?to=U&code=C                a redirect (302 by default) to U
/seen                                the paths served so far (this one left out), one a line
"""
import http.server
import socketserver
import sys
import threading
import urllib.parse

seen = []
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        target = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(target.query, keep_blank_values=True))
        if target.path == '/seen':
            with lock:
                text = ''.join(p + '\n' for p in seen)
            return self.send(200, text.encode(), [('Content-Type', 'text/plain')])
        with lock:
            seen.append(self.path)
        if target.path == '/typed':
            body = query.get('body', '').encode('latin-1')
            if 'n' in query:
                body = (b'0123456789' * (int(query['n']) // 10 + 1))[:int(query['n'])]
            headers = []
            if 'type' in query:
                headers.append(('Content-Type', query['type']))
            if 'nosniff' in query:
                headers.append(('X-Content-Type-Options', query['nosniff']))
            return self.send(200, body, headers)
        if target.path == '/header':
            values = [self.headers.get(name, '-') for name in query.get('name', '').split(',')]
            return self.send(200, '|'.join(values).encode(), [('Content-Type', 'text/plain')])
        if target.path == '/redirect':
            return self.send(int(query.get('code', '302')), b'', [('Location', query.get('to', '/'))])
        return self.send(404, b'no such thing', [('Content-Type', 'text/plain')])


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
