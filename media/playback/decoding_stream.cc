/*
 * Moves encoded buffers from a demuxed stream through a selected decoder to one waiting read at a
 * time, for audio and video alike. A read takes a ready output or waits in read_callback_, while
 * demuxed reads and decodes are started as long as the decode limit has room. Outputs reach ready_
 * directly, or through unprepared_ when they need preparation. A config change flushes the decoder
 * and selects again, and an error before the first output can fall back to another decoder that
 * replays the kept buffers. Initialisation must complete before the first read; state_ and
 * reset_callback_ decide what each completion may do.
 */
#include "media/playback/decoding_stream.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "media/base/media_trace.h"

namespace media {

namespace {

// Two overloads give the template one call for the timestamp of either output type.
MediaTime OutputTimestamp(const DecodedAudioBufferRef& output) { return output->timestamp(); }
MediaTime OutputTimestamp(const VideoFrameRef& output) {
  return MediaTime::Microseconds(output->timestamp_us());
}

std::string_view DecoderNameOf(const DecoderType type) { return DecoderTypeName(type); }

template <typename Kind>
struct TraceNames {
  static constexpr std::string_view kRead =
      Kind::kIsAudio ? "AudioDecodingStream::Read" : "VideoDecodingStream::Read";
  static constexpr std::string_view kDemuxedRead = Kind::kIsAudio
                                                       ? "AudioDecodingStream::ReadFromDemuxedStream"
                                                       : "VideoDecodingStream::ReadFromDemuxedStream";
  static constexpr std::string_view kDemuxedReadCall =
      Kind::kIsAudio ? "AudioDecodingStream::DemuxedStreamRead"
                     : "VideoDecodingStream::DemuxedStreamRead";
  static constexpr std::string_view kPrepare =
      Kind::kIsAudio ? "AudioDecodingStream::Prepare" : "VideoDecodingStream::Prepare";
  static constexpr std::string_view kDecode =
      Kind::kIsAudio ? "AudioDecodingStream::Decode" : "VideoDecodingStream::Decode";
};

// The object's address serves as the id, so the begin and end events of one stream pair up under
// the same name.
void Trace(MediaTracePhase phase, std::string_view name, const void* id,
           std::string_view arg_name = {}, std::string_view arg_value = {}) {
  if (!IsMediaTraceCategoryOn()) return;
  EmitMediaTraceEvent({phase, name, reinterpret_cast<uint64_t>(id), arg_name, arg_value});
}

}  // namespace

std::string_view DemuxedReadStatusName(DemuxedReadStatus status) {
  switch (status) {
    case DemuxedReadStatus::kReadOk: return "ReadOk";
    case DemuxedReadStatus::kReadAborted: return "ReadAborted";
    case DemuxedReadStatus::kReadConfigChanged: return "ReadConfigChanged";
    case DemuxedReadStatus::kReadError: return "ReadError";
  }
  return "unknown";
}

// selection_ is given the member task_runner_, as the parameter has been moved from by then, so
// the runner must be declared before the selection in the class.
template <typename Kind>
DecodingStream<Kind>::DecodingStream(std::unique_ptr<Policy> policy,
                                     std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                     typename Selector::CreateDecodersCallback create_decoders,
                                     MediaEventLog* media_log)
    : policy_(std::move(policy)),
      task_runner_(std::move(task_runner)),
      media_log_(media_log),
      selection_(task_runner_, std::move(create_decoders), media_log) {
  CHECK(policy_ && task_runner_);
}

// Each callback still held is answered through the task runner, so none of them runs inside the
// destructor. The weak references end last, which keeps late answers of the decoder, the demuxed
// stream and the preparation from reaching a dead object.
template <typename Kind>
DecodingStream<Kind>::~DecodingStream() {
  if (init_callback_) {
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(std::move(init_callback_), false));
  }
  if (read_callback_) {
    read_callback_ = base::BindPostTaskToRunner(task_runner_, std::move(read_callback_));
    DeliverStatus(MakeDecoderStatus(2));
  }
  if (reset_callback_) {
    task_runner_->PostTask(base::SourceLocation::Current(), std::move(reset_callback_));
  }
  if (preparing_) EndPreparation();
  preparation_weak_factory_.InvalidateWeakReferences();
  fallback_weak_factory_.InvalidateWeakReferences();
  main_weak_factory_.InvalidateWeakReferences();
}

