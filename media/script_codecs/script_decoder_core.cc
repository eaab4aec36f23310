/*
 * Turns script calls into queued requests and feeds them in order to a media decoder.
 * ProcessRequests is the engine: a configure or flush sits in pending_ and blocks the queue until
 * OnConfigureOrFlushDone, while decodes overlap up to the decoder's limit and are tracked in
 * pending_decodes_. Each completion calls ProcessRequests again. Reset raises reset_generation_,
 * which is how late outputs and flush answers of earlier work are recognised and dropped. Failures
 * of a running request end in ShutdownScriptDecoder, which settles flushes, closes the codec for
 * good and reports to the client last.
 */
#include "media/script_codecs/script_decoder_core.h"

#include <atomic>
#include <thread>

#include "base/location.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "media/base/media_trace.h"

namespace media {

std::string_view CodecStateName(CodecStateValue state) {
  switch (state) {
    case CodecStateValue::kUnconfigured: return "unconfigured";
    case CodecStateValue::kConfigured: return "configured";
    case CodecStateValue::kClosed: return "closed";
  }
  // Reached only by a value outside the enumeration, which reads as closed.
  return "closed";
}

namespace {
// Shared by both decoder kinds; the encoders count apart.
std::atomic<int32_t> g_next_decoder_codec_id{0};

// The primary template has no body, so a stream kind without a specialisation below fails at link
// time.
template <typename Kind>
std::unique_ptr<DecodingStreamPolicy<Kind>> MakePolicy();
template <>
std::unique_ptr<DecodingStreamPolicy<AudioStreamKind>> MakePolicy<AudioStreamKind>() {
  return std::make_unique<AudioDecodingPolicy>(nullptr, ChannelLayout::kStereo, SampleFormat::kF32);
}
template <>
std::unique_ptr<DecodingStreamPolicy<VideoStreamKind>> MakePolicy<VideoStreamKind>() {
  return std::make_unique<VideoDecodingPolicy>();
}
int64_t OutputTimestampUs(const DecodedAudioBufferRef& buffer) {
  return buffer->timestamp().InMicroseconds();
}
int64_t OutputTimestampUs(const VideoFrameRef& frame) { return frame->timestamp_us(); }

// A bound method runs only on the thread that bound it.
void RunThreadCheckedCallback(std::thread::id bound) {
  CHECK(std::this_thread::get_id() == bound) << "a codec callback ran on another thread";
}

// The configure and flush failures: one first part and the failing step.
constexpr std::string_view kFailedTo = "The decoder failed to ";
std::string JoinCodecMessage(std::string_view first, std::string_view second) {
  std::string text(first);
  text += second;
  return text;
}

void Trace(MediaTracePhase phase, std::string_view name, uint64_t id, std::string_view arg_name = {},
           std::string_view arg_value = {}, std::string_view arg2_name = {},
           std::string_view arg2_value = {}) {
  EmitMediaTraceEvent({phase, name, id, arg_name, arg_value, arg2_name, arg2_value});
}
}  // namespace

// Hands the configure request's configuration to the selector as a stream that is never read.
template <typename Kind>
class ScriptDecoderCore<Kind>::ConfigStream : public DemuxedStream {
 public:
  // The configuration is copied, so this stream stays usable after the request's own copy has
  // moved into active_config_.
  explicit ConfigStream(const Config& config) : config_(config) {}
  void Read(uint32_t, DemuxedReadCallback) override { CHECK(false) << "never read"; }
  AudioStreamConfig GetAudioStreamConfig() override {
    // The branch must be constexpr: config_ has the type of one kind only and would not convert to
    // the other kind's configuration. The getter of the other kind returns a default
    // configuration.
    if constexpr (Kind::kIsAudio) return config_;
    return {};
  }
  VideoStreamConfig GetVideoStreamConfig() override {
    if constexpr (!Kind::kIsAudio) return config_;
    return {};
  }
  StreamType GetStreamType() const override {
    return Kind::kIsAudio ? StreamType::kAudio : StreamType::kVideo;
  }
  SourceLiveness GetLiveness() const override { return SourceLiveness::kUnknown; }
  void EnableBitstreamConversion() override {}

