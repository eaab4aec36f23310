#include "runtime/browser/net/archive_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/logging.h"
#include "base/task/thread_pool.h"
#include "engine/browser/body_pipe.h"
#include "engine/browser/file_body.h"
#include "net/base/net_errors.h"
#include "runtime/browser/app_url_loaders.h"
#include "runtime/browser/net/archive_block_verifier.h"
#include "runtime/common/archive/app_archive.h"

namespace runtime {
namespace {

// The most bytes read into memory before the head is sent: what the content sniffer sees.
constexpr uint64_t kFirstReadSize = 1024;

class ArchiveLoaderFactory : public engine::UrlLoaderFactory {
 public:
  // Whole bodies for the callers that want them, through the same archive reader.
  engine::UrlLoadResult Load(std::string_view url) override {
    std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
    if (!parsed) return {net::kErrInvalidUrl, {}};
    return ArchiveAwareFileUrlLoader().Load(*parsed);
  }

  void CreateLoader(engine::PendingUrlLoaderReceiver loader, const engine::UrlLoadStart&,
                    engine::ResourceRequest request, engine::UrlLoaderClientRemote client) override {
    PostArchiveLoad(std::move(request), std::move(loader), std::move(client),
                    base::MakeRefCounted<engine::HttpResponseHeaders>());
  }

 private:
  ~ArchiveLoaderFactory() override = default;
};

// Set on the test's thread, run on each load's own sequence, both under this lock: once a set
// returns, the callback it replaced is neither running nor run again.
std::mutex& EndCallbackLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

ArchiveLoaderEndCallback& EndCallbackForTesting() {
  static ArchiveLoaderEndCallback* callback = new ArchiveLoaderEndCallback();
  return *callback;
}

void RunEndCallbackForTesting(uint64_t streamed_bytes, int32_t stream_result) {
  std::lock_guard guard(EndCallbackLock());
  if (EndCallbackForTesting()) EndCallbackForTesting().Run(streamed_bytes, stream_result);
}

// One load of an archive entry, on its own sequence. It owns itself and is deleted once both its
// receiver and its client remote are unbound, by whichever of the completion and the consumer's
// disconnection comes last. An archive load never redirects; the consumer's pause holds the
// body's writes into the pipe until its resume (or until it lets go of its control), so a consumer
// that cannot pass the body on gets no more than the pipe holds.
class ArchiveLoader : public engine::UrlLoaderControl {
 public:
  ArchiveLoader() : receiver_(this) {}
  ArchiveLoader(const ArchiveLoader&) = delete;
  ArchiveLoader& operator=(const ArchiveLoader&) = delete;
  ~ArchiveLoader() override {
    if (producer_) ipc::core::Close(producer_);
    RunEndCallbackForTesting(streamed_bytes_, stream_result_);
  }

  void Start(const engine::ResourceRequest& request, engine::PendingUrlLoaderReceiver loader,
             engine::UrlLoaderClientRemote client, base::RefPtr<engine::HttpResponseHeaders> headers);

  void PauseReadingBodyFromNet() override {
    paused_ = true;
    if (writer_) writer_->Pause();
  }
  // The writer may end the load (and delete this) from inside its resume.
  void ResumeReadingBodyFromNet() override {
    paused_ = false;
    if (writer_) writer_->Resume();
  }

 private:
  // Completes the client with the error and lets it go.
  void FailArchiveLoad(int32_t net_error);
  void OnArchiveBodyWritten(int32_t result);
  void OnArchiveLoaderDisconnected();
  void DeleteIfUnbound();
  // A read that failed ends the load with its error.
  bool Read(uint64_t offset, uint64_t length, std::string* out);

  engine::UrlLoaderReceiver receiver_;
  engine::UrlLoaderClientRemote client_;
  // The body's data pipe: the producer end until the stream starts, then the writer that owns it
  // (and the file source) while the body streams.
  ipc::core::IpcHandle producer_ = 0;
  std::unique_ptr<engine::DataPipeFileWriter> writer_;
  uint64_t body_size_ = 0;

