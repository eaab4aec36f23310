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

let nextCommandId = 1;

const kTypes = ['normal', 'checkbox', 'radio', 'separator', 'submenu'];

class MenuItem {
  constructor(options, menu) {
    if (options === null || typeof options !== 'object') {
      throw new TypeError('Menu item options must be an object');
    }
    let submenu = options.submenu;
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
    this.label = options.label !== undefined ? String(options.label) : '';
    this.sublabel = options.sublabel !== undefined ? String(options.sublabel) : '';
    this.toolTip = options.toolTip !== undefined ? String(options.toolTip) : '';
    this.icon = options.icon !== undefined ? options.icon : null;
    this.accelerator = options.accelerator;
    this.registerAccelerator = options.registerAccelerator !== false;
    this.acceleratorWorksWhenHidden = options.acceleratorWorksWhenHidden !== false;
    this.enabled = options.enabled !== false;
    this.visible = options.visible !== false;
    this.checked = options.checked === true;
    this.click = options.click;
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
