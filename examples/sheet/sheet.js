// The grid of the sheet: cells that take the focus (tabindex), moved between with the arrows, Tab
// and Return, a range chosen with Shift and the arrows, a cell edited in place (typing, Return or
// F2; Escape gives up), formulas (=A1*2, =SUM(A1:A3)), copy, cut and paste of ranges as
// tab-separated text through the page's clipboard events, undo and redo of every change, and a
// context menu of the page's own, worked with the keys.
const ROWS = 10;
const COLUMNS = 6;
const grid = document.getElementById('grid');
const body = grid.tBodies[0];
const menu = document.getElementById('menu');
const status = document.getElementById('status');

const raw = new Map();  // cell name ("B3") -> what the user typed
const undoList = [];    // each step a list of [name, before, after]
const redoList = [];

const columnName = (column) => String.fromCharCode(65 + column);
for (let column = 0; column < COLUMNS; column++) {
  const th = document.createElement('th');
  th.textContent = columnName(column);
  grid.tHead.rows[0].append(th);
}
for (let row = 0; row < ROWS; row++) {
  const tr = body.insertRow();
  const th = document.createElement('th');
  th.textContent = String(row + 1);
  tr.append(th);
  for (let column = 0; column < COLUMNS; column++) {
    const td = tr.insertCell();
    td.tabIndex = 0;
    td.dataset.name = columnName(column) + (row + 1);
  }
}
const cellAt = (row, column) => body.rows[row]?.cells[column + 1];
const cellNamed = (name) => body.querySelector(`td[data-name="${name}"]`);
const place = (td) => [td.parentElement.sectionRowIndex, td.cellIndex - 1];
const focusedCell = () => (document.activeElement?.matches('td') ? document.activeElement : null);

// ---- Formulas: numbers, cell names, + - * /, parentheses and SUM(A1:B2) ----
function value(name, visiting = new Set()) {
  const text = raw.get(name) ?? '';
  if (!text.startsWith('=')) return text;
  if (visiting.has(name)) throw new Error('#CYCLE');
  visiting.add(name);
  try {
    return String(evaluate(text.slice(1), visiting));
  } finally {
    visiting.delete(name);
  }
}

function evaluate(formula, visiting) {
  const tokens = formula.toUpperCase().match(/\d+(?:\.\d+)?|[A-Z]+\d+|SUM|[-+*/():]|\S/g) ?? [];
  let at = 0;
  const peek = () => tokens[at];
  const take = (expected) => {
    if (expected !== undefined && tokens[at] !== expected) throw new Error('#ERR');
    return tokens[at++];
  };
  const number = (name) => {
    if (!/^[A-Z]\d+$/.test(name) || !cellNamed(name)) throw new Error('#REF');
    const text = value(name, visiting);
    return text === '' ? 0 : Number.isFinite(Number(text)) ? Number(text) : NaN;
  };
  const factor = () => {
    const token = take();
    if (token === '-') return -factor();
    if (token === '(') {
      const inner = sum();
      take(')');
      return inner;
    }
    if (token === 'SUM') {
      take('(');
      const from = take();
      take(':');
      const to = take();
      take(')');
      const [fromCell, toCell] = [cellNamed(from), cellNamed(to)];
      if (!fromCell || !toCell) throw new Error('#REF');
      const [r0, c0] = place(fromCell);
      const [r1, c1] = place(toCell);
      let total = 0;
      for (let r = Math.min(r0, r1); r <= Math.max(r0, r1); r++)
        for (let c = Math.min(c0, c1); c <= Math.max(c0, c1); c++) total += number(cellAt(r, c).dataset.name) || 0;
      return total;
    }
    if (/^\d/.test(token ?? '')) return Number(token);
    if (/^[A-Z]+\d+$/.test(token ?? '')) return number(token);
    throw new Error('#ERR');
  };
  const product = () => {
    let result = factor();
    while (peek() === '*' || peek() === '/') result = take() === '*' ? result * factor() : result / factor();
    return result;
  };
  const sum = () => {
    let result = product();
    while (peek() === '+' || peek() === '-') result = take() === '+' ? result + product() : result - product();
    return result;
  };
  const result = sum();
  if (at !== tokens.length) throw new Error('#ERR');
  return Number.isFinite(result) ? Math.round(result * 1e10) / 1e10 : '#NUM';
}

function shown(name) {
  try {
    return value(name);
  } catch (error) {
    return error.message.startsWith('#') ? error.message : '#ERR';
  }
}

// ---- What the grid shows ----
let editing = null;  // the cell being edited
let anchor = null;   // the other corner of the chosen range

