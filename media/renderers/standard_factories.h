// The default decoder lists, in the program's order of preference, and the renderer factory that
// builds a player's media renderer with its audio and video renderers over them.
#ifndef BRONTILE_MEDIA_RENDERERS_STANDARD_FACTORIES_H_
#define BRONTILE_MEDIA_RENDERERS_STANDARD_FACTORIES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/task/task_runner.h"
#include "media/audio/audio_renderer_sink.h"
#include "media/base/media_log.h"
#include "media/base/video_color.h"
#include "media/renderers/media_renderer.h"

namespace media {

// Puts the encrypted audio decoder ahead of the software one.
inline constexpr base::Feature kEncryptedAudioDecoderFeature{"EncryptedAudioDecoder",
                                                             base::FEATURE_ENABLED_BY_DEFAULT};

// What a GPU process offers the decoders and renderers (none exists here; embedders may add one).
class GpuAcceleratorFactories {
 public:
  virtual ~GpuAcceleratorFactories() = default;
  virtual bool IsGpuVideoDecodeAccelerationEnabled() = 0;
  // Whether decoded frames should be copied into a pool of GPU frames.
  virtual bool ShouldUseGpuFramePool(bool for_media_stream) = 0;
};

// Asks the embedder for overlay information (a surface to render into); may be empty.
using OverlayInfoRequestCallback = base::RepeatingCallback<void()>;

using AudioDecoderList = std::vector<std::unique_ptr<AudioDecoderBase>>;
using VideoDecoderList = std::vector<std::unique_ptr<VideoDecoderBase>>;

class DecoderFactory {
 public:
  virtual ~DecoderFactory() = default;
  virtual void CreateAudioDecoders(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                   MediaEventLog* media_log, AudioDecoderList* decoders) = 0;
  virtual void CreateVideoDecoders(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                   GpuAcceleratorFactories* gpu_factories, MediaEventLog* media_log,
                                   OverlayInfoRequestCallback request_overlay_info,
                                   const VideoColorSpace& target_color_space, VideoDecoderList* decoders) = 0;
  virtual void Shutdown() = 0;
};

// Appends, in order: for audio the encrypted decoder (feature kEncryptedAudioDecoderFeature), the
// FFmpeg decoder, then the external factory's; for video the encrypted decoder, the external
// factory's (with GPU factories that accelerate), VP9 offloaded from a width of 1,024, AV1
// offloaded at every width, then the FFmpeg decoder. After Shutdown() nothing is appended.
class StandardDecoderFactory : public DecoderFactory {
 public:
  explicit StandardDecoderFactory(std::unique_ptr<DecoderFactory> external = nullptr);
  StandardDecoderFactory(const StandardDecoderFactory&) = delete;
  StandardDecoderFactory& operator=(const StandardDecoderFactory&) = delete;
  ~StandardDecoderFactory() override;

  void CreateAudioDecoders(std::shared_ptr<base::SequencedTaskRunner> task_runner, MediaEventLog* media_log,
                           AudioDecoderList* decoders) override;
  void CreateVideoDecoders(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                           GpuAcceleratorFactories* gpu_factories, MediaEventLog* media_log,
                           OverlayInfoRequestCallback request_overlay_info,
                           const VideoColorSpace& target_color_space, VideoDecoderList* decoders) override;
  void Shutdown() override;

 private:
  std::mutex lock_;
  bool is_shut_down_ = false;  // guarded by lock_
  std::unique_ptr<DecoderFactory> external_;
};

class StandardRendererFactory {
 public:
  using GpuFactoriesGetter = std::function<GpuAcceleratorFactories*()>;

  // `decoder_factory` and `media_log` must outlive every renderer built here. The getter may be
  // empty. The extra audio observer, when given, is handed to every audio renderer built here,
  // which must therefore not outlive the factory.
  StandardRendererFactory(MediaEventLog* media_log, DecoderFactory* decoder_factory,
                          GpuFactoriesGetter gpu_factories_getter, int32_t player_id,
                          std::unique_ptr<AudioRendererObserver> extra_audio_observer = nullptr);
  StandardRendererFactory(const StandardRendererFactory&) = delete;
  StandardRendererFactory& operator=(const StandardRendererFactory&) = delete;
  ~StandardRendererFactory();

  // The media renderer over an audio renderer on `audio_sink` and a video renderer on `video_sink`
  // (which must outlive it); every video renderer built here drops late frames.
  std::unique_ptr<StandardMediaRenderer> BuildMediaRenderer(
      std::shared_ptr<base::SequencedTaskRunner> media_task_runner,
      std::shared_ptr<base::SequencedTaskRunner> worker_task_runner, std::unique_ptr<AudioRendererSink> audio_sink,
      VideoDisplaySink* video_sink, OverlayInfoRequestCallback request_overlay_info,
      const VideoColorSpace& target_color_space);

  // A fresh list from the decoder factory on each call.
  AudioDecoderList MakeAudioDecoderList(std::shared_ptr<base::SequencedTaskRunner> task_runner);
  VideoDecoderList MakeVideoDecoderList(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                        OverlayInfoRequestCallback request_overlay_info,
                                        const VideoColorSpace& target_color_space,
                                        GpuAcceleratorFactories* gpu_factories);

  // Whether the last renderer built would have used a GPU frame pool: the GPU factories asked for
  // one. No pool of GPU frames exists here, so its renderer still reads decoded frames as they are.
  bool last_wanted_frame_pool() const { return last_wanted_frame_pool_; }

 private:
  MediaEventLog* media_log_;
  DecoderFactory* decoder_factory_;
  GpuFactoriesGetter gpu_factories_getter_;
  int32_t player_id_;
  // Declared after the getter: destroyed before it.
  std::unique_ptr<AudioRendererObserver> extra_audio_observer_;
  bool last_wanted_frame_pool_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_STANDARD_FACTORIES_H_
