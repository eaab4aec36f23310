// The accessibility page: the targets document (page-targets.json, and the host's showTargets
// answers) drawn as lists, and the native trees the host sends for a window. Requests go out as
// messages through `internalPage`.
(function () {
  'use strict';
  const host = globalThis.internalPage;
  const flagNames = {
    flag0: 'Native accessibility interfaces',
    flag1: 'Web contents',
    flag2: 'Inline text boxes',
    flag3: 'Screen reader support',
    flag4: 'HTML',
    flag5: 'PDF',
    flag6: 'Image labels',
    flag7: 'Internal page',
  };

  function element(tag, text, className) {
    const made = document.createElement(tag);
    if (text !== undefined) made.textContent = text;
    if (className) made.className = className;
    return made;
  }
  function button(text, onClick) {
    const made = element('button', text);
    made.addEventListener('click', onClick);
    return made;
  }
  function filters() {
    const value = (id) => { const input = document.getElementById(id); return input ? input.value : ''; };
    return { filterType0: value('filter-show'), filterType1: value('filter-show-set'), filterType2: value('filter-hide') };
  }
  function send(name, argument) {
    if (!host) return false;
    if (argument === undefined) host.send(name);
    else host.send(name, argument);
    return true;
  }

  const page = {
    targets: null,
    trees: {},
    copied: null,
    showTargets(targets) {
      page.targets = targets;
      const mode = document.getElementById('mode');
      const on = targets.flag0 === 'on';
      mode.dataset.enabled = String(on);
      mode.textContent = on ? 'Accessibility support is on.' : 'Accessibility support is off.';
      const flags = document.getElementById('flags');
      flags.textContent = '';
      for (const key of Object.keys(flagNames)) {
        const item = element('li', flagNames[key] + ': ' + targets[key], targets[key] === 'disabled' ? 'flag-disabled' : '');
        item.dataset.flag = key;
        item.dataset.state = targets[key];
        if ((key === 'flag0' || key === 'flag1') && targets[key] !== 'disabled')
          item.appendChild(button(targets[key] === 'on' ? 'Turn off' : 'Turn on',
                                  () => page.setGlobalFlag(key, targets[key] !== 'on')));
        flags.appendChild(item);
      }
      const pages = document.getElementById('pages');
      pages.textContent = '';
      for (const entry of targets.pages || []) {
        const item = element('li');
        item.dataset.title = entry.name;
        item.dataset.url = entry.url;
        item.dataset.mode = String(entry.accessibilityMode);
        item.appendChild(element('span', entry.name || entry.url));
        item.appendChild(element('span', entry.url, 'url'));
        pages.appendChild(item);
      }
      const windows = document.getElementById('windows');
      windows.textContent = '';
      for (const entry of targets.windows || []) {
        const item = element('li');
        item.id = 'window-' + entry.windowId;
        item.dataset.windowId = String(entry.windowId);
        item.appendChild(element('span', entry.name));
        item.appendChild(button('Show tree', () => page.requestTree(entry.windowId, 'displayNativeTree')));
        item.appendChild(button('Copy tree', () => page.requestTree(entry.windowId, 'copyTree')));
        item.appendChild(button('Bring to front', () => send('focusWindow', { windowId: entry.windowId })));
        windows.appendChild(item);
      }
    },
    refresh() { return send('requestTargets'); },
    setGlobalFlag(flagName, enabled) { return send('setGlobalFlag', { flagName, enabled }); },
    requestTree(windowId, requestType, given) {
      return send('requestNativeTree', Object.assign({ windowId, requestType }, given || filters()));
    },
    flashWindow(windowId, flash) { return send('flashWindow', { windowId, flash }); },
    displayNativeTree(answer) {
      page.trees[answer.windowId] = answer;
      const item = document.getElementById('window-' + answer.windowId);
      if (!item) return;
      const old = item.querySelector('pre');
      if (old) old.remove();
      item.appendChild(answer.error ? element('pre', answer.error, 'error') : element('pre', answer.tree, 'tree'));
    },
    copyTree(answer) {
      page.copied = answer;
      const shown = document.getElementById('copied');
      shown.textContent = answer.error ? answer.error : answer.tree;
      shown.hidden = false;
    },
  };
  globalThis.accessibilityPage = page;
  addEventListener('DOMContentLoaded', () => {
    fetch('page-targets.json').then((answer) => answer.json()).then(page.showTargets, () => page.refresh());
  });
})();
