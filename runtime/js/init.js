'use strict';
// Runs first in every runtime environment, as a function of (process, require); `require` loads
// the runtime's built-in modules. Teaches the module loader to load modules from inside
// application archives ("<somewhere>/app.vult/<path inside>").

const Module = require('module');
const path = require('path');
const { Archive, splitPath } = process._linkedBinding('brontile_common_archive');
const support = process._linkedBinding('brontile_common_runtime');

// The engine platform of these processes is the framework's, which has no tracing agent: the
// trace_events module answers as the runtime does with tracing off (asking the missing agent for
// its categories would end the process).
try {
  require('trace_events').getEnabledCategories = function getEnabledCategories() {
    return undefined;
  };
} catch {
  // Not offered in this environment (a worker thread): nothing to answer for.
}

const kFile = 1;
const kDirectory = 2;
const kLink = 3;
// As many links as the archive's own lookups follow; a longer chain is taken for a cycle.
const kMaxLinkHops = 32;
const archives = new Map();

// The type of the entry a link leads to (0 when it leads nowhere). The target is a path from the
// archive's root; one that leaves the archive is refused.
function linkTargetType(archive, vultPath, inner) {
  for (let hops = 0; hops < kMaxLinkHops; ++hops) {
    const target = archive.realpath(inner);
    if (typeof target !== 'string') return 0;
    const normalized = path.posix.normalize(target.replace(/\\/g, '/')).replace(/^\/+/, '');
    if (normalized === '..' || normalized.startsWith('../')) {
      throw new Error(`The link ${path.join(vultPath, inner)} leads outside its archive (to "${target}")`);
    }
    inner = normalized === '.' ? '' : normalized;
    if (inner === '') return kDirectory;
    const stat = archive.stat(inner);
    if (!stat) return 0;
    if (stat.type !== kLink) return stat.type;
  }
  return 0;
}

function entryType(filePath) {
  const split = splitPath(filePath);
  if (!split.inside) return 0;
  let archive = archives.get(split.vultPath);
  if (archive === undefined) {
    try {
      archive = new Archive(split.vultPath);
    } catch {
      archive = null;
    }
    archives.set(split.vultPath, archive);
  }
  if (archive === null) return 0;
  if (split.filePath === '' || split.filePath === '.') return kDirectory;
  const stat = archive.stat(split.filePath);
  if (!stat) return 0;
  // A link is what it leads to; its entry keeps the link's own path, as directory links do.
  return stat.type === kLink ? linkTargetType(archive, split.vultPath, split.filePath) : stat.type;
}

// A package.json's fields, or a clear error naming the file.
function parseManifest(text, file) {
  let manifest;
  try {
    manifest = JSON.parse(text);
  } catch (error) {
    error.message = `${file}: ${error.message}`;
    throw error;
  }
  if (manifest === null || typeof manifest !== 'object' || Array.isArray(manifest)) {
    throw new TypeError(`${file}: the manifest must be a JSON object`);
  }
  return manifest;
}

function resolveInArchive(base) {
  const type = entryType(base);
  if (type === kFile) return base;
  const extensions = Object.keys(Module._extensions);
  for (const extension of extensions) {
    if (entryType(base + extension) === kFile) return base + extension;
  }
  if (type !== kDirectory) return null;
  const manifestFile = path.join(base, 'package.json');
  const manifest = support.readFile(manifestFile, support.maxManifestSize);
  if (manifest !== undefined) {
    const main = parseManifest(manifest, manifestFile).main;
    if (typeof main === 'string' && main !== '') {
      const found = resolveInArchive(path.resolve(base, main));
      if (found) return found;
    }
  }
  for (const extension of extensions) {
    const index = path.join(base, 'index' + extension);
    if (entryType(index) === kFile) return index;
  }
  return null;
}

function isRelative(request) {
  return request === '.' || request === '..' || request.startsWith('./') || request.startsWith('../');
}

