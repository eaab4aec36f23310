/*
 * Serves local files as URL responses: a load opens the file, reads its first bytes to type it,
 * settles the byte range, sends the head and then streams the body. The source owns the descriptor
 * and does the blocking reads; the writer pulls one chunk at a time from it and waits until the
 * client has taken that chunk before it reads again. The load ties both together and reports
 * completion once the writer is done. The span must be set on the source before the writer starts,
 * since an unset span is empty and ends at once.
 */
#include "engine/browser/file_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/task/task_runner.h"
#include "engine/browser/url_loader.h"
#include "net/base/net_errors.h"
#include "net/http/http_util.h"

namespace engine {

int32_t NetErrorForReadError(int error_number) {
  switch (error_number) {
    case ECANCELED:
      return net::kErrAborted;
    case ENOENT:
    case ENOTDIR:
    // A stale handle, as network file systems report for a file removed on the server, counts as
    // gone.
    case ESTALE:
      return net::kErrFileNotFound;
    case EACCES:
    case EPERM:
      return net::kErrAccessDenied;
    case ENOMEM:
    case ENOBUFS:
    case EMFILE:
    case ENFILE:
      return net::kErrInsufficientResources;
    default:
      return net::kErrFailed;
  }
}

FileBodySource::FileBodySource(int fd, std::unique_ptr<FileReadFilter> filter) : fd_(fd), filter_(std::move(filter)) {}

// The filter is told before the descriptor closes. A source used only through ReadAt never set
// streaming_, so its filter hears no end, and a stream that already ended is not reported twice.
FileBodySource::~FileBodySource() {
  if (streaming_) EndOfData();
  if (fd_ >= 0) ::close(fd_);
}

// The first call asks the filter and stores its answer; later calls return the stored one. This
// lets the end of the span, FinishStream and the destructor all come here while the filter hears
// the end once. Without a filter the end is accepted.
bool FileBodySource::EndOfData() {
  if (ended_) return end_accepted_;
  ended_ = true;
  end_accepted_ = !filter_ || filter_->OnEndOfData();
  return end_accepted_;
}

int32_t FileBodySource::FinishStream() { return EndOfData() ? net::kOk : net::kErrFailed; }

int32_t FileBodySource::ReadAt(uint64_t offset, size_t length, std::string* out) {
  out->resize(length);
  size_t done = 0;
  // One pread may return less than asked, so the loop goes on until the buffer is full or the file
  // ends. The explicit offset leaves the descriptor's own position alone, so reads at different
  // places don't disturb each other.
  while (done < length) {
    const ssize_t n = ::pread(fd_, out->data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out->clear();
      return NetErrorForReadError(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out->resize(done);
  // The filter gets the whole read in one piece after the loop, and no call for an empty read.
  // Rejected bytes are cleared so that the caller can't pass them on.
  if (filter_ && done > 0 && !filter_->OnBytesRead(*out)) {
    out->clear();
    return net::kErrFailed;
  }
  return net::kOk;
}

void FileBodySource::SetStreamSpan(uint64_t begin, uint64_t end) {
  next_ = begin;
  // An end below the beginning becomes an empty span, which keeps the unsigned end_ - next_ from
  // wrapping.
  end_ = std::max(begin, end);
  streaming_ = true;
}

// With a span of 150000 bytes and a limit of 65536, the calls give 65536, 65536 and 18928 bytes,
// then an empty chunk with kOk. That empty chunk is the end signal, so max_length must be above
// zero: an empty read inside the span is reported as a failure.
int32_t FileBodySource::ReadNextChunk(size_t max_length, std::string* out) {
  out->clear();
  if (next_ >= end_) return FinishStream();
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(max_length, end_ - next_));
  if (int32_t error = ReadAt(next_, wanted, out); error != net::kOk) return error;
  // The file is shorter than it was when the load began.
  if (out->empty()) return net::kErrFailed;
  // Advances by what was read, not by what was wanted, so a short read is followed by one from the
  // right place.
  next_ += out->size();
  return net::kOk;
}

FileBodyWriter::FileBodyWriter(std::unique_ptr<FileBodySource> source, UrlLoaderClientRemote* client)
    : source_(std::move(source)), client_(client) {}

FileBodyWriter::~FileBodyWriter() = default;

// The first chunk is read right here, so done can run before Start returns, for instance on a read
// error or an empty span.
void FileBodyWriter::Start(DoneCallback done) {
  done_ = std::move(done);
  WriteNextChunk();
}

void FileBodyWriter::Resume() {
  if (!paused_) return;
  paused_ = false;
  if (!in_flight_) WriteNextChunk();
}

// If the writer was paused meanwhile, only the flag is cleared and WriteNextChunk returns at once;
// Resume then finds nothing in flight and goes on.
void FileBodyWriter::OnChunkTaken() {
  in_flight_ = false;
  WriteNextChunk();
}

void FileBodyWriter::WriteNextChunk() {
  // Finished already, or held: a resume or the client's taking of the chunk sent goes on.
  if (!done_ || paused_ || in_flight_) return;
  if (!client_->is_connected()) {
    // Running done_ by move uses it up, and the empty callback is what marks the writer as
    // finished.
    std::move(done_).Run(net::kErrAborted);
    return;
  }
  std::string chunk;
  const int32_t error = source_->ReadNextChunk(kFileBodyChunkSize, &chunk);
  if (error != net::kOk) {
    std::move(done_).Run(error);
    return;
  }
  if (chunk.empty()) {
    std::move(done_).Run(net::kOk);
    return;
  }
  in_flight_ = true;
  // The client's sequence hands the taking back to this one.
  client_->SendBodyChunk(std::move(chunk),
                         base::BindOnce(
                             [](std::shared_ptr<base::SequencedTaskRunner> runner,
                                base::WeakReference<FileBodyWriter> writer) {
                               // Posting, rather than calling, keeps the writer's state on its own
                               // sequence and means the next chunk never starts from inside
                               // SendBodyChunk. The weak reference covers a writer destroyed
                               // before the task runs.
                               runner->PostTask(base::SourceLocation::Current(),
                                                base::BindOnce(&FileBodyWriter::OnChunkTaken, std::move(writer)));
                             },
                             base::GetCurrentSequencedTaskRunner(), weak_factory_.GetWeakReference()));
}

int32_t ResolveRequestRange(const ResourceRequest& request, uint64_t size, uint64_t* first, uint64_t* length) {
  const std::string* range_header = request.headers.GetHeader("Range");
  if (!range_header) {
    *first = 0;
    *length = size;
    return net::kOk;
  }
  std::vector<net::HttpByteRange> ranges;
  // The outputs stay unwritten on failure. Bounds are inclusive, hence the + 1 below: first 0 and
  // last 99 give a length of 100.
  if (!net::ParseRangeHeader(*range_header, &ranges) || ranges.size() != 1 ||
      !ranges[0].ComputeBounds(static_cast<int64_t>(size)))
    return net::kErrRangeNotSatisfiable;
  *first = static_cast<uint64_t>(ranges[0].first);
  *length = static_cast<uint64_t>(ranges[0].last - ranges[0].first + 1);
  return net::kOk;
}

void SetFileMimeType(const std::string& path, std::string_view first_bytes, UrlResponseHead* head) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  std::optional<std::string> by_extension;
  // The dot must lie in the last path component and not be its first character: "/a/b.txt" has the
  // extension "txt", while "/a/.profile" and "/dir.d/file" have none and are sniffed.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
    by_extension = net::MimeTypeFromExtension(std::string_view(path).substr(dot + 1));
  if (by_extension) {
    head->mime_type = std::move(*by_extension);
  } else {
    head->mime_type = net::SniffMimeType(first_bytes);
    head->did_mime_sniff = true;
  }
  if (head->headers) head->headers->AddHeader("Content-Type", head->mime_type);
}

std::string FileUrlToPath(const PageUrl& url) {
  if (url.scheme() != kFileScheme || !(url.host().empty() || url.host() == "localhost")) return {};
  std::optional<std::string> path = url.DecodedPath();
  if (!path || path->empty() || path->front() != '/') return {};
  return *path;
}

PageUrl FilePathToFileUrl(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (path.empty() || path.front() != '/') return PageUrl();
  std::string text = "file://";
  // Bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for those above 127. A space
  // becomes "%20". '%', '?' and '#' are escaped too, so they can't be read back as an escape, a
  // query or a fragment.
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      text += static_cast<char>(c);
    } else {
      text += '%';
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
  }
  std::optional<PageUrl> url = PageUrl::Parse(text);
  return url ? *url : PageUrl();
}

namespace {

// One plain file load; it deletes itself when its body is written or it fails. The consumer's
// control, when it has one, pauses and resumes the reads of the body.
class FileUrlLoad : public UrlLoaderControl {
 public:
  explicit FileUrlLoad(UrlLoaderClientRemote client) : client_(std::move(client)), receiver_(this) {}