  std::unique_ptr<engine::FileBodySource> source_;
  ArchiveBlockVerifier* verifier_ = nullptr;  // owned by the file source
  uint64_t stream_begin_ = 0;
  uint64_t streamed_bytes_ = 0;
  int32_t stream_result_ = 1;
  bool paused_ = false;
};

void ArchiveLoader::DeleteIfUnbound() {
  if (!receiver_.is_bound() && !client_.is_bound()) delete this;
}

void ArchiveLoader::FailArchiveLoad(int32_t net_error) {
  source_.reset();
  if (producer_) ipc::core::Close(std::exchange(producer_, 0));
  client_.Complete(net_error);
  DeleteIfUnbound();
}

void ArchiveLoader::OnArchiveLoaderDisconnected() {
  receiver_.reset();
  // A consumer that let go of its control can no longer resume the body: it goes on, and its end
  // (the client is bound while the writer is there) deletes this.
  if (writer_ && paused_) return ResumeReadingBodyFromNet();
  DeleteIfUnbound();
}

bool ArchiveLoader::Read(uint64_t offset, uint64_t length, std::string* out) {
  const int32_t error = source_->ReadAt(offset, static_cast<size_t>(length), out);
  if (error == net::kOk && out->size() == length) return true;
  FailArchiveLoad(error == net::kOk ? net::kErrFailed : error);
  return false;
}

void ArchiveLoader::Start(const engine::ResourceRequest& request, engine::PendingUrlLoaderReceiver loader,
                          engine::UrlLoaderClientRemote client, base::RefPtr<engine::HttpResponseHeaders> headers) {
  engine::UrlResponseHead head;
  head.request_time = head.response_time = base::Time::Now();
  head.headers = headers;

  const std::string path = engine::FileUrlToPath(request.url);
  if (path.empty()) {
    client.Complete(net::kErrFailed);
    delete this;
    return;
  }
  std::filesystem::path archive_path, inner_path;
  if (!SplitArchivePath(path, &archive_path, &inner_path, /*allow_archive_itself=*/false)) {
    // The engine's plain file load takes the client and the consumer's control of the load.
    engine::StartFileUrlLoad(request, std::move(loader), std::move(client), std::move(headers));
    delete this;
    return;
  }
  client_ = std::move(client);
  receiver_.Bind(std::move(loader));
  receiver_.set_disconnect_handler(base::BindOnce(&ArchiveLoader::OnArchiveLoaderDisconnected, this));

  std::shared_ptr<AppArchive> archive = GetOrOpenArchive(archive_path);
  ArchiveFileInfo info;
  if (!archive || !GetArchiveFileInfo(*archive, inner_path, &info)) return FailArchiveLoad(net::kErrFileNotFound);
  std::filesystem::path source_path = archive_path;
  uint64_t base_offset = info.offset;
  if (info.unpacked) {
    if (!CopyArchiveFileOut(*archive, inner_path, &source_path)) return FailArchiveLoad(net::kErrFileNotFound);
    base_offset = 0;
  }
  const uint64_t size = info.size;
  ipc::core::IpcHandle consumer = 0;
  if (!engine::CreateBodyPipe(&producer_, &consumer)) return FailArchiveLoad(net::kErrFailed);
  // Until the head is sent the consumer end is this load's own.
  struct ConsumerEnd {
    ipc::core::IpcHandle handle;
    ~ConsumerEnd() {
      if (handle) ipc::core::Close(handle);
    }
  } consumer_end{consumer};
  const int fd = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailArchiveLoad(engine::NetErrorForReadError(errno));
  std::unique_ptr<ArchiveBlockVerifier> verifier;
  int stream_fd = fd;
  if (info.integrity) {
    stream_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0) {
      const int error = errno;
      ::close(fd);
      return FailArchiveLoad(engine::NetErrorForReadError(error));
    }
    verifier = std::make_unique<ArchiveBlockVerifier>(*info.integrity, fd);
    verifier_ = verifier.get();
  }
  source_ = std::make_unique<engine::FileBodySource>(stream_fd, std::move(verifier));

  // The first bytes, for the content sniffer (and the start of the body).
  const uint64_t first_read = std::min(size, kFirstReadSize);
  std::string buffer;
  if (!Read(base_offset, first_read, &buffer)) return;

  uint64_t first = 0, length = 0;
  if (int32_t error = engine::ResolveRequestRange(request, size, &first, &length); error != net::kOk)
    return FailArchiveLoad(error);
  body_size_ = length;
  head.content_length = length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                            ? std::numeric_limits<int64_t>::max()
                            : static_cast<int64_t>(length);

