// Sorter: a photo and file browser. The sidebar lists the chosen folder and the folders inside it,
// the grid the folder's images as thumbnails (made here, with native images), and the preview pane
// the chosen one. The grid is worked with the keys (the arrows, Return opens the image with the
// desktop's program, F2 renames it in place, Delete moves it to the trash after a question, Ctrl+C
// copies it to the clipboard), each item has a context menu, a thumbnail dragged out of the window
// goes where it is dropped (another program, or a folder of the sidebar: it moves there), and
// File > Sort by Month moves the images into folders of the month they were last changed in, with a
// notification when it is done. The folder, the window's place and the settings (settings.html,
// through its own preload's bridge) are kept in the user-data folder for the next start.
const { app, PageWindow, Menu, Tray, DesktopNotification, isSupported, imageModule, clipboard, dialog,
        shell, pageMessages } = require('brontile');
const fs = require('fs/promises');
const fsSync = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');

const IMAGE = /\.(png|jpe?g)$/i;
const SIZES = { small: 64, medium: 96, large: 144 };
const log = (...parts) => console.error('[sorter]', ...parts);

const stateFile = () => path.join(app.getPath('userData'), 'sorter.json');
const settingsFile = () => path.join(app.getPath('userData'), 'settings.json');

function readJson(file, fallback) {
  try {
    const value = JSON.parse(fsSync.readFileSync(file, 'utf8'));
    return value && typeof value === 'object' ? { ...fallback, ...value } : fallback;
  } catch {
    return fallback;
  }
}
function writeJson(file, value) {
  fsSync.mkdirSync(path.dirname(file), { recursive: true });
  fsSync.writeFileSync(file + '.new', JSON.stringify(value, null, 2));
  fsSync.renameSync(file + '.new', file);
}

let state = { folder: null, bounds: null, maximized: false };
let settings = { thumbnailSize: 'medium', confirmDelete: true, notify: true };
let window = null;
let settingsWindow = null;
let tray = null;
let images = [];       // [{name, size, modified}] of the folder, by name
let chosen = null;     // the chosen image's name

const inFolder = (name) => path.join(state.folder, name);

// A name the user gave for a file of the folder: one plain file name, nothing that leaves the folder.
function checkName(name) {
  if (typeof name !== 'string' || !name.trim()) return 'A name is needed.';
  if (name !== path.basename(name) || name === '.' || name === '..' || name.includes('\0'))
    return 'A name cannot hold "/".';
  return null;
}
const known = (name) => images.some((image) => image.name === name);

async function readFolder() {
  if (!state.folder) return { folders: [], images: [] };
  let entries;
  try {
    entries = await fs.readdir(state.folder, { withFileTypes: true });
  } catch (error) {
    log('cannot read', state.folder, error.message);
    return { folders: [], images: [], error: `${state.folder} cannot be read.` };
  }
  const folders = entries.filter((e) => e.isDirectory() && !e.name.startsWith('.')).map((e) => e.name).sort();
  const found = [];
  for (const entry of entries) {
    if (!entry.isFile() || !IMAGE.test(entry.name)) continue;
    const stat = await fs.stat(inFolder(entry.name)).catch(() => null);
    if (stat) found.push({ name: entry.name, size: stat.size, modified: stat.mtimeMs });
  }
  found.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return { folders, images: found };
}

function thumbnail(name) {
  const image = imageModule.createFromFile(inFolder(name));
  if (image.isBlank()) return { url: null, width: 0, height: 0 };
  const { width, height } = image.dimensions();
  const side = SIZES[settings.thumbnailSize] || SIZES.medium;
  const scale = Math.min(1, side / Math.max(width, height));
  const small = image.resized({ width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) });
  return { url: small.encodeDataUri(), width, height };
}

function title() {
  if (!state.folder) return 'Sorter';
  const folder = path.basename(state.folder) || state.folder;
  return chosen ? `${chosen} - ${folder} - Sorter` : `${folder} - Sorter`;
}

// The title names the chosen image once the page shows it (it says so: sorter:choose).
function follow() {
  if (!window) return;
  window.setTitle(title());
  enableItems();
}

function enableItems() {
  for (const id of ['copy', 'rename', 'trash', 'reveal']) menu.getItemById(id).enabled = chosen !== null;
  menu.getItemById('sort').enabled = images.length > 0;
}

