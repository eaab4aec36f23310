// Loads "file:" URLs whose path runs through an application archive from the archive entry
// (one byte range, the MIME type by extension or by the first bytes, the entry's integrity record
// checked block by block while it streams); every other file goes to the engine's plain file
// load. Each load runs on a sequence of its own in the thread pool, where its reads block.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_ARCHIVE_LOADER_H_
#define BRONTILE_RUNTIME_BROWSER_NET_ARCHIVE_LOADER_H_

#include <cstdint>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/url_request.h"

namespace runtime {

// A new archive-aware factory for "file:" URLs. Its loads start with empty headers ("HTTP/1.1 200
// OK" and no header lines).
base::RefPtr<engine::UrlLoaderFactory> CreateArchiveLoaderFactory();

// Starts one load on a new pool sequence. The head the client gets is built around `headers`, so
// a caller's status line and header lines reach the client; MIME type, sniffing and length come
// from the file.
//
// An archive entry's load owns itself. It ends when both its loader receiver (`loader`, bound
// once the path is known to run through an archive) and its client are let go: the client after
// the completion status, the receiver when the consumer drops its end of the load. A load without
// a receiver ends with its completion. The stream stops when the client goes away.
void PostArchiveLoad(engine::ResourceRequest request, engine::PendingUrlLoaderReceiver loader,
                     engine::UrlLoaderClientRemote client, base::RefPtr<engine::HttpResponseHeaders> headers);
// A load without a receiver.
void PostArchiveLoad(engine::ResourceRequest request, engine::UrlLoaderClientRemote client,
                     base::RefPtr<engine::HttpResponseHeaders> headers);

// The load itself, on the sequence PostArchiveLoad made.
void StartArchiveLoad(engine::ResourceRequest request, engine::PendingUrlLoaderReceiver loader,
                      engine::UrlLoaderClientRemote client, base::RefPtr<engine::HttpResponseHeaders> headers);

// For tests: runs on the load's sequence as each archive entry's loader is deleted, with the body
// bytes it read for streaming and the result its stream ended with (1 when it never streamed).
using ArchiveLoaderEndCallback = base::RepeatingCallback<void(uint64_t streamed_bytes, int32_t stream_result)>;
void SetArchiveLoaderEndCallbackForTesting(ArchiveLoaderEndCallback callback);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_ARCHIVE_LOADER_H_
