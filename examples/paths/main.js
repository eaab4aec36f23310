// A plain main script: waits until the application is ready, prints its name, version and paths,
// then quits with the exit code HELLO_EXIT_CODE names (0 without it).
//   HELLO_EXIT_CODE=3 build/ci/brontile examples/paths; echo $?
const { app } = require('brontile');

app.on('quit', (event, exitCode) => console.log(`quitting with exit code ${exitCode}`));

const exitCode = Number.parseInt(process.env.HELLO_EXIT_CODE ?? '0', 10) || 0;

app.whenReady().then(() => {
  console.log(`name: ${app.getName()}`);
  console.log(`version: ${app.getVersion()}`);
  console.log(`application: ${app.getAppPath()}`);
  console.log(`user data: ${app.getPath('userData')}`);
  console.log(`logs: ${app.getPath('logs')}`);
  console.log(`temp: ${app.getPath('temp')}`);
  // From the main loop's first turn on, an exit is an orderly one: the quit event still comes.
  setTimeout(() => app.exit(exitCode), 0);
});
