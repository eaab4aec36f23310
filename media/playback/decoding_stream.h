// A decoding stream sits between one demuxed stream and the renderer of its track. The renderer
// asks for one decoded output at a time; the stream reads encoded buffers in batches, keeps
// several decodes in flight, buffers the outputs (optionally through a preparation step), survives
// mid-stream configuration changes by flushing and reinitialising its decoder, and can fall back to
// another decoder when the first one fails before producing anything, replaying what it had been
// given. One template serves audio and video; everything runs on the stream's sequence.
#ifndef BRONTILE_MEDIA_PLAYBACK_DECODING_STREAM_H_
#define BRONTILE_MEDIA_PLAYBACK_DECODING_STREAM_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_log.h"
#include "media/base/media_status.h"
#include "media/filters/decoder_selector.h"
#include "media/playback/decoding_stream_policy.h"
#include "media/playback/demuxed_stream.h"
#include "media/playback/duration_window.h"

namespace media {

// A demuxed read asks for as many buffers as decodes may start (else one at a time).
inline constexpr base::Feature kBatchedDemuxedReads{"BatchedDemuxedReads",
                                                    base::FEATURE_ENABLED_BY_DEFAULT};
// A decoder that fails before its first output hands its buffers to the next candidate.
inline constexpr base::Feature kDecoderFallbackOnInitialError{"DecoderFallbackOnInitialError",
                                                              base::FEATURE_ENABLED_BY_DEFAULT};

enum class DecodingStreamState : int32_t {
  kUninitialized = 0,
  kInitializing = 1,
  kNormal = 2,
  kFlushingDecoder = 3,
  kReinitializingDecoder = 4,
  kEndOfStream = 5,
  kError = 6,
};

// An output (possibly the kind's end-of-stream output), or a failure status.
template <typename Kind>
struct DecodeReadResult {
  typename Kind::Output output;
  MediaStatus status;
  bool has_output() const { return static_cast<bool>(output); }
};

template <typename Kind>
class DecodingStream {
 public:
  using Output = typename Kind::Output;
  using Decoder = typename Kind::Decoder;
  using Config = typename Kind::Config;
  using Policy = DecodingStreamPolicy<Kind>;
  using Selector = DecoderSelector<Kind>;
  using ReadCallback = base::BoundCallback<void(DecodeReadResult<Kind>)>;
  using InitCallback = base::BoundCallback<void(bool)>;
  using PreparedCallback = base::BoundCallback<void(Output)>;
  using PreparationCallback = base::RepeatingCallback<void(Output, PreparedCallback)>;

  DecodingStream(std::unique_ptr<Policy> policy,
                 std::shared_ptr<base::SequencedTaskRunner> task_runner,
                 typename Selector::CreateDecodersCallback create_decoders,
                 MediaEventLog* media_log);
  DecodingStream(const DecodingStream&) = delete;
  DecodingStream& operator=(const DecodingStream&) = delete;
  // Answers every waiting caller, as posted tasks.
  ~DecodingStream();

  // Only in kUninitialized; `context` may be null.
  void InitializeDecodingStream(DemuxedStream* stream, InitCallback done, DecryptionModuleContext* context,
                  StatisticsCallback statistics, DecoderWaitingCallback waiting);
  // At most one read at a time, after a successful initialisation.
  void ReadOutput(ReadCallback done);
  // Drops what is queued and resets for a seek; a pending read is answered with status 2 first.
  // `done` runs once the demuxed read, the decodes and any reinitialisation in progress are over.
  void Reset(base::OnceClosure done);

  // Owner-set, before initialisation; each may stay unset.
  void set_config_change_observer(base::RepeatingCallback<void(const Config&)> observer) {
    config_change_observer_ = std::move(observer);
  }
  void set_decoder_change_observer(base::RepeatingCallback<void(Decoder*)> observer) {
    decoder_change_observer_ = std::move(observer);
  }
  void set_fallback_callback(base::RepeatingCallback<void(MediaStatus)> callback) {
    fallback_callback_ = std::move(callback);
  }
  void set_preparation_callback(PreparationCallback callback) {
    preparation_callback_ = std::move(callback);
  }

  // Video only.
  bool HasOutputWithoutStalling() const;
  MediaTime GetAverageFrameDuration() const { return duration_window_.Average(); }
  // Video only: audio streams keep the threshold at 0.
  void SetSkipPreparationUntil(MediaTime time) {
    if constexpr (!Kind::kIsAudio) skip_preparation_until_ = time;
  }

