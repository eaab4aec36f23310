#include "media/ffmpeg/media_module_entry.h"

#include "media/ffmpeg/ffmpeg_audio_decoder.h"
#include "media/ffmpeg/ffmpeg_video_decoder.h"

namespace media {

const MediaModuleFactories* FfmpegMediaModuleFactories() {
  static const MediaModuleFactories factories = [] {
    MediaModuleFactories table;
    table.make_audio_decoder = [](std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                  MediaEventLog* log) -> std::unique_ptr<AudioDecoderBase> {
      return std::make_unique<FfmpegBasedAudioDecoder>(std::move(task_runner), log);
    };
    table.make_video_decoder = [](MediaEventLog* log) -> std::unique_ptr<VideoDecoderBase> {
      return std::make_unique<FfmpegBasedVideoDecoder>(log);
    };
    return table;
  }();
  return &factories;
}

}  // namespace media