  // Bytes of the range that the first read holds already go into the pipe in one write.
  uint64_t write_position = first;
  uint64_t remaining = length;
  if (first_read > first) {
    const uint64_t end = std::min(first_read, first + length);
    const uint32_t wanted = static_cast<uint32_t>(end - first);
    uint32_t written = wanted;
    const ipc::core::DataPipeCallOptions options{sizeof(ipc::core::DataPipeCallOptions), 0};
    if (ipc::core::WriteData(producer_, buffer.data() + first, &written, &options) != ipc::core::kOk ||
        written != wanted)
      return FailArchiveLoad(net::kErrFailed);
    write_position = first_read;
    remaining -= written;
  } else if (verifier_) {
    // The range starts past the first read. The verifier has hashed [0, first_read): it completes
    // the block it is in when the range starts in a later one, then hashes the range's block from
    // its start up to the range, so that every block it compares is whole. No byte is hashed twice.
    const uint64_t block_size = static_cast<uint64_t>(verifier_->block_size());
    const uint64_t current_block = first_read / block_size;
    const uint64_t range_block = first / block_size;
    uint64_t hashed_to = first_read;
    std::string skipped;
    if (range_block != current_block) {
      if (first_read % block_size != 0) {
        const uint64_t block_end = (current_block + 1) * block_size;
        if (!Read(base_offset + first_read, block_end - first_read, &skipped)) return;
      }
      verifier_->SetCurrentBlock(static_cast<int32_t>(range_block));
      hashed_to = range_block * block_size;
    }
    if (first > hashed_to && !Read(base_offset + hashed_to, first - hashed_to, &skipped)) return;
  }

  engine::SetFileMimeType(path, buffer, &head);
  client_.SendResponse(head, std::exchange(consumer_end.handle, 0));

  stream_begin_ = base_offset + write_position;
  if (remaining == 0) {
    // Nothing is streamed; the end of the empty stream still runs the last block's check.
    source_->SetStreamSpan(stream_begin_, stream_begin_);
    if (verifier_) verifier_->SetVerifiedSpan(stream_begin_, verifier_->bytes_hashed(), base_offset + size);
    return OnArchiveBodyWritten(net::kOk);
  }
  source_->SetStreamSpan(stream_begin_, stream_begin_ + remaining);
  if (verifier_) verifier_->SetVerifiedSpan(stream_begin_, verifier_->bytes_hashed(), base_offset + size);
  writer_ = std::make_unique<engine::DataPipeFileWriter>(std::move(source_), std::exchange(producer_, 0));
  if (paused_) writer_->Pause();
  writer_->Start(base::BindOnce(&ArchiveLoader::OnArchiveBodyWritten, this));
}

void ArchiveLoader::OnArchiveBodyWritten(int32_t result) {
  // The source goes first: its end runs the last block's check before the client hears success.
  if (writer_) streamed_bytes_ = writer_->source().stream_position() - stream_begin_;
  stream_result_ = result;
  // The producer closes with the writer: the client reads the pipe to its end, then hears the
  // completion.
  writer_.reset();
  if (source_ && result == net::kOk) result = source_->FinishStream();
  source_.reset();
  if (producer_) ipc::core::Close(std::exchange(producer_, 0));
  engine::UrlLoaderCompletionStatus status{result == net::kOk ? net::kOk : net::kErrFailed};
  if (result == net::kOk)
    status.encoded_data_length = status.encoded_body_length = status.decoded_body_length =
        static_cast<int64_t>(body_size_);
  client_.Complete(status);
  // The writer calls this as its last step, so this object may go now.
  DeleteIfUnbound();
}

}  // namespace

base::RefPtr<engine::UrlLoaderFactory> CreateArchiveLoaderFactory() { return base::MakeRefCounted<ArchiveLoaderFactory>(); }

void PostArchiveLoad(engine::ResourceRequest request, engine::PendingUrlLoaderReceiver loader,
                     engine::UrlLoaderClientRemote client, base::RefPtr<engine::HttpResponseHeaders> headers) {
  std::shared_ptr<base::SequencedTaskRunner> sequence = base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
  sequence->PostTask(base::SourceLocation::Current(), base::BindOnce(&StartArchiveLoad, std::move(request), std::move(loader),
                                                                     std::move(client), std::move(headers)));
}

void PostArchiveLoad(engine::ResourceRequest request, engine::UrlLoaderClientRemote client,
                     base::RefPtr<engine::HttpResponseHeaders> headers) {
  PostArchiveLoad(std::move(request), engine::PendingUrlLoaderReceiver(), std::move(client), std::move(headers));
}

void StartArchiveLoad(engine::ResourceRequest request, engine::PendingUrlLoaderReceiver loader,
                      engine::UrlLoaderClientRemote client, base::RefPtr<engine::HttpResponseHeaders> headers) {
  (new ArchiveLoader())->Start(request, std::move(loader), std::move(client), std::move(headers));
}

void SetArchiveLoaderEndCallbackForTesting(ArchiveLoaderEndCallback callback) {
  std::lock_guard guard(EndCallbackLock());
  std::swap(EndCallbackForTesting(), callback);
}

}  // namespace runtime
