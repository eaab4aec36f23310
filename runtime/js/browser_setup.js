'use strict';
// The browser process's set-up, a function of (process, require): finds the application, runs its
// package.json "main" and reports the application's code loaded.
//
// The application is the path given on the command line (an archive or a directory holding a
// package.json, or a script file, run as the main script itself), else the first location
// candidate that exists in the resources directory.

const fs = require('fs');
const Module = require('module');
const path = require('path');
const support = process._linkedBinding('brontile_common_runtime');

// Every emitting class of the framework inherits from the runtime's event emitter; this comes
// before any of the framework's modules is loaded.
process._linkedBinding('brontile_browser_event_emitter')
  .registerEmitterPrototype(require('events').prototype);

// The exit code is the one the application asks for. The 1 that the unhandled-rejections mode
// "warn-with-error-code" leaves in process.exitCode stands when the script runs out, not over an
// orderly quit (app.quit(), the last window closed), which asks for the code the script set.
let exitCodeValue = process.exitCode;
let exitCodeFromRejection = false;
function setByRejectionMode() {
  const limit = Error.stackTraceLimit;
  Error.stackTraceLimit = 4;
  const holder = {};
  Error.captureStackTrace(holder);
  Error.stackTraceLimit = limit;
  return typeof holder.stack === 'string' && holder.stack.includes('node:internal/process/promises');
}
Object.defineProperty(process, 'exitCode', {
  configurable: true,
  enumerable: true,
  get() { return exitCodeValue; },
  set(value) {
    exitCodeValue = value;
    exitCodeFromRejection = value === 1 && setByRejectionMode();
  },
});
function forgetRejectionExitCode() {
  if (exitCodeFromRejection) exitCodeValue = undefined;
  exitCodeFromRejection = false;
}

// Once crash reporting started, every process the application starts finds the crash handler's
// socket in its environment: the name is added to the environment the child is given, as it
// starts, unless that environment names the variable itself (an empty value: not reported). The
// browser's own environment is left alone, its threads reading it all the while.
// (A runtime without the crash-reporting module, as some tests make, has no socket to pass on.)
const crashReportingBinding = (() => {
  try {
    return process._linkedBinding('brontile_browser_crash_reporting');
  } catch {
    return null;
  }
})();
if (crashReportingBinding !== null && typeof crashReportingBinding.handlerSocketForChildren === 'function') {
  const handlerSocket = crashReportingBinding.handlerSocketForChildren;
  delete crashReportingBinding.handlerSocketForChildren;
  const prefix = 'BRONTILE_CRASH_HANDLER_SOCKET=';
  const addHandlerSocket = (options) => {
    if (options === null || typeof options !== 'object' || !Array.isArray(options.envPairs)) return;
    const name = handlerSocket();
    if (!name || options.envPairs.some((pair) => typeof pair === 'string' && pair.startsWith(prefix))) return;
    options.envPairs.push(prefix + name);
  };
  const spawnSync = process.binding('spawn_sync');
  const spawnNow = spawnSync.spawn;
  spawnSync.spawn = function spawn(options) {
    addHandlerSocket(options);
    return spawnNow.call(this, options);
  };
  const { Process } = process.binding('process_wrap');
  const spawnLater = Process.prototype.spawn;
  Process.prototype.spawn = function spawn(options) {
    addHandlerSocket(options);
    return spawnLater.call(this, options);
  };
}

const candidates = support.getHiddenValue(globalThis, 'appLocationCandidates') || ['app.vult'];
const archiveOnly = support.getHiddenValue(globalThis, 'appLocationsArchiveOnly') === true;

function isArchive(location) {
  return location.endsWith('.vult');
}

function exists(location) {
  if (isArchive(location)) {
    try {
      return fs.statSync(location).isFile();
    } catch {
      return false;
    }
  }
  return !archiveOnly && support.isDirectory(location);
}

function isScriptFile(location) {
  if (archiveOnly || isArchive(location)) return false;
  try {
    return fs.statSync(location).isFile();
  } catch {
    return false;
  }
}

// A fault of the application's location or manifest, told in one line: the stack would only
// show the framework's own scripts.
class AppLocationError extends Error {}

const kUsage = 'give an application folder (with a package.json), an archive or a script: ' +
               'brontile <folder> | brontile <app>.vult | brontile <script>.js';

// Why a path given on the command line is no application.
function whyNotAnApplication(location) {
  let stat;
  try {
    stat = fs.statSync(location);
  } catch (error) {
    return error.code === 'ENOENT' ? 'no such file or folder' : `it cannot be read (${error.code || error.message})`;
  }
  if (archiveOnly) return 'this build runs archives (.vult) only';
  if (isArchive(location)) return 'an archive must be a regular file';
  if (stat.isDirectory()) return 'the folder cannot be read';
  return 'not a folder, an archive or a regular script file';
}