 private:
  Config config_;
};

// The base class is initialised first, so it copies task_runner before the member initialiser
// moves it. trace_names_ reads class_name_, which must therefore be declared ahead of it.
template <typename Kind>
ScriptDecoderCore<Kind>::ScriptDecoderCore(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                           CreateDecodersCallback create_decoders, Client* client,
                                           ScriptDecoderDiagnostics diagnostics)
    : ReclaimableCodecBase(ReclaimableCodecKind::kDecoder, task_runner),
      task_runner_(std::move(task_runner)),
      create_decoders_(std::move(create_decoders)),
      client_(client),
      class_name_(diagnostics.class_name.empty()
                      ? std::string(Kind::kIsAudio ? "AudioDecoder" : "VideoDecoder")
                      : std::move(diagnostics.class_name)),
      trace_names_(&CodecTraceNamesFor(class_name_)),
      logger_(std::move(diagnostics.log)),
      codec_id_(g_next_decoder_codec_id.fetch_add(1, std::memory_order_relaxed)) {
  MediaValue::Dict params;
  params[kCodecContextKey] = MediaValue(std::move(diagnostics.context_text));
  // log() cannot be null here: CodecLogger makes a log of its own when given none, and only
  // shutdown destroys it.
  logger_.log()->AddEvent(kCodecCreatedEvent, std::move(params));
}

// Weak references are invalidated before the selector and decoder go, so a callback either one
// runs while being destroyed finds no codec. The histogram sample is the first failure's code, or
// 0 when the codec never failed.
template <typename Kind>
ScriptDecoderCore<Kind>::~ScriptDecoderCore() {
  base::RecordHistogramSample(DestructionHistogramName(), logger_.DestructionSample());
  weak_factory_.InvalidateWeakReferences();
  selector_.reset();
  decoder_.reset();
}

template <typename Kind>
std::string ScriptDecoderCore<Kind>::DestructionHistogramName() const {
  return kCodecDestructionHistogramPrefix + class_name_;
}

// The client is told inside this call, so decode_queue_size_ must already hold its new value.
template <typename Kind>
void ScriptDecoderCore<Kind>::ScheduleQueueNotification() {
  TraceDecoderQueueCounters();
  if (client_) client_->OnDecodeQueueShrunk();
}

// The request's address is the trace id. Begin and end events match because a Request stays at one
// address while its unique_ptr moves from the queue to pending_. "aborted" is empty at the start,
// "false" on completion and "true" when a reset or shutdown ends the request.
template <typename Kind>
void ScriptDecoderCore<Kind>::TraceRequest(MediaTracePhase phase, const Request& request,
                                           std::string_view aborted) {
  if (!IsMediaTraceCategoryOn()) return;
  const int slot = request.kind == RequestKind::kFlush ? CodecTraceNames::kFlush
                                                       : CodecTraceNames::kConfigure;
  Trace(phase, trace_names_->name(slot), reinterpret_cast<uintptr_t>(&request), "aborted", aborted);
}

template <typename Kind>
void ScriptDecoderCore<Kind>::TraceDecoderQueueCounters() {
  if (!IsMediaTraceCategoryOn()) return;
  // With 5 queued requests of which 3 are decodes, the counters show 3 and 2. The request in
  // pending_ has left the queue and is in neither number.
  const std::string decodes = std::to_string(decode_queue_size_);
  const std::string others =
      std::to_string(static_cast<int64_t>(queue_.size()) - decode_queue_size_);
  Trace(MediaTracePhase::kCounter, trace_names_->name(CodecTraceNames::kQueueCounters),
        static_cast<uint64_t>(codec_id_), "decodes", decodes, "other requests", others);
}

// An empty result means that the call may go ahead.
template <typename Kind>
std::optional<CodecException> ScriptDecoderCore<Kind>::CheckNotClosed(
    std::string_view operation) const {
  if (state_ != CodecStateValue::kClosed) return std::nullopt;
  return CodecException{kInvalidStateErrorKind,
                        "Cannot call '" + std::string(operation) + "' on a closed codec."};
}

template <typename Kind>
std::optional<CodecException> ScriptDecoderCore<Kind>::CheckConfigured(
    std::string_view operation) const {
  // Tested first so that a closed codec is reported as closed and not as unconfigured.
  if (auto closed = CheckNotClosed(operation)) return closed;
  if (state_ == CodecStateValue::kConfigured) return std::nullopt;
  return CodecException{kInvalidStateErrorKind,
                        "Cannot call '" + std::string(operation) + "' on an unconfigured codec."};
}

// The codec counts as configured at once, before a decoder is chosen, so script may call Decode
// straight away; those chunks wait behind the pending configure. A configuration that cannot be
// used is not refused here: it is queued without a value and closes the codec when its turn comes.
template <typename Kind>
std::optional<CodecException> ScriptDecoderCore<Kind>::Configure(std::optional<Config> config,
                                                                 std::string config_error,
                                                                 ScriptDecoderPreference preference) {
  if (auto e = CheckNotClosed("decode")) return e;
  auto request = std::make_unique<Request>();
  request->kind = RequestKind::kConfigure;
  // Dropping the configuration sends encrypted content down the same path as one that failed to
  // convert, with this text as the reason.
  if (config && config->is_encrypted()) {
    config.reset();
    config_error = "Encrypted content is not supported";
  }
  MarkCodecActive();
  state_ = CodecStateValue::kConfigured;
  key_chunk_required_ = true;
  request->config = std::move(config);
  request->config_error = std::move(config_error);
  request->preference_code = preference.code;
  request->preference_flag = preference.flag;
  request->reset_generation = reset_generation_;
  queue_.push_back(std::move(request));
  ProcessRequests();
  return std::nullopt;
}

// Queues one chunk. Bad input has two outcomes: conversion code 111 is returned to the caller and
// leaves the codec configured, while other conversion errors and null buffers are queued and close
// the codec when reached, after the chunks ahead of them have been handed over.
template <typename Kind>
std::optional<CodecException> ScriptDecoderCore<Kind>::Decode(EncodedBufferRef buffer,
                                                              MediaStatus conversion) {
  if (auto e = CheckConfigured("decode")) return e;
  auto request = std::make_unique<Request>();
  request->kind = RequestKind::kDecode;
  request->reset_generation = reset_generation_;
  if (buffer && conversion.is_ok()) {
    request->buffer = std::move(buffer);
    key_chunk_required_ = false;
  } else {
    if (conversion.code() == 111) {
      return CodecException{kDataErrorKind, std::string(conversion.message())};
    }
    request->conversion = std::move(conversion);
  }
  MarkCodecActive();
  queue_.push_back(std::move(request));
  // Counted before ProcessRequests, which may hand the chunk to the decoder and count it down
  // again within this call.
  ++decode_queue_size_;
  TraceDecoderQueueCounters();
  ProcessRequests();
  return std::nullopt;
}

// If an exception is returned, `done` is not run. Otherwise it gets an empty value on success, or
// the exception when a reset, close or failure ends the flush. It may run before Flush returns if
// the decoder answers inside the call.
template <typename Kind>
std::optional<CodecException> ScriptDecoderCore<Kind>::Flush(FlushDone done) {
  if (auto e = CheckConfigured("flush")) return e;
  MarkCodecActive();
  key_chunk_required_ = true;
  auto request = std::make_unique<Request>();
  request->kind = RequestKind::kFlush;
  request->flush_done = std::move(done);
  request->reset_generation = reset_generation_;
  queue_.push_back(std::move(request));
  ProcessRequests();
  return std::nullopt;
}

template <typename Kind>
std::optional<CodecException> ScriptDecoderCore<Kind>::Reset() {
  if (auto e = CheckNotClosed("reset")) return e;
  // Does nothing on a codec that is already unconfigured, and still counts as success.
  ResetScriptDecoderState();
  return std::nullopt;
}

template <typename Kind>
std::optional<CodecException> ScriptDecoderCore<Kind>::Close() {
  if (auto e = CheckNotClosed("close")) return e;
  // Without an exception the client gets no OnScriptError, and outstanding flushes end with the
  // abort error.
  ShutdownScriptDecoder(std::nullopt);
  return std::nullopt;
}

template <typename Kind>
void ScriptDecoderCore<Kind>::Reclaim(CodecException exception) {
  const auto start = base::TimeTicks::Now();
  // An unconfigured codec only gives up its decoder and pressure and stays open, so script can
  // configure it again. A configured one is closed with the exception.
  if (state_ == CodecStateValue::kUnconfigured) {
    selector_.reset();
    decoder_.reset();
    ReleaseCodecPressure();
  } else {
    ShutdownScriptDecoder(std::move(exception));
  }
  if (IsMediaTraceCategoryOn()) {
    MediaTraceEvent event{MediaTracePhase::kComplete, trace_names_->name(CodecTraceNames::kReclaim),
                          static_cast<uint64_t>(codec_id_), {}, {}};
    event.duration_us = (base::TimeTicks::Now() - start).InMicroseconds();
    EmitMediaTraceEvent(event);
  }
}

template <typename Kind>
void ScriptDecoderCore<Kind>::OnCodecReclaimed(int32_t exception_kind, std::string message) {
  // Shutting down twice is harmless, but Reclaim would still emit a trace event for a codec that
  // had nothing to give back.
  if (state_ == CodecStateValue::kClosed) return;
  Reclaim(CodecException{exception_kind, std::move(message)});
}

template <typename Kind>
void ScriptDecoderCore<Kind>::ContextDestroyed() {
  // Cleared before the shutdown so that neither the queue notices nor an error reach the client.
  // Flush callbacks still run, with the abort error.
  client_ = nullptr;
  ShutdownScriptDecoder(std::nullopt);
}

// Runs requests until one has to wait. Take configure, decode, decode, flush with a limit of one
// decode: the configure fills pending_ and stops the loop, its completion starts the first decode,
// the second goes back to the front until the first is done, and then the flush is sent.
template <typename Kind>
void ScriptDecoderCore<Kind>::ProcessRequests() {
  while (!pending_ && !queue_.empty() && state_ != CodecStateValue::kClosed) {
    // Taken out first: a decoder may answer inside the call and bring us back here.
    std::unique_ptr<Request> request = std::move(queue_.front());
    queue_.pop_front();
    switch (request->kind) {
      case RequestKind::kConfigure:
        // Stored before the start, because OnConfigureOrFlushDone ignores an answer that arrives
        // while pending_ is empty.
        pending_ = std::move(request);
        StartConfigure(*pending_);
        break;
      case RequestKind::kFlush:
        pending_ = std::move(request);
        StartFlush(*pending_);
        break;
      case RequestKind::kDecode:
        if (!ProcessDecodeRequest(*request)) {
          // At the in-flight limit the request waits at the front; after a failure the codec
          // is closed and nothing waits.
          if (state_ != CodecStateValue::kClosed) queue_.push_front(std::move(request));
          // Looping on would take the same request out again without end. OnScriptDecodeDone
          // resumes the queue once a slot is free.
          return;
        }
        break;
      // The decoder itself is left alone; the configure that must come before the next decode
      // replaces it. Clearing the map frees all in-flight slots at once.
      case RequestKind::kReset:
        // Outputs and completions of earlier work carry an older generation and are dropped.
        pending_decodes_.clear();
        break;
    }
  }
}

// Replaces the decoder for a new configuration. Until OnSelected delivers the next one decoder_ is
// null, which no decode can meet because pending_ holds the queue.
template <typename Kind>
bool ScriptDecoderCore<Kind>::StartConfigure(Request& request) {
  TraceRequest(MediaTracePhase::kNestableAsyncBegin, request, {});
  if (!request.config) {
    // Fails from a posted task, like a decoder's answer.
    task_runner_->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce(
            [](base::WeakReference<ScriptDecoderCore> self, std::string text) {
              if (self) self->OnConfigureOrFlushDone(MakeDecoderStatus(202, std::move(text)));
            },
            weak_factory_.GetWeakReference(), request.config_error));
    return true;
  }
  // The selector is given raw pointers to policy_ and config_stream_, so it must go before they
  // are replaced below.
  selector_.reset();
  DestroyDecoderLater();
  config_stream_ = std::make_unique<ConfigStream>(*request.config);
  policy_ = MakePolicy<Kind>();
  selector_ = std::make_unique<DecoderSelector<Kind>>(task_runner_, create_decoders_, nullptr);
  selector_->SetUpDecoderSelector(policy_.get(), config_stream_.get(), nullptr, {});
  // Bound into the output callback for the life of this decoder. A decoder configured at
  // generation 0 keeps sending 0, and after a Reset makes it 1 those outputs are dropped.
  // Configuring again without a Reset keeps the same generation.
  const uint32_t generation = request.reset_generation;
  selector_->StartDecoderSelection(
      base::BindOnce(&ScriptDecoderCore::OnSelected, weak_factory_.GetWeakReference()),
      base::BindRepeating(
          [](base::WeakReference<ScriptDecoderCore> self, std::thread::id bound, uint32_t generation,
             Output output) {
            // Video outputs go through the thread check: a frame delivered on another thread
            // than the codec's is a broken decoder, and the process stops.
            if constexpr (!Kind::kIsAudio) RunThreadCheckedCallback(bound);
            if (self) self->OnScriptDecoderOutput(generation, std::move(output));
          },
          weak_factory_.GetWeakReference(), std::this_thread::get_id(), generation));
  return true;
}

