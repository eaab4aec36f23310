// Jotter: a note editor for text with light markup. Each note has an editor window (its pages come
// from this folder's pages/, served as jotter://app/) with the application menu: File with New
// Window, Open, Open Recent (kept in recent.json of the user-data folder and given to the desktop's
// recent documents), Save, Save As, Print to PDF, Close and Quit; Edit with the standard items, Find
// (a find bar, a page of its own over the editor's) and Copy Preview as Image; View with the
// preview, a window of its own that the main script keeps drawn as the note changes. The editor's
// context menu has the editing items and the preview's copy. A note with unsaved changes has a "*"
// in its title and asks before its window closes.
import {
  app, PageWindow, PagePane, Menu, dialog, clipboard, makeScreen, pageMessages, registerPrivilegedSchemes,
  sessionForPartition,
} from 'brontile';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pages = path.join(here, 'pages');
const preload = path.join(here, 'preload.js');
const origin = 'jotter://app';

// A standard scheme gives the pages an origin of their own; listed, it is a secure one.
registerPrivilegedSchemes([{ scheme: 'jotter', privileges: { standard: true, listed: true } }]);

// The pages' files, for the application's own loads and its pages alone: a web page that names
// jotter:// gets nothing, and no path leaves pages/.
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
function serve(request, reply) {
  let file = null;
  try {
    const url = new URL(request.url);
    if (url.host === 'app') file = path.join(pages, decodeURIComponent(url.pathname));
  } catch {
    // A malformed address is refused below.
  }
  const ours = request.initiator === null || request.initiator === origin;
  if (!ours || !file || !file.startsWith(pages + path.sep)) {
    reply({ error: -10 });
    return;
  }
  reply({ path: file, mimeType: types[path.extname(file)] ?? 'application/octet-stream' });
}

const textFiles = [{ name: 'Notes', extensions: ['txt', 'md'] }, { name: 'All files', extensions: ['*'] }];
const docs = new Set();  // {window, file, saved, text, preview, finder, ...} of each editor window
let recent = [];          // the recent notes' paths, the latest first
let quitting = false;

const recentFile = () => path.join(app.getPath('userData'), 'recent.json');
const name = (doc) => (doc.file ? path.basename(doc.file) : 'Untitled');
const edited = (doc) => doc.text !== doc.saved;
const loaded = (page) => new Promise((resolve) => page.once('load-finished', resolve));
const docOf = (page) => [...docs].find((doc) => [doc.window.page, doc.finder?.page].some((p) => p && p.id === page.id));

async function readRecent() {
  try {
    const list = JSON.parse(await fs.readFile(recentFile(), 'utf8'));
    if (Array.isArray(list)) recent = list.filter((entry) => typeof entry === 'string');
  } catch (error) {
    if (error.code !== 'ENOENT') console.error(`jotter: ${recentFile()} is unreadable: ${error.message}`);
  }
}

async function setRecent(list) {
  recent = list.slice(0, 8);
  for (const doc of docs) doc.window.setMenu((doc.menu = menuFor(doc)));
  try {
    await fs.mkdir(path.dirname(recentFile()), { recursive: true });
    await fs.writeFile(recentFile(), JSON.stringify(recent, null, 1));
  } catch (error) {
    console.error(`jotter: cannot keep the recent notes: ${error.message}`);
  }
}

function remember(file) {
  app.addRecentDocument(file);
  return setRecent([file, ...recent.filter((entry) => entry !== file)]);
}

function status(doc, line) {
  doc.window.page.send('jotter:status', line);
}

function showTitle(doc) {
  doc.window.setTitle(`${name(doc)}${edited(doc) ? '*' : ''} - Jotter`);
  doc.window.setDocumentEdited(edited(doc));
  if (doc.file) doc.window.setRepresentedFilename(doc.file);
}

