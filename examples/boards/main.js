// Boards: the windows of one application working together. The main window ("Boards") carries the
// application menu; the tool palette ("Tools") is its child, which the window manager keeps above
// it, shown and hidden by the View menu's check item (Ctrl+T) and kept above every window by
// "Palette on top"; the grid is one of the radio items of a submenu, shown in the main window's
// title; "Reset palette position" is enabled only while the palette shows; Preferences (Ctrl+,)
// is a modal dialog over the main window that keeps the keyboard until it is closed (Escape or its
// Close button). Where the windows were, and whether the main one was maximized, is kept in
// windows.json of the user-data folder, and the windows open there on the next start.
const { app, PageWindow, Menu } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');

const kept = path.join(app.getPath('userData'), 'windows.json');
const places = (() => {
  try {
    return JSON.parse(fs.readFileSync(kept, 'utf8'));
  } catch {
    return {};
  }
})();
const grids = ['Small', 'Large', 'None'];
let grid = grids.includes(places.grid) ? places.grid : 'Small';
const page = (name) => pathToFileURL(path.join(__dirname, name)).href;

// A window's normal bounds are noted as they change (a maximized window keeps the ones it
// returns to).
function remember(name, window) {
  const note = () => {
    places[name] = window.getNormalBounds();
    if (name === 'main') places.maximized = window.isMaximized();
  };
  for (const event of ['move', 'resize', 'maximize', 'unmaximize']) window.on(event, note);
}

app.whenReady().then(() => {
  const main = new PageWindow({ title: 'Boards', width: 640, height: 480, ...places.main });
  const tools = new PageWindow({
    title: 'Tools', width: 160, height: 320, parent: main, show: false, minimizable: false, maximizable: false,
    ...(places.tools || { x: main.getBounds().x + main.getBounds().width - 180, y: main.getBounds().y + 60 }),
  });
  if (places.maximized) main.maximize();
  remember('main', main);
  remember('tools', tools);
  tools.showInactive();
  main.page.loadUrl(page('board.html'));
  tools.page.loadUrl(page('tools.html'));
  for (const w of [main, tools]) w.on('page-title-updated', (event) => event.preventDefault());
  const showGrid = () => main.setTitle('Boards - ' + grid + ' grid');
  showGrid();

  let preferences = null;
  const openPreferences = () => {
    if (preferences) return preferences.focus();
    preferences = new PageWindow({ title: 'Preferences', parent: main, modal: true, width: 320, height: 200,
                                   resizable: false, minimizable: false, maximizable: false });
    preferences.on('page-title-updated', (event) => event.preventDefault());
    preferences.on('closed', () => { preferences = null; });
    preferences.page.loadUrl(page('preferences.html'));
  };

  const menu = Menu.buildFromTemplate([
    { label: '&File', submenu: [
      { label: '&Preferences...', accelerator: 'Ctrl+,', click: openPreferences },
      { type: 'separator' },
      { label: '&Quit', accelerator: 'Ctrl+Q', click: () => app.quit() },
    ] },
    { label: '&View', submenu: [
      { id: 'tools', label: '&Tools palette', type: 'checkbox', checked: true, accelerator: 'Ctrl+T',
        click: (item) => (item.checked ? tools.showInactive() : tools.hide()) },
      { id: 'on-top', label: 'Palette on &top', type: 'checkbox', checked: false,
        click: (item) => tools.setAlwaysOnTop(item.checked) },
      { label: '&Grid', submenu: grids.map((name) => ({
        label: name, type: 'radio', checked: name === grid,
        click: () => { grid = name; places.grid = name; showGrid(); },
      })) },
      { id: 'reset', label: '&Reset palette position',
        click: () => {
          const b = main.getBounds();
          tools.setPosition(b.x + b.width - 180, b.y + 60);
        } },
    ] },
  ]);
  main.setMenu(menu);
  // The palette's items follow it however it went (its own close button hides it too).
  const follow = () => {
    menu.getItemById('tools').checked = tools.isVisible();
    menu.getItemById('reset').enabled = tools.isVisible();
  };
  tools.on('show', follow);
  tools.on('hide', follow);
  tools.on('close', (event) => {
    if (quitting) return;
    event.preventDefault();
    tools.hide();
  });
  tools.on('always-on-top-changed', (event, on) => { menu.getItemById('on-top').checked = on; });
  let quitting = false;
  app.on('before-quit', () => { quitting = true; });
  main.on('closed', () => app.quit());
});

app.on('will-quit', () => {
  fs.mkdirSync(path.dirname(kept), { recursive: true });
  fs.writeFileSync(kept, JSON.stringify(places));
});
