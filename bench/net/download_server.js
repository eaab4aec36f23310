// The download benchmark's server: node's own HTTP server on 127.0.0.1, printing its port as its
// first line. /sized?n=N answers N bytes of the pattern (i * 7) % 251 with a Content-Length, written
// in blocks of 1 MiB as the connection takes them.
'use strict';
const http = require('http');

const kBlock = 1 << 20;
// 251 is prime to the block size: the pattern of a block continues from where the last one ended.
const pattern = Buffer.alloc(kBlock + 251);
for (let i = 0; i < pattern.length; ++i) pattern[i] = (i * 7) % 251;

const server = http.createServer({ noDelay: true }, (request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (url.pathname !== '/sized') {
    response.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': 9 });
    response.end('not found');
    return;
  }
  const total = Math.max(0, Number(url.searchParams.get('n')) || 0);
  response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': total });
  let sent = 0;
  const more = () => {
    while (sent < total) {
      const count = Math.min(kBlock, total - sent);
      const offset = sent % 251;
      sent += count;
      if (!response.write(pattern.subarray(offset, offset + count))) return response.once('drain', more);
    }
    response.end();
  };
  more();
});
server.listen(0, '127.0.0.1', () => process.stdout.write(server.address().port + '\n'));
