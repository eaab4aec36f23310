// The system media engine: attribute stores (samples, media types), the event queues through
// which a media source's streams answer the engine, and the engine that plays a source. The Linux
// form takes the streams' samples and end-of-stream events, counts the video frames it presents
// into its statistics and exports its composition surface as a memfd.
#ifndef BRONTILE_PLATFORM_MEDIA_MEDIA_ENGINE_H_
#define BRONTILE_PLATFORM_MEDIA_MEDIA_ENGINE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/platform_cdm.h"
#include "platform/shell/guid.h"

namespace platform {

inline constexpr int32_t kMediaEngineShutdown = static_cast<int32_t>(0xC00D3E85);
inline constexpr int32_t kMediaEngineNotInitialized = static_cast<int32_t>(0xC00D36B6);

// Event types of media sources and their streams.
inline constexpr uint32_t kMediaEventEndOfStream = 212;
inline constexpr uint32_t kMediaEventMediaSample = 213;

// Keyed values by GUID, in the order first set.
class AttributeStore {
 public:
  struct Value {
    enum Kind { kUint32, kUint64, kGuid, kBlob, kString, kObject } kind = kUint32;
    uint64_t number = 0;
    Guid guid;
    std::vector<uint8_t> blob;
    std::u16string text;
    std::shared_ptr<void> object;
  };
  virtual ~AttributeStore() = default;
  int32_t SetUint32(const Guid& key, uint32_t value);
  int32_t SetUint64(const Guid& key, uint64_t value);
  int32_t SetGuid(const Guid& key, const Guid& value);
  int32_t SetBlob(const Guid& key, const uint8_t* data, uint32_t size);
  int32_t SetString(const Guid& key, std::u16string text);
  int32_t SetObject(const Guid& key, std::shared_ptr<void> object);
  // Null when `key` has no value.
  const Value* Get(const Guid& key) const;
  size_t attribute_count() const { return values_.size(); }

 private:
  int32_t Set(const Guid& key, Value value);
  std::vector<std::pair<Guid, Value>> values_;
};

using PlatformMediaType = AttributeStore;

// One compressed sample; `on_release` runs when the last holder lets go of it.
class PlatformMediaSample : public AttributeStore {
 public:
  explicit PlatformMediaSample(std::vector<uint8_t> data, std::function<void()> on_release = nullptr)
      : data_(std::move(data)), on_release_(std::move(on_release)) {}
  ~PlatformMediaSample() override {
    if (on_release_) on_release_();
  }
  const std::vector<uint8_t>& data() const { return data_; }
  int64_t time_us = 0;
  int64_t duration_us = 0;

 private:
  std::vector<uint8_t> data_;
  std::function<void()> on_release_;
};

struct PlatformMediaEvent {
  uint32_t type = 0;
  Guid extended_type;
  int32_t status = 0;
  std::shared_ptr<PlatformMediaSample> sample;
};

// A queue of events, filled by a source or one of its streams and read by the engine.
class PlatformEventQueue {
 public:
  static int32_t Create(std::shared_ptr<PlatformEventQueue>* queue);
  int32_t QueueEventWithObject(uint32_t type, const Guid& extended_type, int32_t status,
                               std::shared_ptr<PlatformMediaSample> object);
  // The oldest event, false when there is none.
  bool TakeEvent(PlatformMediaEvent* event);
  size_t size() const;
  // Later queuing answers kMediaEngineShutdown.
  void Shutdown();

 private:
  mutable std::mutex lock_;
  std::deque<PlatformMediaEvent> events_;  // guarded by lock_
  bool shut_down_ = false;                 // guarded by lock_
};

// A media source as the engine reads it: streams with their event queues.
class PlatformMediaSource {
 public:
  virtual ~PlatformMediaSource() = default;
  virtual size_t StreamCount() const = 0;
  virtual std::shared_ptr<PlatformEventQueue> StreamEventQueue(size_t index) const = 0;
  virtual bool IsVideoStream(size_t index) const = 0;
};

// The two frame counters of the engine's statistics.
struct MediaEngineStatistics {
  uint32_t frames_presented = 0;
  uint32_t frames_dropped = 0;
};

class MediaEngine {
 public:
  virtual ~MediaEngine();
  // The extension's entry: the source the next SetSource plays.
  int32_t SetCurrentSource(std::shared_ptr<PlatformMediaSource> source);
  // Starts playing the current source under `url`; kMediaEngineNotInitialized without one.
  int32_t SetSource(const std::u16string& url);
  const std::u16string& source_url() const { return url_; }

  // Takes every event the source's streams have queued: video samples are presented (samples
  // without data are dropped), end of stream ends a stream. The number of events taken.
  size_t PresentQueuedSamples();
  bool ended() const;

  // Makes the composition surface (a memfd of width x height x 4 bytes).
  virtual int32_t SetupSurface(uint32_t width, uint32_t height);
  // A new descriptor of the surface, which the caller takes over; kMediaEngineNotInitialized
  // before the surface exists.
  virtual int32_t GetSurfaceHandle(uint64_t* handle);
  virtual int32_t GetStatistics(MediaEngineStatistics* statistics);

 private:
  std::shared_ptr<PlatformMediaSource> current_;
  std::shared_ptr<PlatformMediaSource> playing_;
  std::u16string url_;
  std::vector<bool> ended_streams_;
  MediaEngineStatistics statistics_;
  int surface_fd_ = -1;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_MEDIA_MEDIA_ENGINE_H_