// Audio: always 1. Video: `while_reinitializing` during a reinitialisation, else the decoder's
// maximum of decodes in flight.
template <typename Kind>
int DecodingStream<Kind>::Limit(int while_reinitializing) const {
  if constexpr (Kind::kIsAudio) {
    return 1;
  } else {
    if (state_ == DecodingStreamState::kReinitializingDecoder) return while_reinitializing;
    return decoder_ ? decoder_->GetMaxDecodeRequests() : 1;
  }
}

// Queued outputs count even when still unprepared. With none queued, audio needs just a decoder,
// while video asks the decoder itself.
template <typename Kind>
bool DecodingStream<Kind>::HasOutputWithoutStalling() const {
  if (!ready_.empty() || !unprepared_.empty()) return true;
  if (!decoder_) return false;
  if constexpr (Kind::kIsAudio) {
    return true;
  } else {
    return decoder_->CanReadWithoutStalling();
  }
}

template <typename Kind>
typename Kind::Output DecodingStream<Kind>::EndOfStreamOutput() const {
  if constexpr (Kind::kIsAudio) {
    return DecodedAudioBuffer::CreateEndOfStream();
  } else {
    return CreateEndOfStreamVideoFrame();
  }
}

template <typename Kind>
void DecodingStream<Kind>::ReportStatistics(int32_t bytes) {
  policy_->ReportDecodeStatistics(statistics_callback_, bytes);
}

// A null log is allowed here, and the error is then not recorded.
template <typename Kind>
void DecodingStream<Kind>::RecordError(const MediaStatus& status) {
  if (!media_log_) return;
  MediaValue::Dict params;
  params["error"] = MediaValue(MediaStatusToString(status));
  media_log_->AddEvent("error", std::move(params));
}

// Initialisation and the selection's answer.

template <typename Kind>
void DecodingStream<Kind>::InitializeDecodingStream(DemuxedStream* stream, InitCallback done,
                                      DecryptionModuleContext* context,
                                      StatisticsCallback statistics,
                                      DecoderWaitingCallback waiting) {
  CHECK(state_ == DecodingStreamState::kUninitialized) << "decoding stream initialised twice";
  CHECK(stream && done && statistics);
  demuxed_stream_ = stream;
  init_callback_ = std::move(done);
  cdm_context_ = context;
  statistics_callback_ = std::move(statistics);
  // The copy kept here must be made before the callback is moved into the selection below.
  waiting_callback_ = waiting;
  policy_->ResetForStream(*demuxed_stream_);
  selection_.SetUpDecoderSelector(policy_.get(), demuxed_stream_, cdm_context_,
                                  std::move(waiting));
  state_ = DecodingStreamState::kInitializing;
  StartDecoderSelection();
}

// The answer is bound to the main weak factory and the outputs to the fallback one. Invalidating
// the fallback factory thus silences a failed decoder while the selection's answer and demuxed
// reads still arrive.
template <typename Kind>
void DecodingStream<Kind>::StartDecoderSelection() {
  selection_.StartDecoderSelection(
      base::BindOnce(&DecodingStream::HandleSelectedDecoder, main_weak_factory_.GetWeakReference()),
      base::BindRepeating(&DecodingStream::HandleDecodedOutput,
                          fallback_weak_factory_.GetWeakReference()));
}

template <typename Kind>
void DecodingStream<Kind>::FallBack(MediaStatus error) {
  selection_.ContinueDecoderSelection(
      base::BindOnce(&DecodingStream::HandleSelectedDecoder, main_weak_factory_.GetWeakReference()),
      base::BindRepeating(&DecodingStream::HandleDecodedOutput,
                          fallback_weak_factory_.GetWeakReference()),
      std::move(error));
}