template <typename Kind>
void ScriptDecoderCore<Kind>::OnSelected(DecoderSelectionResult<Kind> result,
                                         std::unique_ptr<DecryptingDemuxedStream>) {
  // Stored before the status is passed on, since the completion reads decoder_ for the log and the
  // pressure and may start queued decodes at once.
  if (result.decoder) decoder_ = std::move(result.decoder);
  OnConfigureOrFlushDone(std::move(result.status));
}

template <typename Kind>
bool ScriptDecoderCore<Kind>::StartFlush(Request& request) {
  TraceRequest(MediaTracePhase::kNestableAsyncBegin, request, {});
  // A flush without a decoder fails and closes the codec. The answer is posted so that it does not
  // arrive inside the script's own call.
  if (!decoder_) {
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(
                               [](base::WeakReference<ScriptDecoderCore> self) {
                                 if (self) self->OnConfigureOrFlushDone(MakeDecoderStatus(100));
                               },
                               weak_factory_.GetWeakReference()));
    return true;
  }
  // The end-of-stream buffer is what drains the decoder. The generation check also protects other
  // requests: after a reset a new configure may occupy pending_, and a late answer to the old
  // flush would otherwise complete it.
  decoder_->Decode(EncodedMediaBuffer::CreateEndOfStream(),
                   base::BindOnce(
                       [](base::WeakReference<ScriptDecoderCore> self, uint32_t generation,
                          MediaStatus status) {
                         // A flush aborted by a reset is answered already.
                         if (self && self->reset_generation_ == generation) {
                           self->OnConfigureOrFlushDone(std::move(status));
                         }
                       },
                       weak_factory_.GetWeakReference(), request.reset_generation));
  return true;
}

