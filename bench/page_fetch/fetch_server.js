// The page-fetch benchmark's server: node's own HTTP server on 127.0.0.1 (keep-alive, no Nagle
// delay), printing its port as its first line. /page.html is an empty page; /big?n=N answers N
// bytes of the pattern (i * 7) % 251 in one write with its head.
'use strict';
const http = require('http');

const block = Buffer.alloc(1 << 16);
for (let i = 0; i < block.length; ++i) block[i] = (i * 7) % 251;
const page = Buffer.from('<!doctype html><title>page</title>');

const server = http.createServer({ noDelay: true, keepAliveTimeout: 60000 }, (request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (url.pathname === '/page.html') {
    response.writeHead(200, { 'Content-Type': 'text/html', 'Content-Length': page.length });
    response.end(page);
  } else if (url.pathname === '/big') {
    const n = Math.max(0, Math.min(Number(url.searchParams.get('n')) || 0, block.length));
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': n });
    response.end(block.subarray(0, n));
  } else {
    response.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': 9 });
    response.end('not found');
  }
});
server.listen(0, '127.0.0.1', () => process.stdout.write(server.address().port + '\n'));