template <typename Kind>
void DecodingStream<Kind>::HandleSelectedDecoder(
    DecoderSelectionResult<Kind> result, std::unique_ptr<DecryptingDemuxedStream> decrypting) {
  // Kept because demuxed_stream_ may be replaced just below, while the log line further down
  // describes the stream that was there before.
  DemuxedStream* stream_at_entry = demuxed_stream_;
  const bool decrypting_came = decrypting != nullptr;
  if (decrypting) {
    decrypting_stream_ = std::move(decrypting);
    demuxed_stream_ = decrypting_stream_.get();
    cdm_context_ = nullptr;
  }
  if (decoder_change_observer_) decoder_change_observer_.Run(result.decoder.get());

  // A config change or read error seen during the selection outranks its answer: even a decoder
  // that was found is dropped here, and the reinitialisation ends in error.
  if (config_change_during_reinit_) {
    FinishReinitialization(MakeDecoderStatus(4));
    return;
  }
  if (read_error_during_reinit_) {
    read_error_during_reinit_ = false;
    MEDIA_LOG(kError, media_log_) << policy_->StreamKindName() << " demuxer stream read error";
    FinishReinitialization(MakeDecoderStatus(110));
    return;
  }
  // Copied, not moved: if this decoder also fails before its first output, the next one needs the
  // same buffers again.
  fallback_queue_ = replay_queue_;

  if (!result.decoder) {
    if (state_ == DecodingStreamState::kReinitializingDecoder) {
      FinishReinitialization(std::move(result.status));
      return;
    }
    // Set before the callback runs, since InitializeDecodingStream() accepts no other state for a
    // second try.
    state_ = DecodingStreamState::kUninitialized;
    MEDIA_LOG(kError, media_log_) << policy_->StreamKindName() << " decoder initialization failed";
    std::move(init_callback_).Run(false);
    return;
  }

  decoder_ = std::move(result.decoder);
  const bool kAudio = Kind::kIsAudio;
  policy_->SetPlatformDecoderFlag(decoder_->IsPlatformDecoder());
  policy_->SetDecryptingStreamFlag(decrypting_stream_ != nullptr);
  // Zero bytes publish the flags just set without adding to the decoded amount.
  ReportStatistics(0);
  if (media_log_) {
    media_log_->SetProperty(kAudio ? MediaLogProperty::kAudioDecryptingStreamActive
                                   : MediaLogProperty::kVideoDecryptingStreamActive,
                            MediaValue(decrypting_stream_ != nullptr));
    media_log_->SetProperty(
        kAudio ? MediaLogProperty::kAudioDecoderName : MediaLogProperty::kVideoDecoderName,
        MediaValue(std::string(DecoderNameOf(decoder_->GetDecoderType()))));
    media_log_->SetProperty(kAudio ? MediaLogProperty::kIsPlatformAudioDecoder
                                   : MediaLogProperty::kIsPlatformVideoDecoder,
                            MediaValue(decoder_->IsPlatformDecoder()));
  }
  if (decrypting_came) {
    MEDIA_LOG(kInfo, media_log_) << "Selected decrypting stream for " << policy_->StreamKindName()
                                 << " stream, config: "
                                 << policy_->GetStreamConfig(*stream_at_entry).Describe();
  }
  MEDIA_LOG(kInfo, media_log_) << "Selected " << DecoderNameOf(decoder_->GetDecoderType())
                               << " for " << policy_->StreamKindName()
                               << " decoding, config: " << CurrentConfig().Describe();

  if (state_ == DecodingStreamState::kReinitializingDecoder) {
    FinishReinitialization(MediaStatus());
    return;
  }
  state_ = DecodingStreamState::kNormal;
  if (policy_->DecoderNeedsBitstreamConversion(*decoder_)) {
    demuxed_stream_->EnableBitstreamConversion();
  }
  std::move(init_callback_).Run(true);
}

// Settles the state after a new selection and then answers whoever waits: a pending reset first,
// else a waiting read. Without either, the next ReadOutput() meets the new state.
template <typename Kind>
void DecodingStream<Kind>::FinishReinitialization(MediaStatus status) {
  config_change_during_reinit_ = false;
  state_ = status.is_ok() ? DecodingStreamState::kNormal : DecodingStreamState::kError;
  // A waiting read receives the error itself. With a reset pending or no read, nobody would be
  // told, so it is logged here.
  if (!status.is_ok() && (reset_callback_ || !read_callback_)) {
    RecordError(status);
    MEDIA_LOG(kError, media_log_) << policy_->StreamKindName()
                                  << " decoder reinitialization failed";
  }
  if (reset_callback_) {
    base::OnceClosure reset = std::move(reset_callback_);
    std::move(reset).Run();
    return;
  }
  if (!read_callback_) return;
  if (state_ == DecodingStreamState::kError) {
    MediaStatus copy;
    DeepCopyMediaStatus(copy, status);
    DeliverStatus(std::move(copy));
    return;
  }
  // The new decoder has yet to prove itself: buffers are kept for replay again, and an error
  // before its first output can fall back once more.
  output_produced_ = false;
  if (MayStartMoreDecodes()) RequestDemuxedBuffers();
}

