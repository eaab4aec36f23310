// The parts of Blob and File a page's world and a worker's scope share: included after the
// script's own Blob class (whose constructor adopts a native blob given `kAdopt`). `fileFields`
// answers a file's name and time (null for a blob); `makeFile` makes a clone's blob a File.

let fileFields;
function sliceBlob(blob, start, end, type) {
  const bytes = new Uint8Array(N.blobBytes(blob));
  const size = bytes.length;
  const clamp = (at, otherwise) => {
    if (at === undefined) return otherwise;
    at = Math.trunc(Number(at)) || 0;
    return at < 0 ? Math.max(size + at, 0) : Math.min(at, size);
  };
  const from = clamp(start, 0), to = clamp(end, size);
  return new Blob([bytes.slice(from, Math.max(from, to))], { type: type === undefined ? '' : String(type) });
}
class File extends Blob {
  #name; #lastModified;
  constructor(bits, name, options) {
    if (arguments.length < 2) throw new TypeError(`Failed to construct 'File': 2 arguments required, but only ${arguments.length} present.`);
    super(bits, options);
    this.#name = String(name);
    const when = options && options.lastModified !== undefined ? Number(options.lastModified) : Date.now();
    this.#lastModified = Number.isFinite(when) ? Math.trunc(when) : 0;
  }
  get name() { return this.#name; }
  get lastModified() { return this.#lastModified; }
  get webkitRelativePath() { return ''; }
  get [Symbol.toStringTag]() { return 'File'; }
  static { fileFields = (blob) => (#name in blob ? [blob.#name, blob.#lastModified] : null); }
}
function makeFile(blob, name, lastModified) {
  adopting = blob;
  try { return new File(kAdopt, name, { lastModified }); } finally { adopting = null; }
}
