"""An HTTP server on 127.0.0.1 that logs to standard error "listening" once it accepts
connections, "accepted" for every connection it accepts and "GET <path> X-Note=<value>" for every
request; it answers with the bytes of BODY_FILE (or "ok" without one), keeping connections open.
Usage: connection_count_server.py PORT [BODY_FILE]"""
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def do_GET(self):
        sys.stderr.write('GET %s X-Note=%s\n' % (self.path, self.headers.get('X-Note', '-')))
        sys.stderr.flush()
        body = b'ok'
        if len(sys.argv) > 2:
            with open(sys.argv[2], 'rb') as source:
                body = source.read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    def get_request(self):
        connection = super().get_request()
        sys.stderr.write('accepted\n')
        sys.stderr.flush()
        return connection


server = Server(('127.0.0.1', int(sys.argv[1])), Handler)
sys.stderr.write('listening\n')
sys.stderr.flush()
server.serve_forever()
