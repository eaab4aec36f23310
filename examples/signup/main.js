// Signup: an account form worked with the keys. Everything happens in the page (index.html,
// signup.js): its fields check themselves, a dialog asks before saving, the browser's confirm box
// before the form is cleared, and what was saved comes back at the next start from the page's own
// storage. The main script only shows the window and quits with it.
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');

app.on('window-all-closed', () => app.quit());
app.whenReady().then(() => {
  const window = new PageWindow({ title: 'Signup', width: 640, height: 520 });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
