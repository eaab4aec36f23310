// The media module: the code that links FFmpeg (media/ffmpeg/) is built as a shared module,
// libbrontile_media.so beside the executable, that a process loads the first time it makes a
// decoder. A process that never decodes (the browser, a renderer whose page plays nothing) never
// maps FFmpeg and the library tree it pulls in.
//
// The module exports one function, kMediaModuleEntryName, that returns its table of factories.
// The module leaves the media stack's own code (media/, base/) to the executable, whose symbols
// are exported, so both sides share one copy of every class, singleton and feature switch.
//
// A module that is missing, cannot be loaded or was built for another interface is never used: the
// process goes on without FFmpeg's decoders, and what would have used them fails as a codec that
// no decoder on this system takes ("no decoder on this system accepts the configuration").
#ifndef BRONTILE_MEDIA_MODULE_MEDIA_MODULE_H_
#define BRONTILE_MEDIA_MODULE_MEDIA_MODULE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/task/task_runner.h"
#include "media/base/media_helpers.h"
#include "media/base/media_log.h"
#include "media/base/track_list.h"
#include "media/playback/data_source.h"
#include "media/playback/pipeline_interfaces.h"

namespace media {

inline constexpr char kMediaModuleFileName[] = "libbrontile_media.so";
// Names another module file than the one beside the executable (for tests and for packagers that
// keep it elsewhere); set and empty, no module is loaded.
inline constexpr char kMediaModulePathVariable[] = "BRONTILE_MEDIA_MODULE";
inline constexpr char kMediaModuleEntryName[] = "BrontileMediaModuleFactories";
// Raised whenever the table below changes.
inline constexpr uint32_t kMediaModuleVersion = 2;

// The sizes of what crosses between the executable and the module: a module built against other
// headers does not match, and is refused rather than run on another layout.
inline constexpr uint64_t MediaModuleLayoutKey() {
  uint64_t key = 1469598103934665603ull;
  for (uint64_t size : {sizeof(AudioDecoderBase), sizeof(VideoDecoderBase), sizeof(AudioStreamConfig),
                        sizeof(VideoStreamConfig), sizeof(EncodedMediaBuffer), sizeof(MediaStatus),
                        sizeof(MediaEventLog), sizeof(std::shared_ptr<base::SequencedTaskRunner>),
                        sizeof(MediaTrackList), sizeof(DemuxerStreamInfo)})
    key = (key ^ size) * 1099511628211ull;
  return key;
}

struct MediaModuleFactories {
  uint32_t version = kMediaModuleVersion;
  uint64_t layout_key = MediaModuleLayoutKey();
  // `log` may be null; it must outlive the decoder.
  std::unique_ptr<AudioDecoderBase> (*make_audio_decoder)(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                                          MediaEventLog* log) = nullptr;
  std::unique_ptr<VideoDecoderBase> (*make_video_decoder)(MediaEventLog* log) = nullptr;
  // The container demuxer of a whole resource, made on the media sequence `task_runner`.
  // `data_source` and `log` must outlive it; `init_data` receives encrypted-media initialisation
  // data (type, key id), `tracks` the track list once initialisation has found it.
  std::unique_ptr<MediaDemuxer> (*make_demuxer)(
      std::shared_ptr<base::SequencedTaskRunner> task_runner, DataSource* data_source,
      base::RepeatingCallback<void(int32_t, std::vector<uint8_t>)> init_data,
      base::RepeatingCallback<void(std::shared_ptr<MediaTrackList>)> tracks, MediaEventLog* log,
      bool local_source) = nullptr;
};

// The module's factories, the module loaded on the first call from any thread (later calls only
// read the outcome); null when it cannot be used, the reason then in MediaModuleLoadError() and
// written once to the process's log.
const MediaModuleFactories* GetMediaModule();
// Empty while the module has not been asked for or was loaded.
std::string MediaModuleLoadError();
// Where the process looks for the module: kMediaModulePathVariable when set, else the file beside
// the executable (/proc/self/exe).
std::string MediaModulePath();

// Loads the module at `path` (no caching: GetMediaModule() keeps the first outcome); null with the
// reason in `error` when it cannot be used.
const MediaModuleFactories* LoadMediaModuleFile(const std::string& path, std::string* error);

// For programs that link media/ffmpeg/ themselves (tests, benchmarks): GetMediaModule() answers
// with `factories` and loads no file. Call it before the first GetMediaModule().
void UseLinkedMediaModule(const MediaModuleFactories* factories);

}  // namespace media

#endif  // BRONTILE_MEDIA_MODULE_MEDIA_MODULE_H_
