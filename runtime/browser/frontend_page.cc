#include "runtime/browser/frontend_page.h"

#include <memory>

#include "engine/browser/page_contents.h"
#include "net/base/net_errors.h"

namespace runtime {
namespace {

// The front end. Embedder messages are {id, method, params}; an id other than 0 waits for the
// host's acknowledgement (embedderMessageAck). Protocol messages go out through
// "sendProtocolMessage" and come back whole (dispatchMessage) or in chunks (dispatchMessageChunk,
// the first carrying the whole message's size in UTF-8 bytes, the others "0").
constexpr char kFrontendHtml[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Developer Tools</title></head>
<body><pre id="console"></pre>
<script>
(function () {
  'use strict';
  const host = globalThis.FrontendHost;
  let nextMessageId = 1;
  const acknowledgements = new Map();
  function send(method, params, answered) {
    const id = answered ? nextMessageId++ : 0;
    if (answered) acknowledgements.set(id, answered);
    if (host) host.sendMessageToEmbedder(JSON.stringify({ id, method, params: params || [] }));
  }
  function ask(method, params) { return new Promise((resolve) => send(method, params, resolve)); }

  let nextCommandId = 1;
  const commands = new Map();
  function command(method, params) {
    const id = nextCommandId++;
    return new Promise((resolve, reject) => {
      commands.set(id, { resolve, reject });
      send('sendProtocolMessage', [JSON.stringify({ id, method, params: params || {} })]);
    });
  }

  function utf8Length(text) {
    let bytes = 0;
    for (let i = 0; i < text.length; ++i) {
      const c = text.charCodeAt(i);
      if (c < 0x80) bytes += 1;
      else if (c < 0x800) bytes += 2;
      else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length) { bytes += 4; ++i; }
      else bytes += 3;
    }
    return bytes;
  }

  const api = {
    inspectedPageId: 0,
    dockSide: undefined,
    extensions: [],
    consoleMessages: [],
    streams: {},
    extensionScripts: {},
    setInspectedPageId(id) { api.inspectedPageId = id; },
    setDockSide(side) { api.dockSide = side; },
    addExtensions(list) { api.extensions = list; },
    embedderMessageAck(id, result) {
      const answered = acknowledgements.get(id);
      acknowledgements.delete(id);
      if (answered) answered(result);
    },
    streamWrite(id, data, isBase64) {
      (api.streams[id] = api.streams[id] || []).push({ data, isBase64 });
    },
    pendingChunks: null,
    dispatchMessageChunk(piece, sizeText) {
      if (sizeText !== '0') api.pendingChunks = { parts: [], size: Number(sizeText), received: 0 };
      const pending = api.pendingChunks;
      if (!pending) return;
      pending.parts.push(piece);
      pending.received += utf8Length(piece);
      if (pending.received >= pending.size) {
        api.pendingChunks = null;
        api.dispatchMessage(pending.parts.join(''));
      }
    },
    dispatchMessage(text) {
      let message;
      try { message = JSON.parse(text); } catch (e) { return; }
      if (message.id !== undefined && commands.has(message.id)) {
        const { resolve, reject } = commands.get(message.id);
        commands.delete(message.id);
        if (message.error) reject(new Error(message.error.message));
        else resolve(message.result);
        return;
      }
      if (message.method === 'Runtime.consoleAPICalled') {
        const text = message.params.args.map((a) => a.value !== undefined ? String(a.value) : a.description || a.type).join(' ');
        api.consoleMessages.push(message.params.type + ': ' + text);
        const shown = document.getElementById && document.getElementById('console');
        if (shown) shown.textContent += message.params.type + ': ' + text + '\n';
      }
    },
    // The value of an expression in the inspected page (by value), or the text of what it threw.
    async evaluate(expression) {
      const answer = await command('Runtime.evaluate', { expression, returnByValue: true });
      if (answer.exceptionDetails) throw new Error(answer.exceptionDetails.text);
      return answer.result.value;
    },
    // Colours the picker reported.
    colors: [],
    dropperPickedColor(color) { api.colors.push(color); },
    // Saved files: the host's answers in order.
    saves: [],
    savedURL(url, path) { api.saves.push('saved ' + url + ' ' + path); },
    canceledSaveURL(url) { api.saves.push('canceled ' + url); },
    appendedToURL(url) { api.saves.push('appended ' + url); },
    // Workspace folders: the host's answers, kept as they come.
    fileSystems: [],
    searches: {},
    indexing: {},
    fileSystemsListed(list) { api.fileSystems = list; },
    fileSystemAdded(error, record) { if (record) api.fileSystems.push(record); },
    fileSystemRemoved(path) { api.fileSystems = api.fileSystems.filter((f) => f.fileSystemPath !== path); },
    indexingTotalWork(id, path, total) { api.indexing[id] = { path, total, worked: 0, done: false }; },
    indexingWorked(id, path, worked) { if (api.indexing[id]) api.indexing[id].worked += worked; },
    indexingDone(id, path) { (api.indexing[id] = api.indexing[id] || { path }).done = true; },
    searchCompleted(id, path, files) { api.searches[id] = files; },
    command,
    ask,
    send,
    // Resource loads through the host: {statusCode, headers, text}.
    nextStreamId: 1,
    async fetchResource(url, headers) {
      const stream = api.nextStreamId++;
      const answer = await ask('fetchResource', [url, headers || '', stream]);
      const parts = api.streams[stream] || [];
      delete api.streams[stream];
      return { statusCode: answer.statusCode, headers: answer.headers || {},
               text: parts.map((p) => p.isBase64 ? atob(p.data) : p.data).join(''), parts };
    },
  };
  globalThis.VeltracAPI = api;
  let enabled;
  // Settles once the inspected page's runtime answered, its earlier console messages delivered.
  api.enabled = new Promise((resolve) => { enabled = resolve; });
  addEventListener('load', () => {
    // The host relays the agent's messages only once it heard of the load: said first, so that
    // the answer to the front end's own first command is not dropped.
    send('frontendLoaded', []);
    command('Runtime.enable').then(() => enabled(true), () => enabled(false));
  });
})();
</script></body></html>
)HTML";

}  // namespace

const std::string& FrontendPageHtml() {
  static const std::string* html = new std::string(kFrontendHtml);
  return *html;
}

engine::UrlDataResult FrontendDataSource::StartDataRequest(const engine::PageUrl& url) {
  if (url.path() != std::string("/") + kFrontendPagePath) return {net::kErrFileNotFound, {}, {}};
  return {net::kOk, FrontendPageHtml(), "text/html"};
}

FrontendPageController::FrontendPageController(engine::InternalPageUi* ui) {
  engine::PageContents* page = ui ? ui->page() : nullptr;
  engine::AddUrlDataSource(page ? page->browser_context() : nullptr, std::make_unique<FrontendDataSource>());
}

}  // namespace runtime
