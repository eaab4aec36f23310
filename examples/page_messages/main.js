// A sample application with a page: its window loads index.html, the page greets the main script
// and asks it to add two numbers; the main script answers and quits once the page has the sum.
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');

pageMessages.on('greeting', (event, text) => console.log(`the page says: ${text}`));
pageMessages.handle('add', (event, a, b) => a + b);
pageMessages.on('sum', (event, sum) => {
  console.log(`the page got ${sum}`);
  app.quit();
});

app.whenReady().then(() => {
  // The page's own scripts see the messaging API (`pageIpc`) in their world.
  const window = new PageWindow({ title: 'Page messages', pagePreferences: { isolatedScriptWorld: false } });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
