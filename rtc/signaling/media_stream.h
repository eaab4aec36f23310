// The media streams a connection knows (the remote peer's, and the application's local ones in
// legacy mode) and the ordered, shared collections the handler keeps them in.
#ifndef BRONTILE_RTC_SIGNALING_MEDIA_STREAM_H_
#define BRONTILE_RTC_SIGNALING_MEDIA_STREAM_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtc {

class MediaStream {
 public:
  static std::shared_ptr<MediaStream> Create(std::string id) { return std::make_shared<MediaStream>(std::move(id)); }
  explicit MediaStream(std::string id) : id_(std::move(id)) {}
  virtual ~MediaStream() = default;

  const std::string& id() const { return id_; }

 private:
  const std::string id_;
};

// Streams in the order they were added; one stream may be in it more than once.
class StreamCollection {
 public:
  static std::shared_ptr<StreamCollection> Create() { return std::make_shared<StreamCollection>(); }

  const std::vector<std::shared_ptr<MediaStream>>& streams() const { return streams_; }
  size_t count() const { return streams_.size(); }
  void Add(std::shared_ptr<MediaStream> stream) { streams_.push_back(std::move(stream)); }
  void RemoveAt(size_t index) { streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(index)); }

 private:
  std::vector<std::shared_ptr<MediaStream>> streams_;
};

// The first stream whose id equals `id` byte for byte, or null (no new reference is taken).
MediaStream* FindStreamById(const StreamCollection& collection, std::string_view id);
// Removes the first stream whose id equals `stream`'s; nothing when none does.
void RemoveStreamById(StreamCollection& collection, const MediaStream& stream);

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_MEDIA_STREAM_H_
