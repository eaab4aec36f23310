#include "runtime/browser/net/archive_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <string>

#include "base/logging.h"
#include "base/task/thread_pool.h"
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

  void CreateLoader(engine::ResourceRequest request, engine::UrlLoaderClientRemote client) override {
    PostArchiveLoad(std::move(request), std::move(client), base::MakeRefCounted<engine::HttpResponseHeaders>());
  }

 private:
  ~ArchiveLoaderFactory() override = default;
};

// One load of an archive entry. It owns itself: it is deleted after its completion status is
// sent, or when it fails.
class ArchiveLoader {
 public:
  explicit ArchiveLoader(engine::UrlLoaderClientRemote client) : client_(std::move(client)) {}

  void Start(const engine::ResourceRequest& request, base::RefPtr<engine::HttpResponseHeaders> headers);

 private:
  void Fail(int32_t net_error);
  void OnArchiveBodyWritten(int32_t result);
  // A read that failed ends the load with its error.
  bool Read(uint64_t offset, uint64_t length, std::string* out);

  engine::UrlLoaderClientRemote client_;
  std::unique_ptr<engine::FileBodySource> source_;
  ArchiveBlockVerifier* verifier_ = nullptr;  // owned by source_
  std::unique_ptr<engine::FileBodyWriter> writer_;
  uint64_t body_size_ = 0;
};

void ArchiveLoader::Fail(int32_t net_error) {
  client_.Complete(net_error);
  delete this;
}

bool ArchiveLoader::Read(uint64_t offset, uint64_t length, std::string* out) {
  const int32_t error = source_->ReadAt(offset, static_cast<size_t>(length), out);
  if (error == net::kOk && out->size() == length) return true;
  Fail(error == net::kOk ? net::kErrFailed : error);
  return false;
}

void ArchiveLoader::Start(const engine::ResourceRequest& request, base::RefPtr<engine::HttpResponseHeaders> headers) {
  engine::UrlResponseHead head;
  head.request_time = head.response_time = base::Time::Now();
  head.headers = headers;

  const std::string path = engine::FileUrlToPath(request.url);
  if (path.empty()) return Fail(net::kErrFailed);
  std::filesystem::path archive_path, inner_path;
  if (!SplitArchivePath(path, &archive_path, &inner_path, /*allow_archive_itself=*/false)) {
    engine::StartFileUrlLoad(request, std::move(client_), std::move(headers));
    delete this;
    return;
  }

  std::shared_ptr<AppArchive> archive = GetOrOpenArchive(archive_path);
  ArchiveFileInfo info;
  if (!archive || !GetArchiveFileInfo(*archive, inner_path, &info)) return Fail(net::kErrFileNotFound);
  std::filesystem::path source_path = archive_path;
  uint64_t base_offset = info.offset;
  if (info.unpacked) {
    if (!CopyArchiveFileOut(*archive, inner_path, &source_path)) return Fail(net::kErrFileNotFound);
    base_offset = 0;
  }
  const uint64_t size = info.size;
  const int fd = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(engine::NetErrorForReadError(errno));
  std::unique_ptr<ArchiveBlockVerifier> verifier;
  int stream_fd = fd;
  if (info.integrity) {
    stream_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0) {
      const int error = errno;
      ::close(fd);
      return Fail(engine::NetErrorForReadError(error));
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
    return Fail(error);
  body_size_ = length;
  head.content_length = length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                            ? std::numeric_limits<int64_t>::max()
                            : static_cast<int64_t>(length);

  // Bytes of the range that the first read holds already.
  std::string first_chunk;
  uint64_t write_position = first;
  uint64_t remaining = length;
  if (first_read > first) {
    const uint64_t end = std::min(first_read, first + length);
    first_chunk = buffer.substr(static_cast<size_t>(first), static_cast<size_t>(end - first));
    write_position = first_read;
    remaining -= first_chunk.size();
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
  client_.SendResponse(head);
  if (!first_chunk.empty()) client_.SendBodyChunk(std::move(first_chunk));

  if (remaining == 0) {
    // Nothing is streamed; the end of the empty stream still runs the last block's check.
    source_->SetStreamSpan(base_offset + write_position, base_offset + write_position);
    if (verifier_) verifier_->SetVerifiedSpan(base_offset + write_position, verifier_->bytes_hashed(), base_offset + size);
    return OnArchiveBodyWritten(net::kOk);
  }
  source_->SetStreamSpan(base_offset + write_position, base_offset + write_position + remaining);
  if (verifier_) verifier_->SetVerifiedSpan(base_offset + write_position, verifier_->bytes_hashed(), base_offset + size);
  writer_ = std::make_unique<engine::FileBodyWriter>(std::move(source_), &client_);
  writer_->Start(base::BindOnce(&ArchiveLoader::OnArchiveBodyWritten, this));
}

void ArchiveLoader::OnArchiveBodyWritten(int32_t result) {
  // The source goes first: its end runs the last block's check before the client hears success.
  writer_.reset();
  if (source_ && result == net::kOk) result = source_->FinishStream();
  source_.reset();
  engine::UrlLoaderCompletionStatus status{result == net::kOk ? net::kOk : net::kErrFailed};
  if (result == net::kOk)
    status.encoded_data_length = status.encoded_body_length = status.decoded_body_length =
        static_cast<int64_t>(body_size_);
  client_.Complete(status);
  base::GetCurrentSequencedTaskRunner()->DeleteSoon(base::SourceLocation::Current(), std::unique_ptr<ArchiveLoader>(this));
}

}  // namespace

base::RefPtr<engine::UrlLoaderFactory> CreateArchiveLoaderFactory() { return base::MakeRefCounted<ArchiveLoaderFactory>(); }

void PostArchiveLoad(engine::ResourceRequest request, engine::UrlLoaderClientRemote client,
                     base::RefPtr<engine::HttpResponseHeaders> headers) {
  std::shared_ptr<base::SequencedTaskRunner> sequence = base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
  sequence->PostTask(base::SourceLocation::Current(),
                     base::BindOnce(&StartArchiveLoad, std::move(request), std::move(client), std::move(headers)));
}

void StartArchiveLoad(engine::ResourceRequest request, engine::UrlLoaderClientRemote client,
                      base::RefPtr<engine::HttpResponseHeaders> headers) {
  (new ArchiveLoader(std::move(client)))->Start(request, std::move(headers));
}

}  // namespace runtime
