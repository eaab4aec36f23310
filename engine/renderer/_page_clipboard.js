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

// A copy's, cut's or paste's clipboardData is the page's one DataTransfer (_page_drag.js).

const ClipboardEvent = eventClass('ClipboardEvent', Event, { clipboardData: null });

// A copy, cut or paste event the engine raises: its clipboardData holds `init.clipboardItems`
// (format -> text); what its listeners leave there goes back in `init.clipboardItems`.
function fireClipboardEvent(target, type, init) {
  const transfer = new DataTransfer();
  const s = transferState(transfer);
  for (const [format, value] of Object.entries(init.clipboardItems || {})) s.data.set(format, value);
  // An image on the clipboard is a paste's file (its types say "Files").
  if (init.clipboardImage instanceof ArrayBuffer)
    s.files.push(new File([init.clipboardImage], 'image.png', { type: 'image/png', lastModified: Date.now() }));
  s.mode = type === 'paste' ? 'readonly' : 'readwrite';
  delete init.clipboardItems;
  delete init.clipboardImage;
  init.clipboardData = transfer;
  const event = fire(target, type, ClipboardEvent, init, true);
  s.mode = 'protected';
  init.clipboardItems = Object.fromEntries(s.data);
  return event;
}

const clipboardGlobals = { ClipboardItem, Clipboard, ClipboardEvent };

function installClipboard() {
  defineValue(global.navigator, 'clipboard', Object.create(Clipboard.prototype));
}