function findApplication() {
  // process.argv: the runtime's name, this script's identifier, then the command line's arguments.
  const given = process.argv.slice(2).find((argument) => !argument.startsWith('-'));
  if (given !== undefined) {
    const location = path.resolve(given);
    if (exists(location) || isScriptFile(location)) return location;
    throw new AppLocationError(`No application at ${location}: ${whyNotAnApplication(location)}`);
  }
  for (const candidate of candidates) {
    const location = path.join(process.resourcesDirectory, candidate);
    if (exists(location)) return location;
  }
  return null;
}

// @include _page_messages_main.js

// Page objects pass their messages on from the start, before any page exists. (A process made
// without the page module, as the runtime's own tests make, has no pages.)
let pageMessages = null;
try {
  pageMessages = installPageMessages(process._linkedBinding('brontile_browser_page').WebPage, require('events'));
} catch (error) {
  if (!String(error && error.message).startsWith('No such binding')) throw error;
}

// @include _page_windows.js

// Pages that pages open get windows of their own.
if (pageMessages !== null) {
  const { WebPage } = process._linkedBinding('brontile_browser_page');
  installPageWindows(WebPage, () => process._linkedBinding('brontile_browser_page_window').PageWindow,
                     support.getHiddenValue(WebPage, 'ownPageScriptFile'));
}

// The framework's own module: require('brontile') is one object with the exports of every
// framework module of the process, in this order, made when it is first asked for.
const frameworkModules = ['brontile_browser_app', 'brontile_browser_window', 'brontile_browser_page_window', 'brontile_browser_page_view', 'brontile_browser_page_pane', 'brontile_browser_image_pane', 'brontile_browser_base_view', 'brontile_common_image'];
// The page class and its lookups; the main script's end of page messages comes with them.
frameworkModules.push('brontile_browser_page');
frameworkModules.push('brontile_browser_message_channel');
frameworkModules.push('brontile_browser_frame');
frameworkModules.push('brontile_browser_menu');
frameworkModules.push('brontile_browser_session');
// The protocol class and the privileged-scheme registration.
frameworkModules.push('brontile_browser_protocol');
frameworkModules.push('brontile_browser_global_shortcut');
frameworkModules.push('brontile_browser_notification');
frameworkModules.push('brontile_browser_tray');
frameworkModules.push('brontile_browser_screen');
// Child scripts in utility processes.
frameworkModules.push('brontile_browser_utility');
// Application updates.
frameworkModules.push('brontile_browser_update_notifier');
// The process's pending-request emitter.
frameworkModules.push('brontile_browser_pending_requests');
// The desktop's power-save blocker, native theme and system settings.
frameworkModules.push('brontile_browser_power_save_blocker');
frameworkModules.push('brontile_browser_native_theme');
frameworkModules.push('brontile_browser_system_settings');
// The screens and windows to offer for capture: the binding's capturers, and listSources(options)
// as a promise of their records ({windows, screens} default to true, previewSize to 150 x 150).
function makeDesktopSources(binding) {
  return {
    createSourceCapturer: binding.createSourceCapturer,
    listSources(options = {}) {
      const { windows = true, screens = true, previewSize = { width: 150, height: 150 }, windowIcons = false } = options;
      if (!windows && !screens) return Promise.resolve([]);
      return new Promise((resolve, reject) => {
        const capturer = binding.createSourceCapturer();
        capturer.deliverSources = resolve;
        capturer.deliverFailure = (message) => reject(new Error(message));
        capturer.beginEnumeration(Boolean(windows), Boolean(screens), previewSize, Boolean(windowIcons));
      });
    },
  };
}
let frameworkExports = null;
function getFrameworkExports() {
  if (frameworkExports === null) {
    frameworkExports = {};
    for (const name of frameworkModules) Object.assign(frameworkExports, process._linkedBinding(name));
    // A page window is a plain window, its class too: PageWindow.list() and PageWindow.findById()
    // are the plain window's.
    const { PlainWindow, PageWindow } = frameworkExports;
    if (PlainWindow && PageWindow && Object.getPrototypeOf(PageWindow) !== PlainWindow)
      Object.setPrototypeOf(PageWindow, PlainWindow);
    if (frameworkExports.app) frameworkExports.app.prependListener('quit', forgetRejectionExitCode);
    frameworkExports.dialog = process._linkedBinding('brontile_browser_dialog');
    frameworkExports.tracing = process._linkedBinding('brontile_browser_tracing');
    frameworkExports.crashReporting = process._linkedBinding('brontile_browser_crash_reporting');
    frameworkExports.textSealing = process._linkedBinding('brontile_browser_text_sealing');
    frameworkExports.powerMonitor = process._linkedBinding('brontile_browser_power_monitor');
    frameworkExports.printing = process._linkedBinding('brontile_browser_printing');
    frameworkExports.desktopSources = makeDesktopSources(process._linkedBinding('brontile_browser_desktop_sources'));
    if (pageMessages !== null) frameworkExports.pageMessages = pageMessages;
    frameworkExports.urlLoading = process._linkedBinding('brontile_common_url_loading');
    frameworkExports.shell = process._linkedBinding('brontile_common_shell');
    frameworkExports.clipboard = process._linkedBinding('brontile_common_clipboard');
    frameworkExports.commandLine = process._linkedBinding('brontile_common_command_line');
    frameworkExports.environment = process._linkedBinding('brontile_common_environment');
  }
  return frameworkExports;
}
const loadModule = Module._load;
Module._load = function(request, parent, isMain) {
  if (request === 'brontile') return getFrameworkExports();
  return loadModule.call(this, request, parent, isMain);
};

