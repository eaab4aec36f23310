#!/usr/bin/env python3
"""A server of large bodies on 127.0.0.1, as fast as the socket takes them: prints its port, then
serves until killed.

  /file?path=P      the file P with a Content-Length
  /drip?n=N         N bytes ('x') sent chunked, one byte to a chunk
"""
import http.server
import os
import socketserver
import sys
import urllib.parse

SLAB = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        target = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(target.query))
        try:
            if target.path == '/file':
                with open(query['path'], 'rb') as body:
                    size = os.fstat(body.fileno()).st_size
                    self.send_response(200)
                    self.send_header('Content-Type', 'application/octet-stream')
                    self.send_header('Content-Length', str(size))
                    self.end_headers()
                    self.wfile.flush()
                    sent = 0
                    while sent < size:
                        count = os.sendfile(self.connection.fileno(), body.fileno(), sent, size - sent)
                        if count <= 0:
                            break
                        sent += count
                return
            if target.path == '/drip':
                n = int(query.get('n', '0'))
                self.send_response(200)
                self.send_header('Content-Type', 'application/octet-stream')
                self.send_header('Transfer-Encoding', 'chunked')
                self.end_headers()
                slab = b'1\r\nx\r\n' * (SLAB // 6)
                per_slab = SLAB // 6
                while n > 0:
                    count = min(n, per_slab)
                    self.wfile.write(slab if count == per_slab else slab[:count * 6])
                    n -= count
                self.wfile.write(b'0\r\n\r\n')
                return
        except (BrokenPipeError, ConnectionResetError):
            return
        self.send_error(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(('127.0.0.1', 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    sys.exit(main())