  void Start(const ResourceRequest& request, PendingUrlLoaderReceiver loader,
             base::RefPtr<HttpResponseHeaders> headers) {
    receiver_.Bind(std::move(loader));
    // A consumer that let go of its control can no longer resume the body.
    receiver_.set_disconnect_handler(base::BindOnce(&FileUrlLoad::ResumeReadingBodyFromNet, this));
    UrlResponseHead head;
    head.request_time = head.response_time = base::Time::Now();
    head.headers = std::move(headers);
    const std::string path = FileUrlToPath(request.url);
    if (path.empty()) return Fail(net::kErrInvalidUrl);
    // Only regular files: a FIFO would hold the load (and its thread) until some writer came.
    int fd = -1;
    uint64_t size = 0;
    if (int32_t error = OpenRegularFile(path, &fd, &size); error != net::kOk) return Fail(error);
    // From here the source owns the descriptor, so the early returns below close it.
    auto source = std::make_unique<FileBodySource>(fd, nullptr);
    std::string first_bytes;
    // Read from offset 0 even when a range starts later, because sniffing needs the beginning of
    // the file.
    if (int32_t error = source->ReadAt(0, static_cast<size_t>(std::min<uint64_t>(size, 1024)), &first_bytes);
        error != net::kOk)
      return Fail(error);
    uint64_t first = 0, length = 0;
    if (int32_t error = ResolveRequestRange(request, size, &first, &length); error != net::kOk) return Fail(error);
    body_size_ = length;
    head.content_length = static_cast<int64_t>(length);
    // A range asked of a file is answered as a server answers one: 206 with where the part lies.
    if (!head.headers && request.headers.GetHeader("Range")) {
      // For first 100 and length 50 in a file of 1000 bytes this gives "bytes 100-149/1000".
      // Headers supplied by the caller are kept instead, with no 206 built.
      head.headers = HttpResponseHeaders::FromStatusCode(206);
      head.headers->AddHeader("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                   std::to_string(first + length - (length ? 1 : 0)) + "/" +
                                                   std::to_string(size));
      head.headers->AddHeader("Content-Length", std::to_string(length));
      head.headers->AddHeader("Accept-Ranges", "bytes");
    }
    SetFileMimeType(path, first_bytes, &head);
    client_.SendResponse(head);
    source->SetStreamSpan(first, first + length);
    writer_ = std::make_unique<FileBodyWriter>(std::move(source), &client_);
    if (paused_) writer_->Pause();
    writer_->Start(base::BindOnce(&FileUrlLoad::OnBodyWritten, this));
  }

