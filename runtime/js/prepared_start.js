'use strict';
// The entry of script mode's prepared start. The build runs it once through the runtime's snapshot
// builder (brontile --build-snapshot); it leaves one callback in the heap and nothing else. The
// runtime runs the callback when a process starts from that heap, before the process's own script,
// and it gives the process what script mode gives a process that starts without the heap: the
// runtime options as they were, the framework's crash function and crash-reporter object.
(function prepare() {
  const { startupSnapshot } = require('v8');
  // Every process that writes to a pipe or a file loads the stream modules for its standard
  // streams; in the heap they are compiled already.
  require('stream');
  // The runtime empties the global console's own keys that its console class does not define
  // while the heap is written (the inspector adds its methods again at start); the class it
  // hangs on the console, which the console module and the REPL construct, is one of them.
  const { Console } = console;
  // This script stays in the heap; coverage reports name it so, and a process's reports leave it
  // out.
  const scriptUrl = require('url').pathToFileURL(__filename).href;
  startupSnapshot.addDeserializeCallback(function startFromPreparedHeap() {
    if (console.Console === undefined) console.Console = Console;
    const framework = process._linkedBinding('brontile_script_runtime');
    framework.restoreRuntimeOptions();
    framework.setPreparedStartScript(scriptUrl);
    process.crash = framework.crash;
    process.crashReporter = framework.crashReporter;
  });
})();
