// The browser's page: the sidebar, the grid and the preview, worked with the keys and the mouse.
// Everything that touches files goes through the preload's `sorter` bridge to the main script.
const grid = document.getElementById('grid');
const folders = document.getElementById('folders');
const statusLine = document.getElementById('status');
let view = { folder: null, folders: [], images: [], chosen: null };
let renaming = null;  // the name being renamed, while its cell is a field

const at = () => view.images.findIndex((image) => image.name === view.chosen);
const cellOf = (name) => [...grid.children].find((cell) => cell.dataset.name === name);
const kib = (bytes) => (bytes < 1024 ? `${bytes} bytes` : `${(bytes / 1024).toFixed(1)} KiB`);

function say(text) { statusLine.textContent = text; }

function showPreview() {
  const image = view.images[at()];
  document.getElementById('preview-image').src = image ? image.url : '';
  document.getElementById('preview-name').textContent = image ? image.name : '';
  document.getElementById('preview-detail').textContent = image
    ? `${image.thumbnail.width} x ${image.thumbnail.height}, ${kib(image.size)}, ${new Date(image.modified).toLocaleString()}`
    : '';
}

function choose(name) {
  if (renaming) return;
  view.chosen = name;
  for (const cell of grid.children) cell.classList.toggle('chosen', cell.dataset.name === name);
  showPreview();
  sorter.choose(name);
}

function render() {
  document.getElementById('folder-name').textContent = view.folder ? view.name : 'No folder';
  folders.replaceChildren();
  if (view.folder) {
    for (const name of ['..', ...view.folders]) {
      const li = document.createElement('li');
      li.className = 'folder';
      li.dataset.folder = name;
      li.textContent = name === '..' ? '\u2191 Up' : name;
      folders.append(li);
    }
  }
  grid.replaceChildren();
  if (!view.images.length) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = view.error || (view.folder ? 'This folder holds no images.' : 'Open a folder (Ctrl+O).');
    grid.append(p);
  }
  for (const image of view.images) {
    image.url = encodeURI('file://' + view.folder + '/' + image.name).replace(/#/g, '%23').replace(/\?/g, '%3F');
    const cell = document.createElement('div');
    cell.className = 'item';
    cell.dataset.name = image.name;
    if (image.thumbnail.url) {
      const img = document.createElement('img');
      img.src = image.thumbnail.url;
      img.alt = image.name;
      cell.append(img);
    }
    const caption = document.createElement('span');
    caption.className = 'caption';
    caption.textContent = image.name;
    cell.append(caption);
    grid.append(cell);
  }
  choose(view.chosen);
}

// How many cells a row of the grid holds: those as high as the first.
function columns() {
  const cells = [...grid.querySelectorAll('.item')];
  if (!cells.length) return 1;
  const top = cells[0].getBoundingClientRect().top;
  const n = cells.filter((cell) => Math.abs(cell.getBoundingClientRect().top - top) < 2).length;
  return Math.max(1, n);
}

function move(by) {
  const count = view.images.length;
  if (!count) return;
  const from = at();
  const to = Math.max(0, Math.min(count - 1, (from < 0 ? 0 : from + by)));
  choose(view.images[to].name);
}

function startRename(name) {
  const cell = cellOf(name);
  if (!cell || renaming) return;
  choose(name);
  renaming = name;
  const caption = cell.querySelector('.caption');
  const field = document.createElement('input');
  field.value = name;
  caption.replaceWith(field);
  field.focus();
  const dot = name.lastIndexOf('.');
  field.setSelectionRange(0, dot > 0 ? dot : name.length);
  let done = false;
  const finish = async (keep) => {
    if (done) return;
    done = true;
    const to = field.value.trim();
    renaming = null;
    field.replaceWith(caption);
    grid.focus();
    if (!keep || to === name) return;
    const refused = await sorter.rename(name, to);
    if (refused) say(refused);
    else say(`Renamed ${name} to ${to}.`);
  };
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') { event.preventDefault(); finish(true); }
    else if (event.key === 'Escape') { event.preventDefault(); finish(false); }
    event.stopPropagation();
  });
  field.addEventListener('blur', () => finish(true));
}

