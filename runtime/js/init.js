'use strict';
// Runs first in every runtime environment, as a function of (process, require); `require` loads
// the runtime's built-in modules. Teaches the module loader to load modules from inside
// application archives ("<somewhere>/app.vult/<path inside>").

const Module = require('module');
const path = require('path');
const { Archive, splitPath } = process._linkedBinding('brontile_common_archive');
const support = process._linkedBinding('brontile_common_runtime');

const kFile = 1;
const kDirectory = 2;
const archives = new Map();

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
  return stat ? stat.type : 0;
}

function resolveInArchive(base) {
  const type = entryType(base);
  if (type === kFile) return base;
  const extensions = Object.keys(Module._extensions);
  for (const extension of extensions) {
    if (entryType(base + extension) === kFile) return base + extension;
  }
  if (type !== kDirectory) return null;
  const manifest = support.readFile(path.join(base, 'package.json'));
  if (manifest !== undefined) {
    const main = JSON.parse(manifest).main;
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
Module._extensions['.json'] = function(module, filename) {
  if (!splitPath(filename).inside) return loadJson(module, filename);
  try {
    module.exports = JSON.parse(readArchiveSource(filename));
  } catch (error) {
    error.message = filename + ': ' + error.message;
    throw error;
  }
};