async function newEditor() {
  const window = new PageWindow({ title: 'Untitled - Jotter', width: 560, height: 520, pagePreferences: { pageScriptFile: preload } });
  const doc = { window, file: null, saved: '', text: '', preview: null, finder: null };
  docs.add(doc);
  window.setMenu((doc.menu = menuFor(doc)));
  window.page.on('context-menu', (event, params) => {
    const flags = params.editFlags;
    Menu.buildFromTemplate([
      { role: 'cut', enabled: flags.canCut }, { role: 'copy', enabled: flags.canCopy },
      { role: 'paste', enabled: flags.canPaste }, { type: 'separator' }, { role: 'selectAll' }, { type: 'separator' },
      { label: 'Copy Preview as Image', click: () => copyPreview(doc) },
    ]).popup({ window });
  });
  window.on('close', (event) => closing(doc, event));
  window.on('closed', () => {
    docs.delete(doc);
    if (doc.preview && !doc.preview.isDestroyed()) doc.preview.destroy();
  });
  const ready = loaded(window.page);
  window.page.loadUrl(`${origin}/editor.html`);
  await ready;
  return doc;
}

// A note with unsaved changes asks first: Save (then closes once saved), Don't Save, or Cancel.
function closing(doc, event) {
  if (!edited(doc) || doc.discard) return;
  event.preventDefault();
  if (doc.asking) return;
  doc.asking = true;
  dialog.runMessageBox({
    window: doc.window, messageBoxType: 2, buttons: ['Save', "Don't Save", 'Cancel'], defaultId: 0, cancelId: 2,
    title: 'Jotter', message: `Save the changes to ${name(doc)}?`, detail: 'Your changes are lost if you close without saving them.',
  }).then(async ({ clickedButton }) => {
    doc.asking = false;
    if (clickedButton === 2 || (clickedButton === 0 && !(await save(doc)))) {
      quitting = false;
      return;
    }
    doc.discard = true;
    if (quitting) app.quit();
    else doc.window.close();
  });
}

async function open(doc, file) {
  if (!file) {
    const { canceled, filePaths } = await dialog.runOpenDialog({ window: doc.window, title: 'Open a note', filters: textFiles });
    if (canceled || !filePaths.length) return;
    file = filePaths[0];
  }
  let text;
  try {
    text = await fs.readFile(file, 'utf8');
  } catch (error) {
    status(doc, `Cannot open ${file}: ${error.code === 'ENOENT' ? 'it is gone' : error.message}`);
    if (error.code === 'ENOENT') await setRecent(recent.filter((entry) => entry !== file));
    return;
  }
  // A note open already comes forward; another goes into this window while it is empty and
  // untouched, else into a window of its own.
  const shown = [...docs].find((other) => other.file === file);
  if (shown) {
    shown.window.focus();
    return;
  }
  if (doc.file || doc.text) doc = await newEditor();
  doc.file = file;
  doc.saved = doc.text = text;
  doc.window.page.send('jotter:show', text);
  showTitle(doc);
  draw(doc);
  status(doc, `Opened ${file}`);
  await remember(file);
}

// Writes the note (asking where the first time, or always with `as`); whether it was saved.
async function save(doc, as = false) {
  let file = doc.file;
  if (!file || as) {
    const { canceled, filePath } = await dialog.runSaveDialog({
      window: doc.window, title: 'Save the note', filters: textFiles,
      defaultPath: file ?? path.join(app.getPath('documents'), 'Untitled.txt'),
    });
    if (canceled || !filePath) return false;
    file = filePath;
  }
  const text = doc.text;
  try {
    // Written beside and renamed over, so a failed write never loses what the file held.
    await fs.writeFile(file + '.saving', text);
    await fs.rename(file + '.saving', file);
  } catch (error) {
    status(doc, `Not saved: ${error.message}`);
    return false;
  }
  doc.file = file;
  doc.saved = text;
  showTitle(doc);
  status(doc, `Saved ${file}`);
  await remember(file);
  return true;
}

pageMessages.on('jotter:changed', (event, text) => {
  const doc = docOf(event.sender);
  if (!doc || typeof text !== 'string') return;
  doc.text = text;
  showTitle(doc);
  draw(doc);
});

