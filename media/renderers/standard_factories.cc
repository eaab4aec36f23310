/*
 * Assembles a media renderer from an audio and a video renderer, and supplies the decoder lists
 * they ask for. The renderers receive callbacks instead of finished lists; running one goes
 * through the renderer factory to the decoder factory, which appends its decoders in a fixed
 * order. A lock in the decoder factory orders list creation against shutdown, after which lists
 * come back empty. The callbacks hold a plain pointer to the renderer factory, so it has to be
 * alive whenever one runs.
 */
#include "media/renderers/standard_factories.h"

#include <utility>

#include "base/logging.h"
#include "media/audio/null_audio_sink.h"
#include "media/ffmpeg/ffmpeg_audio_decoder.h"
#include "media/ffmpeg/ffmpeg_video_decoder.h"
#include "media/filters/dav1d_video_decoder.h"
#include "media/filters/decrypting_demuxed_stream.h"
#include "media/filters/encrypted_decoders.h"
#include "media/filters/offloading_video_decoder.h"
#include "media/filters/vpx_video_decoder.h"

namespace media {

// The external factory may be null; both creation methods test for it before use.
StandardDecoderFactory::StandardDecoderFactory(std::unique_ptr<DecoderFactory> external)
    : external_(std::move(external)) {
  // Encrypted streams that no decoder decrypts go through a decrypting stream.
  InstallDecryptingDemuxedStreamHooks();
}

StandardDecoderFactory::~StandardDecoderFactory() = default;

// Creation holds the same lock from start to end, so this waits for a list being filled, and later
// requests append nothing.
void StandardDecoderFactory::Shutdown() {
  std::lock_guard<std::mutex> hold(lock_);
  is_shut_down_ = true;
}

void StandardDecoderFactory::CreateAudioDecoders(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                                 MediaEventLog* media_log, AudioDecoderList* decoders) {
  // The lock is not recursive and stays held during the call to the external factory, which
  // therefore must not call back into this object.
  std::lock_guard<std::mutex> hold(lock_);
  if (is_shut_down_) return;
  if (base::FeatureList::IsEnabled(kEncryptedAudioDecoderFeature)) {
    decoders->push_back(std::make_unique<EncryptedAudioDecoder>(task_runner, media_log));
  }
  decoders->push_back(std::make_unique<FfmpegBasedAudioDecoder>(task_runner, media_log));
  // External audio decoders go after the built-in ones, whereas external video decoders go ahead
  // of the software ones. The task runner can be moved here because this is its last use.
  if (external_) external_->CreateAudioDecoders(std::move(task_runner), media_log, decoders);
}

void StandardDecoderFactory::CreateVideoDecoders(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                                 GpuAcceleratorFactories* gpu_factories, MediaEventLog* media_log,
                                                 OverlayInfoRequestCallback request_overlay_info,
                                                 const VideoColorSpace& target_color_space,
                                                 VideoDecoderList* decoders) {
  std::lock_guard<std::mutex> hold(lock_);
  if (is_shut_down_) return;
  // Unlike its audio counterpart, this decoder is added without a feature check.
  decoders->push_back(std::make_unique<EncryptedVideoDecoder>(task_runner, media_log));
  // External video decoders need GPU factories that report acceleration as enabled. If any
  // condition fails, the overlay callback and the target colour space go unused and the list goes
  // straight on to the software decoders.
  if (gpu_factories && external_ && gpu_factories->IsGpuVideoDecodeAccelerationEnabled()) {
    external_->CreateVideoDecoders(task_runner, gpu_factories, media_log, std::move(request_overlay_info),
                                   target_color_space, decoders);
  }
  decoders->push_back(std::make_unique<WorkerPoolVideoDecoder>(
      1024, std::vector<VideoCodec>{VideoCodec::kVp9},
      std::make_unique<VpxBasedVideoDecoder>(/*bind_callbacks=*/false)));
  decoders->push_back(std::make_unique<WorkerPoolVideoDecoder>(
      0, std::vector<VideoCodec>{VideoCodec::kAv1},
      std::make_unique<Dav1dBasedVideoDecoder>(media_log ? media_log->Clone() : nullptr,
                                               /*bind_callbacks=*/false)));
  decoders->push_back(std::make_unique<FfmpegBasedVideoDecoder>(media_log));
}

// The decoder factory is dereferenced without a null test when a list is made, so a valid one is
// required. The GPU getter may be empty.
StandardRendererFactory::StandardRendererFactory(MediaEventLog* media_log, DecoderFactory* decoder_factory,
                                                 GpuFactoriesGetter gpu_factories_getter, int32_t player_id,
                                                 std::unique_ptr<AudioRendererObserver> extra_audio_observer)
    : media_log_(media_log),
      decoder_factory_(decoder_factory),
      gpu_factories_getter_(std::move(gpu_factories_getter)),
      player_id_(player_id),
      extra_audio_observer_(std::move(extra_audio_observer)) {}

StandardRendererFactory::~StandardRendererFactory() = default;

// Builds a new list on every call, so decoders are not shared between requests; after the decoder
// factory's shutdown the list is empty.
AudioDecoderList StandardRendererFactory::MakeAudioDecoderList(
    std::shared_ptr<base::SequencedTaskRunner> task_runner) {
  AudioDecoderList decoders;
  decoder_factory_->CreateAudioDecoders(std::move(task_runner), media_log_, &decoders);
  return decoders;
}

VideoDecoderList StandardRendererFactory::MakeVideoDecoderList(
    std::shared_ptr<base::SequencedTaskRunner> task_runner, OverlayInfoRequestCallback request_overlay_info,
    const VideoColorSpace& target_color_space, GpuAcceleratorFactories* gpu_factories) {
  VideoDecoderList decoders;
  decoder_factory_->CreateVideoDecoders(std::move(task_runner), gpu_factories, media_log_,
                                        std::move(request_overlay_info), target_color_space, &decoders);
  return decoders;
}

// The audio sink is handed over, while the video sink is passed as a plain pointer. The worker
// task runner is ignored. No clock is passed to the media renderer, which leaves its wall-clock
// argument at the default.
std::unique_ptr<StandardMediaRenderer> StandardRendererFactory::BuildMediaRenderer(
    std::shared_ptr<base::SequencedTaskRunner> media_task_runner,
    std::shared_ptr<base::SequencedTaskRunner> /*worker_task_runner*/, std::unique_ptr<AudioRendererSink> audio_sink,
    VideoDisplaySink* video_sink, OverlayInfoRequestCallback request_overlay_info,
    const VideoColorSpace& target_color_space) {
  auto audio = std::make_unique<AudioRenderer>(
      media_task_runner, std::move(audio_sink),
      base::BindRepeating(
          [](StandardRendererFactory* self, std::shared_ptr<base::SequencedTaskRunner> runner) {
            return self->MakeAudioDecoderList(runner);
          },
          this, media_task_runner),
      media_log_,
      [media_task_runner]() -> std::unique_ptr<AudioRendererSink> {
        return std::make_unique<NullAudioSink>(media_task_runner);
      },
      AudioRendererSettings(), &DefaultAudioTickClock(), extra_audio_observer_.get());

  // The getter is asked once per build and the result is bound into the video callback, so later
  // decoder lists for this renderer use the same pointer. A null result also means those lists
  // contain no external video decoders.
  GpuAcceleratorFactories* gpu_factories = gpu_factories_getter_ ? gpu_factories_getter_() : nullptr;
  // Keeps only the answer from the latest build, and is false when there are no GPU factories.
  last_wanted_frame_pool_ = gpu_factories && gpu_factories->ShouldUseGpuFramePool(false);

  auto video = std::make_unique<VideoRenderer>(
      media_task_runner, video_sink,
      base::BindRepeating(
          [](StandardRendererFactory* self, std::shared_ptr<base::SequencedTaskRunner> runner,
             OverlayInfoRequestCallback request_overlay_info, VideoColorSpace color_space,
             GpuAcceleratorFactories* gpu_factories) {
            // The overlay callback is passed on as a copy, so moving it further down the chain
            // does not empty this one.
            return self->MakeVideoDecoderList(runner, request_overlay_info, color_space, gpu_factories);
          },
          this, media_task_runner, std::move(request_overlay_info), target_color_space, gpu_factories),
      /*drop_frames=*/true, media_log_, player_id_);
  // The task runner is moved only now, after both renderers and their callbacks have taken copies;
  // moving it earlier would hand them an empty pointer.
  return std::make_unique<StandardMediaRenderer>(std::move(media_task_runner), std::move(audio), std::move(video));
}

}  // namespace media