function render() {
  for (const td of body.querySelectorAll('td')) if (td !== editing) td.textContent = shown(td.dataset.name);
  const td = focusedCell();
  if (td) {
    document.getElementById('name').textContent = td.dataset.name;
    document.getElementById('formula').textContent = raw.get(td.dataset.name) ?? '';
  }
  const [r0, c0, r1, c1] = range();
  for (const cell of body.querySelectorAll('td')) {
    const [r, c] = place(cell);
    cell.classList.toggle('selected', r >= r0 && r <= r1 && c >= c0 && c <= c1 && (r0 !== r1 || c0 !== c1));
  }
}

// The chosen range as [top, left, bottom, right]; the focused cell alone without one.
function range() {
  const td = focusedCell();
  if (!td) return [-1, -1, -1, -1];
  const [r, c] = place(td);
  const [ar, ac] = anchor && body.contains(anchor) ? place(anchor) : [r, c];
  return [Math.min(r, ar), Math.min(c, ac), Math.max(r, ar), Math.max(c, ac)];
}

function namesInRange() {
  const [r0, c0, r1, c1] = range();
  const names = [];
  for (let r = r0; r <= r1; r++) for (let c = c0; c <= c1; c++) names.push(cellAt(r, c).dataset.name);
  return names;
}

// One undoable step of changes, [name, text] each.
function change(changes, list = undoList) {
  const step = [];
  for (const [name, text] of changes) {
    const before = raw.get(name) ?? '';
    if (before === text) continue;
    step.push([name, before, text]);
    if (text === '') raw.delete(name); else raw.set(name, text);
  }
  if (step.length) {
    list.push(step);
    if (list === undoList) redoList.length = 0;
  }
  render();
  return step.length > 0;
}

function undoStep(from, to) {
  const step = from.pop();
  if (!step) return;
  for (const [name, before, after] of step) {
    const text = from === undoList ? before : after;
    if (text === '') raw.delete(name); else raw.set(name, text);
  }
  to.push(step);
  render();
}

function moveTo(row, column, extend = false) {
  const td = cellAt(Math.max(0, Math.min(ROWS - 1, row)), Math.max(0, Math.min(COLUMNS - 1, column)));
  if (extend && !anchor) anchor = focusedCell();
  if (!extend) anchor = null;
  td.focus();
  render();
}

// ---- Editing a cell in place ----
function startEditing(td, text) {
  editing = td;
  td.contentEditable = 'true';
  td.textContent = text;
  // The caret after the text.
  const caret = document.createRange();
  caret.selectNodeContents(td);
  caret.collapse(false);
  getSelection().removeAllRanges();
  getSelection().addRange(caret);
}

function stopEditing(keep) {
  const td = editing;
  editing = null;
  td.contentEditable = 'false';
  if (!keep || !change([[td.dataset.name, td.textContent.trim()]])) render();
}

grid.addEventListener('focusout', (event) => {
  if (editing && event.target === editing) stopEditing(true);
});
grid.addEventListener('focusin', () => render());

// ---- The keys ----
const kMoves = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
document.addEventListener('keydown', (event) => {
  if (!menu.hidden) return menuKey(event);
  const td = focusedCell();
  if (!td) return;
  const [row, column] = place(td);
  if (editing) {
    if (event.key === 'Enter' || event.key === 'Escape') {
      event.preventDefault();
      stopEditing(event.key === 'Enter');
      if (event.key === 'Enter') moveTo(row + 1, column);
    }
    // Tab leaves the cell, which keeps what was typed (focusout), and goes on as usual.
    return;
  }
  const ctrl = event.ctrlKey || event.metaKey;
  if (kMoves[event.key]) {
    event.preventDefault();
    const [dr, dc] = kMoves[event.key];
    moveTo(row + dr, column + dc, event.shiftKey);
  } else if (event.key === 'Enter' || event.key === 'F2') {
    event.preventDefault();
    startEditing(td, raw.get(td.dataset.name) ?? '');
  } else if (event.key === 'Delete' || event.key === 'Backspace') {
    event.preventDefault();
    change(namesInRange().map((name) => [name, '']));
  } else if (ctrl && event.key.toLowerCase() === 'z') {
    event.preventDefault();
    if (event.shiftKey) undoStep(redoList, undoList); else undoStep(undoList, redoList);
  } else if (ctrl && event.key.toLowerCase() === 'y') {
    event.preventDefault();
    undoStep(redoList, undoList);
  } else if (event.key.length === 1 && !ctrl && !event.altKey) {
    // A character starts editing the cell afresh; the key itself types it.
    startEditing(td, '');
  }
});

