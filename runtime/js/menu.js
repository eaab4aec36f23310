'use strict';
// The framework's menu class, a function of (NativeMenu) that returns it: applications build
// menus of items (require('brontile').Menu) and the class fills its NativeMenu and answers the
// native menu's questions about them.
//
//   const menu = new Menu();
//   menu.append({ label: 'Open', accelerator: 'CmdOrCtrl+O', click: (item, event) => ... });
//   menu.append({ type: 'separator' });
//   menu.append({ label: 'More', submenu: [{ label: 'Zoom', type: 'checkbox', checked: true }] });
//   menu.popup({ window, x: 10, y: 20, callback: () => ... });
//
// Item options: id (a name of the application's), label, type ('normal', 'checkbox', 'radio',
// 'separator', 'submenu'), accelerator (text such as 'Ctrl+Shift+N'), registerAccelerator (false:
// the window does not take the accelerator), acceleratorWorksWhenHidden, enabled, visible,
// checked, sublabel, toolTip, icon, click (called with the item, the key modifiers of the choice and
// the menu), submenu (a Menu or an array of item options). Enabled, visible, checked and
// accelerator are read each time the menu opens; a click on a checkbox item toggles it, one on a
// radio item checks it and clears the others of its group (the radio items next to it).
//
// role names a standard item (kRoles): its label and accelerator unless the options give their
// own, and what choosing it does unless the options give a click.

let nextCommandId = 1;

const kTypes = ['normal', 'checkbox', 'radio', 'separator', 'submenu'];

// The browser process's own modules, asked for when a standard item is chosen.
const binding = (name) => globalThis.process._linkedBinding(name);

// The window a standard item acts on: the focused one, else the one a menu last showed over.
let lastPopupWindow = null;  // a WeakRef
function targetWindow() {
  const { PlainWindow } = binding('brontile_browser_window');
  const focused = PlainWindow.list().find((window) => !window.isDestroyed() && window.isFocused());
  if (focused) return focused;
  const shown = lastPopupWindow && lastPopupWindow.deref();
  return shown && !shown.isDestroyed() ? shown : null;
}
// The window's page that has the keyboard: of a window showing several pages (its child views'),
// the focused one, the topmost first; else the window's own page.
function targetPage(window) {
  const own = window.page && !window.page.isDestroyed() ? window.page : null;
  const views = typeof window.getChildViews === 'function' ? window.getChildViews() : [];
  for (let i = views.length - 1; i >= 0; --i) {
    const page = views[i] && views[i].page;
    if (page && page !== own && !page.isDestroyed() && page.isFocused()) return page;
  }
  return own;
}
const onPage = (method) => () => {
  const window = targetWindow();
  const page = window && targetPage(window);
  if (page) page[method]();
};
const onWindow = (act) => () => {
  const window = targetWindow();
  if (window) act(window);
};

// The standard items, by role (in any letter case). The editing ones act on the focused text
// control of the focused window's page. Their accelerators are shown but not taken from the page
// by default: its text controls have the same keys, which also give the page its key and clipboard
// events.
const kRoles = {
  undo: { label: 'Undo', accelerator: 'CmdOrCtrl+Z', run: onPage('undo'), editing: true },
  redo: { label: 'Redo', accelerator: 'CmdOrCtrl+Shift+Z', run: onPage('redo'), editing: true },
  cut: { label: 'Cut', accelerator: 'CmdOrCtrl+X', run: onPage('cut'), editing: true },
  copy: { label: 'Copy', accelerator: 'CmdOrCtrl+C', run: onPage('copy'), editing: true },
  paste: { label: 'Paste', accelerator: 'CmdOrCtrl+V', run: onPage('paste'), editing: true },
  pasteandmatchstyle: { label: 'Paste and Match Style', accelerator: 'CmdOrCtrl+Shift+V',
                        run: onPage('pasteMatchingStyle'), editing: true },
  delete: { label: 'Delete', run: onPage('deleteSelection'), editing: true },
  selectall: { label: 'Select All', accelerator: 'CmdOrCtrl+A', run: onPage('selectAll'), editing: true },
  minimize: { label: 'Minimize', accelerator: 'CmdOrCtrl+M', run: onWindow((window) => window.minimize()) },
  close: { label: 'Close Window', accelerator: 'CmdOrCtrl+W', run: onWindow((window) => window.close()) },
  togglefullscreen: { label: 'Toggle Full Screen', accelerator: 'F11',
                      run: onWindow((window) => window.setFullScreen(!window.isFullScreen())) },
  quit: { label: 'Quit', accelerator: 'CmdOrCtrl+Q', run: () => binding('brontile_browser_app').app.quit() },
  editmenu: { label: 'Edit', submenu: () => [{ role: 'undo' }, { role: 'redo' }, { type: 'separator' }, { role: 'cut' },
                                             { role: 'copy' }, { role: 'paste' }, { role: 'delete' },
                                             { type: 'separator' }, { role: 'selectAll' }] },
  windowmenu: { label: 'Window', submenu: () => [{ role: 'minimize' }, { role: 'close' }] },
};