// Whether the archive's own package.json says "archiveModulesOnly": true: its modules' bare
// imports and requires then resolve inside the archive alone, never from node_modules folders
// beside it or further up (an archive that must run only its own code).
const modulesOnlyInside = new Map();
function archiveModulesOnly(vultPath) {
  if (!modulesOnlyInside.has(vultPath)) {
    let only = false;
    const manifestFile = path.join(vultPath, 'package.json');
    if (entryType(manifestFile) === kFile) {
      const text = support.readFile(manifestFile, support.maxManifestSize);
      try {
        only = text !== undefined && parseManifest(text, manifestFile).archiveModulesOnly === true;
      } catch {
        // The start-up reports a malformed manifest.
      }
    }
    modulesOnlyInside.set(vultPath, only);
  }
  return modulesOnlyInside.get(vultPath);
}
// The archive that keeps `parentFile`'s bare imports inside itself, or null.
function closedArchiveOf(parentFile, request) {
  if (typeof parentFile !== 'string' || request === 'brontile' || Module.isBuiltin(request)) return null;
  const split = splitPath(parentFile);
  return split.inside && archiveModulesOnly(split.vultPath) ? split.vultPath : null;
}
const insideOnlyError = (request, parentFile, code) => {
  const error = new Error(`Cannot find module '${request}' imported from ${parentFile}: ` +
                          'the archive resolves its modules inside itself only ("archiveModulesOnly")');
  error.code = code;
  return error;
};

const resolveFilename = Module._resolveFilename;
Module._resolveFilename = function(request, parent, isMain, options) {
  let base = null;
  if (path.isAbsolute(request)) {
    base = request;
  } else if (isRelative(request) && parent && typeof parent.filename === 'string') {
    base = path.resolve(path.dirname(parent.filename), request);
  }
  if (base !== null && splitPath(base).inside) {
    const found = resolveInArchive(base);
    if (found !== null) return found;
    const error = new Error(`Cannot find module '${request}'`);
    error.code = 'MODULE_NOT_FOUND';
    throw error;
  }
  const from = base === null && !isRelative(request) && parent && typeof parent.filename === 'string' &&
      request !== 'brontile' && !Module.isBuiltin(request) ? splitPath(parent.filename) : null;
  if (from !== null && from.inside) {
    // The archive's own node_modules folders first, nearest first (they are nearer than any
    // folder beside the archive); then Node's own search, unless the archive keeps to itself.
    const paths = Module._nodeModulePaths(path.dirname(parent.filename))
      .filter((dir) => dir.startsWith(from.vultPath + path.sep) && splitPath(dir).inside);
    for (const dir of paths) {
      const found = resolveInArchive(path.join(dir, request));
      if (found !== null) return found;
    }
    if (archiveModulesOnly(from.vultPath)) throw insideOnlyError(request, parent.filename, 'MODULE_NOT_FOUND');
  }
  return resolveFilename.call(this, request, parent, isMain, options);
};

// Why an archive entry that is there cannot be read (its record is malformed), or null.
function malformedEntry(filename) {
  const split = splitPath(filename);
  const archive = split.inside && entryType(filename) !== 0 ? archives.get(split.vultPath) : null;
  const info = archive ? archive.getFileInfo(split.filePath.replace(/\\/g, '/').replace(/^\/+/, '')) : null;
  return info && typeof info.malformed === 'string' ? info.malformed : null;
}

function readArchiveSource(filename) {
  const source = support.readFile(filename);
  if (source === undefined) {
    const malformed = malformedEntry(filename);
    const error = new Error(malformed === null ? `Unable to read ${filename}`
                                               : `Unable to read ${filename}: the entry cannot be read: ${malformed}`);
    error.code = malformed === null ? 'ENOENT' : 'EIO';
    throw error;
  }
  return source.charCodeAt(0) === 0xFEFF ? source.slice(1) : source;
}

const loadJs = Module._extensions['.js'];
Module._extensions['.js'] = function(module, filename) {
  if (!splitPath(filename).inside) return loadJs(module, filename);
  module._compile(readArchiveSource(filename), filename);
};

const loadJson = Module._extensions['.json'];
// For the framework's set-up script, which reads the application's manifest.
Object.defineProperty(support, 'parseManifest', { value: parseManifest });

Module._extensions['.json'] = function(module, filename) {
  if (!splitPath(filename).inside) return loadJson(module, filename);
  try {
    module.exports = JSON.parse(readArchiveSource(filename));
  } catch (error) {
    error.message = filename + ': ' + error.message;
    throw error;
  }
};

