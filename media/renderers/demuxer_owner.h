// The demuxer owner of one player: holds the data source and the demuxer, picks the demuxer a load
// uses (an override given at construction, the media-source demuxer, or the container demuxer over
// the data source), hands it to the player and answers the player's questions about both.
#ifndef BRONTILE_MEDIA_RENDERERS_DEMUXER_OWNER_H_
#define BRONTILE_MEDIA_RENDERERS_DEMUXER_OWNER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/base/media_log.h"
#include "media/base/media_status.h"
#include "media/base/track_list.h"
#include "media/playback/data_source.h"
#include "media/playback/pipeline_interfaces.h"

namespace media {

class MediaSourceDemuxer;

// What the owner tells the player and asks of it (on the player's sequence).
class DemuxerOwnerClient {
 public:
  virtual ~DemuxerOwnerClient() = default;
  virtual void OnDemuxerCreated(MediaDemuxer* demuxer) = 0;
  // Whether the player may start before it could play through (a preload question).
  virtual bool CouldPlayIfEnoughData() = 0;
  virtual void AddAudioTrack(const std::string& id, const std::string& label, const std::string& language,
                             bool is_first) = 0;
  virtual void AddVideoTrack(const std::string& id, const std::string& label, const std::string& language,
                             bool is_first) = 0;
  // `type` in the decryption module's numbering (InitDataKind): 1 a WebM key id, 2 CENC protection
  // system boxes, 3 a key-id list; both demuxers' data arrive in it.
  virtual void OnEncryptedMediaInitData(int32_t type, const std::vector<uint8_t>& init_data) = 0;
};

enum class DemuxerStartMode : int32_t { kNormalStart = 0, kLimitedStartWithFrame = 1, kLimitedStart = 2 };

// Schemes whose resources are local (a faster container probe).
bool IsLocalSourceScheme(const std::string& url);

class DemuxerOwner {
 public:
  // The demuxer, the start mode, whether the source is streaming and whether the demuxer is static
  // (not the media-source demuxer); the answer is the load's status.
  using DemuxerCreatedCallback =
      base::BoundCallback<MediaStatus(MediaDemuxer*, DemuxerStartMode, bool streaming, bool is_static)>;
  using OpenMediaSourceCallback = std::function<void()>;

  // The demuxer runs on `media_task_runner`; the owner on the calling sequence.
  DemuxerOwner(DemuxerOwnerClient* client, std::shared_ptr<base::SequencedTaskRunner> media_task_runner,
               MediaEventLog* media_log, std::unique_ptr<MediaDemuxer> demuxer_override = nullptr);
  DemuxerOwner(const DemuxerOwner&) = delete;
  DemuxerOwner& operator=(const DemuxerOwner&) = delete;
  ~DemuxerOwner();

  void set_loaded_url(std::string url) { loaded_url_ = std::move(url); }
  const std::string& loaded_url() const { return loaded_url_; }
  // For the media-source path: runs once the demuxer opens.
  void set_media_source_open_callback(OpenMediaSourceCallback open) { open_media_source_ = std::move(open); }

  // 12 without a client or without a demuxer after the choice; `created` then does not run.
  MediaStatus CreateOwnedDemuxer(bool is_media_source, int32_t preload, bool needs_first_frame,
                                 DemuxerCreatedCallback created);

  void ReplaceDataSource(std::unique_ptr<DataSource> source) { data_source_ = std::move(source); }
  void ReplaceClient(DemuxerOwnerClient* client) { client_ = client; }

  // Each answers empty or false when what it asks is absent.
  // The demuxer's own type.
  std::optional<MediaDemuxerType> QueryDemuxerKind() const;
  // The media-source duration in seconds, for the media-source demuxer only.
  std::optional<double> MediaSourceDurationSeconds() const;
  // The container the demuxer found (for metrics).
  std::optional<int32_t> DemuxerOptionalValue() const;
  // The data source's streaming answer when it says streaming; otherwise, with a demuxer, whether
  // the demuxer cannot seek.
  bool IsStreamingSource() const;
  // A demuxer bound to the media sequence that cannot seek.
  bool IsUnseekableType6Demuxer() const;
  // Whether the page may see the load's timing: always once forced, else the data source's answer.
  bool TimingQueryResult() const;
  // For a player whose media the page made itself (a media source of its own origin).
  void set_timing_forced(bool forced) { timing_forced_ = forced ? 1 : 0; }
  // The demuxer's memory use, read on the media sequence (at once for the media-source and
  // playlist demuxers); 0 without a demuxer.
  void QueryDemuxerStatistic(base::BoundCallback<void(int64_t)> done);

  // A flag the player keeps here: set at construction, cleared once.
  void ClearOwnerFlag() { owner_flag_ = false; }
  bool owner_flag() const { return owner_flag_; }

  bool OwnsDataSource() const { return data_source_ != nullptr; }
  bool OwnsDemuxer() const { return demuxer_ != nullptr; }
  bool OwnsDemuxerOverride() const { return demuxer_override_ != nullptr; }
  MediaDemuxer* demuxer() const { return demuxer_.get(); }
  DataSource* data_source() const { return data_source_.get(); }

  // The track list of a container: the first audio and the first video track are marked first.
  void ForwardMediaTracksToClient(std::shared_ptr<MediaTrackList> tracks);

 private:
  std::unique_ptr<MediaDemuxer> CreateSourceDemuxer();
  // Installs `demuxer`; the one it replaces goes to the media sequence, after what was posted there.
  void InstallDemuxer(std::unique_ptr<MediaDemuxer> demuxer);

  DemuxerOwnerClient* client_;
  std::shared_ptr<base::SequencedTaskRunner> media_task_runner_;
  std::unique_ptr<MediaEventLog> media_log_;
  std::string loaded_url_;
  std::unique_ptr<DataSource> data_source_;
  std::unique_ptr<MediaDemuxer> demuxer_;
  std::unique_ptr<MediaDemuxer> demuxer_override_;
  int32_t timing_forced_ = 0;
  bool owner_flag_ = true;
  OpenMediaSourceCallback open_media_source_;
  base::WeakReferenceFactory<DemuxerOwner> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_DEMUXER_OWNER_H_
