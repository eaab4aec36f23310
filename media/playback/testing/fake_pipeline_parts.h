// A demuxer and a renderer for pipeline tests: they keep what they are told, answer as configured,
// and can push statistics and notifications into the pipeline from the media thread.
#ifndef BRONTILE_MEDIA_PLAYBACK_TESTING_FAKE_PIPELINE_PARTS_H_
#define BRONTILE_MEDIA_PLAYBACK_TESTING_FAKE_PIPELINE_PARTS_H_

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/playback/pipeline_interfaces.h"

namespace media {

class FakeDemuxer : public MediaDemuxer {
 public:
  FakeDemuxer() = default;

  // Setup, before the pipeline starts.
  void AddStream(DemuxerStreamInfo stream) { streams_.push_back(std::move(stream)); }
  void set_kind(DemuxerKind kind) { kind_ = kind; }
  void set_start_time_us(int64_t start) { start_time_us_ = start; }
  void set_timeline_offset(int64_t offset) { timeline_offset_ = offset; }
  void set_media_address(MediaAddressRecord record) { address_ = std::move(record); }
  void set_initialize_status(MediaStatus status) { initialize_status_ = std::move(status); }

  MediaDemuxerHost* host() const { return host_; }
  bool stopped() const { return stopped_; }
  double playback_rate() const { return playback_rate_; }
  const std::vector<std::string>& selected_tracks() const { return selected_tracks_; }
  int64_t track_change_time_us() const { return track_change_time_us_; }

  // MediaDemuxer
  void Initialize(MediaDemuxerHost* host, StatusCallback done) override;
  void Stop() override { stopped_ = true; }
  int64_t GetStartTimeUs() const override { return start_time_us_; }
  int64_t GetTimelineOffset() const override { return timeline_offset_; }
  DemuxerKind GetKind() const override { return kind_; }
  std::vector<DemuxerStreamInfo> GetStreams() const override { return streams_; }
  MediaAddressRecord GetMediaAddress() const override { return address_; }
  void SetPlaybackRate(double rate) override { playback_rate_ = rate; }
  void ChangeVideoTrack(const std::vector<std::string>& track_ids, int64_t current_time_us,
                        base::OnceClosure done) override;
  // Answers at once with the status set (success by default) and keeps the times asked for.
  void Seek(int64_t time_us, StatusCallback done) override;
  void set_seek_status(MediaStatus status) { seek_status_ = std::move(status); }
  std::vector<int64_t> seeks() const { return seeks_; }

 private:
  std::vector<DemuxerStreamInfo> streams_;
  DemuxerKind kind_ = DemuxerKind::kStreams;
  int64_t start_time_us_ = 0;
  int64_t timeline_offset_ = 0;
  MediaAddressRecord address_;
  MediaStatus initialize_status_;
  MediaDemuxerHost* host_ = nullptr;
  bool stopped_ = false;
  double playback_rate_ = 0;
  std::vector<std::string> selected_tracks_;
  int64_t track_change_time_us_ = -1;
  MediaStatus seek_status_;
  std::vector<int64_t> seeks_;
};

// Every call is recorded (media thread); the media time may be read from any thread.
class FakeRenderer : public MediaRenderer {
 public:
  enum class InitializeAnswer { kOk, kFail, kNever };

  explicit FakeRenderer(InitializeAnswer answer = InitializeAnswer::kOk) : answer_(answer) {}
  ~FakeRenderer() override;

  void set_media_time_us(int64_t time) { media_time_us_.store(time); }
  MediaRendererClient* client() const { return client_; }
  std::vector<std::string> calls() const;
  bool initialized() const { return initialized_; }
  // Set to learn when the renderer goes (any thread).
  void set_destroyed_flag(std::atomic<bool>* flag) { destroyed_ = flag; }

  // MediaRenderer
  void Initialize(MediaDemuxer* demuxer, MediaRendererClient* client, StatusCallback done) override;
  void AttachDecryptionModuleContext(DecryptionModuleContext* context,
                                     base::BoundCallback<void(bool)> done) override;
  void SetTimeHint(std::optional<int64_t> hint_us) override;
  void SetRendererFlagA(bool flag) override;
  void SetRendererFlagB(bool flag) override;
  void StartPlayingFrom(int64_t time_us) override;
  void Flush(base::OnceClosure done) override;
  void SetPlaybackRate(double rate) override;
  void SetVolume(float volume) override;
  int64_t GetMediaTimeUs() const override { return media_time_us_.load(); }

 private:
  void Record(std::string call);

  InitializeAnswer answer_;
  MediaRendererClient* client_ = nullptr;
  bool initialized_ = false;
  StatusCallback held_completion_;  // kNever keeps it until the renderer goes
  std::atomic<int64_t> media_time_us_{0};
  std::atomic<bool>* destroyed_ = nullptr;
  mutable std::mutex calls_lock_;
  std::vector<std::string> calls_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_TESTING_FAKE_PIPELINE_PARTS_H_
