// The form's behaviour. The status line (mirrored in the window's title) says what happened last.
const form = document.getElementById('signup');
const askSave = document.getElementById('confirm-save');
const advanced = document.getElementById('advanced-settings');

function status(text) {
  document.getElementById('status').textContent = text;
  document.title = text + ' - Signup';
}

// What the form holds, without the password, which is never stored.
function entries() {
  const data = Object.fromEntries(new FormData(form));
  delete data.password;
  return data;
}

// The advanced settings take part only while their box is checked.
form.elements.advanced.addEventListener('change', (event) => { advanced.disabled = !event.target.checked; });

// Each field says what is wrong with it beside it; the first one wrong is named in the status (it
// has the focus).
let firstInvalid = null;
form.addEventListener('invalid', (event) => {
  const field = event.target;
  const error = field.parentElement.querySelector('.error');
  if (error) error.textContent = field.validationMessage;
  if (!firstInvalid) {
    firstInvalid = field;
    status(`${field.name}: ${field.validationMessage}`);
    setTimeout(() => { firstInvalid = null; });
  }
}, true);
form.addEventListener('input', (event) => {
  const error = event.target.parentElement && event.target.parentElement.querySelector('.error');
  if (error && event.target.validity.valid) error.textContent = '';
});

// A valid submission (Return in a field, or the Save button) asks first.
form.addEventListener('submit', (event) => {
  event.preventDefault();
  document.getElementById('who').textContent = form.elements.name.value;
  askSave.returnValue = '';
  askSave.showModal();
});
askSave.addEventListener('close', async () => {
  if (askSave.returnValue !== 'save') {
    status('Not saved');
    return;
  }
  const data = entries();
  localStorage.setItem('account', JSON.stringify(data));
  await addToHistory(data);
  status(`Saved: ${data.name} (${await historyLength()} saves in all)`);
});

// Clearing asks the browser's own confirm box.
form.addEventListener('reset', (event) => {
  if (!confirm('Clear the form? What is saved stays saved.')) {
    event.preventDefault();
    status('Kept');
    return;
  }
  setTimeout(() => {
    advanced.disabled = true;
    status('Cleared');
  });
});

// Every save is kept in the page's IndexedDB; the last one is in its local storage too.
function database() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('signup', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('saves', { autoIncrement: true });
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}
async function addToHistory(data) {
  const db = await database();
  await new Promise((resolve, reject) => {
    const transaction = db.transaction('saves', 'readwrite');
    transaction.objectStore('saves').add({ at: Date.now(), data });
    transaction.oncomplete = resolve;
    transaction.onabort = () => reject(transaction.error);
  });
  db.close();
}
async function historyLength() {
  const db = await database();
  const count = await new Promise((resolve) => {
    const request = db.transaction('saves').objectStore('saves').count();
    request.onsuccess = () => resolve(request.result);
  });
  db.close();
  return count;
}

// At the start the last save fills the form again.
(async () => {
  const saved = JSON.parse(localStorage.getItem('account') || 'null');
  if (!saved) {
    status('New account');
    return;
  }
  for (const [name, value] of Object.entries(saved)) {
    const control = form.elements[name];
    if (!control) continue;
    if (control instanceof RadioNodeList) control.value = value;
    else if (control.type === 'checkbox') control.checked = true;
    else control.value = value;
  }
  advanced.disabled = !form.elements.advanced.checked;
  const language = form.elements.language.selectedOptions[0].textContent;
  status(`Welcome back, ${saved.name}: ${saved.theme}, ${language}, volume ${saved.volume} (${await historyLength()} saves)`);
})();
