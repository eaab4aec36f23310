'use strict';
// The entry of the application's prepared start. The build runs it once through the runtime's
// snapshot builder (brontile --build-snapshot, under the browser process's engine flags); the
// browser process's main-script environment then starts from the heap it leaves: the runtime's
// bootstrap done, and the runtime's modules that every application's start loads compiled and
// loaded. It leaves no callback and no global: the framework's own scripts, which need the
// process's native modules, run after, as on a plain start.
(function prepare() {
  // Not crypto: loading it sets up the process's crypto library (its configuration, engines and
  // error texts) at every start, which an application that never uses it would carry at rest.
  for (const name of ['querystring', 'stream', 'stream/promises', 'string_decoder', 'url', 'util']) require(name);
})();
