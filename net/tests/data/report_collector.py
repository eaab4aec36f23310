"""An HTTPS server on 127.0.0.1 that keeps what is POSTed to it: prints its port, then appends each
request's content type and body (as one JSON line: {"path", "type", "body"}) to OUTPUT.

Usage: report_collector.py CERT KEY OUTPUT"""
import http.server
import json
import ssl
import sys

CERT, KEY, OUTPUT = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        with open(OUTPUT, 'a', encoding='utf-8') as out:
            out.write(json.dumps({'path': self.path, 'type': self.headers.get('Content-Type', ''),
                                  'body': body.decode('utf-8')}) + '\n')
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
