// The page's behaviour. What happened last is mirrored in the window's title.
const $ = (id) => document.getElementById(id);
const say = (text) => { document.title = text + ' - Contacts'; };

const first = ['Ada', 'Ben', 'Cleo', 'Dan', 'Eve', 'Finn', 'Gus', 'Hana', 'Ivo', 'Jade', 'Kai', 'Lena', 'Milo',
               'Nora', 'Otto', 'Pia', 'Quin', 'Rosa', 'Sam', 'Tess', 'Uma', 'Vic', 'Wes', 'Xena', 'Yves'];
let people = first.map((name) => ({ name: name + ' Hart', email: name.toLowerCase() + '@example.org', group: 'Friends',
                                     favourite: false, notify: false, by: 'mail', note: '' }));
let chosen = null;  // the entry last right-clicked

function shown() {
  const words = $('search').value.trim().toLowerCase();
  return people.filter((p) => !words || p.name.toLowerCase().includes(words) || p.email.includes(words));
}

function draw() {
  const list = $('list');
  list.replaceChildren();
  for (const person of shown()) {
    const item = document.createElement('li');
    item.textContent = person.name;
    if (person.favourite) item.classList.add('favourite');
    if (person === chosen) item.classList.add('chosen');
    // The main script's menu comes for the entries; elsewhere the page keeps its own.
    item.addEventListener('contextmenu', () => { chosen = person; draw(); });
    list.append(item);
  }
}
document.addEventListener('contextmenu', (event) => { if (event.target.tagName !== 'LI') event.preventDefault(); });

$('search').addEventListener('input', () => { draw(); say(shown().length + ' shown'); });
addEventListener('scroll', () => {
  const end = Math.ceil(scrollY + innerHeight) >= document.documentElement.scrollHeight;
  say('scrolled to ' + (end ? 'the end' : scrollY));
});
$('group').addEventListener('change', () => say('group ' + $('group').value));
for (const id of ['favourite', 'notify', 'by-mail', 'by-phone'])
  $(id).addEventListener('change', () => say(id + ' ' + $(id).checked));

$('add').addEventListener('click', () => {
  const name = $('name').value.trim();
  if (!name) return say('A contact needs a name');
  people.push({ name, email: $('email').value.trim(), group: $('group').value, favourite: $('favourite').checked,
                notify: $('notify').checked, by: document.querySelector('input[name=by]:checked').value,
                note: $('note').value });
  people.sort((a, b) => a.name.localeCompare(b.name));
  for (const id of ['name', 'email', 'note']) $(id).value = '';
  draw();
  say('Added ' + name + ' (' + people.length + ')');
});

$('clear').addEventListener('click', () => $('confirm').showModal());
$('confirm').addEventListener('close', () => {
  if ($('confirm').returnValue === 'remove') {
    people = [];
    draw();
    say('Removed all');
  } else {
    say('Kept ' + people.length);
  }
});

contacts.onMenu((what) => {
  if (!chosen) return;
  if (what === 'delete') {
    people = people.filter((p) => p !== chosen);
    say('Deleted ' + chosen.name + ' (' + people.length + ')');
  } else {
    chosen.favourite = !chosen.favourite;
    say((chosen.favourite ? 'Favourite ' : 'Not favourite ') + chosen.name);
  }
  chosen = null;
  draw();
});

contacts.onSaveAsked(async () => say('Saved ' + (await contacts.save(people))));

contacts.load().then((saved) => {
  if (saved) people = saved;
  draw();
  say(saved ? 'Welcome back: ' + people.length + ' contacts' : 'New book: ' + people.length + ' contacts');
  $('name').focus();
});
