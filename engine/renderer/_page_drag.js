// ---- Drags of other programs: DataTransfer, DragEvent and dropped files ----
// (part of page_platform.js, included into its closure)

const kDropEffects = ['none', 'copy', 'move', 'link'];
const kEffectsAllowed = ['none', 'copy', 'copyLink', 'copyMove', 'link', 'linkMove', 'move', 'all', 'uninitialized'];

// A dropped file (or one the user chose for a file input): its bytes are the browser's to give,
// for this document only, read when the page asks for them. It is a File to the page (instanceof File and Blob), its bytes read through
// the browser where a blob's would be.
const droppedFileKey = Symbol('dropped file');
let droppedFileBytes, isBrowserFile;
class DroppedFile {
  #d;
  constructor(key, record) {
    if (key !== droppedFileKey) illegal();
    this.#d = record;
  }
  static {
    isBrowserFile = (file) => typeof file === 'object' && file !== null && #d in file;
    // The file's bytes as an ArrayBuffer, or the DOMException that says why they cannot be had;
    // null for anything that is no dropped file.
    droppedFileBytes = (file) => {
      if (!(typeof file === 'object' && file !== null && #d in file)) return null;
      const read = N.readDroppedFile(file.#d.drop, file.#d.index);
      if (read && read.status === 0) return { bytes: read.bytes };
      const status = read ? read.status : 2;
      return { error: status === 1
        ? domError('NotFoundError', 'A requested file or directory could not be found at the time an operation was processed.')
        : domError('NotReadableError', 'The requested file could not be read, typically due to permission problems that have occurred after a reference to a file was acquired.') };
    };
  }
  get name() { return this.#d.name; }
  get size() { return this.#d.size; }
  get type() { return this.#d.type; }
  get lastModified() { return this.#d.lastModified; }
  get lastModifiedDate() { return new Date(this.#d.lastModified); }
  get webkitRelativePath() { return this.#d.relativePath ?? ''; }
  #read() {
    const read = droppedFileBytes(this);
    return read.error ? Promise.reject(read.error) : Promise.resolve(read.bytes);
  }
  // A blob of the bytes as they are now (slice and stream work on it).
  #blob() {
    const read = droppedFileBytes(this);
    if (read.error) throw read.error;
    return new Blob([read.bytes], { type: this.#d.type });
  }
  arrayBuffer() { return this.#read(); }
  text() { return this.#read().then((bytes) => new TextDecoder().decode(new Uint8Array(bytes))); }
  slice(start, end, type) { return this.#blob().slice(start, end, type); }
  stream() { return this.#blob().stream(); }
  get [Symbol.toStringTag]() { return 'File'; }
}
Object.setPrototypeOf(DroppedFile.prototype, File.prototype);

// The items of a DataTransfer: its strings and its files.
class DataTransferItem {
  #kind; #type; #get;
  constructor(key, kind, type, get) {
    if (key !== droppedFileKey) illegal();
    this.#kind = kind;
    this.#type = type;
    this.#get = get;
  }
  get kind() { return this.#kind; }
  get type() { return this.#type; }
  getAsFile() { return this.#kind === 'file' ? this.#get() : null; }
  getAsString(callback) {
    if (this.#kind !== 'string' || typeof callback !== 'function') return;
    const value = this.#get();
    setTimeout(() => callback(value), 0);
  }
}

// A DataTransfer's format names as its setData and getData take them ("text" and "url" stand for
// text/plain and text/uri-list).
const dataFormat = (format) => {
  const lower = String(format).trim().toLowerCase();
  return lower === 'text' ? 'text/plain' : lower === 'url' ? 'text/uri-list' : lower;
};
let transferState;
class DataTransfer {
  #s;
  constructor() {
    this.#s = { mode: 'readwrite', dropEffect: 'none', effectAllowed: 'uninitialized', data: new Map(), files: [] };
  }
  static { transferState = (transfer) => transfer.#s; }
  get dropEffect() { return this.#s.dropEffect; }
  set dropEffect(value) {
    value = String(value);
    if (kDropEffects.includes(value)) this.#s.dropEffect = value;
  }
  get effectAllowed() { return this.#s.effectAllowed; }
  set effectAllowed(value) {
    value = String(value);
    if (this.#s.mode === 'readwrite' && kEffectsAllowed.includes(value)) this.#s.effectAllowed = value;
  }
  get types() {
    const types = [...this.#s.data.keys()];
    if (this.#s.hasFiles || this.#s.files.length) types.push('Files');
    return Object.freeze(types);
  }
  get files() {
    if (!this.#s.list) this.#s.list = makeFileList(this.#s.mode === 'protected' ? [] : this.#s.files);
    return this.#s.list;
  }
  get items() {
    const s = this.#s;
    const items = [];
    if (s.mode !== 'protected') {
      for (const [type, value] of s.data) items.push(new DataTransferItem(droppedFileKey, 'string', type, () => value));
      for (const file of s.files) items.push(new DataTransferItem(droppedFileKey, 'file', file.type, () => file));
    } else {
      for (const type of s.data.keys()) items.push(new DataTransferItem(droppedFileKey, 'string', type, () => ''));
      for (const file of s.files) items.push(new DataTransferItem(droppedFileKey, 'file', file.type, () => null));
    }
    return makeFileList(items);
  }
  getData(format) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'getData' on 'DataTransfer': 1 argument required, but only 0 present.");
    if (this.#s.mode === 'protected') return '';
    const type = dataFormat(format);
    if (type === 'text/uri-list' && String(format).trim().toLowerCase() === 'url') {
      const list = this.#s.data.get('text/uri-list');
      return list === undefined ? '' : (list.split('\r\n').find((line) => line && !line.startsWith('#')) || '');
    }
    return this.#s.data.get(type) ?? '';
  }
  setData(format, data) {
    if (arguments.length < 2) throw new TypeError(`Failed to execute 'setData' on 'DataTransfer': 2 arguments required, but only ${arguments.length} present.`);
    if (this.#s.mode !== 'readwrite') return;
    const type = dataFormat(format);
    this.#s.data.delete(type);
    this.#s.data.set(type, String(data));
  }
  clearData(format) {
    if (this.#s.mode !== 'readwrite') return;
    if (format === undefined) this.#s.data.clear();
    else this.#s.data.delete(dataFormat(format));
  }
  setDragImage() {}
  get [Symbol.toStringTag]() { return 'DataTransfer'; }
}

const DragEvent = eventClass('DragEvent', MouseEvent, { dataTransfer: null });

// The dataTransfer of a drag the browser reports: during the drag it shows its types alone
// (protected); at the drop, its data and files too (read-only).
function dropTransfer(drag) {
  const transfer = new DataTransfer();
  const s = transferState(transfer);
  s.mode = drag.readable ? 'readonly' : 'protected';
  s.effectAllowed = 'all';
  s.dropEffect = drag.dropEffect;
  const uris = drag.uris.join('\r\n');
  for (const type of drag.types) {
    if (type === 'Files') continue;
    s.data.set(type, type === 'text/uri-list' ? uris : type === 'text/plain' ? drag.uris.join('\n') : '');
  }
  // During the drag its files show as a type alone.
  s.hasFiles = drag.types.includes('Files');
  s.files = drag.readable
    ? drag.files.map((file, index) => Object.freeze(new DroppedFile(droppedFileKey, { ...file, drop: drag.drop, index })))
    : [];
  return transfer;
}
