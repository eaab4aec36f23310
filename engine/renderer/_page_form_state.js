// ---- Form state kept in history ----
// As a page's main document goes, what the user gave its controls, and those of its frames'
// documents, stays with its history entry: text fields' and text areas' values, check boxes' and
// radio buttons' checkedness, a select's chosen options, and the state a form-associated custom
// element last gave `setFormValue()`. Passwords, file inputs and controls whose `autocomplete` (or
// their form's) is "off" keep nothing. A history move back to the entry gives it back before the
// page's scripts run: each form (and the controls of no form) matched by its place among the
// document's forms and its id, name and action; in it each control takes the next state kept for a
// control of its kind and name, so that a control added, taken out or of another kind now leaves
// the others theirs. A custom element of the form gets
// `formStateRestoreCallback(state, 'restore')` once it is upgraded (at once when it already is).

const kStatelessInputTypes = ['password', 'file', 'hidden', 'submit', 'reset', 'button', 'image'];
// Custom elements waiting for an upgrade to hear their restored state.
const formStateWaiting = new WeakMap();

const formStateOff = (control) => {
  const own = N.attr(control, 'autocomplete');
  if (own !== null && own.trim() !== '') return own.trim().toLowerCase() === 'off';
  const form = formOwner(control);
  const inherited = form ? N.attr(form, 'autocomplete') : null;
  return inherited !== null && inherited.trim().toLowerCase() === 'off';
};
// The document's controls, by the key of their form: its place among the document's forms and its
// id, name and action ('' for the controls of no form), with each control's key (its kind and
// name). The custom elements are those of `customTags`, defined or not (what a history move gives
// back waits for their upgrade).
function formStateGroups(customTags) {
  const forms = Array.from(N.query(N.document(), 'form', true) || []);
  const groups = new Map();
  const custom = Array.from(customTags).filter((tag) => typeof tag === 'string' && tag.includes('-')).map((tag) => CSS.escape(tag));
  for (const control of N.query(N.document(), ['input', 'select', 'textarea', ...custom].join(', '), true) || []) {
    if (control instanceof HTMLInputElement && ['submit', 'reset', 'button', 'image'].includes(control.type)) continue;
    const form = formOwner(control);
    const formKey = form ? [forms.indexOf(form), N.attr(form, 'id'), N.attr(form, 'name'), N.attr(form, 'action')].join('\u0001') : '';
    let group = groups.get(formKey);
    if (!group) groups.set(formKey, (group = { keys: [], controls: [] }));
    const kind = control instanceof HTMLInputElement ? 'input:' + control.type : N.name(control);
    group.keys.push(kind + '\u0001' + (N.attr(control, 'name') ?? ''));
    group.controls.push(control);
  }
  return groups;
}
// The tags of the defined form-associated custom elements.
const formAssociatedTags = () => {
  const tags = [];
  for (const definition of customDefinitions.values())
    if (definition.formAssociated && definition.localName === definition.name) tags.push(definition.name);
  return tags;
};
// A custom element's state as a clone carries it (a FormData as its entries).
const customStateOut = (state) => (state instanceof FormData ? { entries: Array.from(state) } : { value: state });
function customStateIn(record) {
  if (record === null || typeof record !== 'object') return undefined;
  if (Array.isArray(record.entries)) {
    const data = new FormData();
    for (const entry of record.entries) if (Array.isArray(entry) && entry.length === 2) data.append(String(entry[0]), entry[1]);
    return data;
  }
  const value = record.value;
  return typeof value === 'string' || value instanceof File ? value : undefined;
}
// What one control keeps: null for nothing.
function controlFormState(control) {
  if (formStateOff(control)) return null;
  if (N.name(control).includes('-')) {
    const internals = isFormAssociated(control) ? internalsOf.get(control) : undefined;
    const state = internals ? internalsState.get(internals).state : null;
    return state === null || state === undefined ? null : customStateOut(state);
  }
  if (control instanceof HTMLSelectElement) return Array.from(control.options).flatMap((option, i) => (option.selected ? [i] : []));
  if (control instanceof HTMLTextAreaElement) return control.value;
  if (kStatelessInputTypes.includes(control.type)) return null;
  if (control.type === 'checkbox' || control.type === 'radio') return control.checked;
  return control.value;
}
function restoreControlFormState(control, state) {
  if (state === null || formStateOff(control)) return;
  if (N.name(control).includes('-')) {
    const value = customStateIn(state);
    if (value === undefined) return;
    if (isFormAssociated(control)) customCall(control, 'formStateRestoreCallback', [value, 'restore']);
    else if (!customStates.has(control)) formStateWaiting.set(control, value);
  } else if (control instanceof HTMLSelectElement) {
    if (!Array.isArray(state)) return;
    Array.from(control.options).forEach((option, i) => { option.selected = state.includes(i); });
  } else if (control instanceof HTMLTextAreaElement) {
    if (typeof state === 'string') control.value = state;
  } else if (control.type === 'checkbox' || control.type === 'radio') {
    if (typeof state === 'boolean') control.checked = state;
  } else if (typeof state === 'string' && !kStatelessInputTypes.includes(control.type)) {
    control.value = state;
  }
}

// The hook the frame calls as the document goes: null when nothing is kept.
function historyFormState() {
  const tags = formAssociatedTags();
  const forms = [];
  for (const [formKey, group] of formStateGroups(tags)) forms.push([formKey, group.keys, group.controls.map(controlFormState)]);
  if (forms.every(([, , values]) => values.every((v) => v === null))) return null;
  return { tags, forms };
}

// The hook a history move's new document runs before its scripts, with what `historyFormState` gave.
function restoreHistoryFormState(saved) {
  if (saved === null || typeof saved !== 'object' || !Array.isArray(saved.forms)) return;
  const groups = formStateGroups(Array.isArray(saved.tags) ? saved.tags : []);
  for (const entry of saved.forms) {
    if (!Array.isArray(entry) || entry.length !== 3 || !Array.isArray(entry[1]) || !Array.isArray(entry[2])) continue;
    const [formKey, keys, values] = entry;
    const group = groups.get(formKey);
    if (!group || values.length !== keys.length) continue;
    const kept = new Map();
    keys.forEach((key, i) => {
      if (typeof key !== 'string') return;
      if (!kept.has(key)) kept.set(key, []);
      kept.get(key).push(values[i]);
    });
    group.controls.forEach((control, i) => {
      const states = kept.get(group.keys[i]);
      if (states && states.length) restoreControlFormState(control, states.shift());
    });
  }
}

// An element just upgraded: the state waiting for it, when its class is form-associated.
function restoreWaitingFormState(element) {
  if (!formStateWaiting.has(element)) return;
  const state = formStateWaiting.get(element);
  formStateWaiting.delete(element);
  if (isFormAssociated(element)) customCall(element, 'formStateRestoreCallback', [state, 'restore']);
}