// The file system inside application archives: reads of paths inside "<somewhere>/app.vult/..."
// answer the archive's entries, as a read-only folder; writes there fail as on a read-only file
// system. The archive file itself stays a file. (child_process is left alone.)
{
  const fs = require('fs');
  const { fileURLToPath } = require('url');
  const original = {};
  for (const name of ['readFileSync', 'readFile', 'statSync', 'stat', 'lstatSync', 'existsSync', 'readdirSync',
                      'readdir', 'createReadStream', 'realpathSync', 'accessSync']) {
    original[name] = fs[name];
  }
  const originalPromises = { readFile: fs.promises.readFile, stat: fs.promises.stat, readdir: fs.promises.readdir };

  function toPath(given) {
    if (typeof given === 'string') return path.resolve(given);
    if (given instanceof URL && given.protocol === 'file:') return fileURLToPath(given);
    return null;
  }

  function fsError(code, syscall, file, text) {
    const error = new Error(`${code}: ${text}, ${syscall} '${file}'`);
    error.errno = -(require('os').constants.errno[code] || 0);
    error.code = code;
    error.syscall = syscall;
    error.path = file;
    return error;
  }

  // The entry a path names inside an archive ({archive, vultPath, inner, type, file}), links
  // followed; null for a path outside every archive (or the archive file itself); throws ENOENT for
  // a path inside one that names nothing.
  function lookUp(given, syscall, rootToo = false) {
    const file = toPath(given);
    if (file === null) return null;
    const split = splitPath(file);
    if (!split.inside) return null;
    if (split.filePath === '' || split.filePath === '.') {
      // The archive itself is a file, but lists as the folder it holds.
      if (!rootToo || entryType(file) !== kDirectory) return null;
      return { archive: archives.get(split.vultPath), vultPath: split.vultPath, inner: '', type: kDirectory, file };
    }
    if (entryType(file) === 0) throw fsError('ENOENT', syscall, file, 'no such file or directory');
    const archive = archives.get(split.vultPath);
    let inner = path.posix.normalize(split.filePath.replace(/\\/g, '/')).replace(/^\/+/, '');
    for (let hops = 0; hops < kMaxLinkHops; ++hops) {
      const stat = archive.stat(inner);
      if (!stat || stat.type !== kLink) break;
      const target = archive.realpath(inner);
      inner = path.posix.normalize(String(target).replace(/\\/g, '/')).replace(/^\/+/, '');
      if (inner === '.') inner = '';
    }
    const type = inner === '' ? kDirectory : archive.stat(inner).type;
    return { archive, vultPath: split.vultPath, inner, type, file };
  }

  function readEntry(entry, syscall) {
    if (entry.type === kDirectory) throw fsError('EISDIR', syscall, entry.file, 'illegal operation on a directory');
    const info = entry.archive.getFileInfo(entry.inner);
    if (!info) throw fsError('EIO', syscall, entry.file, 'i/o error');
    if (typeof info.malformed === 'string') {
      throw fsError('EIO', syscall, entry.file, `the entry cannot be read: ${info.malformed}`);
    }
    let bytes;
    if (info.unpacked) {
      // The archive's own checks of the file beside it (a real directory, no way out of it).
      const real = entry.archive.copyFileOut(entry.inner);
      if (typeof real !== 'string') throw fsError('EIO', syscall, entry.file, 'i/o error');
      bytes = original.readFileSync(real);
    } else {
      bytes = Buffer.alloc(info.size);
      const fd = entry.archive.getArchiveFileDescriptorNumber();
      for (let done = 0; done < info.size;) {
        const read = fs.readSync(fd, bytes, done, info.size - done, info.offset + done);
        if (read <= 0) throw fsError('EIO', syscall, entry.file, 'i/o error');
        done += read;
      }
    }
    // A packed entry that no longer matches its record is refused, as the module loader does.
    if (info.integrity && typeof info.integrity.hash === 'string' &&
        // crypto is loaded here, at the first entry checked: an application that never reads a
        // packed entry with a record leaves the process's crypto set-up undone.
        require('crypto').createHash('sha256').update(bytes).digest('hex') !== info.integrity.hash.toLowerCase()) {
      throw fsError('EIO', syscall, entry.file, 'the entry does not match its integrity record');
    }
    return bytes;
  }

  function encodingOf(options) {
    if (typeof options === 'string') return options;
    return options && typeof options === 'object' && options.encoding ? options.encoding : null;
  }

  function makeStats(entry) {
    const own = original.statSync(entry.vultPath);
    const size = entry.type === kFile ? entry.archive.getFileInfo(entry.inner).size || 0 : 0;
    const mode = entry.type === kDirectory ? 0o040555 : 0o100444;
    return new fs.Stats(own.dev, mode, 1, own.uid, own.gid, 0, 4096, own.ino, size, Math.ceil(size / 512),
                        own.atimeMs, own.mtimeMs, own.ctimeMs, own.birthtimeMs);
  }

  function listEntry(entry, syscall, options) {
    if (entry.type !== kDirectory) throw fsError('ENOTDIR', syscall, entry.file, 'not a directory');
    const names = entry.archive.readdir(entry.inner) || [];
    if (!(options && typeof options === 'object' && options.withFileTypes)) return names;
    return names.map((name) => {
      const child = lookUp(path.join(entry.file, name), syscall);
      const dirent = Object.create(fs.Dirent.prototype);
      return Object.assign(dirent, { name, [Symbol.for('brontile.type')]: child.type },
                           { isFile: () => child.type === kFile, isDirectory: () => child.type === kDirectory,
                             isSymbolicLink: () => false, isFIFO: () => false, isSocket: () => false,
                             isBlockDevice: () => false, isCharacterDevice: () => false });
    });
  }

  // fn(entry) for a path inside an archive, the original function otherwise; the callback forms
  // answer on a later turn, as the file system would.
  // The system call node names in its errors.
  const kSyscalls = { readFile: 'open', readdir: 'scandir', exists: 'access' };
  const syscallOf = (name) => kSyscalls[name.replace(/Sync$/, '')] || name.replace(/Sync$/, '');
  const listsRoot = (name) => name.startsWith('readdir');

  function wrapSync(name, fn) {
    fs[name] = function(file, ...rest) {
      const entry = lookUp(file, syscallOf(name), listsRoot(name));
      return entry === null ? original[name].call(this, file, ...rest) : fn(entry, ...rest);
    };
  }
  function wrapCallback(name, fn) {
    fs[name] = function(file, ...rest) {
      const callback = rest[rest.length - 1];
      let entry;
      try {
        entry = lookUp(file, syscallOf(name), listsRoot(name));
      } catch (error) {
        if (typeof callback === 'function') return process.nextTick(callback, error);
        throw error;
      }
      if (entry === null || typeof callback !== 'function') return original[name].call(this, file, ...rest);
      let result;
      try {
        result = fn(entry, ...rest.slice(0, -1));
      } catch (error) {
        return process.nextTick(callback, error);
      }
      process.nextTick(callback, null, result);
    };
  }
  const read = (entry, options) => {
    const bytes = readEntry(entry, 'open');
    const encoding = encodingOf(options);
    return encoding ? bytes.toString(encoding) : bytes;
  };
  wrapSync('readFileSync', read);
  wrapCallback('readFile', read);
  wrapSync('statSync', makeStats);
  wrapSync('lstatSync', makeStats);
  wrapCallback('stat', makeStats);
  wrapSync('readdirSync', (entry, options) => listEntry(entry, 'scandir', options));
  wrapCallback('readdir', (entry, options) => listEntry(entry, 'scandir', options));
  wrapSync('realpathSync', (entry) => path.join(entry.vultPath, entry.inner));
  wrapSync('accessSync', (entry, mode) => {
    if (mode !== undefined && (mode & fs.constants.W_OK)) throw fsError('EROFS', 'access', entry.file, 'read-only file system');
  });
  fs.existsSync = function existsSync(file) {
    try {
      const entry = lookUp(file, 'access');
      return entry === null ? original.existsSync.call(this, file) : true;
    } catch {
      return false;
    }
  };
  fs.createReadStream = function createReadStream(file, options) {
    const entry = lookUp(file, 'open');
    if (entry === null) return original.createReadStream.call(this, file, options);
    const { Readable } = require('stream');
    let bytes = readEntry(entry, 'open');
    if (options && typeof options === 'object' && (options.start !== undefined || options.end !== undefined)) {
      bytes = bytes.subarray(options.start || 0, options.end === undefined ? undefined : options.end + 1);
    }
    const stream = Readable.from([bytes], { objectMode: false });
    const encoding = encodingOf(options);
    if (encoding) stream.setEncoding(encoding);
    stream.path = entry.file;
    return stream;
  };
  const promised = (name, fn) => async function(file, ...rest) {
    const entry = lookUp(file, syscallOf(name), listsRoot(name));
    return entry === null ? originalPromises[name].call(this, file, ...rest) : fn(entry, ...rest);
  };
  fs.promises.readFile = promised('readFile', read);
  fs.promises.stat = promised('stat', makeStats);
  fs.promises.readdir = promised('readdir', (entry, options) => listEntry(entry, 'scandir', options));

  // A file copied out of an archive gets the entry's bytes (the copy is a plain file of the
  // destination's folder); COPYFILE_EXCL refuses a destination that exists, as it does elsewhere.
  const originalCopy = { sync: fs.copyFileSync, callback: fs.copyFile, promise: fs.promises.copyFile };
  const copyOut = (entry, destination, mode) => {
    const bytes = readEntry(entry, 'copyfile');
    const exclusive = typeof mode === 'number' && (mode & fs.constants.COPYFILE_EXCL) !== 0;
    fs.writeFileSync(destination, bytes, { flag: exclusive ? 'wx' : 'w' });
  };
  fs.copyFileSync = function copyFileSync(source, destination, mode) {
    const entry = lookUp(source, 'copyfile');
    if (entry === null) return originalCopy.sync.call(this, source, destination, mode);
    copyOut(entry, destination, mode);
  };
  fs.copyFile = function copyFile(source, destination, ...rest) {
    const callback = rest[rest.length - 1];
    let entry;
    try {
      entry = lookUp(source, 'copyfile');
    } catch (error) {
      if (typeof callback === 'function') return process.nextTick(callback, error);
      throw error;
    }
    if (entry === null || typeof callback !== 'function') return originalCopy.callback.call(this, source, destination, ...rest);
    try {
      copyOut(entry, destination, rest.length > 1 ? rest[0] : undefined);
    } catch (error) {
      return process.nextTick(callback, error);
    }
    process.nextTick(callback, null);
  };
  fs.promises.copyFile = async function copyFile(source, destination, mode) {
    const entry = lookUp(source, 'copyfile');
    if (entry === null) return originalCopy.promise.call(this, source, destination, mode);
    copyOut(entry, destination, mode);
  };

  // Writes into an archive fail as on a read-only file system.
  const writers = ['writeFileSync', 'appendFileSync', 'mkdirSync', 'rmSync', 'rmdirSync', 'unlinkSync', 'renameSync',
                   'copyFileSync', 'truncateSync', 'chmodSync', 'symlinkSync', 'utimesSync'];
  // A path inside an archive that opens (the archive file itself is a file like any other).
  const insideArchive = (file) => {
    const resolved = toPath(file);
    if (resolved === null) return false;
    const split = splitPath(resolved);
    return split.inside && split.filePath !== '' && entryType(path.join(split.vultPath, '.')) === kDirectory;
  };
  for (const name of writers) {
    const write = fs[name];
    const syscall = name.replace(/Sync$/, '').replace('writeFile', 'open').replace('appendFile', 'open');
    fs[name] = function(file, ...rest) {
      // copyFile and rename write their second path.
      const target = name === 'copyFileSync' || name === 'renameSync' || name === 'symlinkSync' ? rest[0] : file;
      if (insideArchive(target)) throw fsError('EROFS', syscall, toPath(target), 'read-only file system');
      return write.call(this, file, ...rest);
    };
  }
  // open() for writing (createWriteStream opens so too) fails the same way inside an archive.
  const writesTo = (flags) => {
    if (typeof flags === 'number') {
      const { O_ACCMODE = 3, O_RDONLY, O_CREAT, O_TRUNC, O_APPEND } = fs.constants;
      return (flags & O_ACCMODE) !== O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) !== 0;
    }
    return typeof flags === 'string' && /[wa+]/.test(flags);
  };
  const originalOpen = { sync: fs.openSync, callback: fs.open, promise: fs.promises.open };
  fs.openSync = function openSync(file, flags, ...rest) {
    if (writesTo(flags) && insideArchive(file)) throw fsError('EROFS', 'open', toPath(file), 'read-only file system');
    return originalOpen.sync.call(this, file, flags, ...rest);
  };
  fs.open = function open(file, flags, ...rest) {
    const callback = rest[rest.length - 1];
    if (typeof callback === 'function' && writesTo(flags) && insideArchive(file)) {
      return process.nextTick(callback, fsError('EROFS', 'open', toPath(file), 'read-only file system'));
    }
    return originalOpen.callback.call(this, file, flags, ...rest);
  };
  fs.promises.open = async function open(file, flags, ...rest) {
    if (writesTo(flags) && insideArchive(file)) throw fsError('EROFS', 'open', toPath(file), 'read-only file system');
    return originalOpen.promise.call(this, file, flags, ...rest);
  };
  for (const name of ['writeFile', 'appendFile', 'mkdir', 'unlink']) {
    const write = fs[name];
    fs[name] = function(file, ...rest) {
      const callback = rest[rest.length - 1];
      if (typeof callback === 'function' && insideArchive(file)) {
        return process.nextTick(callback, fsError('EROFS', name === 'mkdir' || name === 'unlink' ? name : 'open',
                                                   toPath(file), 'read-only file system'));
      }
      return write.call(this, file, ...rest);
    };
    const promise = fs.promises[name];
    fs.promises[name] = async function(file, ...rest) {
      if (insideArchive(file)) throw fsError('EROFS', name === 'mkdir' || name === 'unlink' ? name : 'open', toPath(file), 'read-only file system');
      return promise.call(this, file, ...rest);
    };
  }
}

