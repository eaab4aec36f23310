// The media streams a connection knows (the remote peer's, and the application's local ones in
// legacy mode) and the ordered, shared collections the handler keeps them in.
#ifndef BRONTILE_RTC_SIGNALING_MEDIA_STREAM_H_
#define BRONTILE_RTC_SIGNALING_MEDIA_STREAM_H_

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtc {

class MediaStream;
class MediaTrack;

// Told when a track joins or leaves a stream; `audio` tells the track list.
class StreamTrackWatcher {
 public:
  virtual ~StreamTrackWatcher() = default;
  virtual void OnStreamTrackAdded(MediaStream& stream, const std::shared_ptr<MediaTrack>& track, bool audio) = 0;
  virtual void OnStreamTrackRemoved(MediaStream& stream, const std::shared_ptr<MediaTrack>& track, bool audio) = 0;
};

class MediaStream {
 public:
  static std::shared_ptr<MediaStream> Create(std::string id) { return std::make_shared<MediaStream>(std::move(id)); }
  explicit MediaStream(std::string id) : id_(std::move(id)) {}
  virtual ~MediaStream() = default;

  const std::string& id() const { return id_; }
  const std::vector<std::shared_ptr<MediaTrack>>& audio_tracks() const { return audio_; }
  const std::vector<std::shared_ptr<MediaTrack>>& video_tracks() const { return video_; }
  bool empty() const { return audio_.empty() && video_.empty(); }

  // A track already in the list is not added twice; false then (and for a missing one on removal).
  bool AddTrack(std::shared_ptr<MediaTrack> track, bool audio) {
    std::vector<std::shared_ptr<MediaTrack>>& list = audio ? audio_ : video_;
    if (!track || std::find(list.begin(), list.end(), track) != list.end()) return false;
    list.push_back(track);
    for (StreamTrackWatcher* watcher : std::vector<StreamTrackWatcher*>(watchers_)) {
      watcher->OnStreamTrackAdded(*this, track, audio);
    }
    return true;
  }
  bool RemoveTrack(const std::shared_ptr<MediaTrack>& track, bool audio) {
    std::vector<std::shared_ptr<MediaTrack>>& list = audio ? audio_ : video_;
    auto found = std::find(list.begin(), list.end(), track);
    if (found == list.end()) return false;
    std::shared_ptr<MediaTrack> kept = *found;
    list.erase(found);
    for (StreamTrackWatcher* watcher : std::vector<StreamTrackWatcher*>(watchers_)) {
      watcher->OnStreamTrackRemoved(*this, kept, audio);
    }
    return true;
  }

  void AddWatcher(StreamTrackWatcher* watcher) { watchers_.push_back(watcher); }
  void RemoveWatcher(StreamTrackWatcher* watcher) {
    watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), watcher), watchers_.end());
  }

 private:
  const std::string id_;
  std::vector<std::shared_ptr<MediaTrack>> audio_;
  std::vector<std::shared_ptr<MediaTrack>> video_;
  std::vector<StreamTrackWatcher*> watchers_;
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
// Appends the stream unless one with its id is there already (then the reference is dropped).
// Filled only through this, a collection holds one stream per id.
void AddStreamIfAbsent(StreamCollection& collection, std::shared_ptr<MediaStream> stream);

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_MEDIA_STREAM_H_
