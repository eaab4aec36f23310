// ---- Blob URLs: URL.createObjectURL() and URL.revokeObjectURL() ----
// A blob URL names a blob of this document for the documents of its origin: the page's fetches
// and XMLHttpRequests read it here (a GET only; anything else, a revoked URL or another origin's is
// a network error), and so do images, scripts and workers (the frame reads those). A link to one
// with a download attribute, clicked, downloads the blob under that name.

const isBlobUrl = (url) => /^\s*blob:/i.test(url);

// Loads of blob URLs answer as the browser's would, in a task after the call; their ids are
// negative, never one of the browser's.
let lastBlobLoad = 0;
// The blob a URL names now (null: none): a fetch resolves its URL when it is called, so a revoke
// after the call does not stop the load.
const blobUrlEntry = (url) => N.blobUrlData(url);
function startBlobLoad(s, handlers) {
  const id = --lastBlobLoad;
  loads.set(id, handlers);
  const data = s.method !== 'GET' ? null : s.blob !== undefined ? s.blob : blobUrlEntry(s.url);
  global.setTimeout(() => {
    if (!loads.has(id)) return;
    if (!data) return loadEvent('end', id, -2);
    const [bytes, type] = data;
    loadEvent('response', id, 200, 'OK', s.url, false, 0, ['content-type', type, 'content-length', String(bytes.byteLength)]);
    if (loads.has(id) && bytes.byteLength) loadEvent('body', id, bytes);
    if (loads.has(id)) loadEvent('end', id, 0);
  }, 0);
  return id;
}

// A click nobody prevented on a link (or inside one) follows it as a user's click does.
function followLink(target) {
  for (let at = target; at; at = N.parent(at)) {
    if (N.type(at) !== 1) continue;
    const name = N.name(at);
    if ((name !== 'a' && name !== 'area') || N.attr(at, 'href') === null) continue;
    N.followLink(at);
    return;
  }
}

function installBlobUrls() {
  const failed = (method) => `Failed to execute '${method}' on 'URL': `;
  defineValue(URL, 'createObjectURL', function createObjectURL(object) {
    if (arguments.length < 1) throw new TypeError(failed('createObjectURL') + '1 argument required, but only 0 present.');
    // A file the user chose or dropped is read now: the URL names its bytes as they are (one that
    // cannot be read names nothing, and its loads fail).
    if (isBrowserFile(object)) {
      const read = droppedFileBytes(object);
      const url = N.createObjectURL(N.makeBlob(read.error ? new ArrayBuffer(0) : read.bytes, object.type));
      if (read.error) N.revokeObjectURL(url);
      return url;
    }
    if (!N.isBlob(object)) throw new TypeError(failed('createObjectURL') + 'Overload resolution failed.');
    return N.createObjectURL(object);
  });
  defineValue(URL, 'revokeObjectURL', function revokeObjectURL(url) {
    if (arguments.length < 1) throw new TypeError(failed('revokeObjectURL') + '1 argument required, but only 0 present.');
    N.revokeObjectURL(String(url));
  });
  // What the page reads of a blob load is not the browser's to hear of.
  const { cancelFetch, bodyRead, fetchSync } = N;
  N.fetchSync = (url) => {
    if (!isBlobUrl(url)) return fetchSync(url);
    const data = blobUrlEntry(url);
    return data ? [0, data[0]] : [-2, null];
  };
  N.cancelFetch = (id) => (id < 0 ? void loads.delete(id) : cancelFetch(id));
  N.bodyRead = (id, bytes) => (id < 0 ? undefined : bodyRead(id, bytes));
}
