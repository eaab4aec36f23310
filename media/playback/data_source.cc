/*
 * Serves byte ranges through a callback, from memory or from a file. The memory source answers
 * inside Read; the file source refuses bad arguments there and posts other reads to its own
 * sequenced runner, so callers must cope with a callback that runs before Read returns or later.
 * The result is a byte count, 0 at the end of the data, or kReadError or kAborted. The destination
 * buffer has to stay valid until the callback runs.
 */
#include "media/playback/data_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/task/thread_pool.h"

namespace media {

MemoryDataSource::MemoryDataSource(std::vector<uint8_t> bytes, bool streaming)
    : bytes_(std::move(bytes)), data_(bytes_.data()), size_(bytes_.size()), streaming_(streaming) {}

MemoryDataSource::MemoryDataSource(const uint8_t* data, uint64_t size) : data_(data), size_(size), streaming_(false) {}

void MemoryDataSource::Read(int64_t position, int size, uint8_t* data, ReadCallback done) {
  ++reads_;
  if (stopped_) {
    std::move(done).Run(kAborted);
    return;
  }
  if (position < 0 || size < 0) {
    std::move(done).Run(kReadError);
    return;
  }
  const int64_t total = static_cast<int64_t>(size_);
  // A read near the end is shortened: of 10 bytes, position 8 and size 5 give 2. Testing the end
  // first makes a position past it give 0 instead of a negative count.
  const int count = position >= total ? 0 : static_cast<int>(std::min<int64_t>(size, total - position));
  if (count > 0) memcpy(data, data_ + position, static_cast<size_t>(count));
  std::move(done).Run(count);
}

bool MemoryDataSource::GetSize(int64_t* size) {
  if (!size_known_) return false;
  *size = static_cast<int64_t>(size_);
  return true;
}

FileDataSource::FileDataSource(const std::string& path)
    : runner_(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner()) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd_ >= 0 && fstat(fd_, &info) == 0) size_ = info.st_size;
}

FileDataSource::~FileDataSource() {
  if (fd_ < 0) return;
  // Reads already posted hold their own descriptor copy.
  close(fd_);
}

void FileDataSource::Read(int64_t position, int size, uint8_t* data, ReadCallback done) {
  if (fd_ < 0 || position < 0 || size < 0) {
    std::move(done).Run(kReadError);
    return;
  }
  // The task owns and closes this duplicate. A failed dup gives -1, which the task reports as
  // kReadError.
  const int fd = dup(fd_);
  runner_->PostTask(base::SourceLocation::Current(),
                    base::BindOnce(
                        [](int fd, std::shared_ptr<std::atomic<bool>> stopped, int64_t position,
                           int size, uint8_t* data, ReadCallback done) {
                          int result = kAborted;
                          if (!stopped->load()) {
                            // Duplicated descriptors share one file offset, so the position is
                            // passed explicitly instead of seeking.
                            const ssize_t n = fd < 0 ? -1 : pread(fd, data, static_cast<size_t>(size), position);
                            result = n < 0 ? kReadError : static_cast<int>(n);
                          }
                          if (fd >= 0) close(fd);
                          std::move(done).Run(result);
                        },
                        fd, stopped_, position, size, data, std::move(done)));
}

bool FileDataSource::GetSize(int64_t* size) {
  if (fd_ < 0) return false;
  *size = size_;
  return true;
}

}  // namespace media
