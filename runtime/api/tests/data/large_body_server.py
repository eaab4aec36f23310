#!/usr/bin/python3
# Serves large bodies on 127.0.0.1:<port>, made as they are sent, 1 MiB at a time:
#   /<n>.js, /<n>.html    n MiB of a script (a comment) or a document, with a Content-Length;
#   /<n>.open.js, /<n>.open.html    the same without one, ended by closing the connection.
# A client that stops reading ends its body early (the write fails; that is no error here).
import http.server
import socketserver
import sys

CHUNK = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'

    def log_message(self, *args):
        pass

    def do_GET(self):
        name = self.path.lstrip('/').split('?')[0]
        parts = name.split('.')
        try:
            mib = int(parts[0])
        except ValueError:
            self.send_error(404)
            return
        script = parts[-1] == 'js'
        self.send_response(200)
        self.send_header('Content-Type', 'text/javascript' if script else 'text/html')
        if 'open' not in parts:
            self.send_header('Content-Length', str(mib * CHUNK))
        self.end_headers()
        head = b'//' if script else b'<p>'
        chunk = head + b'x' * (CHUNK - len(head))
        try:
            for _ in range(mib):
                self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