// For video this dereferences decoder_, so callers must have checked it. Audio decodes one chunk
// at a time.
template <typename Kind>
int ScriptDecoderCore<Kind>::MaxDecodeRequests() const {
  if constexpr (Kind::kIsAudio) {
    return 1;
  } else {
    return decoder_->GetMaxDecodeRequests();
  }
}

// Skips 0, 0xffffffff and ids still in flight. After 0xfffffffe the counter passes both reserved
// values and yields 1, if that is free.
template <typename Kind>
uint32_t ScriptDecoderCore<Kind>::DrawDecodeId() {
  for (;;) {
    const uint32_t id = ++next_decode_id_;
    if (id == 0 || id == 0xffffffffu) continue;
    if (pending_decodes_.count(id)) continue;
    return id;
  }
}

// False means either that the decoder is full or that the codec has failed and closed;
// ProcessRequests tells the two apart by state_.
template <typename Kind>
bool ScriptDecoderCore<Kind>::ProcessDecodeRequest(Request& request) {
  if (!decoder_) {
    FailDecoding("Decoding error: no media decoder.", MakeDecoderStatus(100));
    return false;
  }
  // The added 1 is this request: with a limit of 4 and 3 in flight it goes ahead, with 4 in flight
  // it waits. As the test comes before the buffer check, a bad chunk also waits for a free slot
  // before it fails.
  if (static_cast<int>(pending_decodes_.size()) + 1 > MaxDecodeRequests()) return false;
  // An end-of-stream buffer is refused here as well, because it would make the decoder flush
  // without a flush request to answer.
  if (!request.buffer || request.buffer->end_of_stream() || request.buffer->size() == 0) {
    if (!request.conversion.is_ok()) {
      FailDecoding("Decoder error.", request.conversion);
    } else {
      FailDecoding("Null or empty chunk received.", MakeDecoderStatus(1));
    }
    return false;
  }
  const uint32_t id = DrawDecodeId();
  // Registered before the decoder is called, since it may answer inside Decode and the completion
  // looks the id up.
  pending_decodes_[id] = static_cast<int>(request.reset_generation);
  --decode_queue_size_;
  ScheduleQueueNotification();
  if (IsMediaTraceCategoryOn()) {
    // The trace id holds the codec in the upper half and the decode in the lower: codec 2, decode
    // 5 gives 0x0000000200000005. The end event must build the same value.
    Trace(MediaTracePhase::kNestableAsyncBegin, trace_names_->name(CodecTraceNames::kDecode),
          (static_cast<uint64_t>(codec_id_) << 32) | id, "buffer", request.buffer->Describe(true));
  }
  EncodedBufferRef buffer = std::move(request.buffer);
  decoder_->Decode(std::move(buffer),
                   base::BindOnce(
                       [](base::WeakReference<ScriptDecoderCore> self, uint32_t id,
                          MediaStatus status) {
                         if (self) self->OnScriptDecodeDone(id, std::move(status));
                       },
                       weak_factory_.GetWeakReference(), id));
  return true;
}