// Reads the folder again and hands the page what it shows.
async function refresh() {
  const listing = await readFolder();
  images = listing.images;
  if (chosen && !known(chosen)) chosen = null;
  if (!chosen && images.length) chosen = images[0].name;
  const items = images.map((image) => ({ ...image, thumbnail: thumbnail(image.name) }));
  window.page.send('sorter:show', {
    folder: state.folder, name: state.folder ? path.basename(state.folder) : '', folders: listing.folders,
    images: items, chosen, error: listing.error || null, thumbnailSize: SIZES[settings.thumbnailSize],
  });
  enableItems();
}

async function openFolder(folder) {
  state.folder = folder;
  chosen = null;
  writeJson(stateFile(), state);
  if (folder) app.addRecentDocument(folder);
  await refresh();
}

async function chooseFolder() {
  const { canceled, filePaths } = await dialog.runOpenDialog({
    window, title: 'Open Folder', properties: 0x2, defaultPath: state.folder || app.getPath('pictures'),
  });
  if (!canceled && filePaths.length) await openFolder(filePaths[0]);
}

function copyImage(name) {
  const image = imageModule.createFromFile(inFolder(name));
  if (image.isBlank()) return status(`${name} is not an image Sorter can read.`);
  clipboard.writeImage(image);
  status(`Copied ${name}.`);
}

function status(text) {
  if (window) window.page.send('sorter:status', text);
}

async function rename(from, to) {
  const refused = checkName(to);
  if (refused) return refused;
  if (!known(from)) return `${from} is no longer in the folder.`;
  if (from === to) return null;
  if (await fs.access(inFolder(to)).then(() => true, () => false)) return `${to} is taken.`;
  try {
    await fs.rename(inFolder(from), inFolder(to));
  } catch (error) {
    return `${from} could not be renamed: ${error.message}`;
  }
  chosen = to;
  await refresh();
  return null;
}

async function moveToTrash(name) {
  if (!known(name)) return;
  if (settings.confirmDelete) {
    const { clickedButton } = await dialog.runMessageBox({
      window, messageBoxType: 4, title: 'Move to Trash', message: `Move "${name}" to the trash?`,
      detail: 'You can take it back from the desktop\'s trash.', buttons: ['Move to Trash', 'Cancel'],
      defaultId: 1, cancelId: 1,
    });
    if (clickedButton !== 0) return;
  }
  const at = images.findIndex((image) => image.name === name);
  try {
    await shell.moveToBin(inFolder(name));
  } catch (error) {
    return status(`${name} could not be moved to the trash: ${error.message || error}`);
  }
  // The next image (else the one before) becomes the chosen one.
  const rest = images.filter((image) => image.name !== name);
  chosen = rest.length ? rest[Math.min(at, rest.length - 1)].name : null;
  status(`Moved ${name} to the trash.`);
  await refresh();
}

// Moves an image of the folder into one of its folders (a drop on the sidebar).
async function moveInto(name, folder) {
  if (checkName(name) || checkName(folder) || !known(name)) return `${name} cannot be moved there.`;
  const target = path.join(state.folder, folder, name);
  if (await fs.access(target).then(() => true, () => false)) return `${folder} already holds ${name}.`;
  try {
    await fs.rename(inFolder(name), target);
  } catch (error) {
    return `${name} could not be moved: ${error.message}`;
  }
  status(`Moved ${name} to ${folder}.`);
  await refresh();
  return null;
}

// Copies an image dropped from elsewhere into one of the folder's folders.
async function addInto(name, folder, bytes) {
  if (checkName(name) || checkName(folder) || !IMAGE.test(name)) return `${name} is not an image Sorter takes.`;
  const target = path.join(state.folder, folder, name);
  try {
    await fs.writeFile(target, Buffer.from(bytes), { flag: 'wx' });
  } catch (error) {
    return error.code === 'EEXIST' ? `${folder} already holds ${name}.` : `${name} could not be copied: ${error.message}`;
  }
  status(`Copied ${name} to ${folder}.`);
  return null;
}