// The preview: a window beside the editor's, made hidden when only printing or copying needs it
// (a hidden window's page is still drawn for those).
function previewOf(doc, show) {
  if (!doc.preview) {
    const { workArea } = makeScreen().displayNearestPoint({ x: doc.window.getBounds().x, y: doc.window.getBounds().y });
    const bounds = doc.window.getBounds();
    const preview = new PageWindow({
      title: 'Preview', width: 460, height: 520, show: false,
      x: Math.max(workArea.x, Math.min(bounds.x + bounds.width + 8, workArea.x + workArea.width - 460)), y: bounds.y,
      pagePreferences: { pageScriptFile: preload },
    });
    doc.preview = preview;
    doc.previewLoaded = loaded(preview.page);
    preview.page.loadUrl(`${origin}/preview.html`);
    // Closing the preview hides it, unless the application quits.
    preview.on('close', (event) => {
      if (quitting || !docs.has(doc)) return;
      event.preventDefault();
      preview.hide();
      doc.menu.getItemById('preview').checked = false;
    });
    preview.on('closed', () => {
      if (doc.preview === preview) doc.preview = null;
    });
    draw(doc);
  }
  if (show && !doc.preview.isVisible()) doc.preview.showInactive();
  else if (show === false) doc.preview.hide();
  return doc.preview;
}

// Hands a preview page the text; a promise settled once the page has drawn it.
let renders = 0;
const rendering = new Map();  // the count of each render asked for -> its promise's resolve
function render(page, text) {
  const count = ++renders;
  return new Promise((resolve) => {
    rendering.set(count, resolve);
    page.send('jotter:render', text, count);
  });
}

pageMessages.on('jotter:rendered', (event, count) => {
  rendering.get(count)?.();
  rendering.delete(count);
});

function draw(doc) {
  if (!doc.preview) return Promise.resolve();
  const { preview } = doc;
  return doc.previewLoaded.then(() => !preview.isDestroyed() && render(preview.page, doc.text));
}

// A PDF holds what a page's view shows: the note is drawn for it in a window of its own, hidden,
// as wide as a Letter sheet inside its margins and as tall as the note.
async function printToPdf(doc) {
  const base = doc.file ? path.basename(doc.file, path.extname(doc.file)) : 'Untitled';
  const { canceled, filePath } = await dialog.runSaveDialog({
    window: doc.window, title: 'Print to PDF', filters: [{ name: 'PDF', extensions: ['pdf'] }],
    defaultPath: path.join(doc.file ? path.dirname(doc.file) : app.getPath('documents'), base + '.pdf'),
  });
  if (canceled || !filePath) return;
  const width = Math.round((8.5 - 2 * 0.4) * 96);
  const sheet = new PageWindow({
    show: false, frame: false, largerThanScreen: true, width, height: 600, pagePreferences: { pageScriptFile: preload },
  });
  try {
    const ready = loaded(sheet.page);
    sheet.page.loadUrl(`${origin}/preview.html`);
    await ready;
    await render(sheet.page, doc.text);
    // The document's height to the pixel (scrollHeight drops a fraction, and a view a fraction
    // short of its page shows a scroll bar).
    const height = await sheet.page.executeJavaScript('document.documentElement.getBoundingClientRect().height');
    sheet.setSize(width, Math.max(100, Math.ceil(height)));
    const pdf = await sheet.page.printToPdf({
      displayHeaderFooter: true, headerTemplate: '<span class=title></span>',
      footerTemplate: '<span class=pageNumber></span> / <span class=totalPages></span>',
    });
    await fs.writeFile(filePath, pdf);
    status(doc, `Printed ${path.basename(filePath)}`);
  } catch (error) {
    status(doc, `Not printed: ${error.message}`);
  } finally {
    sheet.destroy();
  }
}

async function copyPreview(doc) {
  const preview = previewOf(doc);
  try {
    await draw(doc);
    const image = await preview.page.capturePage();
    clipboard.writeImage(image);
    const { width, height } = image.dimensions();
    status(doc, `Copied the preview, ${width} x ${height}`);
  } catch (error) {
    status(doc, `Not copied: ${error.message}`);
  }
}

