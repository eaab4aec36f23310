/*
 * Chooses, installs and retires the demuxer of one player and passes what the demuxer finds on to
 * the player's client. CreateOwnedDemuxer picks the demuxer, works out how far it may run at the
 * start and hands both to the caller's callback. Two sequences are involved: the owner's methods
 * run on the player's, while replaced demuxers are destroyed on the media task runner. Demuxer
 * callbacks reach the client through weak references, so one that arrives after the owner is gone
 * is dropped. A client has to be set before a load, and for the container path a data source too.
 */
#include "media/renderers/demuxer_owner.h"

#include <utility>

#include "base/logging.h"
#include "media/ffmpeg/container_demuxer.h"
#include "media/source/media_source_demuxer.h"

namespace media {

bool IsLocalSourceScheme(const std::string& url) {
  static constexpr const char* kLocalSchemes[] = {"file", "data", "blob", "filesystem", "brontile-package"};
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  const std::string scheme = url.substr(0, colon);
  for (const char* local : kLocalSchemes) {
    if (scheme == local) return true;
  }
  return false;
}

namespace {

// The media-source parsers number init data their own way; the client hears the decryption
// module's numbers, as the container demuxer gives them.
int32_t InitDataTypeOf(EncryptedInitDataKind kind) {
  switch (kind) {
    case EncryptedInitDataKind::kWebM: return 1;
    case EncryptedInitDataKind::kCenc: return 2;
    case EncryptedInitDataKind::kKeyIds: return 3;
    // A kind outside the three gets 0, which none of the known kinds uses.
    default: return 0;
  }
}

}  // namespace

// The owner keeps a log object of its own, a clone of the caller's or a new one when none is
// given, so media_log_ is never null when the demuxers receive it.
DemuxerOwner::DemuxerOwner(DemuxerOwnerClient* client, std::shared_ptr<base::SequencedTaskRunner> media_task_runner,
                           MediaEventLog* media_log, std::unique_ptr<MediaDemuxer> demuxer_override)
    : client_(client),
      media_task_runner_(std::move(media_task_runner)),
      media_log_(media_log ? media_log->Clone() : std::make_unique<MediaEventLog>()),
      demuxer_override_(std::move(demuxer_override)) {}

DemuxerOwner::~DemuxerOwner() {
  // The demuxer works on the media sequence: it goes there, after what was posted to it.
  if (demuxer_) media_task_runner_->DeleteSoon(base::SourceLocation::Current(), std::move(demuxer_));
  // Callbacks already posted back to this sequence find a dead reference from here on and do
  // nothing.
  weak_factory_.InvalidateWeakReferences();
  demuxer_override_.reset();
  demuxer_.reset();
  data_source_.reset();
}

std::unique_ptr<MediaDemuxer> DemuxerOwner::CreateSourceDemuxer() {
  const bool local = IsLocalSourceScheme(loaded_url_);
  auto self = weak_factory_.GetWeakReference();
  auto runner = base::GetCurrentSequencedTaskRunner();
  // Both callbacks are wrapped to post to the sequence this method is called on, so the client is
  // called there whichever sequence the demuxer reports from.
  FfmpegContainerDemuxer::InitDataCallback init_data = base::BindPostTaskToRunner(
      runner, base::BindRepeating(
                  [](base::WeakReference<DemuxerOwner> self, int32_t type, std::vector<uint8_t> data) {
                    if (self && self->client_) self->client_->OnEncryptedMediaInitData(type, data);
                  },
                  self));
  FfmpegContainerDemuxer::MediaTracksCallback tracks = base::BindPostTaskToRunner(
      runner, base::BindRepeating(&DemuxerOwner::ForwardMediaTracksToClient, self));
  return std::make_unique<FfmpegContainerDemuxer>(media_task_runner_, data_source_.get(), std::move(init_data),
                                                  std::move(tracks), media_log_.get(), local);
}

void DemuxerOwner::InstallDemuxer(std::unique_ptr<MediaDemuxer> demuxer) {
  // A statistic query may still be posted for the old one.
  if (demuxer_) media_task_runner_->DeleteSoon(base::SourceLocation::Current(), std::move(demuxer_));
  // The old demuxer has been moved out by now; assigning over it instead would destroy it on this
  // sequence while its tasks may still be queued on the other.
  demuxer_ = std::move(demuxer);
}

MediaStatus DemuxerOwner::CreateOwnedDemuxer(bool is_media_source, int32_t preload, bool needs_first_frame,
                                             DemuxerCreatedCallback created) {
  if (!client_) return MakePipelineStatus(12, "no client for the demuxer");
  bool is_static = true;
  if (demuxer_override_) {
    // The override wins over both other choices and is used up by the move, so a later load
    // chooses by is_media_source and the data source.
    InstallDemuxer(std::move(demuxer_override_));
  } else if (is_media_source) {
    auto self = weak_factory_.GetWeakReference();
    // The open callback is copied into the demuxer's closure, so it has to be set before this
    // call; a later set_media_source_open_callback does not reach this demuxer.
    InstallDemuxer(std::make_unique<MediaSourceDemuxer>(
        [open = open_media_source_] {
          if (open) open();
        },
        [] {},
        [self](EncryptedInitDataKind type, const std::vector<uint8_t>& data) {
          if (self && self->client_) self->client_->OnEncryptedMediaInitData(InitDataTypeOf(type), data);
        },
        media_log_.get()));
    is_static = false;
  } else if (data_source_) {
    InstallDemuxer(CreateSourceDemuxer());
    client_->OnDemuxerCreated(demuxer_.get());
  }
  if (!demuxer_) return MakePipelineStatus(12, "no demuxer for the load");

  DemuxerStartMode mode = DemuxerStartMode::kNormalStart;
  // A limited start needs all four conditions. With preload 1, a seekable container demuxer, a
  // non-streaming source and a client answering false, the mode is kLimitedStartWithFrame if a
  // first frame is needed, else kLimitedStart. A streaming source or a media source starts
  // normally whatever the preload.
  if (preload == 1 && demuxer_->GetDemuxerType() != MediaDemuxerType::kMediaSource &&
      !client_->CouldPlayIfEnoughData() && !IsStreamingSource()) {
    mode = needs_first_frame ? DemuxerStartMode::kLimitedStartWithFrame : DemuxerStartMode::kLimitedStart;
  }
  return std::move(created).Run(demuxer_.get(), mode, IsStreamingSource(), is_static);
}

std::optional<MediaDemuxerType> DemuxerOwner::QueryDemuxerKind() const {
  if (!demuxer_) return std::nullopt;
  return demuxer_->GetDemuxerType();
}

std::optional<double> DemuxerOwner::MediaSourceDurationSeconds() const {
  if (!demuxer_ || demuxer_->GetDemuxerType() != MediaDemuxerType::kMediaSource) return std::nullopt;
  // An embedder's demuxer may call itself a media source without being ours.
  const auto* media_source = dynamic_cast<const MediaSourceDemuxer*>(demuxer_.get());
  if (!media_source) return std::nullopt;
  return media_source->GetMediaSourceDuration();
}

std::optional<int32_t> DemuxerOwner::DemuxerOptionalValue() const {
  if (!demuxer_) return std::nullopt;
  return demuxer_->GetDetectedContainerCode();
}

bool DemuxerOwner::IsStreamingSource() const {
  // Only a yes from the data source settles it. One that says no, or none at all, leaves the
  // answer to the demuxer, and without a demuxer that is false.
  if (data_source_ && data_source_->IsStreaming()) return true;
  return demuxer_ && !demuxer_->IsSeekable();
}

bool DemuxerOwner::IsUnseekableType6Demuxer() const {
  return demuxer_ && demuxer_->GetDemuxerType() == MediaDemuxerType::kMediaSequenceBound && !demuxer_->IsSeekable();
}

bool DemuxerOwner::TimingQueryResult() const {
  if (timing_forced_ != 0) return true;
  return data_source_ && data_source_->IsTimingAllowed();
}

// The callback may run before this method returns, so callers must not count on a later answer. On
// the posted path the reply is not tied to the owner's lifetime and may run after the owner is
// gone.
void DemuxerOwner::QueryDemuxerStatistic(base::BoundCallback<void(int64_t)> done) {
  if (!demuxer_) {
    std::move(done).Run(0);
    return;
  }
  const MediaDemuxerType type = demuxer_->GetDemuxerType();
  if (type == MediaDemuxerType::kMediaSource || type == MediaDemuxerType::kPlaylist) {
    std::move(done).Run(demuxer_->GetMemoryUsage());
    return;
  }
  // Read on the media sequence, answered here.
  auto reply = base::BindPostTaskToRunner(base::GetCurrentSequencedTaskRunner(), std::move(done));
  const MediaDemuxer* demuxer = demuxer_.get();
  media_task_runner_->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](const MediaDemuxer* demuxer, base::BoundCallback<void(int64_t)> reply) {
            // The owner deletes a demuxer it drops by a task on this sequence, which runs after this one.
            std::move(reply).Run(demuxer->GetMemoryUsage());
          },
          demuxer, std::move(reply)));
}

void DemuxerOwner::ForwardMediaTracksToClient(std::shared_ptr<MediaTrackList> tracks) {
  if (!client_ || !tracks) return;
  // The two flags are independent and follow list order: video, audio, audio is reported as first,
  // first, not first. A track of another type changes neither.
  bool first_audio = true, first_video = true;
  for (const std::unique_ptr<MediaTrack>& track : tracks->tracks()) {
    if (track->type == MediaTrack::Type::kVideo) {
      client_->AddVideoTrack(track->id, track->label, track->language, first_video);
      first_video = false;
    } else if (track->type == MediaTrack::Type::kAudio) {
      client_->AddAudioTrack(track->id, track->label, track->language, first_audio);
      first_audio = false;
    } else {
      LOG(ERROR) << "a media track of neither audio nor video";
    }
  }
}

}  // namespace media
