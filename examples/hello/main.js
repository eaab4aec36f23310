// The sample application: a window loads index.html from the application's folder. The page's
// preload script (preload.js) hands the page a small API; through it the page greets the main
// script and asks it to add two numbers. The main script prints what happened and quits with 0
// once the page has the answer.
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');

// One-way: the page's greeting.
pageMessages.on('greeting', (event, text) => console.log(`the page says: ${text}`));

// Invoke: the page asks, the handler's result (or the promise's value) is its answer.
pageMessages.handle('add', (event, a, b) => {
  console.log(`the page asks for ${a} + ${b}`);
  return a + b;
});

// One-way again: the page reports the answer it got, and the application is done.
pageMessages.on('answered', (event, sum) => {
  console.log(`the page got the answer: ${sum}`);
  app.quit();
});

app.whenReady().then(() => {
  const window = new PageWindow({
    title: 'Hello Brontile',
    pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') },
  });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
