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
  return resolveFilename.call(this, request, parent, isMain, options);
};

function readArchiveSource(filename) {
  const source = support.readFile(filename);
  if (source === undefined) {
    const error = new Error(`Unable to read ${filename}`);
    error.code = 'ENOENT';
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