template <typename Kind>
void ScriptDecoderCore<Kind>::OnScriptDecodeDone(uint32_t id, MediaStatus status) {
  if (state_ == CodecStateValue::kClosed) return;
  // An id that a reset has cleared is no longer in the map, so its late completion ends no trace.
  if (pending_decodes_.erase(id) && IsMediaTraceCategoryOn()) {
    Trace(MediaTracePhase::kNestableAsyncEnd, trace_names_->name(CodecTraceNames::kDecode),
          (static_cast<uint64_t>(codec_id_) << 32) | id, "status", MediaStatusToString(status));
  }
  // Code 2 does not fail the codec; the queue goes on as after a success.
  if (!status.is_ok() && status.code() != 2) {
    FailDecoding("Decoding error.", status);
    return;
  }
  ProcessRequests();
}

// Passes one decoded output to the client. Outputs of an earlier generation, or arriving while the
// codec is not configured, are dropped silently.
template <typename Kind>
void ScriptDecoderCore<Kind>::OnScriptDecoderOutput(uint32_t reset_generation, Output output) {
  if (reset_generation != reset_generation_ || state_ != CodecStateValue::kConfigured) return;
  // The end-of-stream marker a flush produces is not an output for script.
  if (!output) return;
  if constexpr (Kind::kIsAudio) {
    if (output->end_of_stream()) return;
  } else {
    if (output->metadata().end_of_stream) return;
  }
  if (!client_) return;
  const bool tracing = IsMediaTraceCategoryOn();
  if (tracing) {
    Trace(MediaTracePhase::kBegin, class_name_ + "::OutputCallback", static_cast<uint64_t>(codec_id_),
          "timestamp", std::to_string(OutputTimestampUs(output)));
  }
  // The output is moved away here, so its timestamp had to be read earlier. A failed conversion on
  // the client's side closes the codec like a decoding error.
  MediaStatus converted = client_->OnScriptOutput(std::move(output));
  if (tracing) {
    Trace(MediaTracePhase::kEnd, trace_names_->name(CodecTraceNames::kOutputEnd),
          static_cast<uint64_t>(codec_id_));
  }
  if (!converted.is_ok()) {
    FailDecoding("Cannot make an output from decoded data", converted);
    return;
  }
  // Outputs count as use, so a codec still working through its queue is not reclaimed as idle when
  // script makes no new calls.
  MarkCodecActive();
}