  DecodingStreamState state() const { return state_; }
  bool demuxed_read_pending() const { return demuxed_read_pending_; }
  int pending_decodes() const { return pending_decodes_; }
  // Decodes in flight (counting queued outputs) before no further decode starts.
  int decode_limit() const { return Limit(0); }
  // Ready outputs before no further preparation starts.
  int ready_limit() const { return Limit(1); }
  Decoder* decoder() const { return decoder_.get(); }
  DecryptionModuleContext* cdm_context() const { return cdm_context_; }
  DemuxedStream* demuxed_stream() const { return demuxed_stream_; }
  Policy& policy() { return *policy_; }
  // The selection, for the paths that set up a decrypting stream ahead of it.
  Selector& selection() { return selection_; }

 private:
  int Limit(int while_reinitializing) const;
  bool MayStartMoreDecodes() const;
  void DeliverReadResult(DecodeReadResult<Kind> result);
  void DeliverStatus(MediaStatus status);
  void RequestDemuxedBuffers();
  void HandleDemuxedBuffers(DemuxedReadStatus status, std::vector<EncodedBufferRef> buffers);
  void QueueBufferForDecode(EncodedBufferRef buffer);
  void SubmitDecode(EncodedBufferRef buffer);
  void HandleDecodeDone(int32_t size, bool end_of_stream, std::shared_ptr<DecodeTrace> trace,
                        MediaStatus status);
  void HandleDecodedOutput(Output output);
  void StartNextPreparation();
  void HandlePrepared(Output output);
  void EndPreparation();
  void DropQueuedOutputs();
  void StartDecoderSelection();
  void FallBack(MediaStatus error);
  void HandleSelectedDecoder(DecoderSelectionResult<Kind> result,
                             std::unique_ptr<DecryptingDemuxedStream> decrypting);
  void FinishReinitialization(MediaStatus status);
  void RecordEncryptionKind(const EncodedMediaBuffer& first);
  void ContinueReset();
  // False while a decrypting stream in use has not finished its own reset.
  bool ResetMayContinue() const;
  void OnDecryptingStreamReset();
  void ReportStatistics(int32_t bytes);
  void RecordError(const MediaStatus& status);
  Output EndOfStreamOutput() const;
  Config CurrentConfig() { return policy_->GetStreamConfig(*demuxed_stream_); }

  std::unique_ptr<Policy> policy_;
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  MediaEventLog* media_log_;
  DecodingStreamState state_ = DecodingStreamState::kUninitialized;
  StatisticsCallback statistics_callback_;
  InitCallback init_callback_;
  DecoderWaitingCallback waiting_callback_;
  base::RepeatingCallback<void(MediaStatus)> fallback_callback_;
  ReadCallback read_callback_;
  base::OnceClosure reset_callback_;
  DemuxedStream* demuxed_stream_ = nullptr;
  DecryptionModuleContext* cdm_context_ = nullptr;
  std::unique_ptr<Decoder> decoder_;
  bool output_produced_ = false;
  std::unique_ptr<DecryptingDemuxedStream> decrypting_stream_;
  bool decrypting_reset_done_ = false;
  Selector selection_;
  base::RepeatingCallback<void(const Config&)> config_change_observer_;
  base::RepeatingCallback<void(Decoder*)> decoder_change_observer_;
  bool decoding_end_of_stream_ = false;
  PreparationCallback preparation_callback_;
  bool preparing_ = false;
  std::deque<Output> unprepared_;
  std::deque<Output> ready_;
  int32_t pending_decodes_ = 0;
  DurationWindow duration_window_{8};
  std::deque<EncodedBufferRef> replay_queue_;
  std::deque<EncodedBufferRef> fallback_queue_;
  bool config_change_during_reinit_ = false;
  // A demuxed read failed while a fallback decoder was being chosen.
  bool read_error_during_reinit_ = false;
  bool demuxed_read_pending_ = false;
  MediaTime skip_preparation_until_;
  bool encryption_recorded_ = false;
  int32_t fallback_buffers_in_decode_ = 0;
  base::WeakReferenceFactory<DecodingStream> main_weak_factory_{this};
  base::WeakReferenceFactory<DecodingStream> fallback_weak_factory_{this};
  base::WeakReferenceFactory<DecodingStream> preparation_weak_factory_{this};
};

using AudioDecodingStream = DecodingStream<AudioStreamKind>;
using VideoDecodingStream = DecodingStream<VideoStreamKind>;

extern template class DecodingStream<AudioStreamKind>;
extern template class DecodingStream<VideoStreamKind>;

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_DECODING_STREAM_H_
