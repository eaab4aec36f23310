// The room as the page shows it. The title says who is online, and counts what came while the
// window had not the focus.
const room = new URLSearchParams(location.search).get('room');
const list = document.getElementById('messages');
const text = document.getElementById('text');
let online = 0;
let unread = 0;
let socket = null;

function showTitle() {
  document.title = `${unread ? `(${unread}) ` : ''}Chat - ${online} online`;
  window.chat.setUnread(unread);
}

function show(message) {
  const item = document.createElement('li');
  item.className = message.from === 'me' ? 'me' : 'them';
  item.textContent = `${message.from}: ${message.text}`;
  list.append(item);
  item.scrollIntoView({ block: 'end' });
  if (message.from !== 'me' && !document.hasFocus()) {
    unread++;
    showTitle();
    new Notification(message.from, { body: message.text, tag: 'chat' });
  }
}

window.addEventListener('focus', () => {
  if (!unread) return;
  unread = 0;
  showTitle();
});
window.addEventListener('offline', () => { document.getElementById('state').textContent = 'Offline'; });
window.addEventListener('online', () => { document.getElementById('state').textContent = ''; });

// Who is online comes from the room's event stream, which reconnects by itself.
const presence = new EventSource(`http://${room}/presence`);
presence.addEventListener('presence', (event) => {
  online = JSON.parse(event.data).online;
  document.getElementById('presence').textContent = `${online} online`;
  showTitle();
});

// The socket reconnects a second after it closes.
function connect() {
  socket = new WebSocket(`ws://${room}/socket`);
  socket.addEventListener('message', (event) => show(JSON.parse(event.data)));
  socket.addEventListener('close', () => setTimeout(connect, 1000));
}

fetch(`http://${room}/history`)
  .then((response) => response.json())
  .then((messages) => {
    messages.forEach((message) => show(message));
    connect();
  })
  .catch((error) => { document.getElementById('state').textContent = `The room cannot be reached: ${error.message}`; });

document.getElementById('compose').addEventListener('submit', (event) => {
  event.preventDefault();
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  socket.send(text.value);
  text.value = '';
});
