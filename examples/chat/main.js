// Chat: a chat room and its window. The main script hosts the room on a port of this machine
// (printed on standard error, where others post to it): the page (index.html, chat.js) reads the
// room's history with fetch, who is online from an event stream, and talks over a WebSocket. While
// the window has not the focus, new messages are counted in its title and on the application's
// badge, which the page sets through the preload's bridge (preload.js).
const { app, PageWindow, pageMessages } = require('brontile');
const crypto = require('crypto');
const http = require('http');
const path = require('path');
const { pathToFileURL } = require('url');

const history = [{ from: 'room', text: 'Welcome to the room' }];
const sockets = new Set();  // the WebSocket connections
const streams = new Set();  // the event-stream responses

// A text frame of the server's (never masked).
function textFrame(text) {
  const body = Buffer.from(text);
  const head = body.length < 126 ? Buffer.from([0x81, body.length])
    : body.length < 65536 ? Buffer.from([0x81, 126, body.length >> 8, body.length & 255])
      : Buffer.concat([Buffer.from([0x81, 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(body.length)); return b; })()]);
  return Buffer.concat([head, body]);
}
function post(message) {
  history.push(message);
  for (const socket of sockets) socket.write(textFrame(JSON.stringify(message)));
}
function presence() {
  for (const stream of streams) stream.write(`event: presence\ndata: ${JSON.stringify({ online: sockets.size })}\n\n`);
}

const server = http.createServer((request, response) => {
  const cors = { 'access-control-allow-origin': '*' };
  if (request.method === 'GET' && request.url === '/history') {
    response.writeHead(200, { ...cors, 'content-type': 'application/json' });
    response.end(JSON.stringify(history));
  } else if (request.method === 'GET' && request.url === '/presence') {
    response.writeHead(200, { ...cors, 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    response.write('retry: 1000\n\n');
    streams.add(response);
    presence();
    request.on('close', () => streams.delete(response));
  } else if (request.method === 'POST' && request.url === '/messages') {
    // Someone else says something: {"from": ..., "text": ...}.
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      let message = null;
      try { message = JSON.parse(body); } catch {}
      if (!message || typeof message.from !== 'string' || typeof message.text !== 'string') {
        response.writeHead(400, cors);
        response.end('a message is {"from": "...", "text": "..."}\n');
        return;
      }
      post({ from: message.from, text: message.text });
      response.writeHead(201, cors);
      response.end();
    });
  } else {
    response.writeHead(404, cors);
    response.end();
  }
});

// The page's WebSocket: each text frame it sends is a message of "me".
server.on('upgrade', (request, socket) => {
  const key = request.headers['sec-websocket-key'];
  if (request.url !== '/socket' || !key) {
    socket.end('HTTP/1.1 400 Bad Request\r\n\r\n');
    return;
  }
  const accept = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
               `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
  sockets.add(socket);
  presence();
  let pending = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (;;) {
      if (pending.length < 2) return;
      let length = pending[1] & 127, at = 2;
      if (length === 126) { if (pending.length < 4) return; length = pending.readUInt16BE(2); at = 4; }
      else if (length === 127) { if (pending.length < 10) return; length = Number(pending.readBigUInt64BE(2)); at = 10; }
      if (pending.length < at + 4 + length) return;
      const mask = pending.subarray(at, at + 4);
      const payload = Buffer.from(pending.subarray(at + 4, at + 4 + length)).map((byte, i) => byte ^ mask[i % 4]);
      const opcode = pending[0] & 15;
      pending = pending.subarray(at + 4 + length);
      if (opcode === 8) { socket.end(Buffer.from([0x88, 0])); return; }
      if (opcode === 1) post({ from: 'me', text: payload.toString('utf8') });
    }
  });
  socket.on('close', () => { sockets.delete(socket); presence(); });
  socket.on('error', () => {});
});

pageMessages.on('chat:unread', (event, count) => app.setBadgeCount(count));
app.on('window-all-closed', () => app.quit());
app.whenReady().then(() => {
  server.listen(0, '127.0.0.1', () => {
    const room = `127.0.0.1:${server.address().port}`;
    console.error(`The room is at http://${room}`);
    const window = new PageWindow({
      title: 'Chat', width: 560, height: 480,
      pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') },
    });
    window.page.loadUrl(`${pathToFileURL(path.join(__dirname, 'index.html')).href}?room=${room}`);
  });
});