// Common end of configure and flush. On failure pending_ is left in place on purpose:
// ShutdownScriptDecoder then hands a waiting flush the real exception.
template <typename Kind>
void ScriptDecoderCore<Kind>::OnConfigureOrFlushDone(MediaStatus status) {
  if (state_ == CodecStateValue::kClosed || !pending_) return;
  const bool flush = pending_->kind == RequestKind::kFlush;
  if (!status.is_ok()) {
    std::string message;
    if (flush) {
      message = JoinCodecMessage(kFailedTo, "flush its data");
    } else if (status.code() == 202) {
      // For encrypted content the full text reads "The decoder failed to set up: no decoder on
      // this system accepts the configuration. (Encrypted content is not supported)".
      message = JoinCodecMessage(kFailedTo,
                                 "set up: no decoder on this system accepts the configuration.");
      // Why the script's configuration did not convert is the script's to know.
      if (!status.message().empty()) message += " (" + std::string(status.message()) + ")";
    } else {
      message = JoinCodecMessage(kFailedTo, "set up.");
    }
    ShutdownScriptDecoder(MakeException(kOperationErrorKind, std::move(message), status));
    return;
  }
  // Emptied before the flush callback runs, so that a call the callback makes into the codec can
  // start the next request.
  std::unique_ptr<Request> request = std::move(pending_);
  TraceRequest(MediaTracePhase::kNestableAsyncEnd, *request, "false");
  if (flush) {
    if (request->flush_done) std::move(request->flush_done).Run(std::nullopt);
  } else {
    if (MediaEventLog* log = logger_.log(); log && decoder_) {
      const bool platform = decoder_->IsPlatformDecoder();
      std::string name(DecoderTypeName(decoder_->GetDecoderType()));
      if constexpr (Kind::kIsAudio) {
        log->SetProperty(MediaLogProperty::kAudioDecoderName, MediaValue(name));
        log->SetProperty(MediaLogProperty::kIsPlatformAudioDecoder, MediaValue(platform));
      } else {
        log->SetProperty(MediaLogProperty::kVideoDecoderName, MediaValue(name));
        log->SetProperty(MediaLogProperty::kIsPlatformVideoDecoder, MediaValue(platform));
      }
      if (request->config) MEDIA_LOG(kInfo, log) << "Configured: " << request->config->Describe();
    }
    // Follows the decoder just chosen: going from a platform decoder to another kind gives the
    // pressure back.
    if (decoder_ && decoder_->IsPlatformDecoder()) {
      ApplyCodecPressure();
    } else {
      ReleaseCodecPressure();
    }
    CHECK(request->preference_flag.has_value()) << "a configure request carries its preference";
    current_preference_flag_ = *request->preference_flag;
    // Moved last, as the log line above still describes it.
    active_config_ = std::move(request->config);
  }
  ProcessRequests();
}

