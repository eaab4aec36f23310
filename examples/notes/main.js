// Notes: a plain-text editor. The window has an application menu (File with Open, Save and Quit;
// the standard Edit menu; Window), a context menu on right-click with the editing items and one of
// its own, and the file dialogs. The page (index.html) reaches the main script through the preload's
// bridge (preload.js): it asks for the text to save with invoke, and hears a file opened and the
// context menu's own item. The application quits once its last window is closed.
const { app, PageWindow, PlainWindow, Menu, dialog, pageMessages } = require('brontile');
const fs = require('fs/promises');
const path = require('path');
const { pathToFileURL } = require('url');

const files = new Map();  // window id -> the file it shows

function newWindow() {
  const window = new PageWindow({
    title: 'Notes', width: 640, height: 480,
    pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') },
  });
  window.setMenu(menu);
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  // Right-click (or Shift+F10) in the page: the editing items, and one of the application's.
  window.page.on('context-menu', () => {
    Menu.buildFromTemplate([
      { role: 'cut' }, { role: 'copy' }, { role: 'paste' }, { type: 'separator' }, { role: 'selectAll' },
      { label: 'Upper Case', click: () => window.page.send('notes:upper-case') },
    ]).popup({ window });
  });
  window.on('closed', () => files.delete(window.id));
  return window;
}

const focused = () => PlainWindow.list().find((w) => w.isFocused());

async function open(window) {
  const { canceled, filePaths } = await dialog.runOpenDialog({
    window, title: 'Open a note', filters: [{ name: 'Text', extensions: ['txt'] }, { name: 'All files', extensions: ['*'] }],
  });
  if (canceled || !filePaths.length) return;
  window.page.send('notes:show', await fs.readFile(filePaths[0], 'utf8'));
  files.set(window.id, filePaths[0]);
  window.setTitle(path.basename(filePaths[0]) + ' - Notes');
}

// Save asks the page, which hands its text back through the bridge's invoke: the handler writes
// it (asking for a file the first time) and answers the file's name, or null when the user
// cancelled.
pageMessages.handle('notes:save', async (event, text) => {
  const window = event.sender.getOwnerWindow();
  let file = files.get(window.id);
  if (!file) {
    const { canceled, filePath } = await dialog.runSaveDialog({
      window, title: 'Save the note', defaultPath: path.join(app.getPath('documents'), 'note.txt'),
    });
    if (canceled) return null;
    file = filePath;
  }
  await fs.writeFile(file, text);
  files.set(window.id, file);
  window.setTitle(path.basename(file) + ' - Notes');
  return path.basename(file);
});

const menu = Menu.buildFromTemplate([
  { label: '&File', submenu: [
    { label: 'New Window', accelerator: 'CmdOrCtrl+N', click: () => newWindow() },
    { label: 'Open...', accelerator: 'CmdOrCtrl+O', click: () => focused() && open(focused()) },
    { label: 'Save', accelerator: 'CmdOrCtrl+S', click: () => focused() && focused().page.send('notes:save') },
    { type: 'separator' },
    { role: 'quit' },
  ] },
  { role: 'editMenu' },
  { role: 'windowMenu' },
]);

app.on('window-all-closed', () => app.quit());
app.whenReady().then(newWindow);
