// ---- The clipboard: navigator.clipboard's items, and the data of copy, cut and paste events ----
// write() and read() take and give ClipboardItems of the formats the clipboard holds for a page
// (text/plain, text/html, image/png), with the permission of writeText and readText (the natives
// decide). A copy, cut or paste event's clipboardData is a DataTransfer: a copy's and a cut's
// listeners set what goes on the clipboard when they prevent the default; a paste's read what
// the clipboard holds.

const kClipboardFormats = ['text/plain', 'text/html', 'image/png'];
const kPresentationStyles = ['unspecified', 'inline', 'attachment'];
const utf8Bytes = (text) => { const bytes = new TextEncoder().encode(text); return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength); };

class ClipboardItem {
  #types; #data; #style;
  constructor(items, options) {
    const failed = "Failed to construct 'ClipboardItem': ";
    if (arguments.length < 1) throw new TypeError(failed + '1 argument required, but only 0 present.');
    if (items === null || (typeof items !== 'object' && typeof items !== 'function')) {
      throw new TypeError(failed + "The provided value is not of type '(record<DOMString, (Blob or DOMString or Promise<any>)>)'.");
    }
    const entries = Object.keys(items).map((type) => [String(type), items[type]]);
    if (!entries.length) throw new TypeError(failed + 'Empty dictionary argument');
    const style = options == null || options.presentationStyle === undefined ? 'unspecified' : String(options.presentationStyle);
    if (!kPresentationStyles.includes(style)) {
      throw new TypeError(failed + `Failed to read the 'presentationStyle' property from 'ClipboardItemOptions': The provided value '${style}' is not a valid enum value of type PresentationStyle.`);
    }
    this.#data = new Map(entries);
    this.#types = Object.freeze([...this.#data.keys()]);
    this.#style = style;
  }
  get types() { return this.#types; }
  get presentationStyle() { return this.#style; }
  // A Blob of the type (a string becomes its UTF-8 bytes).
  getType(type) {
    type = String(type);
    if (!this.#data.has(type)) {
      return Promise.reject(domError('NotFoundError', "Failed to execute 'getType' on 'ClipboardItem': The type was not found"));
    }
    return Promise.resolve(this.#data.get(type)).then((value) => (N.isBlob(value) ? value : N.makeBlob(utf8Bytes(String(value)), type)));
  }
  static supports(type) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'supports' on 'ClipboardItem': 1 argument required, but only 0 present.");
    return kClipboardFormats.includes(String(type));
  }
}

class Clipboard extends EventTarget {
  constructor() { super(); illegal(); }
  write(data) {
    const failed = "Failed to execute 'write' on 'Clipboard': ";
    if (arguments.length < 1) return Promise.reject(new TypeError(failed + '1 argument required, but only 0 present.'));
    let items;
    try {
      if (data == null || typeof data[Symbol.iterator] !== 'function') throw new TypeError(failed + 'The provided value cannot be converted to a sequence.');
      items = Array.from(data);
    } catch (error) {
      return Promise.reject(error);
    }
    if (items.some((item) => !(item instanceof ClipboardItem))) {
      return Promise.reject(new TypeError(failed + "Failed to convert value to 'ClipboardItem'."));
    }
    if (!N.clipboardMay(true)) return Promise.reject(domError('NotAllowedError', 'Write permission denied.'));
    if (items.length > 1) return Promise.reject(domError('NotAllowedError', 'Support for multiple ClipboardItems is not implemented.'));
    if (!items.length) return Promise.resolve();
    const [item] = items;
    const unsupported = item.types.find((type) => !kClipboardFormats.includes(type));
    if (unsupported !== undefined) return Promise.reject(domError('NotAllowedError', `Type ${unsupported} not supported on write.`));
    return Promise.all(item.types.map((type) => item.getType(type))).then((blobs) => {
      const values = blobs.map((blob, i) => {
        const bytes = N.blobBytes(blob);
        return item.types[i] === 'image/png' ? bytes : new TextDecoder().decode(bytes);
      });
      const error = N.clipboardWrite(item.types.slice(), values);
      if (error) throw domError(error.slice(0, error.indexOf(':')), error.slice(error.indexOf(':') + 1));
    });
  }
  read() {
    if (!N.clipboardMay(false)) return Promise.reject(domError('NotAllowedError', 'Read permission denied.'));
    const got = N.clipboardRead();
    if (!got.length) return Promise.resolve([]);
    const record = {};
    for (let i = 0; i + 1 < got.length; i += 2) {
      const type = got[i];
      const value = got[i + 1];
      record[type] = N.makeBlob(typeof value === 'string' ? utf8Bytes(value) : value, type);
    }
    return Promise.resolve([new ClipboardItem(record)]);
  }
}

// A DataTransfer's format names as its setData and getData take them.
const dataFormat = (format) => {
  const lower = String(format).trim().toLowerCase();
  return lower === 'text' ? 'text/plain' : lower === 'url' ? 'text/uri-list' : lower;
};
let dataTransferState;
class DataTransfer {
  // mode: 'readwrite' (a copy's or cut's listeners, or one made by script), 'readonly' (a paste's),
  // 'protected' (once its event was dispatched).
  #s = { items: new Map(), mode: 'readwrite' };
  static { dataTransferState = (transfer) => transfer.#s; }
  get types() { return Object.freeze(this.#s.mode === 'protected' ? [] : [...this.#s.items.keys()]); }
  get files() { return Object.freeze([]); }
  get dropEffect() { return 'none'; }
  set dropEffect(value) {}
  get effectAllowed() { return 'uninitialized'; }
  set effectAllowed(value) {}
  getData(format) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'getData' on 'DataTransfer': 1 argument required, but only 0 present.");
    if (this.#s.mode === 'protected') return '';
    const value = this.#s.items.get(dataFormat(format));
    return value === undefined ? '' : value;
  }
  setData(format, data) {
    if (arguments.length < 2) throw new TypeError(`Failed to execute 'setData' on 'DataTransfer': 2 arguments required, but only ${arguments.length} present.`);
    if (this.#s.mode !== 'readwrite') return;
    const name = dataFormat(format);
    this.#s.items.delete(name);
    this.#s.items.set(name, String(data));
  }
  clearData(format) {
    if (this.#s.mode !== 'readwrite') return;
    if (format === undefined) this.#s.items.clear();
    else this.#s.items.delete(dataFormat(format));
  }
  setDragImage() {}
}

const ClipboardEvent = eventClass('ClipboardEvent', Event, { clipboardData: null });

// A copy, cut or paste event the engine raises: its clipboardData holds `init.clipboardItems`
// (format -> text); what its listeners leave there goes back in `init.clipboardItems`.
function fireClipboardEvent(target, type, init) {
  const transfer = new DataTransfer();
  const s = dataTransferState(transfer);
  for (const [format, value] of Object.entries(init.clipboardItems || {})) s.items.set(format, value);
  s.mode = type === 'paste' ? 'readonly' : 'readwrite';
  delete init.clipboardItems;
  init.clipboardData = transfer;
  const event = fire(target, type, ClipboardEvent, init, true);
  s.mode = 'protected';
  init.clipboardItems = Object.fromEntries(s.items);
  return event;
}

const clipboardGlobals = { ClipboardItem, Clipboard, ClipboardEvent, DataTransfer };

function installClipboard() {
  defineValue(global.navigator, 'clipboard', Object.create(Clipboard.prototype));
}
