// Keeper: a small password keeper. Entries are encrypted in the page (PBKDF2 + AES-GCM under the
// master passphrase); the main script seals that ciphertext with textSealing and keeps it in a file.
const { app, PageWindow, Tray, Menu, globalShortcut, clipboard, dialog, textSealing, powerMonitor,
        pageMessages } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');

if (process.env.KEEPER_HOME) app.setPath('userData', process.env.KEEPER_HOME);
const IDLE_SECONDS = Number(process.env.KEEPER_IDLE || 300);
const CLEAR_SECONDS = Number(process.env.KEEPER_CLEAR || 30);
const log = (...parts) => console.log('[keeper]', ...parts);

let window = null;
let tray = null;
let quitting = false;
let copied = null;       // what we put on the clipboard, to clear it later
let clearTimer = null;

if (!app.lockSingleInstance()) {
  log('another Keeper runs: handing over');
  app.quit();
} else {
  app.on('second-instance', () => { log('second instance'); showWindow(); });
  app.whenReady().then(start);
}

const vaultFile = () => path.join(app.getPath('userData'), 'vault.sealed');

function showWindow() {
  if (!window) return;
  if (window.isMinimized()) window.restore();
  window.show();
  window.focus();
}

function lock(why) {
  log('lock:', why);
  if (window) window.page.send('lock');
}

function clearClipboardIfOurs() {
  if (clearTimer) clearTimeout(clearTimer);
  clearTimer = null;
  if (copied !== null && clipboard.readText() === copied) { clipboard.clear(); log('clipboard cleared'); }
  copied = null;
}

function copyToClipboard(text) {
  clipboard.writeText(text);
  copied = text;
  if (clearTimer) clearTimeout(clearTimer);
  clearTimer = setTimeout(clearClipboardIfOurs, CLEAR_SECONDS * 1000);
  log('copied a password; clearing in', CLEAR_SECONDS, 's');
}

function start() {
  window = new PageWindow({
    title: 'Keeper', width: 700, height: 500, icon: path.join(__dirname, 'icon.png'),
    pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') },
  });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  window.on('close', (event) => {
    if (quitting) return;
    event.preventDefault();
    window.hide();
    log('hidden instead of closed');
  });

  tray = new Tray(path.join(__dirname, 'icon.png'));
  tray.changeHoverText('Keeper');
  tray.attachMenu(Menu.buildFromTemplate([
    { label: 'Lock', click: () => lock('tray') },
    { label: 'Show', click: showWindow },
    { type: 'separator' },
    { label: 'Quit', click: () => app.quit() },
  ]));
  tray.on('click', showWindow);

  if (!globalShortcut.add('CmdOrCtrl+Alt+K', showWindow)) log('Ctrl+Alt+K is taken');

  const monitor = powerMonitor.createPowerMonitor();
  for (const name of ['suspend', 'session-lock']) monitor.on(name, () => lock(name));
  setInterval(() => {
    const state = powerMonitor.getIdleState(IDLE_SECONDS);
    if (state === 'locked' || state === 'idle') lock('system ' + state);
  }, 5000).unref();

  window.setMenu(Menu.buildFromTemplate([
    { label: '&File', submenu: [
      { label: 'Export...', click: () => window.page.send('menu', 'export') },
      { label: 'Import...', click: () => window.page.send('menu', 'import') },
      { label: 'Lock', accelerator: 'CmdOrCtrl+L', click: () => lock('menu') },
      { type: 'separator' },
      { role: 'quit' },
    ] },
    { role: 'editMenu' },
  ]));
}

app.on('before-quit', () => { quitting = true; clearClipboardIfOurs(); });
app.on('window-all-closed', () => {});  // the tray keeps us

pageMessages.handle('vault:load', () => {
  if (!fs.existsSync(vaultFile())) return null;
  return textSealing.unsealText(fs.readFileSync(vaultFile()));
});
pageMessages.handle('vault:store', (event, text) => {
  const file = vaultFile();
  const part = file + '.part';
  fs.writeFileSync(part, textSealing.sealText(text), { mode: 0o600 });
  fs.renameSync(part, file);
  return true;
});
pageMessages.handle('clipboard:copy', (event, text) => { copyToClipboard(text); return true; });
pageMessages.on('entry:menu', (event, id, name) => {
  Menu.buildFromTemplate([
    { label: 'Copy password', click: () => event.sender.send('menu', 'copy', id) },
    { label: 'Copy user name', click: () => event.sender.send('menu', 'copy-user', id) },
    { type: 'separator' },
    { label: `Delete "${name}"...`, click: () => event.sender.send('menu', 'delete', id) },
  ]).popup({ window });
});
pageMessages.handle('confirm:delete', async (event, name) => {
  const { clickedButton } = await dialog.runMessageBox({
    window, messageBoxType: 4, title: 'Delete entry', message: `Delete "${name}"?`,
    detail: 'The entry and its password are removed for good.', buttons: ['Delete', 'Cancel'],
    defaultId: 1, cancelId: 1,
  });
  return clickedButton === 0;
});
pageMessages.handle('file:export', async (event, text) => {
  const { canceled, filePath } = await dialog.runSaveDialog({
    window, title: 'Export entries', defaultPath: path.join(app.getPath('documents'), 'keeper-export.json'),
    filters: [{ name: 'Keeper export', extensions: ['json'] }], properties: 0x10,
  });
  if (canceled || !filePath) return null;
  fs.writeFileSync(filePath, text, { mode: 0o600 });
  log('exported to', filePath);
  return filePath;
});
pageMessages.handle('file:import', async () => {
  const { canceled, filePaths } = await dialog.runOpenDialog({
    window, title: 'Import entries', filters: [{ name: 'Keeper export', extensions: ['json'] }], properties: 0x100,
  });
  if (canceled || !filePaths.length) return null;
  return fs.readFileSync(filePaths[0], 'utf8');
});
pageMessages.on('app:quit', () => app.quit());