template <typename Kind>
void DecodingStream<Kind>::RecordEncryptionKind(const EncodedMediaBuffer& first) {
  EncryptionKind kind;
  if (decrypting_stream_) {
    kind = decrypting_stream_->HasClearLead() ? EncryptionKind::kEncryptedWithClearLead
                                              : EncryptionKind::kEncrypted;
  } else if (CurrentConfig().encryption_scheme() == EncryptionScheme::kUnencrypted) {
    kind = EncryptionKind::kClear;
  } else {
    // No decrypting stream but an encrypted config: the first buffer decides. One that carries a
    // decrypt config means encrypted from the start, one without it means a clear lead.
    kind = !first.end_of_stream() && first.decrypt_config() ? EncryptionKind::kEncrypted
                                                            : EncryptionKind::kEncryptedWithClearLead;
  }
  if (kind == EncryptionKind::kEncryptedWithClearLead) {
    MEDIA_LOG(kInfo, media_log_) << policy_->StreamKindName()
                                 << " stream is encrypted with a clear lead";
  }
  policy_->SetEncryptionKind(kind);
  ReportStatistics(0);
}

// Reads.

template <typename Kind>
bool DecodingStream<Kind>::MayStartMoreDecodes() const {
  const bool input_remains = !fallback_queue_.empty() || !decoding_end_of_stream_;
  const int32_t in_use = static_cast<int32_t>(ready_.size()) +
                         static_cast<int32_t>(unprepared_.size()) + pending_decodes_;
  return input_remains && in_use < decode_limit();
}

template <typename Kind>
void DecodingStream<Kind>::DeliverReadResult(DecodeReadResult<Kind> result) {
  CHECK(read_callback_);
  Trace(MediaTracePhase::kNestableAsyncEnd, TraceNames<Kind>::kRead, this, "outcome",
        result.has_output() ? "output" : result.status.code() == 2 ? "aborted" : "error");
  // Moved out before it runs, so that a new ReadOutput() from inside the callback passes the check
  // that no read is pending.
  ReadCallback callback = std::move(read_callback_);
  std::move(callback).Run(std::move(result));
}

template <typename Kind>
void DecodingStream<Kind>::DeliverStatus(MediaStatus status) {
  DecodeReadResult<Kind> result;
  result.status = std::move(status);
  DeliverReadResult(std::move(result));
}

template <typename Kind>
void DecodingStream<Kind>::ReadOutput(ReadCallback done) {
  CHECK(done) << "read without a callback";
  CHECK(!read_callback_) << "a read is already pending";
  Trace(MediaTracePhase::kNestableAsyncBegin, TraceNames<Kind>::kRead, this);
  CHECK(state_ != DecodingStreamState::kUninitialized &&
        state_ != DecodingStreamState::kInitializing)
      << "read before the stream was initialised";
  // An answer known at once is posted to the runner, so the caller is not re-entered from within
  // ReadOutput(). A read that has to wait is stored unwrapped and runs straight from the
  // completion that satisfies it.
  auto posted = [this](ReadCallback callback) {
    read_callback_ = base::BindPostTaskToRunner(task_runner_, std::move(callback));
  };
  if (state_ == DecodingStreamState::kError) {
    posted(std::move(done));
    DeliverStatus(MakeDecoderStatus(108));
    return;
  }
  if (state_ == DecodingStreamState::kEndOfStream && ready_.empty()) {
    if (unprepared_.empty()) {
      posted(std::move(done));
      DeliverReadResult({EndOfStreamOutput(), MediaStatus()});
      return;
    }
    // The decoder is done but outputs still await preparation; HandlePrepared() answers this read
    // with one of them or with the end of stream.
    read_callback_ = std::move(done);
  } else if (ready_.empty()) {
    read_callback_ = std::move(done);
  } else {
    posted(std::move(done));
    Output front = ready_.front();
    ready_.pop_front();
    DeliverReadResult({std::move(front), MediaStatus()});
    // Taking an output may have made room under the ready limit, which is what holds back the next
    // preparation.
    StartNextPreparation();
  }
  // In the flushing and reinitialising states no input is requested, as the old decoder must not
  // get buffers of the new config.
  if (state_ == DecodingStreamState::kNormal && MayStartMoreDecodes()) RequestDemuxedBuffers();
}

