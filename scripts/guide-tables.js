// Keeps the member tables of docs/guide.md true to the running program. Run by the executable as
// an application:
//
//   build/ci/brontile scripts/guide-tables.js            checks the guide: lists what it lacks or
//                                                        names wrongly and exits 1, else exits 0
//   GUIDE_WRITE=1 build/ci/brontile scripts/guide-tables.js   rewrites the tables in place
//
// GUIDE_FILE names another guide (docs/guide.md beside this folder by default). Each table sits
// between "<!-- members: NAME -->" and "<!-- end members -->"; its rows are read back for their
// descriptions, so rewriting keeps every description and adds new members with "Not described
// yet." (which the check also refuses). The members are what the program's objects really hold:
// the exports of require('brontile') in the main script and in a page script, and the methods,
// properties and class functions of the window, page and frame classes.
'use strict';
const { app, PageWindow, pageMessages } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const os = require('os');

const guideFile = process.env.GUIDE_FILE || path.join(__dirname, '..', 'docs', 'guide.md');
const kUndescribed = 'Not described yet.';
// A class function's own names that every function has.
const kFunctionNames = new Set(['length', 'name', 'prototype', 'arguments', 'caller']);

// "name()" for a function, "name" for a value or an accessor; internal names (a leading
// underscore) and the event emitter's own methods are left out.
function describeMembers(object, prefix = '') {
  const rows = [];
  for (const key of Object.getOwnPropertyNames(object)) {
    if (key === 'constructor' || key.startsWith('_')) continue;
    if (typeof object === 'function' && kFunctionNames.has(key)) continue;
    // A native accessor answers its descriptor by running: on a prototype it throws.
    let isFunction = false;
    try {
      const descriptor = Object.getOwnPropertyDescriptor(object, key);
      isFunction = 'value' in descriptor && typeof descriptor.value === 'function';
    } catch {
      isFunction = false;
    }
    rows.push(prefix + key + (isFunction ? '()' : ''));
  }
  return rows;
}

// A class's own members and those of the prototypes it stands on, up to the event emitter's or
// another documented class's (whose table lists them).
function classMembers(cls, documented) {
  const rows = describeMembers(cls, cls.name + '.');
  const stops = new Set([Object.prototype, require('events').prototype,
                         ...documented.filter((other) => other !== cls).map((other) => other.prototype)]);
  for (let prototype = cls.prototype; prototype && !stops.has(prototype); prototype = Object.getPrototypeOf(prototype)) {
    for (const row of describeMembers(prototype)) if (!rows.includes(row)) rows.push(row);
  }
  return rows;
}

function exportsMembers(exports) {
  return Object.keys(exports).map((key) => {
    const value = exports[key];
    if (typeof value !== 'function') return key;
    return /^[A-Z]/.test(key) ? key : key + '()';
  });
}

// An object's members and those of the prototypes it stands on, up to the event emitter's.
function objectMembers(object) {
  const rows = [];
  const stops = new Set([Object.prototype, require('events').prototype]);
  for (let prototype = object; prototype && !stops.has(prototype); prototype = Object.getPrototypeOf(prototype)) {
    for (const row of describeMembers(prototype)) if (!rows.includes(row)) rows.push(row);
  }
  return rows;
}

// The default session's objects, and a download item (a restored one, which the session reports
// after the call; cancelled at once).
function sessionTables() {
  const session = require('brontile').sessionForPartition('');
  // The report is no event of the script's loop: the loop is held open for it.
  const hold = setInterval(() => {}, 1000);
  return new Promise((resolve) => {
    session.once('download-item', (event, item) => {
      clearInterval(hold);
      resolve({
        cookieStore: objectMembers(session.cookieStore),
        networkLog: objectMembers(session.networkLog),
        protocolHandlers: objectMembers(session.protocolHandlers),
        requestHooks: objectMembers(session.requestHooks),
        DownloadItem: objectMembers(item),
      });
      item.cancelTransfer();
    });
    session.restoreDownload({ target: path.join(os.tmpdir(), 'brontile-guide-item'), urlList: ['https://guide.invalid/item'],
                              totalLength: 1 });
  });
}