// @include _main_module.js

installFrameworkModuleForImports(getFrameworkExports);

// Whether the application's own code has begun to run: a start that fails before is refused, and
// the process leaves nothing behind (no caches, no user-data folder).
let appCodeRan = false;

function runApplication(location, started) {
  if (isScriptFile(location)) {
    Object.defineProperty(process, 'appPath', { value: path.dirname(location), enumerable: true });
    appCodeRan = true;
    return runMainModule(location, started);
  }
  const manifestFile = path.join(location, 'package.json');
  const manifestText = support.readFile(manifestFile, support.maxManifestSize);
  if (manifestText === undefined) {
    let reason = 'the archive has none, or it cannot be read';
    if (!isArchive(location)) {
      try {
        fs.accessSync(manifestFile, fs.constants.R_OK);
      } catch (error) {
        reason = error.code === 'ENOENT' ? 'there is none (an application folder needs one)' : `it cannot be read (${error.code})`;
      }
    }
    throw new AppLocationError(`No application at ${location}: ${manifestFile}: ${reason}`);
  }
  // A manifest that does not parse is told as "SyntaxError: <file>: ...", without a stack.
  const manifest = support.parseManifest(manifestText, manifestFile);
  const main = typeof manifest.main === 'string' && manifest.main !== '' ? manifest.main : 'index.js';
  const mainPath = path.resolve(location, main);
  // An archive's code is the archive's alone: a main outside it would run around its integrity
  // checks. (A directory application may point anywhere.)
  if (isArchive(location)) {
    const relative = path.relative(location, mainPath);
    if (relative === '' || relative === '..' || relative.startsWith('../') || path.isAbsolute(relative)) {
      throw new AppLocationError(`${manifestFile}: "main" (${main}) leads outside the archive`);
    }
  }
  // Only a regular file runs: a FIFO would wait for a writer for ever, a device never ends.
  let resolved;
  try {
    resolved = Module._resolveFilename(mainPath, null, true);
  } catch (error) {
    if (error.code !== 'MODULE_NOT_FOUND') throw error;
    throw new AppLocationError(`${manifestFile}: "main" (${main}) names no script: ${error.message}`);
  }
  if (!isArchive(location) && !fs.statSync(resolved).isFile()) {
    throw new AppLocationError(`${manifestFile}: "main" (${main}) is not a regular file`);
  }
  Object.defineProperty(process, 'appPath', { value: location, enumerable: true });
  appCodeRan = true;
  return runMainModule(mainPath, started);
}

// A failed start: the application's location told in one line, the application's own error with
// its stack (without the framework's frames); the exit code is 1.
function reportFailedStart(error) {
  if (error instanceof AppLocationError) {
    console.error(error.message);
  } else if (error && typeof error.stack === 'string') {
    console.error(error.stack.split('\n').filter((line) => !line.includes('node:brontile/')).join('\n'));
  } else {
    console.error(String(error));
  }
  process.exitCode = 1;
  if (!appCodeRan) process.markStartRefused();
}

// An ES-module main has its code loaded once its body has started (its top-level awaits may wait for
// the application's readiness); its failure is reported when it comes.
let loading;
let loaded = false;
const markLoaded = () => {
  if (!loaded) process.markAppCodeLoaded();
  loaded = true;
};
try {
  const location = findApplication();
  if (location === null) {
    console.error(`No application to run (none in ${process.resourcesDirectory}): ${kUsage}`);
    process.exitCode = 1;
    process.markStartRefused();
  } else {
    loading = runApplication(location, markLoaded);
  }
} catch (error) {
  reportFailedStart(error);
}
if (loading) {
  loading.then(markLoaded, (error) => {
    reportFailedStart(error);
    markLoaded();
  });
} else {
  markLoaded();
}