template <typename Kind>
void DecodingStream<Kind>::RequestDemuxedBuffers() {
  // Buffers kept from before come ahead of anything newly read, or the decode order would break.
  // One is submitted per call; its completion asks for the next.
  if (!fallback_queue_.empty()) {
    EncodedBufferRef buffer = std::move(fallback_queue_.front());
    fallback_queue_.pop_front();
    ++fallback_buffers_in_decode_;
    SubmitDecode(std::move(buffer));
    return;
  }
  // At most one demuxed read is in flight. The flag is set before Read(), so it is already right
  // if the answer comes inside that call.
  if (demuxed_read_pending_) return;
  Trace(MediaTracePhase::kNestableAsyncBegin, TraceNames<Kind>::kDemuxedRead, this);
  demuxed_read_pending_ = true;
  uint32_t count = 1;
  if (base::FeatureList::IsEnabled(kBatchedDemuxedReads)) {
    // Asks for as many buffers as there are free decodes: a limit of 4 with 1 in flight gives 3.
    // The lower bound of 1 keeps the request from being empty.
    count = static_cast<uint32_t>(std::max(1, decode_limit() - pending_decodes_));
  }
  // Taken before the read, so the trace event shows the values as requested even if the answer
  // changes the state within Read().
  const std::string count_text = std::to_string(count);
  const std::string_view kind = policy_->StreamKindName();
  const void* id = this;
  const base::TimeTicks call_start = base::TimeTicks::Now();
  demuxed_stream_->Read(count, base::BindOnce(&DecodingStream::HandleDemuxedBuffers,
                                              main_weak_factory_.GetWeakReference()));
  if (IsMediaTraceCategoryOn()) {
    MediaTraceEvent event{MediaTracePhase::kComplete, TraceNames<Kind>::kDemuxedReadCall,
                          reinterpret_cast<uint64_t>(id), "kind", kind};
    event.arg2_name = "count";
    event.arg2_value = count_text;
    event.duration_us = (base::TimeTicks::Now() - call_start).InMicroseconds();
    EmitMediaTraceEvent(event);
  }
}

template <typename Kind>
void DecodingStream<Kind>::HandleDemuxedBuffers(DemuxedReadStatus status,
                                                std::vector<EncodedBufferRef> buffers) {
  if (status == DemuxedReadStatus::kReadOk && buffers.empty()) {
    MEDIA_LOG(kError, media_log_) << "Empty buffer received.";
    demuxed_read_pending_ = false;
    return;
  }
  Trace(MediaTracePhase::kNestableAsyncEnd, TraceNames<Kind>::kDemuxedRead, this, "status",
        DemuxedReadStatusName(status));
  demuxed_read_pending_ = false;

  // The failed decoder is being replaced and nothing has come out yet, so the result is not acted
  // on now. Buffers join the replay queue and the flags wait for HandleSelectedDecoder().
  if (state_ == DecodingStreamState::kReinitializingDecoder && !output_produced_) {
    switch (status) {
      case DemuxedReadStatus::kReadOk:
        for (auto& buffer : buffers) replay_queue_.push_back(std::move(buffer));
        break;
      case DemuxedReadStatus::kReadConfigChanged:
        config_change_during_reinit_ = true;
        replay_queue_.clear();
        break;
      case DemuxedReadStatus::kReadAborted:
        break;  // the buffers already kept still belong to the next decoder
      case DemuxedReadStatus::kReadError:
        // The stream ends in error once the selection answers.
        replay_queue_.clear();
        fallback_queue_.clear();
        read_error_during_reinit_ = true;
        break;
    }
    return;
  }

  if (status == DemuxedReadStatus::kReadError) {
    state_ = DecodingStreamState::kError;
    MEDIA_LOG(kError, media_log_) << policy_->StreamKindName() << " demuxer stream read error";
    replay_queue_.clear();
    DropQueuedOutputs();
    if (read_callback_) DeliverStatus(MakeDecoderStatus(110));
  }
  // Reached right after a read error and also by a read that ends once decoding has failed. Its
  // buffers are dropped, but a reset that waited for the read must still go on.
  if (state_ == DecodingStreamState::kError) {
    if (reset_callback_ && ResetMayContinue()) ContinueReset();
    return;
  }
  state_ = DecodingStreamState::kNormal;

  if (status == DemuxedReadStatus::kReadConfigChanged) {
    replay_queue_.clear();
    Config config = CurrentConfig();
    MEDIA_LOG(kInfo, media_log_) << policy_->StreamKindName()
                                 << " decoder config changed midstream, new config: "
                                 << config.Describe();
    // Told before the flush, while outputs of the old config may still come from the decoder.
    if (config_change_observer_) config_change_observer_.Run(config);
    state_ = DecodingStreamState::kFlushingDecoder;
    if (!reset_callback_) {
      // An end-of-stream buffer makes the old decoder give out what it holds. HandleDecodeDone()
      // starts the new selection when no decode is left in flight.
      SubmitDecode(EncodedMediaBuffer::CreateEndOfStream());
    } else if (ResetMayContinue()) {
      ContinueReset();
    }
    return;
  }
  // Buffers that arrive while a reset is pending are dropped undecoded.
  if (reset_callback_) {
    if (ResetMayContinue()) ContinueReset();
    return;
  }
  if (status == DemuxedReadStatus::kReadAborted) {
    if (read_callback_) DeliverStatus(MakeDecoderStatus(2));
    return;
  }
  if (!encryption_recorded_) {
    encryption_recorded_ = true;
    // front() exists: a read that succeeded with no buffers has returned above, and the other
    // statuses have returned as well.
    RecordEncryptionKind(*buffers.front());
  }
  for (auto& buffer : buffers) QueueBufferForDecode(std::move(buffer));
  buffers.clear();
  if (MayStartMoreDecodes()) RequestDemuxedBuffers();
}

