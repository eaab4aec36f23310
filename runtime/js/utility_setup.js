'use strict';
// The utility process's set-up, a function of (process, require): runs the one child script the
// browser started the process for, as the main module. `require('brontile')` offers the child's
// end of its port to the main script (`openParentPort()`).

const Module = require('module');
const support = process._linkedBinding('brontile_common_runtime');

// Every emitting class of the framework inherits from the runtime's event emitter.
process._linkedBinding('brontile_browser_event_emitter')
  .registerEmitterPrototype(require('events').prototype);

const framework = Object.assign({}, process._linkedBinding('brontile_utility_parent_port'));
// URL loads and host lookups, through the browser's network.
framework.urlLoading = process._linkedBinding('brontile_common_url_loading');
const loadModule = Module._load;
Module._load = function(request, parent, isMain) {
  if (request === 'brontile') return framework;
  return loadModule.call(this, request, parent, isMain);
};

// @include _main_module.js

installFrameworkModuleForImports(() => framework);

// The executable, then the script's own arguments (the set-up script's name goes).
process.argv.splice(1, 1);

const entry = support.getHiddenValue(process, 'utilityEntryScript');
if (typeof entry !== 'string' || entry === '') {
  console.error('No child script was given to run');
  process.exit(1);
} else {
  // As a script runtime does with an uncaught error: reported, and the script ends with 1.
  const fail = (error) => {
    console.error(error && error.stack ? error.stack : String(error));
    process.exit(1);
  };
  try {
    const loading = runMainModule(entry);
    if (loading) loading.catch(fail);
  } catch (error) {
    fail(error);
  }
}
