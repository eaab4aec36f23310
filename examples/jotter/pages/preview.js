// The preview: the editor's text drawn as a document. Its markup is light: "#", "##" and "###"
// headings, "- " or "* " list items, "1. " numbered ones, "> " quotes, paragraphs between blank
// lines, and **bold**, *italic* and `code` inside a line. The text becomes nodes, never markup, so
// whatever the text holds is shown as text.
const article = document.getElementById('document');

// The nodes of one line's inline markup.
function inline(line) {
  const nodes = [];
  const pattern = /\*\*(.+?)\*\*|\*(.+?)\*|`(.+?)`/g;
  let at = 0;
  for (let match; (match = pattern.exec(line));) {
    if (match.index > at) nodes.push(document.createTextNode(line.slice(at, match.index)));
    const [tag, inner] = match[1] !== undefined ? ['strong', match[1]] : match[2] !== undefined ? ['em', match[2]] : ['code', match[3]];
    const element = document.createElement(tag);
    element.textContent = inner;
    nodes.push(element);
    at = pattern.lastIndex;
  }
  if (at < line.length) nodes.push(document.createTextNode(line.slice(at)));
  return nodes;
}

function render(text) {
  article.replaceChildren();
  let block = null;  // the paragraph, list or quote that the next line may go on
  let heading = '';
  for (const line of text.split('\n')) {
    const title = /^(#{1,3})\s+(.*)$/.exec(line);
    const item = /^\s*(?:[-*]|(\d+)\.)\s+(.*)$/.exec(line);
    const quote = /^>\s?(.*)$/.exec(line);
    if (!line.trim()) {
      block = null;
    } else if (title) {
      const element = document.createElement('h' + title[1].length);
      element.append(...inline(title[2]));
      article.append(element);
      if (!heading) heading = title[2];
      block = null;
    } else if (item) {
      const kind = item[1] !== undefined ? 'OL' : 'UL';
      if (!block || block.tagName !== kind) article.append((block = document.createElement(kind)));
      const li = document.createElement('li');
      li.append(...inline(item[2]));
      block.append(li);
    } else if (quote) {
      if (!block || block.tagName !== 'BLOCKQUOTE') article.append((block = document.createElement('blockquote')));
      else block.append(document.createElement('br'));
      block.append(...inline(quote[1]));
    } else {
      if (!block || block.tagName !== 'P') article.append((block = document.createElement('p')));
      else block.append(' ');
      block.append(...inline(line));
    }
  }
  document.title = (heading || 'Untitled') + ' - Preview';
}

jotter.onRender(render);