// Every image into a folder of the month it was last changed in (2027-01, ...).
async function sortByMonth() {
  if (!images.length) return;
  const { clickedButton } = await dialog.runMessageBox({
    window, messageBoxType: 4, title: 'Sort by Month', buttons: ['Sort', 'Cancel'], defaultId: 0, cancelId: 1,
    message: `Move the ${images.length} images of ${path.basename(state.folder)} into folders by month?`,
  });
  if (clickedButton !== 0) return;
  const months = new Set();
  let moved = 0;
  for (const image of images) {
    const when = new Date(image.modified);
    const month = `${when.getFullYear()}-${String(when.getMonth() + 1).padStart(2, '0')}`;
    await fs.mkdir(inFolder(month), { recursive: true });
    const target = path.join(state.folder, month, image.name);
    if (await fs.access(target).then(() => true, () => false)) continue;
    await fs.rename(inFolder(image.name), target).then(() => { ++moved; months.add(month); }, (error) => log(error.message));
  }
  const text = `Sorted ${moved} image${moved === 1 ? '' : 's'} into ${months.size} folder${months.size === 1 ? '' : 's'}.`;
  status(text);
  if (settings.notify && isSupported()) {
    const notice = new DesktopNotification({ title: `${path.basename(state.folder)} is sorted`, body: text });
    notice.on('failed', (event, why) => log('notification failed:', why));
    notice.on('click', showWindow);
    notice.show();
  }
  await refresh();
}

function showWindow() {
  if (!window) return;
  if (window.isMinimized()) window.restore();
  window.show();
  window.focus();
}

function openSettings() {
  if (settingsWindow) return settingsWindow.focus();
  settingsWindow = new PageWindow({
    title: 'Sorter Settings', width: 360, height: 260, parent: window, modal: true,
    minimizable: false, maximizable: false,
    pagePreferences: { pageScriptFile: path.join(__dirname, 'settings_preload.js') },
  });
  settingsWindow.setMenu(null);
  settingsWindow.on('closed', () => { settingsWindow = null; });
  settingsWindow.page.loadUrl(pathToFileURL(path.join(__dirname, 'settings.html')).href);
}

const menu = Menu.buildFromTemplate([
  { label: '&File', submenu: [
    { label: '&Open Folder...', accelerator: 'Ctrl+O', click: chooseFolder },
    { id: 'sort', label: 'Sort by &Month...', enabled: false, click: sortByMonth },
    { id: 'reveal', label: 'Show in &Folder', enabled: false, click: () => shell.showItemInFolder(inFolder(chosen)) },
    { type: 'separator' },
    { label: '&Settings...', accelerator: 'Ctrl+,', click: openSettings },
    { type: 'separator' },
    { label: '&Quit', accelerator: 'Ctrl+Q', click: () => app.quit() },
  ] },
  { label: '&Edit', submenu: [
    // The grid takes these keys itself; the items are there for the pointer.
    { id: 'copy', label: '&Copy Image', accelerator: 'Ctrl+C', registerAccelerator: false, enabled: false,
      click: () => copyImage(chosen) },
    { id: 'rename', label: '&Rename', accelerator: 'F2', registerAccelerator: false, enabled: false,
      click: () => window.page.send('sorter:rename', chosen) },
    { id: 'trash', label: 'Move to &Trash', accelerator: 'Delete', registerAccelerator: false, enabled: false,
      click: () => moveToTrash(chosen) },
  ] },
]);

function itemMenu(name) {
  return Menu.buildFromTemplate([
    { label: 'Open', click: () => shell.openPath(inFolder(name)) },
    { label: 'Copy Image', click: () => copyImage(name) },
    { label: 'Rename', click: () => window.page.send('sorter:rename', name) },
    { label: 'Show in Folder', click: () => shell.showItemInFolder(inFolder(name)) },
    { type: 'separator' },
    { label: 'Move to Trash', click: () => moveToTrash(name) },
  ]);
}

