// The find bar, a page of its own over the editor's (so that what it holds is never found in the
// document). Return finds the next match, Shift+Return the one before, Escape closes the bar.
const query = document.getElementById('query');
const result = document.getElementById('result');
let last = '';

async function find(forward) {
  if (!query.value) return;
  const next = query.value === last;
  last = query.value;
  const { matchCount, activeMatch } = await jotter.find(query.value, { forward, next });
  result.textContent = matchCount ? `${activeMatch} of ${matchCount}` : 'Not found';
  console.log(`find "${query.value}": ${result.textContent}`);
}

query.addEventListener('input', () => { last = ''; });
query.addEventListener('keydown', (event) => {
  if (event.key === 'Enter') {
    event.preventDefault();
    find(!event.shiftKey);
  } else if (event.key === 'Escape') {
    event.preventDefault();
    jotter.endFind();
  }
});
query.focus();
