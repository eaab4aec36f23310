// The page scripts of a framework context: the preload scripts the page's session and options
// name, asked of the main script over the frame's messenger `ipc` and run in order before the
// page's own scripts. A script that throws (or cannot be read) is reported on the page's console,
// which the main script hears as the page's 'console-output', and the next one runs.
//
// Page scripts reach the framework through require('brontile'):
//   pageIpc                                 the page-side messenger (see _page_messaging.js);
//   worldBridge.exposeInMainWorld(key, api) publishes `api` as the read-only global `key` of the
//                                           page's own world, through the world bridge (functions
//                                           become proxies, objects frozen copies); it needs
//                                           isolatedScriptWorld;
//   webFrame                                the frame's web-frame object (lookups, script in
//                                           worlds, zoom, preferences, text, style sheets,
//                                           spelling, the cache).
const kPageScriptsChannel = 'brontile:page-scripts';

function makeFrameworkExports(pageIpc, worldBridgeBinding, isolated, webFrame) {
  const worldBridge = Object.freeze({
    exposeInMainWorld(key, api) {
      if (!isolated) {
        throw new Error('worldBridge.exposeInMainWorld needs isolatedScriptWorld: without it page scripts already ' +
                        'run in the page\'s own world');
      }
      worldBridgeBinding.exposeApiInWorld(0, key, api);
    },
  });
  return Object.freeze({ pageIpc, worldBridge, webFrame });
}

function reportPageScriptError(file, error) {
  const text = error !== null && typeof error === 'object' && typeof error.stack === 'string' ? error.stack : String(error);
  console.error(`Unable to load page script ${file}: ${text}`);
}

// [{path, source}], the sources only when asked for; [] when the main script gives no answer.
function requestPageScripts(ipc, withSources) {
  let list;
  try {
    list = ipc.sendSync(true, kPageScriptsChannel, [withSources]);
  } catch (error) {
    console.error(`Unable to ask for the page scripts: ${error && error.message}`);
    return [];
  }
  return Array.isArray(list) ? list.filter((entry) => entry !== null && typeof entry === 'object' &&
                                                      typeof entry.path === 'string') : [];
}
