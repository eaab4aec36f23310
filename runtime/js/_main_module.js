// Runs a process's main module as the runtime's own command line does: a ".mjs" file, or a ".js"
// file under a package.json with "type": "module", through the ES-module loader, anything else
// through Module._load. ES modules import the framework as 'brontile' too: the loader answers the
// name with a module made from the framework's exports (`frameworkFor()` gives them).
function installFrameworkModuleForImports(frameworkFor) {
  const { esmLoader } = require('internal/process/esm_loader');
  const kFrameworkUrl = 'brontile:framework';
  const resolve = esmLoader.resolve;
  const resolveSync = esmLoader.resolveSync;
  const load = esmLoader.load;
  esmLoader.resolve = function(specifier, parentURL, attributes) {
    if (specifier === 'brontile') return { __proto__: null, url: kFrameworkUrl, format: 'module' };
    return resolve.call(this, specifier, parentURL, attributes);
  };
  esmLoader.resolveSync = function(specifier, parentURL, attributes) {
    if (specifier === 'brontile') return { __proto__: null, url: kFrameworkUrl, format: 'module' };
    return resolveSync.call(this, specifier, parentURL, attributes);
  };
  esmLoader.load = async function(url, context) {
    if (url !== kFrameworkUrl) return load.call(this, url, context);
    // Every export that is a plain name becomes a named export; the object itself is the default.
    const names = Object.keys(frameworkFor()).filter((name) => /^[A-Za-z_$][\w$]*$/.test(name) && name !== 'default');
    const source = "import { createRequire } from 'node:module';\n" +
                   "const framework = createRequire('file:///')('brontile');\n" +
                   'export default framework;\n' +
                   names.map((name) => `export const ${name} = framework.${name};\n`).join('');
    return { __proto__: null, format: 'module', source, responseURL: url, shortCircuit: true };
  };
}

// Whether the main module is an ES module, as the runtime's command line decides it.
function isModuleMain(mainPath) {
  if (mainPath.endsWith('.mjs')) return true;
  if (mainPath.endsWith('.cjs')) return false;
  // Inside an archive the archive's package.json files decide.
  const archived = typeof support.archiveModuleFormat === 'function' ? support.archiveModuleFormat(mainPath) : null;
  if (archived !== null) return archived === 'module';
  const { readPackageScope } = require('internal/modules/package_json_reader');
  const scope = readPackageScope(mainPath);
  return Boolean(scope && scope.data && scope.data.type === 'module');
}

// Loads the main module. A CommonJS one runs at once (the answer is undefined). An ES module loads
// asynchronously: the answer is a promise that settles once it has run (rejected with its error),
// and `started()` is called once its body has run up to its first top-level await (so the
// listeners it adds come before the events they wait for), or once it failed before.
function runMainModule(mainPath, started = () => {}) {
  const resolved = Module._resolveFilename(mainPath, null, true);
  if (!isModuleMain(resolved)) {
    const { getOptionValue } = require('internal/options');
    if (!getOptionValue('--inspect-brk')) {
      Module._load(mainPath, null, true);
      return undefined;
    }
    // The runtime pauses at the first line of the module process.argv[1] names; here that is the
    // set-up script's name, so the main module stands in it while it loads.
    const given = process.argv[1];
    process.argv[1] = resolved;
    try {
      Module._load(mainPath, null, true);
    } finally {
      process.argv[1] = given;
    }
    return undefined;
  }
  const { esmLoader } = require('internal/process/esm_loader');
  const { handleMainPromise } = require('internal/modules/run_main');
  const { pathToFileURL } = require('url');
  if (typeof esmLoader.forceLoadHooks === 'function') esmLoader.forceLoadHooks();
  // Loading may wait on the script engine's own tasks (compiling WebAssembly, say), which hold the
  // loop open for nothing: the application must not count as done meanwhile.
  const hold = setInterval(() => {}, 2 ** 31 - 1);
  let told = false;
  const tell = () => {
    if (!told) started();
    told = true;
  };
  const run = async () => {
    const job = await esmLoader.getModuleJob(pathToFileURL(resolved).href, undefined, { __proto__: null });
    const module = await job.modulePromise;
    // The evaluation's synchronous part ends where the body first awaits. (Module records take no
    // own properties: the class's method stands in for this one call.)
    const prototype = Object.getPrototypeOf(module);
    const evaluate = prototype.evaluate;
    prototype.evaluate = function(...args) {
      if (this !== module) return Reflect.apply(evaluate, this, args);
      prototype.evaluate = evaluate;
      try {
        return Reflect.apply(evaluate, this, args);
      } finally {
        tell();
      }
    };
    try {
      await job.run();
    } finally {
      prototype.evaluate = evaluate;
    }
  };
  return handleMainPromise(run()).finally(() => {
    clearInterval(hold);
    tell();
  });
}