// Returns the codec to unconfigured. The generation rises before the client or a flush callback is
// called, so work they trigger belongs to the new one. A pending configure is not aborted: it runs
// to its end, and the reset request waits behind it.
template <typename Kind>
void ScriptDecoderCore<Kind>::ResetScriptDecoderState() {
  if (state_ == CodecStateValue::kUnconfigured) return;
  state_ = CodecStateValue::kUnconfigured;
  ++reset_generation_;
  decode_queue_size_ = 0;
  ScheduleQueueNotification();
  active_config_.reset();
  // Flushes of the earlier generation are aborted, and requests not yet started are dropped.
  if (pending_ && pending_->kind == RequestKind::kFlush) {
    if (pending_->flush_done) {
      std::move(pending_->flush_done).Run(CodecException{kAbortErrorKind, "Aborted due to reset()"});
    }
    TraceRequest(MediaTracePhase::kNestableAsyncEnd, *pending_, "true");
    pending_.reset();
  }
  // Clearing the queue alone would destroy these callbacks without running them, and script would
  // never hear of its flushes.
  for (auto& queued : queue_) {
    if (queued->flush_done) {
      std::move(queued->flush_done).Run(CodecException{kAbortErrorKind, "Aborted due to reset()"});
    }
  }
  queue_.clear();
  auto request = std::make_unique<Request>();
  request->kind = RequestKind::kReset;
  request->reset_generation = reset_generation_;
  queue_.push_back(std::move(request));
  ProcessRequests();
}