// The find bar: a pane over the top of the editor's window, its page apart from the note's.
async function showFind(doc) {
  if (!doc.finder) {
    doc.finder = new PagePane({ pagePreferences: { pageScriptFile: preload } });
    doc.finderLoaded = loaded(doc.finder.page);
    doc.finder.page.loadUrl(`${origin}/find.html`);
  }
  if (!doc.finding) {
    doc.window.addChildView(doc.finder);
    doc.finder.setBounds({ x: 0, y: 0, width: doc.window.getContentSize()[0], height: 36 });
    doc.finder.setAutoResize({ width: true });
    doc.window.page.send('jotter:find-bar', true);
    doc.finding = true;
  }
  await doc.finderLoaded;
  doc.finder.page.focus();
}

pageMessages.handle('jotter:find', (event, text, { forward = true, next = false } = {}) => {
  const page = docOf(event.sender)?.window.page;
  if (!page || typeof text !== 'string' || !text) return { matchCount: 0, activeMatch: 0 };
  return new Promise((resolve) => {
    let request;
    const listener = (event, result) => {
      if (!result.final || (request !== undefined && result.requestId !== request)) return;
      page.off('find-result', listener);
      resolve({ matchCount: result.matchCount, activeMatch: result.activeMatch });
    };
    page.on('find-result', listener);
    request = page.findInPage(text, { findFlagA: forward, findFlagC: next });
  });
});

// Escape in the find bar: the match it stood on becomes the editor's selection, with the keys.
pageMessages.on('jotter:end-find', (event) => {
  const doc = docOf(event.sender);
  if (!doc || !doc.finding) return;
  doc.finding = false;
  doc.window.removeChildView(doc.finder);
  doc.window.page.send('jotter:find-bar', false);
  doc.window.page.stopFindInPage('activateSelection');
  doc.window.page.focus();
});

function menuFor(doc) {
  const recentItems = recent.map((file) => ({ label: file, click: () => open(doc, file) }));
  return Menu.buildFromTemplate([
    { label: '&File', submenu: [
      { label: 'New Window', accelerator: 'CmdOrCtrl+N', click: () => newEditor() },
      { label: 'Open...', accelerator: 'CmdOrCtrl+O', click: () => open(doc) },
      { label: 'Open Recent', submenu: recentItems.length
        ? [...recentItems, { type: 'separator' }, { label: 'Clear Recent', click: () => { app.clearRecentDocuments(); setRecent([]); } }]
        : [{ label: 'No recent notes', enabled: false }] },
      { label: 'Save', accelerator: 'CmdOrCtrl+S', click: () => save(doc) },
      { label: 'Save As...', accelerator: 'CmdOrCtrl+Shift+S', click: () => save(doc, true) },
      { type: 'separator' },
      { label: 'Print to PDF...', accelerator: 'CmdOrCtrl+P', click: () => printToPdf(doc) },
      { type: 'separator' },
      { role: 'close' },
      { role: 'quit' },
    ] },
    { label: '&Edit', submenu: [
      { role: 'undo' }, { role: 'redo' }, { type: 'separator' },
      { role: 'cut' }, { role: 'copy' }, { role: 'paste' }, { role: 'selectAll' }, { type: 'separator' },
      { label: 'Find...', accelerator: 'CmdOrCtrl+F', click: () => showFind(doc) },
      { label: 'Copy Preview as Image', accelerator: 'CmdOrCtrl+Shift+C', click: () => copyPreview(doc) },
    ] },
    { label: '&View', submenu: [
      { id: 'preview', label: 'Preview', type: 'checkbox', accelerator: 'CmdOrCtrl+Shift+P', checked: Boolean(doc.preview?.isVisible()),
        click: (item) => previewOf(doc, item.checked) },
    ] },
  ]);
}

app.on('before-quit', () => { quitting = true; });
app.on('window-all-closed', () => app.quit());

app.whenReady().then(async () => {
  sessionForPartition('').protocolHandlers.handleSchemeWithFile('jotter', serve);
  await readRecent();
  await newEditor();
});
