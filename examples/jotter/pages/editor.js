// The editor's page: a text area whose every change goes to the main script (which keeps the
// document, its preview and the window's title), and a status line the main script writes.
const text = document.getElementById('text');
const status = document.getElementById('status');

text.addEventListener('input', () => jotter.changed(text.value));
jotter.onShow((value) => {
  text.value = value;
  text.setSelectionRange(0, 0);
  text.focus();
});
jotter.onStatus((line) => {
  status.textContent = line;
  console.log(line);
});
// The find bar lies over the top of the page while it shows.
jotter.onFindBar((shown) => document.body.classList.toggle('finding', shown));
