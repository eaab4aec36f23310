'use strict';
// The script side of the application module, a function of (app, process, readFile) run once when the
// module is first asked for: an application loaded from a directory or archive (process.appPath)
// takes its path, name and version from its package.json, the name from "productName" when it
// has one. Applications get the module with require('brontile').

if (typeof process.appPath === 'string') {
  app.setAppPath(process.appPath);
  const text = readFile(process.appPath + '/package.json');
  let manifest = {};
  if (text !== undefined) {
    try {
      // A manifest that is not an object (null, say) names nothing either.
      manifest = Object(JSON.parse(text));
    } catch {
      // A manifest that does not parse names nothing; the loader reports it when it reads "main".
    }
  }
  const name = typeof manifest.productName === 'string' && manifest.productName !== ''
    ? manifest.productName : manifest.name;
  if (typeof name === 'string' && name !== '') app.setName(name);
  if (typeof manifest.version === 'string' && manifest.version !== '') app.setVersion(manifest.version);
}
