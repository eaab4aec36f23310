// A sample application: loads a module and a JSON file next to it, then reports on a timer.
const { greet } = require('./lib/greeting');
const settings = require('./lib/settings.json');

console.log(greet(settings.name));
console.log(`running as the ${process.processType} process`);
setTimeout(() => console.log(`done after ${settings.delayMs} ms`), settings.delayMs);