  void PauseReadingBodyFromNet() override {
    paused_ = true;
    if (writer_) writer_->Pause();
  }
  void ResumeReadingBodyFromNet() override {
    paused_ = false;
    if (writer_) writer_->Resume();
  }

 private:
  void Fail(int32_t error) {
    client_.Complete(error);
    delete this;
  }

  // Whatever error the writer reports reaches the client as kErrFailed; the lengths are filled in
  // only for a complete body.
  void OnBodyWritten(int32_t result) {
    UrlLoaderCompletionStatus status{result == net::kOk ? net::kOk : net::kErrFailed};
    if (result == net::kOk)
      status.encoded_data_length = status.encoded_body_length = status.decoded_body_length =
          static_cast<int64_t>(body_size_);
    client_.Complete(status);
    // Not from inside the writer's own call.
    base::GetCurrentSequencedTaskRunner()->DeleteSoon(base::SourceLocation::Current(), std::unique_ptr<FileUrlLoad>(this));
  }

  UrlLoaderClientRemote client_;
  UrlLoaderReceiver receiver_;
  std::unique_ptr<FileBodyWriter> writer_;
  uint64_t body_size_ = 0;
  bool paused_ = false;
};

}  // namespace

void StartFileUrlLoad(ResourceRequest request, UrlLoaderClientRemote client, base::RefPtr<HttpResponseHeaders> headers) {
  StartFileUrlLoad(std::move(request), PendingUrlLoaderReceiver(), std::move(client), std::move(headers));
}

// Nothing keeps the pointer, because Start may already have deleted the load through Fail when it
// returns.
void StartFileUrlLoad(ResourceRequest request, PendingUrlLoaderReceiver loader, UrlLoaderClientRemote client,
                      base::RefPtr<HttpResponseHeaders> headers) {
  (new FileUrlLoad(std::move(client)))->Start(request, std::move(loader), std::move(headers));
}

}  // namespace engine
