// Inbox: files dragged onto the window from another program (a file manager) are copied into the
// inbox folder of the user-data folder and listed. The File menu opens the chosen file with the
// desktop's program for it (Open, Ctrl+O), shows it in its folder (Show in Folder, Ctrl+Shift+R)
// and moves it to the bin (Move to Bin, Delete); the three are enabled only while a file is chosen,
// whose name the title shows.
// The page (index.html) reaches the main script through the preload's bridge (preload.js).
const { app, PageWindow, Menu, shell, pageMessages } = require('brontile');
const fs = require('fs/promises');
const path = require('path');
const { pathToFileURL } = require('url');

const inbox = path.join(app.getPath('userData'), 'inbox');
let chosen = null;  // the chosen file's name
let window = null;

const listing = async () => (await fs.readdir(inbox)).sort();
const show = async () => window.page.send('inbox:list', await listing(), chosen);

// The items that act on the chosen file, and the title that names it.
function follow() {
  for (const id of ['open', 'reveal', 'bin']) menu.getItemById(id).enabled = chosen !== null;
  window.setTitle(chosen ? chosen + ' - Inbox' : 'Inbox');
}

const menu = Menu.buildFromTemplate([
  { label: '&File', submenu: [
    { id: 'open', label: '&Open', accelerator: 'Ctrl+O', enabled: false,
      click: async () => {
        const failure = await shell.openPath(path.join(inbox, chosen));
        if (failure) window.page.send('inbox:status', failure);
      } },
    { id: 'reveal', label: '&Show in Folder', accelerator: 'Ctrl+Shift+R', enabled: false,
      click: () => shell.showItemInFolder(path.join(inbox, chosen)) },
    { id: 'bin', label: 'Move to &Bin', accelerator: 'Delete', enabled: false,
      click: async () => {
        await shell.moveToBin(path.join(inbox, chosen));
        chosen = null;
        follow();
        await show();
      } },
    { type: 'separator' },
    { label: '&Quit', accelerator: 'Ctrl+Q', click: () => app.quit() },
  ] },
]);

// A dropped file's bytes, from the page: written into the inbox under its own name (a name that
// is taken gets a number).
pageMessages.handle('inbox:add', async (event, name, bytes) => {
  const base = path.basename(name);
  if (!base || base === '.' || base === '..') return null;
  const { name: stem, ext } = path.parse(base);
  let target = base;
  for (let n = 2; await fs.access(path.join(inbox, target)).then(() => true, () => false); ++n)
    target = `${stem} (${n})${ext}`;
  await fs.writeFile(path.join(inbox, target), Buffer.from(bytes));
  await show();
  return target;
});

pageMessages.on('inbox:choose', (event, name) => {
  chosen = name;
  follow();
});

app.whenReady().then(async () => {
  await fs.mkdir(inbox, { recursive: true });
  window = new PageWindow({
    title: 'Inbox', width: 480, height: 360,
    pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') },
  });
  window.setMenu(menu);
  window.on('page-title-updated', (event) => event.preventDefault());
  // The page handles drops itself: a dropped file never replaces it.
  window.page.on('will-navigate', (event) => event.preventDefault());
  window.page.on('did-finish-load', show);
  await window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  window.on('closed', () => app.quit());
});
