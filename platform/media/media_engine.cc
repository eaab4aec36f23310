/*
 * Keeps attributes by GUID, carries stream events from a media source to the engine, and turns
 * them into frame counts and end-of-stream flags. A source is first handed over with
 * SetCurrentSource, becomes the playing one in SetSource, and is then drained by
 * PresentQueuedSamples, whose results ended and GetStatistics report. The composition surface is
 * independent of playback. Queues take their own lock; the engine's fields have none, so calls on
 * one engine have to be serialised.
 */
#include "platform/media/media_engine.h"

#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/media/keyed_values.h"

namespace platform {

// Setting a key again replaces the whole value, kind included, and keeps the key's place in the
// order.
int32_t AttributeStore::Set(const Guid& key, Value value) {
  SetKeyedValue(values_, key, std::move(value));
  return kPlatformOk;
}

int32_t AttributeStore::SetUint32(const Guid& key, uint32_t value) {
  Value stored;
  stored.kind = Value::kUint32;
  stored.number = value;
  return Set(key, std::move(stored));
}

int32_t AttributeStore::SetUint64(const Guid& key, uint64_t value) {
  Value stored;
  stored.kind = Value::kUint64;
  stored.number = value;
  return Set(key, std::move(stored));
}

int32_t AttributeStore::SetGuid(const Guid& key, const Guid& value) {
  Value stored;
  stored.kind = Value::kGuid;
  stored.guid = value;
  return Set(key, std::move(stored));
}

int32_t AttributeStore::SetBlob(const Guid& key, const uint8_t* data, uint32_t size) {
  // Null data is accepted with size 0, which stores an empty blob; Get then finds a value, unlike
  // for a key never set.
  if (size && !data) return kPlatformInvalidArgument;
  Value stored;
  stored.kind = Value::kBlob;
  stored.blob.assign(data, data + size);
  return Set(key, std::move(stored));
}

int32_t AttributeStore::SetString(const Guid& key, std::u16string text) {
  Value stored;
  stored.kind = Value::kString;
  stored.text = std::move(text);
  return Set(key, std::move(stored));
}

int32_t AttributeStore::SetObject(const Guid& key, std::shared_ptr<void> object) {
  // Refusing null here means that a stored kObject value holds an object.
  if (!object) return kPlatformInvalidArgument;
  Value stored;
  stored.kind = Value::kObject;
  stored.object = std::move(object);
  return Set(key, std::move(stored));
}

// The pointer leads into values_, so setting a new key may invalidate it.
const AttributeStore::Value* AttributeStore::Get(const Guid& key) const { return FindKeyedValue(values_, key); }

int32_t PlatformEventQueue::Create(std::shared_ptr<PlatformEventQueue>* queue) {
  if (!queue) return kPlatformInvalidArgument;
  *queue = std::make_shared<PlatformEventQueue>();
  return kPlatformOk;
}

int32_t PlatformEventQueue::QueueEventWithObject(uint32_t type, const Guid& extended_type, int32_t status,
                                                 std::shared_ptr<PlatformMediaSample> object) {
  std::lock_guard<std::mutex> hold(lock_);
  if (shut_down_) return kMediaEngineShutdown;
  events_.push_back({type, extended_type, status, std::move(object)});
  return kPlatformOk;
}

// Moves the event out, so the queue keeps no hold on its sample. When the queue is empty, *event
// is left as it was.
bool PlatformEventQueue::TakeEvent(PlatformMediaEvent* event) {
  std::lock_guard<std::mutex> hold(lock_);
  if (events_.empty()) return false;
  *event = std::move(events_.front());
  events_.pop_front();
  return true;
}

size_t PlatformEventQueue::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_.size();
}

void PlatformEventQueue::Shutdown() {
  std::lock_guard<std::mutex> hold(lock_);
  shut_down_ = true;
  // Drops the events not yet taken; a sample held by nothing else runs its on_release here.
  events_.clear();
}

MediaEngine::~MediaEngine() {
  if (surface_fd_ >= 0) close(surface_fd_);
}

int32_t MediaEngine::SetCurrentSource(std::shared_ptr<PlatformMediaSource> source) {
  if (!source) return kPlatformInvalidArgument;
  current_ = std::move(source);
  return kPlatformOk;
}

int32_t MediaEngine::SetSource(const std::u16string& url) {
  // current_ stays set afterwards, so a second SetSource without a new SetCurrentSource plays the
  // same source again.
  if (!current_) return kMediaEngineNotInitialized;
  playing_ = current_;
  url_ = url;
  // One flag per stream, in stream order, because PresentQueuedSamples indexes the flags by stream
  // number.
  ended_streams_.assign(playing_->StreamCount(), false);
  return kPlatformOk;
}

// Drains the streams one after another. A video stream holding a sample with data, an empty sample
// and an end of stream adds 3 to the result, 1 to frames_presented and 1 to frames_dropped.
// Samples of other streams are taken without touching the counters.
size_t MediaEngine::PresentQueuedSamples() {
  if (!playing_) return 0;
  size_t taken = 0;
  for (size_t i = 0; i < playing_->StreamCount(); ++i) {
    std::shared_ptr<PlatformEventQueue> queue = playing_->StreamEventQueue(i);
    PlatformMediaEvent event;
    while (queue && queue->TakeEvent(&event)) {
      ++taken;
      if (event.type == kMediaEventEndOfStream) {
        ended_streams_[i] = true;
      } else if (event.type == kMediaEventMediaSample && playing_->IsVideoStream(i)) {
        if (event.sample && !event.sample->data().empty())
          ++statistics_.frames_presented;
        else
          ++statistics_.frames_dropped;
      }
    }
  }
  return taken;
}

bool MediaEngine::ended() const {
  // With nothing playing, or a source without streams, playback does not count as ended.
  if (ended_streams_.empty()) return false;
  for (bool ended : ended_streams_)
    if (!ended) return false;
  return true;
}

int32_t MediaEngine::SetupSurface(uint32_t width, uint32_t height) {
  // The largest surface allowed is 16384 x 16384 x 4 bytes, which is 1 GiB.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return kPlatformInvalidArgument;
  const int fd = memfd_create("brontile-engine-surface", MFD_CLOEXEC);
  if (fd < 0) return kPlatformOutOfMemory;
  if (ftruncate(fd, static_cast<off_t>(width) * height * 4) != 0) {
    close(fd);
    return kPlatformOutOfMemory;
  }
  // The old surface is given up only once the new one has its full size, so a failure above leaves
  // it in use. Descriptors handed out earlier still refer to the old memory.
  if (surface_fd_ >= 0) close(surface_fd_);
  surface_fd_ = fd;
  return kPlatformOk;
}

// The duplicate refers to the same memory as the engine's descriptor. The lower bound of 3 keeps
// it off the standard input, output and error numbers.
int32_t MediaEngine::GetSurfaceHandle(uint64_t* handle) {
  if (!handle) return kPlatformInvalidArgument;
  if (surface_fd_ < 0) return kMediaEngineNotInitialized;
  // The caller takes this descriptor over; the engine keeps a descriptor of its own.
  const int copy = fcntl(surface_fd_, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return kPlatformOutOfMemory;
  *handle = static_cast<uint64_t>(copy);
  return kPlatformOk;
}

int32_t MediaEngine::GetStatistics(MediaEngineStatistics* statistics) {
  if (!statistics) return kPlatformInvalidArgument;
  if (!playing_) return kMediaEngineNotInitialized;
  *statistics = statistics_;
  return kPlatformOk;
}

}  // namespace platform
