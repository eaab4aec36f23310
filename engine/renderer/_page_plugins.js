// ---- Plugins: navigator.plugins, navigator.mimeTypes and the plugin elements ----
// The list is the renderer's (its client's plugins), read once per world. A plugin element shown
// by a container of the renderer's has the container's script object: postMessage reaches what
// the element shows.

const kPluginData = Symbol('pluginData');
class MimeType {
  constructor() { illegal(); }
  get type() { return this[kPluginData].type; }
  get suffixes() { return this[kPluginData].suffixes; }
  get description() { return this[kPluginData].description; }
  get enabledPlugin() { return this[kPluginData].plugin; }
}
const makeMimeType = (type, suffixes, description, plugin) => {
  const mimeType = Object.create(MimeType.prototype);
  Object.defineProperty(mimeType, kPluginData, { value: { type, suffixes, description, plugin } });
  return mimeType;
};
// Indexed and named entries of an array-like list (plugins, mime types).
const fillList = (list, entries, nameOf) => {
  entries.forEach((entry, index) => Object.defineProperty(list, index, { value: entry, enumerable: true }));
  for (const entry of entries) {
    const name = nameOf(entry);
    if (name && !(name in list)) Object.defineProperty(list, name, { value: entry });
  }
};
class Plugin {
  constructor() { illegal(); }
  get name() { return this[kPluginData].name; }
  get filename() { return this[kPluginData].filename; }
  get description() { return this[kPluginData].description; }
  get length() { return this[kPluginData].types.length; }
  item(index) { return this[kPluginData].types[index >>> 0] ?? null; }
  namedItem(name) { return this[kPluginData].types.find((type) => type.type === String(name)) ?? null; }
}
class PluginArray {
  constructor() { illegal(); }
  get length() { return this[kPluginData].length; }
  item(index) { return this[kPluginData][index >>> 0] ?? null; }
  namedItem(name) { return this[kPluginData].find((plugin) => plugin.name === String(name)) ?? null; }
  refresh() {}
}
class MimeTypeArray {
  constructor() { illegal(); }
  get length() { return this[kPluginData].length; }
  item(index) { return this[kPluginData][index >>> 0] ?? null; }
  namedItem(name) { return this[kPluginData].find((type) => type.type === String(name)) ?? null; }
}
for (const Kind of [PluginArray, MimeTypeArray]) Kind.prototype[Symbol.iterator] = function* () { yield* this[kPluginData]; };
Plugin.prototype[Symbol.iterator] = function* () { yield* this[kPluginData].types; };
let pluginLists = null;
function readPluginLists() {
  if (pluginLists) return pluginLists;
  const plugins = [], mimeTypes = [];
  for (const [name, filename, description, types] of N.plugins()) {
    const plugin = Object.create(Plugin.prototype);
    const own = types.map(([type, suffixes, text]) => makeMimeType(type, suffixes, text, plugin));
    Object.defineProperty(plugin, kPluginData, { value: { name, filename, description, types: own } });
    fillList(plugin, own, (type) => type.type);
    plugins.push(plugin);
    for (const type of own) if (!mimeTypes.some((known) => known.type === type.type)) mimeTypes.push(type);
  }
  const pluginArray = Object.create(PluginArray.prototype);
  Object.defineProperty(pluginArray, kPluginData, { value: plugins });
  fillList(pluginArray, plugins, (plugin) => plugin.name);
  const mimeTypeArray = Object.create(MimeTypeArray.prototype);
  Object.defineProperty(mimeTypeArray, kPluginData, { value: mimeTypes });
  fillList(mimeTypeArray, mimeTypes, (type) => type.type);
  pluginLists = { plugins: pluginArray, mimeTypes: mimeTypeArray };
  return pluginLists;
}

// What a plugin element's script object answers to.
function pluginPostMessage(element, args) {
  const object = N.pluginScriptObject(element);
  if (object && typeof object.postMessage === 'function') object.postMessage(...args);
}
class HTMLEmbedElement extends HTMLElement {
  postMessage(...args) { pluginPostMessage(this, args); }
}
reflect(HTMLEmbedElement.prototype, ['src'], 'url');
reflect(HTMLEmbedElement.prototype, ['type', 'width', 'height', 'name', 'align']);
class HTMLObjectElement extends HTMLElement {
  postMessage(...args) { pluginPostMessage(this, args); }
  get form() { return this.closest('form'); }
}
reflect(HTMLObjectElement.prototype, ['data'], 'url');
reflect(HTMLObjectElement.prototype, ['type', 'width', 'height', 'name', 'useMap', 'align']);
tagClasses.set('embed', HTMLEmbedElement);
tagClasses.set('object', HTMLObjectElement);

const pluginGlobals = { MimeType, MimeTypeArray, Plugin, PluginArray, HTMLEmbedElement, HTMLObjectElement };
function installPlugins() {
  defineGetter(Navigator.prototype, 'plugins', () => readPluginLists().plugins);
  defineGetter(Navigator.prototype, 'mimeTypes', () => readPluginLists().mimeTypes);
}