// Decoding.

template <typename Kind>
void DecodingStream<Kind>::QueueBufferForDecode(EncodedBufferRef buffer) {
  // Until the first output this decoder may still be replaced, so each buffer is kept for its
  // successor as well.
  if (!output_produced_) replay_queue_.push_back(buffer);
  // A buffer goes straight to the decoder only when no fallback buffer is queued or being decoded.
  // Otherwise it lines up behind them, and the front of the queue is decoded instead.
  if (decoder_ && fallback_queue_.empty() && fallback_buffers_in_decode_ <= 0) {
    SubmitDecode(std::move(buffer));
    return;
  }
  fallback_queue_.push_back(std::move(buffer));
  if (decoder_ && MayStartMoreDecodes()) {
    EncodedBufferRef front = std::move(fallback_queue_.front());
    fallback_queue_.pop_front();
    ++fallback_buffers_in_decode_;
    SubmitDecode(std::move(front));
  }
}

template <typename Kind>
void DecodingStream<Kind>::SubmitDecode(EncodedBufferRef buffer) {
  CHECK(decoder_) << "decode without a decoder";
  std::shared_ptr<DecodeTrace> trace;
  if (IsMediaTraceCategoryOn()) {
    trace = std::make_shared<DecodeTrace>();
    trace->Begin(TraceNames<Kind>::kDecode, *buffer);
  }
  policy_->OnDecode(*buffer);
  int32_t size = 0;
  if (buffer->end_of_stream()) {
    decoding_end_of_stream_ = true;
  } else {
    // The samples feed the average that HandleDecodedOutput() uses to estimate where an output
    // ends.
    if (!buffer->duration().is_no_time()) AddDurationWindowSample(duration_window_, buffer->duration());
    size = static_cast<int32_t>(buffer->size());
  }
  // Counted before the call, because the decoder may complete the decode inside it and
  // HandleDecodeDone() would then decrement first. The end-of-stream flag travels with the
  // callback and tells that one completion from the others.
  ++pending_decodes_;
  decoder_->Decode(std::move(buffer),
                   base::BindOnce(&DecodingStream::HandleDecodeDone,
                                  fallback_weak_factory_.GetWeakReference(), size,
                                  decoding_end_of_stream_, std::move(trace)));
}