// What the page asks, through its preload's bridge (preload.js).
pageMessages.on('sorter:choose', (event, name) => {
  if (name === null || known(name)) chosen = name;
  follow();
});
pageMessages.on('sorter:open', (event, name) => {
  if (!known(name)) return;
  shell.openPath(inFolder(name)).then((failure) => failure && status(failure));
});
pageMessages.on('sorter:copy', (event, name) => known(name) && copyImage(name));
pageMessages.on('sorter:trash', (event, name) => moveToTrash(name));
pageMessages.on('sorter:context', (event, name, x, y) => {
  if (!known(name)) return;
  chosen = name;
  follow();
  const at = Number.isInteger(x) && Number.isInteger(y) ? { x, y } : {};
  itemMenu(name).popup({ window, ...at });
});
pageMessages.on('sorter:drag', (event, name) => {
  if (!known(name)) return;
  const item = thumbnail(name);
  const icon = item.url ? imageModule.createFromDataUri(item.url) : trayIcon();
  event.sender.startDrag({ file: inFolder(name), icon });
});
pageMessages.on('sorter:open-folder', (event, name) => {
  if (name === null) return chooseFolder();
  if (checkName(name) && name !== '..') return;
  openFolder(path.resolve(state.folder, name));
});
pageMessages.handle('sorter:rename', (event, from, to) => rename(from, to));
pageMessages.handle('sorter:move', (event, name, folder) => moveInto(name, folder));
pageMessages.handle('sorter:add', (event, name, folder, bytes) => addInto(name, folder, bytes));

// The settings page's bridge (settings_preload.js).
pageMessages.handle('settings:get', () => settings);
pageMessages.handle('settings:set', async (event, changes) => {
  if (!changes || typeof changes !== 'object') return settings;
  if (changes.thumbnailSize in SIZES) settings.thumbnailSize = changes.thumbnailSize;
  if (typeof changes.confirmDelete === 'boolean') settings.confirmDelete = changes.confirmDelete;
  if (typeof changes.notify === 'boolean') settings.notify = changes.notify;
  writeJson(settingsFile(), settings);
  if (window) await refresh();
  return settings;
});

// A small icon drawn here: four tiles in two colours.
function trayIcon() {
  const side = 16;
  const pixels = Buffer.alloc(side * side * 4);
  for (let y = 0; y < side; ++y)
    for (let x = 0; x < side; ++x) {
      const at = (y * side + x) * 4;
      const light = (x < 8) === (y < 8);
      pixels[at] = light ? 0xe0 : 0x80;      // blue
      pixels[at + 1] = light ? 0xa0 : 0x50;  // green
      pixels[at + 2] = light ? 0x30 : 0x20;  // red
      pixels[at + 3] = 0xff;
    }
  return imageModule.createFromPixels(pixels, { width: side, height: side });
}

// The window's place: kept as it changes, and when it closes.
function keepBounds() {
  if (!window || window.isDestroyed()) return;
  state.maximized = window.isMaximized();
  if (window.isNormal()) state.bounds = window.getBounds();
  writeJson(stateFile(), state);
}

app.whenReady().then(async () => {
  state = readJson(stateFile(), state);
  settings = readJson(settingsFile(), settings);
  if (state.folder && !fsSync.existsSync(state.folder)) state.folder = null;
  const place = state.bounds && Number.isInteger(state.bounds.width) ? state.bounds : { width: 900, height: 600 };
  window = new PageWindow({
    title: 'Sorter', ...place, minWidth: 480, minHeight: 320, icon: trayIcon(),
    pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') },
  });
  if (state.maximized) window.maximize();
  window.setMenu(menu);
  window.on('page-title-updated', (event) => event.preventDefault());
  // A drop the page does not take never replaces it.
  window.page.on('will-navigate', (event) => event.preventDefault());
  let timer = null;
  const later = () => { clearTimeout(timer); timer = setTimeout(keepBounds, 300); };
  window.on('move', later);
  window.on('resize', later);
  window.on('maximize', later);
  window.on('unmaximize', later);
  window.on('close', () => { clearTimeout(timer); keepBounds(); });
  window.on('closed', () => { window = null; app.quit(); });
  window.page.on('load-finished', refresh);
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);

  tray = new Tray(trayIcon());
  tray.changeHoverText('Sorter');
  tray.attachMenu(Menu.buildFromTemplate([
    { label: 'Show Sorter', click: showWindow },
    { label: 'Open Folder...', click: () => { showWindow(); chooseFolder(); } },
    { type: 'separator' },
    { label: 'Quit', click: () => app.quit() },
  ]));
  tray.on('click', showWindow);
});
