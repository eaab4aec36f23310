// Runs in script-runtime mode: BRONTILE_SCRIPT_MODE=1 build/ci/brontile examples/script/hello.js
const { version } = process;
console.log(`Hello from Brontile's script runtime (Node ${version}).`);
setTimeout(() => console.log('a timer fired'), 10);
Promise.resolve().then(() => console.log('a promise settled'));
process.nextTick(() => console.log('a tick ran'));