template <typename Kind>
void DecodingStream<Kind>::HandleDecodeDone(int32_t size, bool end_of_stream,
                                            std::shared_ptr<DecodeTrace> trace,
                                            MediaStatus status) {
  --pending_decodes_;
  if (trace) trace->End(status);
  if (end_of_stream) {
    decoding_end_of_stream_ = false;
    if (status.is_ok()) selection_.ClearOwnedDecoders();
  }
  if (reset_callback_) {
    // The reset waited for the decodes in flight; their results are dropped.
    if (pending_decodes_ == 0) {
      // The flush ended while a reset waits. The config change still stands, so a decoder for the
      // new config is selected before the reset completes.
      if (state_ == DecodingStreamState::kFlushingDecoder) {
        state_ = DecodingStreamState::kReinitializingDecoder;
        selection_.PrependDecoder(std::move(decoder_));
        StartDecoderSelection();  // FinishReinitialization completes the reset
      } else if (!demuxed_read_pending_ && state_ != DecodingStreamState::kReinitializingDecoder &&
                 ResetMayContinue()) {
        ContinueReset();
      }
    }
    return;
  }
  if (state_ == DecodingStreamState::kError) return;
  // Code 2 is the aborted status also used by Reset(): it is no decoder failure and starts nothing
  // further.
  if (status.code() == 2) return;

  if (status.is_ok()) {
    if (size > 0) ReportStatistics(size);
    if (fallback_buffers_in_decode_ > 0) --fallback_buffers_in_decode_;
    // The decoder is handed over only at zero pending decodes, as its remaining results still
    // belong to the old config.
    if (state_ == DecodingStreamState::kFlushingDecoder && pending_decodes_ == 0) {
      state_ = DecodingStreamState::kReinitializingDecoder;
      selection_.PrependDecoder(std::move(decoder_));
      StartDecoderSelection();
    } else if (state_ == DecodingStreamState::kNormal && end_of_stream) {
      state_ = DecodingStreamState::kEndOfStream;
      // The end of stream goes to the waiting read only after the last output. With outputs still
      // queued, ReadOutput() or HandlePrepared() delivers it later.
      if (ready_.empty() && unprepared_.empty() && read_callback_) {
        DeliverReadResult({EndOfStreamOutput(), MediaStatus()});
      }
    } else if (state_ == DecodingStreamState::kNormal) {
      if (MayStartMoreDecodes()) RequestDemuxedBuffers();
    }
    return;
  }

  // Possible only before the first output: after it the replay queue has been emptied, and a new
  // decoder would miss the buffers already consumed.
  if (!output_produced_ && base::FeatureList::IsEnabled(kDecoderFallbackOnInitialError)) {
    MEDIA_LOG(kWarning, media_log_) << policy_->StreamKindName()
                                    << " fallback to new decoder after initial decode error";
    // The other decodes of the failed decoder can no longer report back, so their count is cleared
    // by hand. With 3 in flight and one failed, 2 would otherwise stay pending forever and hold up
    // every reset.
    fallback_weak_factory_.InvalidateWeakReferences();
    pending_decodes_ = 0;
    decoding_end_of_stream_ = false;
    state_ = DecodingStreamState::kReinitializingDecoder;
    if (fallback_callback_) {
      MediaStatus notice = MakePipelineStatus(3);
      // The notice gets a copy of the cause, as the status itself moves into the selection below.
      MediaStatus cause;
      DeepCopyMediaStatus(cause, status);
      notice.AddCause(std::move(cause));
      fallback_callback_.Run(std::move(notice));
    }
    // The failed decoder stays until the selection's answer replaces it: this may run inside
    // one of its own calls.
    FallBack(std::move(status));
    return;
  }
  RecordError(status);
  MEDIA_LOG(kError, media_log_) << policy_->StreamKindName() << " decode error";
  state_ = DecodingStreamState::kError;
  DropQueuedOutputs();
  if (read_callback_) {
    MediaStatus copy;
    DeepCopyMediaStatus(copy, status);
    DeliverStatus(std::move(copy));
  }
}

template <typename Kind>
void DecodingStream<Kind>::HandleDecodedOutput(Output output) {
  if (state_ == DecodingStreamState::kError || reset_callback_) return;
  // The first output proves the decoder works, so the buffers kept for a successor are let go.
  if (!output_produced_) {
    output_produced_ = true;
    selection_.ClearOwnedDecoders();
    replay_queue_.clear();
  }
  if (policy_->OnDecodeDone(output) == OutputDisposition::kDrop) return;
  if (preparation_callback_) {
    // The average duration stands in for the output's own. A timestamp of 100000 with an average
    // of 33000 ends at 133000: it is prepared if the skip point is 133000 and bypasses preparation
    // if it is 140000. Saturation keeps a huge timestamp from wrapping.
    MediaTime end = MediaTime::Microseconds(SaturatedAdd(
        OutputTimestamp(output).InMicroseconds(), duration_window_.Average().InMicroseconds()));
    if (!(end < skip_preparation_until_)) {
      unprepared_.push_back(std::move(output));
      StartNextPreparation();
      return;
    }
  }
  policy_->OnOutputReady(output);
  if (read_callback_) {
    DeliverReadResult({std::move(output), MediaStatus()});
  } else {
    ready_.push_back(std::move(output));
  }
}

// Preparation.

template <typename Kind>
void DecodingStream<Kind>::StartNextPreparation() {
  if (!preparation_callback_ || unprepared_.empty() || preparing_ ||
      static_cast<int>(ready_.size()) >= ready_limit()) {
    return;
  }
  Output front = unprepared_.front();
  const std::string timestamp = std::to_string(OutputTimestamp(front).InMicroseconds());
  Trace(MediaTracePhase::kNestableAsyncBegin, TraceNames<Kind>::kPrepare, this, "timestamp_us",
        timestamp);
  // Set before the callback runs, since HandlePrepared() may be called from inside it and clears
  // the flag.
  preparing_ = true;
  preparation_callback_.Run(std::move(front),
                            base::BindOnce(&DecodingStream::HandlePrepared,
                                           preparation_weak_factory_.GetWeakReference()));
}