// The single way to closed, with or without an exception. The order matters: flushes are settled
// first, then the state and resources go, and the client is told last. A second call does nothing.
template <typename Kind>
void ScriptDecoderCore<Kind>::ShutdownScriptDecoder(std::optional<CodecException> exception) {
  if (state_ == CodecStateValue::kClosed) return;
  const auto start = base::TimeTicks::Now();
  shutting_down_ = true;
  if (pending_) {
    if (pending_->flush_done) {
      std::move(pending_->flush_done)
          .Run(exception ? *exception
                         : CodecException{kAbortErrorKind, "Aborted due to close()"});
    }
    TraceRequest(MediaTracePhase::kNestableAsyncEnd, *pending_, "true");
    pending_.reset();
  }
  // Queued flushes are settled too, never left hanging.
  for (auto& request : queue_) {
    if (request->flush_done) {
      std::move(request->flush_done)
          .Run(exception ? *exception
                         : CodecException{kAbortErrorKind, "Aborted due to close()"});
    }
  }
  // Comes after the loops above, which would otherwise lose their flushes to the "Aborted due to
  // reset()" error, and before kClosed, which stops ProcessRequests. On an unconfigured codec it
  // returns at once, and the clear below then drops a reset request still waiting.
  ResetScriptDecoderState();
  queue_.clear();
  ReleaseCodecPressure();
  StopCodecIdleTimer();
  // A local copy lets the last two notices go out after client_ is cleared.
  Client* client = client_;
  state_ = CodecStateValue::kClosed;
  client_ = nullptr;
  // The first failure's code is stored outside the log and remains for the histogram in the
  // destructor.
  logger_.DestroyLog();
  selector_.reset();
  DestroyDecoderLater();
  if (IsMediaTraceCategoryOn()) {
    for (const auto& [id, generation] : pending_decodes_) {
      Trace(MediaTracePhase::kNestableAsyncEnd, trace_names_->name(CodecTraceNames::kDecode),
            (static_cast<uint64_t>(codec_id_) << 32) | id, "status", "aborted");
    }
  }
  pending_decodes_.clear();
  decode_queue_size_ = 0;
  TraceDecoderQueueCounters();
  if (client) client->OnDecodeQueueShrunk();
  if (IsMediaTraceCategoryOn()) {
    MediaTraceEvent event{MediaTracePhase::kComplete, trace_names_->name(CodecTraceNames::kShutdown),
                          static_cast<uint64_t>(codec_id_), "exception", exception ? "true" : "false"};
    event.duration_us = (base::TimeTicks::Now() - start).InMicroseconds();
    EmitMediaTraceEvent(event);
  }
  if (exception && client) client->OnScriptError(*exception);
}

// A shutdown or a new configure can start inside one of the decoder's own callbacks, so deleting
// it here could pull it out from under its running code. The posted task owns it instead, and
// decoder_ is null from this point on.
template <typename Kind>
void ScriptDecoderCore<Kind>::DestroyDecoderLater() {
  if (!decoder_) return;
  task_runner_->PostTask(base::SourceLocation::Current(),
                         base::BindOnce([](std::unique_ptr<Decoder>) {}, std::move(decoder_)));
}

template <typename Kind>
CodecException ScriptDecoderCore<Kind>::MakeException(int32_t kind, std::string message,
                                                      const MediaStatus& status) {
  logger_.LogFailure(message, status);
  return CodecException{kind, std::move(message)};
}

template <typename Kind>
void ScriptDecoderCore<Kind>::FailDecoding(std::string message, const MediaStatus& status) {
  // The exception is made as the argument, so the failure is logged before the shutdown destroys
  // the log.
  ShutdownScriptDecoder(MakeException(kEncodingErrorKind, std::move(message), status));
}

// The member definitions live in this source file, so other files can link only against the kinds
// instantiated here.
template class ScriptDecoderCore<AudioStreamKind>;
template class ScriptDecoderCore<VideoStreamKind>;

}  // namespace media
