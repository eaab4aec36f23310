// Finds a decoder for a demuxed stream: builds the candidates from the owner's factory and
// initialises them in order, through the owner's policy, until one accepts the stream's
// configuration. The answer (the decoder, or the failure) arrives as a posted task.
#ifndef BRONTILE_MEDIA_FILTERS_DECODER_SELECTOR_H_
#define BRONTILE_MEDIA_FILTERS_DECODER_SELECTOR_H_

#include <memory>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/base/media_log.h"
#include "media/base/media_status.h"
#include "media/playback/decoding_stream_policy.h"
#include "media/playback/demuxed_stream.h"

namespace media {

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

  size_t candidate_count() const { return candidates_.size(); }

 private:
  void SelectDecoder(SelectedCallback selected, OutputCallback output, bool fresh);
  void InitializeNextCandidate();
  void OnCandidateInitialized(MediaStatus status);
  void ReturnSelectionResult(DecoderSelectionResult<Kind> result);

  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  CreateDecodersCallback create_decoders_;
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
