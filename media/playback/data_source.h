// The player's data source: asynchronous reads of a media resource at a position, completed with a
// byte count (kReadError, kAborted) on whatever thread the source chooses; stop, size (unknown for
// some), streaming (no seeking), the bitrate hint and whether the page may see the load's timing.
// File and in-memory sources come with it.
#ifndef BRONTILE_MEDIA_PLAYBACK_DATA_SOURCE_H_
#define BRONTILE_MEDIA_PLAYBACK_DATA_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/task/task_runner.h"

namespace media {

class DataSource {
 public:
  static constexpr int kReadError = -1;
  static constexpr int kAborted = -2;
  // The bytes read (0 at the end), kReadError or kAborted.
  using ReadCallback = base::BoundCallback<void(int)>;

  virtual ~DataSource() = default;
  // Reads up to `size` bytes at `position` into `data`, which must stay valid until `done` runs.
  virtual void Read(int64_t position, int size, uint8_t* data, ReadCallback done) = 0;
  // Ends pending and later reads with kAborted.
  virtual void Stop() = 0;
  // Ends reads in flight with kAborted; later reads proceed.
  virtual void Abort() {}
  virtual bool GetSize(int64_t* size) = 0;
  virtual bool IsStreaming() = 0;
  virtual void SetBitrate(int bitrate) = 0;
  // Whether the page may see how the resource loaded (its timing): true for a response of the
  // page's own origin or one that allows it. A source that cannot tell answers false.
  virtual bool IsTimingAllowed() { return false; }
};

// Bytes held in memory, read at once inside Read().
class MemoryDataSource : public DataSource {
 public:
  explicit MemoryDataSource(std::vector<uint8_t> bytes, bool streaming = false);
  void Read(int64_t position, int size, uint8_t* data, ReadCallback done) override;
  void Stop() override { stopped_ = true; }
  bool GetSize(int64_t* size) override;
  bool IsStreaming() override { return streaming_; }
  void SetBitrate(int bitrate) override { bitrate_ = bitrate; }
  // The bytes are the page's own.
  bool IsTimingAllowed() override { return true; }
  int bitrate() const { return bitrate_; }
  // Without a size the source answers GetSize() false, as a live stream does.
  void set_size_known(bool known) { size_known_ = known; }
  int read_count() const { return reads_; }

 protected:
  // Reads the `size` bytes at `data`, which a derived source owns and keeps for its lifetime.
  MemoryDataSource(const uint8_t* data, uint64_t size);

 private:
  std::vector<uint8_t> bytes_;
  const uint8_t* data_;
  uint64_t size_;
  bool streaming_;
  bool size_known_ = true;
  std::atomic<bool> stopped_{false};
  std::atomic<int> reads_{0};
  int bitrate_ = 0;
};

// The bytes of a resource already in memory (a page's buffer): owned, read at once within their
// size (a read past the end, or one whose end overflows, is cut at the size), nothing once stopped.
namespace internal {
// The bytes an in-memory source takes over, made before the reading part that points into them.
struct OwnedByteString {
  std::string bytes;
};
}  // namespace internal

class InMemoryDataSource : private internal::OwnedByteString, public MemoryDataSource {
 public:
  // Takes the bytes over: no copy is made.
  explicit InMemoryDataSource(std::string bytes)
      : internal::OwnedByteString{std::move(bytes)},
        MemoryDataSource(reinterpret_cast<const uint8_t*>(this->bytes.data()), this->bytes.size()) {}
  // The bytes it holds (for tests: they are the ones given).
  const std::string& bytes_held() const { return this->bytes; }
};

// A file read on the thread pool; each read completes there.
class FileDataSource : public DataSource {
 public:
  // Opens the file; valid() tells whether that worked.
  explicit FileDataSource(const std::string& path);
  ~FileDataSource() override;
  bool valid() const { return fd_ >= 0; }
  void Read(int64_t position, int size, uint8_t* data, ReadCallback done) override;
  void Stop() override { stopped_->store(true); }
  bool GetSize(int64_t* size) override;
  bool IsStreaming() override { return false; }
  void SetBitrate(int bitrate) override { bitrate_ = bitrate; }
  // A local file has no origin to hide its timing from.
  bool IsTimingAllowed() override { return true; }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  int bitrate_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_DATA_SOURCE_H_
