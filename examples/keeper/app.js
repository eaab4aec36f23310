const $ = (id) => document.getElementById(id);
const IDLE_MS = 5 * 60 * 1000;
let key = null, salt = null, entries = [], selected = null, lastInput = Date.now();
const status = (text) => { $('status').textContent = text; console.log('status: ' + text); };
const b64 = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes)));
const unb64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

async function deriveKey(passphrase, saltBytes) {
  const base = await crypto.subtle.importKey('raw', new TextEncoder().encode(passphrase), 'PBKDF2', false, ['deriveKey']);
  return crypto.subtle.deriveKey({ name: 'PBKDF2', salt: saltBytes, iterations: 100000, hash: 'SHA-256' },
                                 base, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}
async function persist() {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const data = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(JSON.stringify(entries)));
  await keeper.store(JSON.stringify({ v: 1, salt: b64(salt), iv: b64(iv), data: b64(data) }));
}
$('unlock').addEventListener('submit', async (event) => {
  event.preventDefault();
  const passphrase = $('master').value;
  if (!passphrase) return;
  const stored = await keeper.load();
  try {
    if (stored) {
      const box = JSON.parse(stored);
      salt = unb64(box.salt);
      key = await deriveKey(passphrase, salt);
      const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: unb64(box.iv) }, key, unb64(box.data));
      entries = JSON.parse(new TextDecoder().decode(plain));
    } else {
      salt = crypto.getRandomValues(new Uint8Array(16));
      key = await deriveKey(passphrase, salt);
      entries = [];
      await persist();
    }
  } catch (error) {
    key = null;
    $('unlock-error').hidden = false;
    $('unlock-error').textContent = 'Wrong passphrase';
    console.log('unlock failed');
    return;
  }
  $('master').value = '';
  $('unlock').hidden = true;
  $('main').hidden = false;
  $('unlock-error').hidden = true;
  render();
  $('search').focus();
  status('unlocked, ' + entries.length + ' entries');
});
function lock() {
  key = null; entries = []; selected = null;
  $('list').innerHTML = '';
  for (const id of ['name', 'user', 'password']) $(id).value = '';
  $('main').hidden = true;
  $('unlock').hidden = false;
  $('master').focus();
  console.log('locked');
}
keeper.on('lock', lock);
$('lock').addEventListener('click', lock);
function visible() {
  const q = $('search').value.toLowerCase();
  return entries.filter((e) => e.name.toLowerCase().includes(q) || e.user.toLowerCase().includes(q));
}
function render() {
  const list = $('list');
  list.innerHTML = '';
  for (const entry of visible()) {
    const li = document.createElement('li');
    li.dataset.id = entry.id;
    li.textContent = entry.name + ' (' + entry.user + ')';
    if (entry.id === selected) li.className = 'selected';
    list.append(li);
  }
  console.log('list: ' + visible().map((e) => e.name).join(',') + ' selected=' + (current() ? current().name : ''));
}
const current = () => entries.find((e) => e.id === selected) || null;
function pick(entry) {
  selected = entry ? entry.id : null;
  $('name').value = entry ? entry.name : '';
  $('user').value = entry ? entry.user : '';
  $('password').value = entry ? entry.password : '';
  render();
}
$('search').addEventListener('input', () => { const v = visible(); pick(v[0] || null); });
$('search').addEventListener('keydown', (event) => { if (event.key === 'Enter' || event.key === 'ArrowDown') { event.preventDefault(); $('list').focus(); } });
$('list').addEventListener('keydown', async (event) => {
  const v = visible();
  const at = v.findIndex((e) => e.id === selected);
  if (event.key === 'ArrowDown') { event.preventDefault(); pick(v[Math.min(v.length - 1, at + 1)] || null); }
  else if (event.key === 'ArrowUp') { event.preventDefault(); pick(v[Math.max(0, at - 1)] || null); }
  else if (event.key === 'Delete') { event.preventDefault(); remove(); }
  else if (event.ctrlKey && event.key === 'c') { event.preventDefault(); copyPassword(); }
});
$('list').addEventListener('contextmenu', (event) => {
  event.preventDefault();
  const entry = current();
  if (entry) keeper.entryMenu(entry.id, entry.name);
});
async function copyPassword(entry = current()) {
  if (!entry) return;
  await keeper.copy(entry.password);
  status('copied the password of ' + entry.name);
}
async function remove(entry = current()) {
  if (!entry) return;
  if (!(await keeper.confirmDelete(entry.name))) { status('kept ' + entry.name); return; }
  entries = entries.filter((e) => e !== entry);
  await persist();
  pick(null);
  status('deleted ' + entry.name);
}
keeper.on('menu', async (what, id) => {
  const entry = entries.find((e) => e.id === id);
  if (what === 'copy') copyPassword(entry);
  else if (what === 'copy-user' && entry) { await keeper.copy(entry.user); status('copied the user name'); }
  else if (what === 'delete') remove(entry);
  else if (what === 'export') exportAll();
  else if (what === 'import') importAll();
});
$('copy').addEventListener('click', () => copyPassword());
$('delete').addEventListener('click', () => remove());
$('new').addEventListener('click', () => { pick(null); $('name').focus(); });
$('show').addEventListener('change', () => { $('password').type = $('show').checked ? 'text' : 'password'; });
$('generate').addEventListener('click', () => {
  const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789-_!#%';
  const out = [];
  const bytes = crypto.getRandomValues(new Uint8Array(64));
  for (const b of bytes) { if (b < 256 - (256 % alphabet.length)) out.push(alphabet[b % alphabet.length]); if (out.length === 20) break; }
  $('password').value = out.join('');
  status('generated a password');
});
$('entry').addEventListener('submit', async (event) => {
  event.preventDefault();
  const name = $('name').value.trim();
  if (!name) { status('a name is needed'); return; }
  let entry = current();
  if (!entry) { entry = { id: crypto.randomUUID() }; entries.push(entry); }
  Object.assign(entry, { name, user: $('user').value, password: $('password').value });
  selected = entry.id;
  await persist();
  render();
  status('saved ' + name);
});
async function exportAll() {
  const where = await keeper.exportText(JSON.stringify({ keeper: 1, entries }, null, 1));
  status(where ? 'exported ' + entries.length + ' entries' : 'export cancelled');
}
async function importAll() {
  const text = await keeper.importText();
  if (text === null) { status('import cancelled'); return; }
  let got;
  try { got = JSON.parse(text).entries; if (!Array.isArray(got)) throw new Error('no entries'); }
  catch (error) { status('not a Keeper export'); return; }
  let added = 0;
  for (const e of got) {
    if (typeof e.name !== 'string' || typeof e.password !== 'string') continue;
    entries.push({ id: crypto.randomUUID(), name: e.name, user: String(e.user || ''), password: e.password });
    ++added;
  }
  await persist();
  render();
  status('imported ' + added + ' entries');
}
$('export').addEventListener('click', exportAll);
$('import').addEventListener('click', importAll);
for (const type of ['keydown', 'mousedown']) document.addEventListener(type, () => { lastInput = Date.now(); }, true);
setInterval(() => { if (key && Date.now() - lastInput > IDLE_MS) lock(); }, 10000);
console.log('asking for the passphrase');
