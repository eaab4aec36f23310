/*
 * Builds the table through which the rest of the player creates the FFmpeg audio decoder, video
 * decoder and demuxer without naming their classes. Each entry makes a new object and passes its
 * ownership to the caller.
 */
#include "media/ffmpeg/media_module_entry.h"

#include "media/ffmpeg/container_demuxer.h"
#include "media/ffmpeg/ffmpeg_audio_decoder.h"
#include "media/ffmpeg/ffmpeg_video_decoder.h"

namespace media {

const MediaModuleFactories* FfmpegMediaModuleFactories() {
  // Filled once, on the first call, and safely so if several threads arrive together, as the
  // language guarantees for local statics. Callers share this one table and must not delete it.
  static const MediaModuleFactories factories = [] {
    MediaModuleFactories table;
    table.make_audio_decoder = [](std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                  MediaEventLog* log) -> std::unique_ptr<AudioDecoderBase> {
      return std::make_unique<FfmpegBasedAudioDecoder>(std::move(task_runner), log);
    };
    table.make_video_decoder = [](MediaEventLog* log) -> std::unique_ptr<VideoDecoderBase> {
      return std::make_unique<FfmpegBasedVideoDecoder>(log);
    };
    table.make_demuxer =
        [](std::shared_ptr<base::SequencedTaskRunner> task_runner, DataSource* data_source,
           base::RepeatingCallback<void(int32_t, std::vector<uint8_t>)> init_data,
           base::RepeatingCallback<void(std::shared_ptr<MediaTrackList>)> tracks, MediaEventLog* log,
           bool local_source) -> std::unique_ptr<MediaDemuxer> {
      return std::make_unique<FfmpegContainerDemuxer>(std::move(task_runner), data_source,
                                                      std::move(init_data), std::move(tracks), log,
                                                      local_source);
    };
    return table;
  }();
  return &factories;
}

}  // namespace media