grid.addEventListener('keydown', (event) => {
  if (renaming) return;
  const ctrl = event.ctrlKey || event.metaKey;
  const name = view.chosen;
  const act = {
    ArrowLeft: () => move(-1),
    ArrowRight: () => move(1),
    ArrowUp: () => move(-columns()),
    ArrowDown: () => move(columns()),
    Home: () => move(-view.images.length),
    End: () => move(view.images.length),
    Enter: () => name && sorter.open(name),
    F2: () => name && startRename(name),
    Delete: () => name && sorter.trash(name),
  }[event.key];
  if (act && !ctrl) {
    event.preventDefault();
    act();
  } else if (ctrl && event.key.toLowerCase() === 'c' && name) {
    event.preventDefault();
    sorter.copy(name);
  }
});

grid.addEventListener('click', (event) => {
  const cell = event.target.closest('.item');
  if (cell) choose(cell.dataset.name);
});
grid.addEventListener('dblclick', (event) => {
  const cell = event.target.closest('.item');
  if (cell) sorter.open(cell.dataset.name);
});
grid.addEventListener('contextmenu', (event) => {
  const cell = event.target.closest('.item') || (event.target === grid && cellOf(view.chosen));
  if (!cell) return;
  event.preventDefault();
  choose(cell.dataset.name);
  // From the keys (the menu key, Shift+F10) the menu opens under the chosen cell, else at the pointer.
  if (event.target === grid) {
    const box = cell.getBoundingClientRect();
    sorter.contextMenu(cell.dataset.name, Math.round(box.left + 8), Math.round(box.bottom - 4));
  } else {
    sorter.contextMenu(cell.dataset.name);
  }
});

// A thumbnail dragged a few pixels with the button held leaves the window as the file itself.
let press = null;
grid.addEventListener('mousedown', (event) => {
  const cell = event.button === 0 && event.target.closest('.item');
  press = cell && !renaming ? { name: cell.dataset.name, x: event.clientX, y: event.clientY } : null;
});
document.addEventListener('mousemove', (event) => {
  if (!press || !(event.buttons & 1)) return (press = null);
  if (Math.abs(event.clientX - press.x) + Math.abs(event.clientY - press.y) < 6) return;
  sorter.drag(press.name);
  press = null;
});
document.addEventListener('mouseup', () => { press = null; });

folders.addEventListener('click', (event) => {
  const item = event.target.closest('.folder');
  if (item) sorter.openFolder(item.dataset.folder);
});
document.getElementById('choose').addEventListener('click', () => sorter.openFolder(null));

// Files dropped on a folder of the sidebar: an image of this folder moves into it.
const folderAt = (event) => {
  const item = event.target.closest && event.target.closest('.folder');
  return item && item.dataset.folder !== '..' ? item : null;
};
let target = null;
const light = (item) => {
  if (target) target.classList.remove('target');
  target = item;
  if (target) target.classList.add('target');
};
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  const item = folderAt(event);
  event.dataTransfer.dropEffect = item ? 'move' : 'none';
  light(item);
});
document.addEventListener('dragleave', () => light(null));
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  const item = folderAt(event);
  light(null);
  if (!item) return;
  // An image of this folder moves into the folder; one from elsewhere is copied there.
  for (const file of event.dataTransfer.files) {
    const ours = view.images.some((image) => image.name === file.name && image.size === file.size);
    const refused = ours ? await sorter.move(file.name, item.dataset.folder)
                         : await sorter.add(file.name, item.dataset.folder, new Uint8Array(await file.arrayBuffer()));
    if (refused) say(refused);
  }
});

sorter.onShow((next) => {
  view = next;
  render();
  if (!renaming && document.activeElement !== grid) grid.focus();
});
sorter.onStatus(say);
sorter.onRename(startRename);
grid.focus();