class MenuItem {
  constructor(options, menu) {
    if (options === null || typeof options !== 'object') {
      throw new TypeError('Menu item options must be an object');
    }
    let role;
    if (options.role !== undefined) {
      role = kRoles[String(options.role).toLowerCase()];
      if (!role) throw new TypeError(`Unknown menu item role "${options.role}"`);
    }
    let submenu = options.submenu !== undefined ? options.submenu : role && role.submenu && role.submenu();
    if (Array.isArray(submenu)) submenu = Menu.buildFromTemplate(submenu);
    if (submenu !== undefined && !(submenu instanceof Menu)) {
      throw new TypeError('A submenu must be a Menu or an array of item options');
    }
    const type = options.type !== undefined ? options.type : (submenu ? 'submenu' : 'normal');
    if (!kTypes.includes(type)) throw new TypeError(`Unknown menu item type "${type}"`);
    if (type === 'submenu' && !submenu) throw new TypeError('A submenu item needs a submenu');
    if (options.click !== undefined && typeof options.click !== 'function') {
      throw new TypeError('click must be a function');
    }
    this.id = options.id !== undefined ? String(options.id) : undefined;
    this.type = type;
    this.role = role ? String(options.role) : undefined;
    this.label = options.label !== undefined ? String(options.label) : (role ? role.label : '');
    this.sublabel = options.sublabel !== undefined ? String(options.sublabel) : '';
    this.toolTip = options.toolTip !== undefined ? String(options.toolTip) : '';
    this.icon = options.icon !== undefined ? options.icon : null;
    this.accelerator = options.accelerator !== undefined ? options.accelerator : role && role.accelerator;
    this.registerAccelerator = options.registerAccelerator !== undefined ? options.registerAccelerator !== false
                                                                         : !(role && role.editing);
    this.acceleratorWorksWhenHidden = options.acceleratorWorksWhenHidden !== false;
    this.enabled = options.enabled !== false;
    this.visible = options.visible !== false;
    this.checked = options.checked === true;
    this.click = options.click !== undefined ? options.click : role && role.run && (() => role.run());
    this.submenu = type === 'submenu' ? submenu : undefined;
    this.menu = menu;
    this.commandId = nextCommandId++;
    this.groupId = -1;
  }
}

class Menu extends NativeMenu {
  constructor() {
    super();
    this.items = [];
    this.commands = new Map();
  }

  static buildFromTemplate(template) {
    if (!Array.isArray(template)) throw new TypeError('A menu template must be an array of item options');
    const menu = new Menu();
    for (const options of template) menu.append(options);
    return menu;
  }

  append(options) {
    return this.insert(this.items.length, options);
  }

  insert(position, options) {
    if (!Number.isInteger(position) || position < 0 || position > this.items.length) {
      throw new RangeError(`Position ${position} is outside the menu (0 to ${this.items.length})`);
    }
    const item = options instanceof MenuItem ? options : new MenuItem(options, this);
    item.menu = this;
    switch (item.type) {
      case 'separator': this.addSeparatorAt(position); break;
      case 'checkbox': this.addCheckItemAt(position, item.commandId, item.label); break;
      case 'radio': {
        // Radio items next to each other form one group.
        const neighbour = [this.items[position - 1], this.items[position]]
          .find((other) => other && other.type === 'radio');
        item.groupId = neighbour ? neighbour.groupId : item.commandId;
        this.addRadioItemAt(position, item.commandId, item.label, item.groupId);
        break;
      }
      case 'submenu': this.addSubmenuAt(position, item.commandId, item.label, item.submenu); break;
      default: this.addItemAt(position, item.commandId, item.label);
    }
    if (item.type !== 'separator') {
      if (item.sublabel) this.setItemText1(position, item.sublabel);
      if (item.toolTip) this.setItemText2(position, item.toolTip);
      if (item.icon !== null) this.setItemIcon(position, item.icon);
    }
    this.items.splice(position, 0, item);
    this.commands.set(item.commandId, item);
    return item;
  }

  clear() {
    this.removeAllItems();
    this.items = [];
    this.commands.clear();
  }

  getItemById(id) {
    for (const item of this.items) {
      if (item.id === id) return item;
      const found = item.submenu ? item.submenu.getItemById(id) : null;
      if (found) return found;
    }
    return null;
  }

  // options: window (required), x and y in the window's client area (both or neither: the cursor),
  // positioningItem, sourceType (a menu source name, 'mouse' by default), callback (after it closes).
  popup(options = {}) {
    const { window } = options;
    if (!window) throw new TypeError('popup needs the window to show the menu over');
    const x = Number.isInteger(options.x) && Number.isInteger(options.y) ? options.x : -1;
    const y = x === -1 ? -1 : options.y;
    const positioningItem = Number.isInteger(options.positioningItem) ? options.positioningItem : -1;
    const sourceType = typeof options.sourceType === 'string' ? options.sourceType : 'mouse';
    const callback = typeof options.callback === 'function' ? options.callback : () => {};
    lastPopupWindow = new WeakRef(window);
    this.showPopup(window, x, y, positioningItem, sourceType, callback);
  }

  closePopup(window) {
    if (window) this.hidePopup(window.id);
  }

  // The native menu's questions, by command id.
  itemFlag(commandId, name) {
    const item = this.commands.get(commandId);
    return item !== undefined && item[name] === true;
  }
  commandChecked(commandId) { return this.itemFlag(commandId, 'checked'); }
  commandEnabled(commandId) { return this.itemFlag(commandId, 'enabled'); }
  commandVisible(commandId) { return this.itemFlag(commandId, 'visible'); }
  commandExtraFlag(commandId) { return this.itemFlag(commandId, 'acceleratorWorksWhenHidden'); }
  registersAccelerator(commandId) { return this.itemFlag(commandId, 'registerAccelerator'); }
  acceleratorFor(commandId) {
    const item = this.commands.get(commandId);
    return item && typeof item.accelerator === 'string' ? item.accelerator : undefined;
  }
  beforeOpen() {}
  runCommand(event, commandId) {
    const item = this.commands.get(commandId);
    if (!item) return;
    if (item.type === 'checkbox') item.checked = !item.checked;
    if (item.type === 'radio') {
      for (const other of this.items) {
        if (other.type === 'radio' && other.groupId === item.groupId) other.checked = false;
      }
      item.checked = true;
    }
    if (item.click) item.click(item, event, this);
  }
}

Menu.MenuItem = MenuItem;
return Menu;
