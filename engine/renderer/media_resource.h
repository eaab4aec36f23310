// The bytes of a media resource as they arrive from its loads, kept at their offsets in pages of a
// bounded cache. The demuxer reads it on its own thread; a read of bytes not here yet waits until
// a load brings them (or the source stops), and the player is told where it waits so that it can
// ask for a range there.
#ifndef BRONTILE_ENGINE_RENDERER_MEDIA_RESOURCE_H_
#define BRONTILE_ENGINE_RENDERER_MEDIA_RESOURCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "media/playback/data_source.h"

namespace engine {

class StreamedMediaSource final : public media::DataSource {
 public:
  static constexpr int64_t kPageBytes = 64 * 1024;

  // `cache_bytes`: the most the cache holds; past it the pages farthest from the reads go.
  // `on_wait` runs on the reading thread whenever a read has to wait for bytes.
  StreamedMediaSource(int64_t cache_bytes, std::function<void()> on_wait);
  ~StreamedMediaSource() override;

  // What the loads tell, on the player's thread.
  void Append(int64_t offset, std::string_view bytes);
  void SetSize(int64_t size);
  // No byte will come: waiting and later reads fail.
  void Fail();

  // Where the read that waits for bytes is, if one waits.
  std::optional<int64_t> WaitingAt() const;
  // The last place read (where the next read will most likely be).
  int64_t read_position() const;
  // The bytes held from `offset` on without a gap.
  int64_t ContiguousFrom(int64_t offset) const;
  bool Has(int64_t offset) const { return ContiguousFrom(offset) > 0; }
  // The byte ranges held, [begin, end), in order and merged.
  std::vector<std::pair<int64_t, int64_t>> Ranges() const;
  int64_t held_bytes() const;
  std::optional<int64_t> size() const;

  // media::DataSource
  void Read(int64_t position, int size, uint8_t* data, ReadCallback done) override;
  void Stop() override;
  void Abort() override;
  bool GetSize(int64_t* size) override;
  bool IsStreaming() override { return false; }
  void SetBitrate(int) override {}

 private:
  struct Page {
    // The runs of bytes held, [begin, end) within the page, in order, apart from each other.
    std::vector<std::pair<int64_t, int64_t>> runs;
    std::vector<uint8_t> bytes;
    int64_t held() const;
    // The run holding `within`, or null.
    const std::pair<int64_t, int64_t>* RunAt(int64_t within) const;
    void Add(int64_t begin, int64_t end);
  };
  struct PendingRead {
    int64_t position = 0;
    int size = 0;
    uint8_t* data = nullptr;
    ReadCallback done;
  };
  // Copies what is held at `position` (lock held); the count, 0 when none is.
  int CopyLocked(int64_t position, int size, uint8_t* data) const;
  int64_t ContiguousLocked(int64_t offset) const;
  void EvictLocked();
  // The pending read, completed when it can be (called with the lock; runs it after unlocking).
  std::optional<std::pair<ReadCallback, int>> SettleLocked();

  const int64_t cache_bytes_;
  std::function<void()> on_wait_;
  mutable std::mutex lock_;
  std::map<int64_t, Page> pages_;
  int64_t held_ = 0;
  std::optional<int64_t> size_;
  std::optional<PendingRead> pending_;
  int64_t read_position_ = 0;
  bool stopped_ = false;
  bool failed_ = false;
};

// A resource held whole in memory by someone else (a blob's bytes), read without a copy.
class SharedBytesSource final : public media::DataSource {
 public:
  explicit SharedBytesSource(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  void Read(int64_t position, int size, uint8_t* data, ReadCallback done) override;
  void Stop() override { stopped_ = true; }
  bool GetSize(int64_t* size) override {
    *size = static_cast<int64_t>(bytes_->size());
    return true;
  }
  bool IsStreaming() override { return false; }
  void SetBitrate(int) override {}
  bool IsTimingAllowed() override { return true; }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::atomic<bool> stopped_{false};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_MEDIA_RESOURCE_H_
