// What file loads share: reading an open file for a response body (at given offsets, or as a
// stream over one span, every byte passing a read filter first), writing that stream to a client
// chunk by chunk in tasks of the load's sequence, the byte range a request asks for, and the MIME
// type of a file. All of it runs on the load's sequence, where blocking reads are allowed.
#ifndef BRONTILE_ENGINE_BROWSER_FILE_BODY_H_
#define BRONTILE_ENGINE_BROWSER_FILE_BODY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/url_request.h"

namespace engine {

// The size of each body chunk a file load sends.
inline constexpr size_t kFileBodyChunkSize = 64 * 1024;

// The net error of a failed read: -3 (cancelled), -6 (gone), -10 (not allowed), -12 (out of
// memory or descriptors), -2 for any other failure.
int32_t NetErrorForReadError(int error_number);

// Sees every byte a FileBodySource reads, in order, and hears once that the reads are over. A
// filter answers false when the bytes fail its check: the read fails then, with net::kErrFailed.
class FileReadFilter {
 public:
  virtual ~FileReadFilter() = default;
  virtual bool OnBytesRead(std::string_view bytes) = 0;
  virtual bool OnEndOfData() = 0;
};

class FileBodySource {
 public:
  // Owns `fd`; `filter` may be null.
  FileBodySource(int fd, std::unique_ptr<FileReadFilter> filter);
  FileBodySource(const FileBodySource&) = delete;
  FileBodySource& operator=(const FileBodySource&) = delete;
  // A source destroyed after its stream span was set, but before the stream ended, still tells its
  // filter that the reads are over.
  ~FileBodySource();

  // Reads up to `length` bytes at `offset` into `out` (fewer at the end of the file): 0 or a net
  // error.
  int32_t ReadAt(uint64_t offset, size_t length, std::string* out);
  // The span [begin, end) that ReadNextChunk streams.
  void SetStreamSpan(uint64_t begin, uint64_t end);
  // The next bytes of the span (at most `max_length`); an empty chunk at the end, which tells the
  // filter once that the reads are over. A file that ends before the span does is a failure.
  int32_t ReadNextChunk(size_t max_length, std::string* out);
  bool stream_ended() const { return ended_; }
  // Ends the reads now, as the end of the span does: 0, or net::kErrFailed when the filter's last
  // check fails (also when it failed before).
  int32_t FinishStream();
  // Where the next streamed read starts.
  uint64_t stream_position() const { return next_; }

 private:
  bool EndOfData();

  int fd_;
  std::unique_ptr<FileReadFilter> filter_;
  uint64_t next_ = 0;
  uint64_t end_ = 0;
  bool streaming_ = false;
  bool ended_ = false;
  bool end_accepted_ = true;
};

// Streams a source's span into a client, one chunk at a time: the next chunk is read once the client
// has taken the one before (so the load holds one chunk, however far behind the client's sequence
// runs), and none while the writer is paused. Runs `done` with 0 after the last chunk, with the
// read's net error, or with net::kErrAborted when the client has gone. `client` must outlive the
// writer.
class FileBodyWriter {
 public:
  using DoneCallback = base::BoundCallback<void(int32_t result)>;

  FileBodyWriter(std::unique_ptr<FileBodySource> source, UrlLoaderClientRemote* client);
  FileBodyWriter(const FileBodyWriter&) = delete;
  FileBodyWriter& operator=(const FileBodyWriter&) = delete;
  ~FileBodyWriter();

  void Start(DoneCallback done);
  // A consumer whose own buffer is full holds the reads; the resume goes on from where they stopped.
  void Pause() { paused_ = true; }
  void Resume();

 private:
  void WriteNextChunk();
  void OnChunkTaken();

  std::unique_ptr<FileBodySource> source_;
  UrlLoaderClientRemote* client_;
  DoneCallback done_;
  bool paused_ = false;
  // A chunk sent that the client has not taken yet.
  bool in_flight_ = false;
  base::WeakReferenceFactory<FileBodyWriter> weak_factory_{this};
};

// The span a request's Range header asks for in a resource of `size` bytes: without the header
// the whole resource; exactly one satisfiable range otherwise. net::kErrRangeNotSatisfiable for a
// malformed header, several ranges, or bounds outside the resource.
int32_t ResolveRequestRange(const ResourceRequest& request, uint64_t size, uint64_t* first, uint64_t* length);

// The MIME type of a file: by the extension of `path`, else sniffed from its first bytes (then
// `head->did_mime_sniff` is set). Also adds a Content-Type header to the head's headers.
void SetFileMimeType(const std::string& path, std::string_view first_bytes, UrlResponseHead* head);

// The local path of a "file:" URL (host empty or "localhost", an absolute decoded path); empty
// when the URL names none.
std::string FileUrlToPath(const PageUrl& url);
// "file://" and the path, escaped where a URL needs it; an empty URL for a path that is not absolute.
PageUrl FilePathToFileUrl(const std::string& path);

// The engine's plain file load, run on a sequence that may block: the file's bytes (one range
// when asked) with its MIME type, the head built around `headers`.
void StartFileUrlLoad(ResourceRequest request, UrlLoaderClientRemote client, base::RefPtr<HttpResponseHeaders> headers);
// The same with the consumer's control of the load: a pause holds the reads of the body until the
// resume (or until the consumer lets go of its control).
void StartFileUrlLoad(ResourceRequest request, PendingUrlLoaderReceiver loader, UrlLoaderClientRemote client,
                      base::RefPtr<HttpResponseHeaders> headers);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_FILE_BODY_H_
