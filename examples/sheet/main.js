// Sheet: a small spreadsheet. The page (index.html, sheet.js) is the grid and everything done in
// it with the keys; the main script gives it an application menu (File with Open, Save and Quit,
// the standard Edit menu, whose items reach the page's copy, cut and paste handlers) and the file
// dialogs, and writes and reads the grid as CSV through the preload's bridge (preload.js).
const { app, PageWindow, Menu, dialog, pageMessages } = require('brontile');
const fs = require('fs/promises');
const path = require('path');
const { pathToFileURL } = require('url');

let window = null;
let file = null;  // the CSV file the grid was last saved to or opened from

function show(name) {
  file = name;
  window.setTitle(path.basename(name) + ' - Sheet');
}

async function open() {
  const { canceled, filePaths } = await dialog.runOpenDialog({
    window, title: 'Open a sheet', filters: [{ name: 'CSV', extensions: ['csv'] }, { name: 'All files', extensions: ['*'] }],
  });
  if (canceled || !filePaths.length) return;
  window.page.send('sheet:open', await fs.readFile(filePaths[0], 'utf8'));
  show(filePaths[0]);
}

// Save asks the page, which hands its CSV back through the bridge: the handler writes it (asking
// for a file the first time) and answers the file's name, or null when the user cancelled.
pageMessages.handle('sheet:save', async (event, csv) => {
  let target = file;
  if (!target) {
    const { canceled, filePath } = await dialog.runSaveDialog({
      window, title: 'Save the sheet', defaultPath: path.join(app.getPath('documents'), 'sheet.csv'),
      filters: [{ name: 'CSV', extensions: ['csv'] }],
    });
    if (canceled) return null;
    target = filePath;
  }
  await fs.writeFile(target, csv);
  show(target);
  return path.basename(target);
});

const menu = Menu.buildFromTemplate([
  { label: '&File', submenu: [
    { label: 'Open...', accelerator: 'CmdOrCtrl+O', click: () => open() },
    { label: 'Save', accelerator: 'CmdOrCtrl+S', click: () => window.page.send('sheet:save') },
    { type: 'separator' },
    { role: 'quit' },
  ] },
  { role: 'editMenu' },
]);

app.on('window-all-closed', () => app.quit());
app.whenReady().then(() => {
  window = new PageWindow({
    title: 'Sheet', width: 720, height: 480,
    pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') },
  });
  window.setMenu(menu);
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
