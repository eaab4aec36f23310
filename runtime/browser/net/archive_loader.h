// Loads "file:" URLs whose path runs through an application archive from the archive entry
// (one byte range, the MIME type by extension or by the first bytes, the entry's integrity record
// checked block by block while it streams); every other file goes to the engine's plain file
// load. Each load runs on a sequence of its own in the thread pool, where its reads block.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_ARCHIVE_LOADER_H_
#define BRONTILE_RUNTIME_BROWSER_NET_ARCHIVE_LOADER_H_

#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_client.h"
#include "engine/common/url_request.h"

namespace runtime {

// A new archive-aware factory for "file:" URLs. Its loads start with empty headers ("HTTP/1.1 200
// OK" and no header lines).
base::RefPtr<engine::UrlLoaderFactory> CreateArchiveLoaderFactory();

// Starts one load on a new pool sequence. The head the client gets is built around `headers`, so
// a caller's status line and header lines reach the client; MIME type, sniffing and length come
// from the file.
void PostArchiveLoad(engine::ResourceRequest request, engine::UrlLoaderClientRemote client,
                     base::RefPtr<engine::HttpResponseHeaders> headers);

// The load itself, on the sequence PostArchiveLoad made.
void StartArchiveLoad(engine::ResourceRequest request, engine::UrlLoaderClientRemote client,
                      base::RefPtr<engine::HttpResponseHeaders> headers);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_ARCHIVE_LOADER_H_
