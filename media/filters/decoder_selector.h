// Finds a decoder for a demuxed stream: builds the candidates from the owner's factory and
// initialises them in order, through the owner's policy, until one accepts the stream's
// configuration. The answer (the decoder, or the failure) arrives as a posted task.
#ifndef BRONTILE_MEDIA_FILTERS_DECODER_SELECTOR_H_
#define BRONTILE_MEDIA_FILTERS_DECODER_SELECTOR_H_

#include <memory>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/base/media_log.h"
#include "media/base/media_status.h"
#include "media/playback/decoding_stream_policy.h"
#include "media/playback/demuxed_stream.h"

namespace media {

// How a candidate is ordered: Normal candidates keep the factory's order, Deprioritized ones follow
// them in that order too, and any other value drops the candidate.
enum class DecoderPriority : int32_t { kNormal = 0, kDeprioritized = 1, kSkipped = 2 };

// Audio: platform decoders ahead of software ones.
inline constexpr base::Feature kAudioPlatformDecodersFirst{"AudioPlatformDecodersFirst",
                                                           base::FEATURE_DISABLED_BY_DEFAULT};
// Video: platform decoders ahead of software ones, at every size.
inline constexpr base::Feature kVideoPlatformDecodersFirst{"VideoPlatformDecodersFirst",
                                                           base::FEATURE_DISABLED_BY_DEFAULT};
// Video: order by picture height (platform first from 720 rows) for unflagged streams too.
inline constexpr base::Feature kVideoPriorityByHeight{"VideoPriorityByHeight",
                                                      base::FEATURE_DISABLED_BY_DEFAULT};
// Video: for flagged streams, order software decoders by height in place of dropping them.
inline constexpr base::Feature kVideoFlaggedStreamSoftwareByHeight{
    "VideoFlaggedStreamSoftwareByHeight", base::FEATURE_DISABLED_BY_DEFAULT};

DecoderPriority ReturnZero(const AudioStreamConfig& config, const AudioDecoderBase& decoder);
DecoderPriority PlatformDecodersFirstPriority(const MediaDecoderBase& decoder);
DecoderPriority SoftwareDecodersFirstPriority(const MediaDecoderBase& decoder);
// Normal when (visible height >= 720) equals (the decoder is a platform decoder), else
// Deprioritized; features C and D and the configuration's trailing flag decide where it applies.
DecoderPriority VideoDecoderPriority(const VideoStreamConfig& config,
                                     const VideoDecoderBase& decoder);

template <typename Kind>
struct DecoderSelectionResult {
  MediaStatus status;  // the failure when no decoder was chosen
  std::unique_ptr<typename Kind::Decoder> decoder;
};

template <typename Kind>
class DecoderSelector {
 public:
  using Decoder = typename Kind::Decoder;
  using Config = typename Kind::Config;
  using Policy = DecodingStreamPolicy<Kind>;
  using CreateDecodersCallback =
      base::RepeatingCallback<std::vector<std::unique_ptr<Decoder>>()>;
  using SelectedCallback = base::BoundCallback<void(DecoderSelectionResult<Kind>,
                                                    std::unique_ptr<DecryptingDemuxedStream>)>;
  using OutputCallback = typename Decoder::OutputCallback;
  using PriorityFunction =
      base::RepeatingCallback<DecoderPriority(const Config&, const Decoder&)>;
  // The decrypting stream's set-up: `done` runs once, with the stream on success.
  using DecryptingStreamDone =
      base::BoundCallback<void(MediaStatus, std::unique_ptr<DecryptingDemuxedStream>)>;
  using DecryptingStreamHook = base::RepeatingCallback<void(
      DemuxedStream& stream, DecryptionModuleContext* context, DecoderWaitingCallback waiting,
      DecryptingStreamDone done)>;

  // The process-wide set-up of decrypting streams (none by default: an encrypted configuration
  // that no candidate takes then fails with 202). An empty hook removes it.
  static void SetDecryptingStreamHook(DecryptingStreamHook hook);

  DecoderSelector(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                  CreateDecodersCallback create_decoders, MediaEventLog* media_log);
  DecoderSelector(const DecoderSelector&) = delete;
  DecoderSelector& operator=(const DecoderSelector&) = delete;
  ~DecoderSelector();

  // `context` may be null.
  void SetUpDecoderSelector(Policy* policy, DemuxedStream* stream, DecryptionModuleContext* context,
                            DecoderWaitingCallback waiting);
  // One selection at a time; `selected` runs once, as a posted task.
  void StartDecoderSelection(SelectedCallback selected, OutputCallback output);
  // Goes on with the candidates that remain, without asking the factory again; `failure` is the
  // answer when none of them takes the configuration (a fallback after a decode error).
  void ContinueDecoderSelection(SelectedCallback selected, OutputCallback output,
                                MediaStatus failure);
  // Destroys the candidates not chosen, last first.
  void ClearOwnedDecoders();
  // Puts `decoder` in front of the remaining candidates.
  void PrependDecoder(std::unique_ptr<Decoder> decoder);
  // A decrypting stream set up ahead of the decoders: it becomes the stream the candidates read
  // their configuration from, and goes to the owner with the next answer.
  void AttachDecryptingStream(std::unique_ptr<DecryptingDemuxedStream> stream);

  // Replaces the priority function; set before set-up, it takes the default's place.
  void SetPriorityFunction(PriorityFunction priority) { priority_ = std::move(priority); }

  size_t candidate_count() const { return candidates_.size(); }

 private:
  static DecryptingStreamHook& decrypting_stream_hook();
  void SelectDecoder(SelectedCallback selected, OutputCallback output, bool fresh);
  void CreateCandidateDecoders();
  void FilterAndSortCandidates();
  void InitializeNextCandidate();
  void OnCandidateInitialized(MediaStatus status);
  void OnDecryptingStreamInitialized(MediaStatus status,
                                     std::unique_ptr<DecryptingDemuxedStream> stream);
  void ReturnSelectionResult(DecoderSelectionResult<Kind> result);

  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  CreateDecodersCallback create_decoders_;
  PriorityFunction priority_;
  MediaEventLog* media_log_;
  Policy* policy_ = nullptr;
  DemuxedStream* stream_ = nullptr;
  DecryptionModuleContext* context_ = nullptr;
  DecoderWaitingCallback waiting_;
  Config config_;
  std::vector<std::unique_ptr<Decoder>> candidates_;
  SelectedCallback selected_;
  OutputCallback output_;
  std::unique_ptr<Decoder> current_;
  std::unique_ptr<DecryptingDemuxedStream> decrypting_stream_;
  MediaStatus last_status_;
  base::WeakReferenceFactory<DecoderSelector> weak_factory_{this};
};

using AudioDecoderSelector = DecoderSelector<AudioStreamKind>;
using VideoDecoderSelector = DecoderSelector<VideoStreamKind>;

extern template class DecoderSelector<AudioStreamKind>;
extern template class DecoderSelector<VideoStreamKind>;

}  // namespace media

#endif  // BRONTILE_MEDIA_FILTERS_DECODER_SELECTOR_H_