// ES modules inside application archives: the ES-module loader resolves and reads files inside
// "<somewhere>/app.vult/..." as it does files on disk. A relative, absolute or file: specifier
// that lands inside an archive names the file exactly (no extensions are guessed, folders are
// refused); a bare one imported from inside an archive is looked up in the archive's
// node_modules folders ("exports", else "main"), then as Node.js would. The format is the
// extension's (.mjs, .cjs, .json, .wasm), and for .js the "type" of the nearest package.json
// inside the archive.
{
  const fs = require('fs');
  const { fileURLToPath, pathToFileURL } = require('url');
  let esmLoader = null;
  try {
    ({ esmLoader } = require('internal/process/esm_loader'));
  } catch {
    // No ES-module loader in this environment.
  }

  const moduleError = (code, message) => {
    const error = new Error(message);
    error.code = code;
    return error;
  };

  // The "type" of the package a file inside an archive belongs to: its nearest package.json up to
  // the archive's root (a node_modules folder ends the walk, as it ends a package).
  function archivePackageType(file) {
    const { vultPath } = splitPath(file);
    for (let dir = path.dirname(file); dir.length >= vultPath.length; dir = path.dirname(dir)) {
      if (path.basename(dir) === 'node_modules') break;
      const manifestFile = path.join(dir, 'package.json');
      if (entryType(manifestFile) === kFile) {
        const text = support.readFile(manifestFile, support.maxManifestSize);
        const manifest = text === undefined ? {} : parseManifest(text, manifestFile);
        return manifest.type === 'module' ? 'module' : 'commonjs';
      }
      if (dir === vultPath) break;
    }
    return 'commonjs';
  }

  function archiveModuleFormat(file) {
    const extension = path.extname(file);
    if (extension === '.mjs') return 'module';
    if (extension === '.cjs') return 'commonjs';
    if (extension === '.json') return 'json';
    if (extension === '.wasm') return 'wasm';
    const type = archivePackageType(file);
    if (extension === '.js' || type === 'commonjs') return type;
    throw moduleError('ERR_UNKNOWN_FILE_EXTENSION', `Unknown file extension "${extension}" for ${file}`);
  }
  // For the main module's set-up: the format of a main inside an archive (null for one outside).
  Object.defineProperty(support, 'archiveModuleFormat', {
    value: (file) => (splitPath(file).inside ? archiveModuleFormat(file) : null),
  });

  // A package's "exports" target for `subpath` ("." or "./x") under the import conditions.
  const kConditions = ['import', 'node', 'default'];
  function exportsTarget(target, star) {
    if (typeof target === 'string') return star === undefined ? target : target.split('*').join(star);
    if (Array.isArray(target)) {
      for (const each of target) {
        const found = exportsTarget(each, star);
        if (found !== null) return found;
      }
      return null;
    }
    if (target !== null && typeof target === 'object') {
      for (const [condition, value] of Object.entries(target)) {
        if (!kConditions.includes(condition)) continue;
        const found = exportsTarget(value, star);
        if (found !== null) return found;
      }
    }
    return null;
  }
  function resolveExports(exports, subpath) {
    const isSubpathMap = exports !== null && typeof exports === 'object' && !Array.isArray(exports) &&
                         Object.keys(exports).some((key) => key.startsWith('.'));
    if (!isSubpathMap) return subpath === '.' ? exportsTarget(exports) : null;
    if (Object.prototype.hasOwnProperty.call(exports, subpath) && !subpath.includes('*')) {
      return exportsTarget(exports[subpath]);
    }
    // The longest matching pattern wins.
    let best = null;
    for (const key of Object.keys(exports)) {
      const star = key.indexOf('*');
      if (star < 0 || key.indexOf('*', star + 1) >= 0) continue;
      const prefix = key.slice(0, star), suffix = key.slice(star + 1);
      if (subpath.length < key.length - 1 || !subpath.startsWith(prefix) || !subpath.endsWith(suffix)) continue;
      if (best === null || prefix.length > best.prefix.length) best = { key, prefix, suffix };
    }
    if (best === null) return null;
    return exportsTarget(exports[best.key], subpath.slice(best.prefix.length, subpath.length - best.suffix.length));
  }

  // A bare specifier imported from `parentFile` inside an archive, looked up in the archive's
  // node_modules folders; null when no package of that name is there.
  function resolvePackageInArchive(specifier, parentFile) {
    const parts = specifier.split('/');
    const nameLength = specifier.startsWith('@') ? 2 : 1;
    if (parts.length < nameLength || parts.slice(0, nameLength).some((part) => part === '' || part === '.' || part === '..')) {
      return null;
    }
    const name = parts.slice(0, nameLength).join('/');
    const subpath = parts.length > nameLength ? './' + parts.slice(nameLength).join('/') : '.';
    const { vultPath } = splitPath(parentFile);
    for (let dir = path.dirname(parentFile); dir.length >= vultPath.length; dir = path.dirname(dir)) {
      const packageDir = path.join(dir, 'node_modules', name);
      if (path.basename(dir) !== 'node_modules' && entryType(packageDir) === kDirectory) {
        const manifestFile = path.join(packageDir, 'package.json');
        let manifest = {};
        if (entryType(manifestFile) === kFile) {
          const text = support.readFile(manifestFile, support.maxManifestSize);
          if (text !== undefined) manifest = parseManifest(text, manifestFile);
        }
        if (manifest.exports !== undefined && manifest.exports !== null) {
          const target = resolveExports(manifest.exports, subpath);
          if (typeof target !== 'string' || !target.startsWith('./')) {
            throw moduleError('ERR_PACKAGE_PATH_NOT_EXPORTED',
                              `Package subpath '${subpath}' is not defined by "exports" in ${manifestFile}`);
          }
          const resolved = path.resolve(packageDir, target);
          // A target must stay inside its package.
          if (path.relative(packageDir, resolved).startsWith('..')) {
            throw moduleError('ERR_INVALID_PACKAGE_TARGET', `Invalid "exports" target "${target}" in ${manifestFile}`);
          }
          return resolved;
        }
        if (subpath !== '.') return path.join(packageDir, subpath);
        // The package's main, as the CommonJS loader finds it.
        const found = resolveInArchive(packageDir);
        if (found !== null) return found;
        throw moduleError('ERR_MODULE_NOT_FOUND', `Cannot find package '${packageDir}' imported from ${parentFile}`);
      }
      if (dir === vultPath) break;
    }
    return null;
  }

  const fileOf = (url) => {
    if (typeof url !== 'string' || !url.startsWith('file:')) return null;
    try {
      return fileURLToPath(url);
    } catch {
      return null;
    }
  };
  const isBareSpecifier = (specifier) => !/^(\.{1,2}(\/|$)|\/|[a-zA-Z][a-zA-Z\d+.-]*:)/.test(specifier);

  // The resolution of `specifier` inside an archive ({url, format}); null for one that is no
  // archive's to answer.
  function resolveInsideArchive(specifier, parentURL) {
    if (typeof specifier !== 'string') return null;
    const parentFile = fileOf(parentURL);
    let file = null;
    if (specifier.startsWith('file:')) {
      file = fileOf(specifier);
    } else if (!isBareSpecifier(specifier)) {
      if (/^[a-zA-Z][a-zA-Z\d+.-]*:/.test(specifier) || parentFile === null) return null;
      file = fileOf(new URL(specifier, parentURL).href);
    } else if (parentFile !== null && splitPath(parentFile).inside && !Module.isBuiltin(specifier)) {
      file = resolvePackageInArchive(specifier, parentFile);
      if (file === null && closedArchiveOf(parentFile, specifier) !== null) {
        throw insideOnlyError(specifier, parentFile, 'ERR_MODULE_NOT_FOUND');
      }
    }
    if (file === null || !splitPath(file).inside) return null;
    const type = entryType(file);
    const from = parentFile === null ? '' : ` imported from ${parentFile}`;
    if (type === kDirectory) {
      throw moduleError('ERR_UNSUPPORTED_DIR_IMPORT', `Directory import '${file}' is not supported resolving ES modules${from}`);
    }
    if (type !== kFile) throw moduleError('ERR_MODULE_NOT_FOUND', `Cannot find module '${file}'${from}`);
    return { __proto__: null, url: pathToFileURL(file).href, format: archiveModuleFormat(file) };
  }

  // require() of a .js file that its package inside the archive makes an ES module fails as it
  // would on disk.
  const loadArchiveJs = Module._extensions['.js'];
  Module._extensions['.js'] = function(module, filename) {
    if (filename.endsWith('.js') && splitPath(filename).inside && archivePackageType(filename) === 'module') {
      throw moduleError('ERR_REQUIRE_ESM', `require() of ES Module ${filename} not supported: ` +
                        'import() it instead, or name it with .cjs');
    }
    return loadArchiveJs(module, filename);
  };

  if (esmLoader !== null) {
    // A dynamic import may wait on the script engine's own tasks (reading a package's scope,
    // compiling), which hold the loop open for nothing: the application must not count as done
    // (and quit) while one is pending.
    const importModule = esmLoader.import;
    if (typeof importModule === 'function') {
      esmLoader.import = function(...args) {
        const hold = setInterval(() => {}, 2 ** 31 - 1);
        const done = () => clearInterval(hold);
        const pending = importModule.apply(this, args);
        Promise.resolve(pending).then(done, done);
        return pending;
      };
    }
    const resolve = esmLoader.resolve;
    const resolveSync = esmLoader.resolveSync;
    const load = esmLoader.load;
    esmLoader.resolve = function(specifier, parentURL, attributes) {
      return resolveInsideArchive(specifier, parentURL) || resolve.call(this, specifier, parentURL, attributes);
    };
    esmLoader.resolveSync = function(specifier, parentURL, attributes) {
      return resolveInsideArchive(specifier, parentURL) || resolveSync.call(this, specifier, parentURL, attributes);
    };
    esmLoader.load = async function(url, context = {}) {
      const file = fileOf(url);
      if (file === null || !splitPath(file).inside) return load.call(this, url, context);
      const format = context.format || archiveModuleFormat(file);
      try {
        require('internal/modules/esm/assert').validateAttributes(url, format, context.importAttributes || {});
      } catch (error) {
        if (error && typeof error.code === 'string' && error.code.startsWith('ERR_IMPORT_')) throw error;
      }
      // A CommonJS module is run by the CommonJS loader, which reads archives itself.
      let source = null;
      if (format === 'wasm') source = fs.readFileSync(file);
      else if (format !== 'commonjs') source = readArchiveSource(file);
      return { __proto__: null, format, source, responseURL: url, shortCircuit: true };
    };
  }
}