// ---- The clipboard: ranges as tab-separated lines ----
function rangeText() {
  const [r0, c0, r1, c1] = range();
  const lines = [];
  for (let r = r0; r <= r1; r++) {
    const cells = [];
    for (let c = c0; c <= c1; c++) cells.push(shown(cellAt(r, c).dataset.name));
    lines.push(cells.join('\t'));
  }
  return lines.join('\n');
}

function paste(text) {
  const td = focusedCell();
  if (!td) return;
  const [row, column] = place(td);
  const changes = [];
  text.replace(/\r?\n$/, '').split(/\r?\n/).forEach((line, i) =>
    line.split('\t').forEach((cell, j) => {
      const target = cellAt(row + i, column + j);
      if (target) changes.push([target.dataset.name, cell]);
    }));
  change(changes);
}

for (const type of ['copy', 'cut']) {
  document.addEventListener(type, (event) => {
    if (editing || !focusedCell()) return;  // a cell being edited copies its own text
    event.preventDefault();
    event.clipboardData.setData('text/plain', rangeText());
    if (type === 'cut') change(namesInRange().map((name) => [name, '']));
  });
}
document.addEventListener('paste', (event) => {
  if (editing || !focusedCell()) return;
  event.preventDefault();
  paste(event.clipboardData.getData('text/plain'));
});

// ---- The page's own context menu ----
let menuFor = null;
document.addEventListener('contextmenu', (event) => {
  const td = focusedCell();
  if (!td || editing) return;
  event.preventDefault();
  menuFor = td;
  menu.hidden = false;
  menu.firstElementChild.focus();
});

function closeMenu() {
  menu.hidden = true;
  menuFor.focus();
}

async function run(command) {
  if (command === 'copy' || command === 'cut') {
    document.execCommand(command);
  } else if (command === 'paste') {
    try {
      paste(await navigator.clipboard.readText());
    } catch (error) {
      status.textContent = error.message;
    }
  } else if (command === 'clear') {
    change(namesInRange().map((name) => [name, '']));
  } else if (command === 'sum') {
    // The sum of the range's columns, in the cells below it.
    const [r0, c0, r1, c1] = range();
    if (r1 + 1 >= ROWS) return;
    const changes = [];
    for (let c = c0; c <= c1; c++)
      changes.push([cellAt(r1 + 1, c).dataset.name, `=SUM(${cellAt(r0, c).dataset.name}:${cellAt(r1, c).dataset.name})`]);
    change(changes);
  }
}

function menuKey(event) {
  const items = [...menu.children];
  const at = items.indexOf(document.activeElement);
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    items[(at + (event.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length].focus();
  } else if (event.key === 'Escape' || event.key === 'Tab') {
    event.preventDefault();
    closeMenu();
  } else if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    const command = items[at]?.dataset.command;
    closeMenu();
    if (command) run(command);
  }
}

// ---- Files: CSV through the main script ----
const csvField = (text) => (/[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text);
function toCsv() {
  let last = -1;
  for (let r = 0; r < ROWS; r++) for (let c = 0; c < COLUMNS; c++) if (raw.has(cellAt(r, c).dataset.name)) last = r;
  const lines = [];
  for (let r = 0; r <= last; r++) {
    const cells = [];
    for (let c = 0; c < COLUMNS; c++) cells.push(csvField(raw.get(cellAt(r, c).dataset.name) ?? ''));
    while (cells.length && cells[cells.length - 1] === '') cells.pop();
    lines.push(cells.join(','));
  }
  return lines.map((line) => line + '\n').join('');
}

function fromCsv(text) {
  const rows = [[]];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; }
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { rows[rows.length - 1].push(field); field = ''; }
    else if (c === '\n') { rows[rows.length - 1].push(field); field = ''; rows.push([]); }
    else if (c !== '\r') field += c;
  }
  if (field || rows[rows.length - 1].length) rows[rows.length - 1].push(field);
  raw.clear();
  undoList.length = 0;
  redoList.length = 0;
  rows.forEach((cells, r) => cells.forEach((text, c) => {
    const td = cellAt(r, c);
    if (td && text !== '') raw.set(td.dataset.name, text);
  }));
  render();
}

sheet.onSaveAsked(async () => {
  const name = await sheet.save(toCsv());
  status.textContent = name ? 'Saved ' + name : 'Not saved';
});
sheet.onOpen((csv) => {
  fromCsv(csv);
  moveTo(0, 0);
  status.textContent = '';
});

moveTo(0, 0);
// The grid is ready for the keys: the window's title says so.
document.title = 'Untitled - Sheet';
