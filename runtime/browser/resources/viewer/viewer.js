// The viewer's page: names the stream its plugin reads (the page's "view" query), then shows what
// the plugin made of it: one image per page after the plugin element, or the failure.
(function () {
  'use strict';
  const plugin = document.getElementById('plugin');
  const status = document.getElementById('status');
  const view = new URLSearchParams(location.search).get('view');
  if (plugin && view && /^[0-9a-f]+$/.test(view)) plugin.setAttribute('src', 'stream/' + view);
  status.textContent = status.dataset.loading;
  document.addEventListener('DOMContentLoaded', () => {
    const error = plugin && plugin.getAttribute('data-error');
    const count = plugin && plugin.getAttribute('data-page-count');
    if (!plugin || error || !count) {
      status.textContent = error || status.dataset.failed;
      document.title = status.textContent;
      return;
    }
    status.textContent = '';
    status.dataset.pageCount = count;
    const title = plugin.getAttribute('data-title');
    document.title = title || ('Document, ' + count + (count === '1' ? ' page' : ' pages'));
  });
})();
