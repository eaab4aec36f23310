// Contacts: a small address book. The page (index.html) holds the form and the list, filtered as
// you type; the main script keeps the list in contacts.json of the user-data folder (File > Save,
// Ctrl+S) and hands it back at the next start, and shows the list's context menu.
const { app, PageWindow, Menu, pageMessages } = require('brontile');
const fs = require('fs/promises');
const path = require('path');
const { pathToFileURL } = require('url');

const file = () => path.join(app.getPath('userData'), 'contacts.json');

pageMessages.handle('contacts:load', async () => {
  try {
    return JSON.parse(await fs.readFile(file(), 'utf8'));
  } catch (error) {
    if (error.code !== 'ENOENT') console.error(`contacts: ${file()} is unreadable: ${error.message}`);
    return null;
  }
});

pageMessages.handle('contacts:save', async (event, list) => {
  await fs.mkdir(path.dirname(file()), { recursive: true });
  // Written beside and renamed over, so a failed write never loses the last save.
  await fs.writeFile(file() + '.new', JSON.stringify(list, null, 1));
  await fs.rename(file() + '.new', file());
  return list.length;
});

app.whenReady().then(() => {
  const window = new PageWindow({
    title: 'Contacts', width: 640, height: 480,
    pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') },
  });
  window.setMenu(Menu.buildFromTemplate([
    { label: '&File', submenu: [
      { label: 'Save', accelerator: 'CmdOrCtrl+S', click: () => window.page.send('contacts:save') },
      { type: 'separator' },
      { role: 'quit' },
    ] },
    { role: 'editMenu' },
  ]));
  // The page prevents the context menu everywhere but over the list's entries.
  window.page.on('context-menu', () => {
    Menu.buildFromTemplate([
      { label: 'Favourite', click: () => window.page.send('contacts:menu', 'favourite') },
      { label: 'Delete', click: () => window.page.send('contacts:menu', 'delete') },
    ]).popup({ window });
  });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});

app.on('window-all-closed', () => app.quit());