template <typename Kind>
void DecodingStream<Kind>::HandlePrepared(Output output) {
  EndPreparation();
  if (unprepared_.empty()) return;
  // Removes the output that StartNextPreparation() left in place. A null result means it is
  // dropped, and the code below moves on to the next.
  unprepared_.pop_front();
  if (output) {
    policy_->OnOutputReady(output);
    if (read_callback_) {
      DeliverReadResult({std::move(output), MediaStatus()});
    } else {
      ready_.push_back(std::move(output));
    }
  }
  // Needed when the last preparation yielded nothing: no later output will come to answer the
  // read, so the end of stream does.
  if (state_ == DecodingStreamState::kEndOfStream && read_callback_ && ready_.empty() &&
      unprepared_.empty()) {
    DeliverReadResult({EndOfStreamOutput(), MediaStatus()});
    return;
  }
  StartNextPreparation();
  if (state_ == DecodingStreamState::kNormal && MayStartMoreDecodes()) RequestDemuxedBuffers();
}

template <typename Kind>
void DecodingStream<Kind>::EndPreparation() {
  if (preparing_) Trace(MediaTracePhase::kNestableAsyncEnd, TraceNames<Kind>::kPrepare, this);
  preparing_ = false;
}

template <typename Kind>
void DecodingStream<Kind>::DropQueuedOutputs() {
  if (preparing_) EndPreparation();
  ready_.clear();
  unprepared_.clear();
  // A preparation still running may answer after the queues were emptied. Were it to reach
  // HandlePrepared(), it would pop an output queued since then.
  preparation_weak_factory_.InvalidateWeakReferences();
}

// Reset.

template <typename Kind>
void DecodingStream<Kind>::Reset(base::OnceClosure done) {
  CHECK(done && !reset_callback_) << "a reset is already pending";
  if (read_callback_) {
    // Posted to the runner before anything completes the reset, so the caller is not re-entered
    // from within Reset().
    read_callback_ = base::BindPostTaskToRunner(task_runner_, std::move(read_callback_));
    DeliverStatus(MakeDecoderStatus(2));
  }
  reset_callback_ = std::move(done);
  if (decrypting_stream_) {
    // The decrypting stream answers a read or decrypt it holds (a wait for a key among them) with
    // ReadAborted, then reports its own reset; the reset goes on once both have come.
    decrypting_reset_done_ = false;
    decrypting_stream_->Reset(base::BindOnce(&DecodingStream::OnDecryptingStreamReset,
                                             main_weak_factory_.GetWeakReference()));
    return;
  }
  // A demuxed read, a flush or a reinitialisation in progress continues the reset when it ends.
  if (demuxed_read_pending_ || pending_decodes_ > 0 ||
      state_ == DecodingStreamState::kFlushingDecoder ||
      state_ == DecodingStreamState::kReinitializingDecoder) {
    return;
  }
  ContinueReset();
}

// Without a decrypting stream nothing more has to be awaited; with one, its own reset must have
// been reported first.
template <typename Kind>
bool DecodingStream<Kind>::ResetMayContinue() const {
  return !decrypting_stream_ || decrypting_reset_done_;
}

// Applies the same conditions as Reset(). If a read or decode is still out, its completion finds
// decrypting_reset_done_ set and continues instead, so the order in which they end does not
// matter.
template <typename Kind>
void DecodingStream<Kind>::OnDecryptingStreamReset() {
  decrypting_reset_done_ = true;
  if (!reset_callback_ || demuxed_read_pending_ || pending_decodes_ > 0 ||
      state_ == DecodingStreamState::kFlushingDecoder ||
      state_ == DecodingStreamState::kReinitializingDecoder) {
    return;
  }
  ContinueReset();
}

template <typename Kind>
void DecodingStream<Kind>::ContinueReset() {
  if (pending_decodes_ > 0) return;  // the last decode completion continues it
  DropQueuedOutputs();
  fallback_queue_.clear();
  fallback_buffers_in_decode_ = 0;
  // Lets reads after the reset request input again. An error state is left as it is, so later
  // reads keep failing.
  if (state_ == DecodingStreamState::kEndOfStream) state_ = DecodingStreamState::kNormal;
  task_runner_->PostTask(base::SourceLocation::Current(), std::move(reset_callback_));
}

// The member templates are defined in this source file alone, so other sources can link against
// these two kinds and no further one.
template class DecodingStream<AudioStreamKind>;
template class DecodingStream<VideoStreamKind>;

}  // namespace media
