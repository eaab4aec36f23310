"""An HTTP server on 127.0.0.1 that logs, for every request, its path with the User-Agent and
Accept-Language it came with ("<path> UA=<agent> AL=<languages>", "-" for an absent header) to
standard error, and answers "ok". Usage: header_log_server.py PORT"""
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def do_GET(self):
        agent = self.headers.get('User-Agent', '-')
        languages = self.headers.get('Accept-Language', '-')
        sys.stderr.write('%s UA=%s AL=%s\n' % (self.path, agent, languages))
        sys.stderr.flush()
        body = b'ok'
        self.send_response(200)
        self.send_header('Content-Type', 'text/plain')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