// The tables, by name, from the main script's side.
function mainTables() {
  const brontile = require('brontile');
  const tables = {
    "require('brontile')": exportsMembers(brontile),
    app: describeMembers(Object.getPrototypeOf(app)).concat(describeMembers(app)),
    pageMessages: describeMembers(pageMessages),
    tracing: describeMembers(brontile.tracing),
    crashReporting: describeMembers(brontile.crashReporting),
    textSealing: describeMembers(brontile.textSealing),
    clipboard: describeMembers(brontile.clipboard),
  };
  const classes = ['PlainWindow', 'PageWindow', 'PageView', 'PagePane', 'ImagePane', 'WebPage', 'PageFrame', 'Session'];
  for (const name of classes) tables[name] = classMembers(brontile[name], classes.map((other) => brontile[other]));
  return tables;
}

// A page's preload script reports what require('brontile') holds on the page's side.
function pageTables() {
  return new Promise((resolve, reject) => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brontile-guide-'));
    const preload = path.join(folder, 'preload.js');
    fs.writeFileSync(preload, `
const brontile = require('brontile');
const members = (object) => Object.getOwnPropertyNames(object)
  .map((key) => key + (typeof object[key] === 'function' ? '()' : ''));
brontile.pageIpc.send('guide-tables', {
  "page's require('brontile')": Object.keys(brontile),
  pageIpc: members(brontile.pageIpc),
  worldBridge: members(brontile.worldBridge),
});
`);
    fs.writeFileSync(path.join(folder, 'index.html'), '<title>guide</title>');
    const window = new PageWindow({ show: false, pagePreferences: { pageScriptFile: preload } });
    const timer = setTimeout(() => reject(new Error('the page never reported its members')), 15000);
    pageMessages.once('guide-tables', (event, tables) => {
      clearTimeout(timer);
      fs.rmSync(folder, { recursive: true, force: true });
      window.destroy();
      resolve(tables);
    });
    window.page.loadUrl(pathToFileURL(path.join(folder, 'index.html')).href);
  });
}

const kBlock = /<!-- members: (.+?) -->\n([\s\S]*?)<!-- end members -->/g;

function readDescriptions(body) {
  const descriptions = new Map();
  for (const line of body.split('\n')) {
    const match = /^\| `([^`]+)` \| (.*) \|$/.exec(line);
    if (match) descriptions.set(match[1], match[2]);
  }
  return descriptions;
}

function renderTable(members, descriptions) {
  const lines = ['| member | what it does |', '|---|---|'];
  for (const member of members) lines.push(`| \`${member}\` | ${descriptions.get(member) || kUndescribed} |`);
  return lines.join('\n') + '\n';
}

function update(text, tables) {
  const problems = [];
  const seen = new Set();
  const updated = text.replace(kBlock, (whole, name, body) => {
    seen.add(name);
    const members = tables[name];
    if (members === undefined) {
      problems.push(`the guide has a table "${name}" that the program does not know`);
      return whole;
    }
    const descriptions = readDescriptions(body);
    const listed = [...descriptions.keys()];
    for (const member of members) {
      if (!descriptions.has(member)) problems.push(`${name}: \`${member}\` is missing`);
      else if (descriptions.get(member) === kUndescribed) problems.push(`${name}: \`${member}\` is not described`);
    }
    for (const member of listed) {
      if (!members.includes(member)) problems.push(`${name}: \`${member}\` is not in the program`);
    }
    const rendered = renderTable(members, descriptions);
    if (problems.length === 0 && rendered !== body) problems.push(`${name}: the rows are out of the program's order`);
    return `<!-- members: ${name} -->\n${rendered}<!-- end members -->`;
  });
  for (const name of Object.keys(tables)) {
    if (!seen.has(name)) problems.push(`the guide has no table "${name}" (<!-- members: ${name} -->)`);
  }
  return { updated, problems };
}

app.whenReady().then(async () => {
  let code = 0;
  try {
    const tables = Object.assign(mainTables(), await sessionTables(), await pageTables());
    const text = fs.readFileSync(guideFile, 'utf8');
    const { updated, problems } = update(text, tables);
    if (process.env.GUIDE_WRITE === '1') {
      if (updated !== text) fs.writeFileSync(guideFile, updated);
      console.log(`${guideFile}: tables written` + (problems.length ? ` (${problems.length} rows to describe or check)` : ''));
    } else if (problems.length > 0) {
      console.log(`${guideFile} lags the program (GUIDE_WRITE=1 brontile scripts/guide-tables.js rewrites its tables):`);
      for (const problem of problems) console.log('  ' + problem);
      code = 1;
    } else {
      console.log(`${guideFile}: every member is described`);
    }
  } catch (error) {
    console.log(`guide tables: ${error.stack}`);
    code = 1;
  }
  app.exit(code);
});
