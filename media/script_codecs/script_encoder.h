// The engine-independent part of the encoders that page script drives, shared by both encoder
// kinds: construction (codec id, task runner, logger, callbacks), the script reset, closing with
// an error, reclaim, the queue counter trace, the destruction sample and the thread-bound
// completion trampolines. A kind supplies its class name, its media-side encoder type, its
// completion routine and its internal reset. The script side stands behind two small interfaces:
// the script state the encoder was made in, and the callbacks of the init dictionary.
#ifndef BRONTILE_MEDIA_SCRIPT_CODECS_SCRIPT_ENCODER_H_
#define BRONTILE_MEDIA_SCRIPT_CODECS_SCRIPT_ENCODER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/logging.h"
#include "base/memory/weak_reference.h"
#include "base/metrics/histogram.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "media/base/media_log.h"
#include "media/base/media_status.h"
#include "media/base/media_trace.h"
#include "media/script_codecs/codec_logging.h"
#include "media/script_codecs/reclaimable_codec.h"
#include "media/script_codecs/script_decoder_core.h"

namespace media {

// The task kind whose runner the codecs post their work to.
inline constexpr int32_t kCodecTaskKind = 30;
inline constexpr char kEncoderResetAbortMessage[] = "Aborted due to reset.";
// The property the encoders record in their log when made: their class name.
inline constexpr char kCodecClassEvent[] = "scriptCodecClass";
inline constexpr char kCodecClassKey[] = "name";

// The script state an encoder was created in.
class ScriptCodecState {
 public:
  virtual ~ScriptCodecState() = default;
  // Script can still run in the state's context.
  virtual bool ContextUsable() const = 0;
  virtual std::shared_ptr<base::SequencedTaskRunner> GetTaskRunner(int32_t task_kind) = 0;
  // The log the codec's records go to (a clone of the page's; a log of its own when null).
  virtual std::unique_ptr<MediaEventLog> CreateMediaLog() = 0;
  // The text of the property record every codec adds when made.
  virtual std::string ContextText() const = 0;
  // Runs `call` with the context entered (a handle scope and the context for the call's length).
  virtual void RunInContext(const std::function<void()>& call) = 0;
};

// A script function of the init dictionary; the error callback is called with an exception.
class ScriptCodecCallback {
 public:
  virtual ~ScriptCodecCallback() = default;
  virtual void CallWithException(const CodecException& exception) = 0;
};

struct ScriptEncoderInit {
  std::unique_ptr<ScriptCodecCallback> output;
  std::unique_ptr<ScriptCodecCallback> error;
};

// Shared by both encoder kinds; the decoders count apart.
int32_t NextScriptEncoderCodecId();

// `Kind` gives: kClassName, the MediaEncoder type, and a static
// OnCompletion(base::WeakReference<Encoder>, bound arguments..., MediaStatus).
template <typename Kind>
class ScriptEncoder : public ReclaimableCodecBase {
 public:
  using MediaEncoder = typename Kind::MediaEncoder;

  ScriptEncoder(std::shared_ptr<ScriptCodecState> script_state, ScriptEncoderInit init)
      : ReclaimableCodecBase(ReclaimableCodecKind::kEncoder, script_state->GetTaskRunner(kCodecTaskKind)),
        script_state_(std::move(script_state)),
        codec_id_(NextScriptEncoderCodecId()),
        task_runner_(script_state_->GetTaskRunner(kCodecTaskKind)),
        trace_names_(&CodecTraceNamesFor(Kind::kClassName)) {
    logger_ = std::make_unique<CodecLogger>(script_state_->CreateMediaLog());
    MediaValue::Dict name;
    name[kCodecClassKey] = MediaValue(std::string(Kind::kClassName));
    logger_->log()->AddEvent(kCodecClassEvent, std::move(name));
    MediaValue::Dict context;
    context[kCodecContextKey] = MediaValue(script_state_->ContextText());
    logger_->log()->AddEvent(kCodecCreatedEvent, std::move(context));
    output_callback_ = std::move(init.output);
    error_callback_ = std::move(init.error);
  }
  ScriptEncoder(const ScriptEncoder&) = delete;
  ScriptEncoder& operator=(const ScriptEncoder&) = delete;

  ~ScriptEncoder() override {
    base::RecordHistogramSample(DestructionHistogramName(), logger_->DestructionSample());
    weak_factory_.InvalidateWeakReferences();
    task_runner_.reset();
    media_encoder_.reset();
    logger_.reset();
  }

  // The script reset: the exception thrown, none when accepted.
  std::optional<CodecException> Reset() {
    if (state_ == CodecStateValue::kClosed)
      return CodecException{kInvalidStateErrorKind, "Cannot call 'reset' on a closed codec."};
    TraceScope trace(*this, CodecTraceNames::kEncoderReset);
    state_ = CodecStateValue::kUnconfigured;
    ResetInternal(CodecException{kAbortErrorKind, kEncoderResetAbortMessage});
    return std::nullopt;
  }

  void CloseWithError(const CodecException& exception) {
    if (state_ == CodecStateValue::kClosed) return;
    TraceScope trace(*this, CodecTraceNames::kEncoderClose);
    std::unique_ptr<ScriptCodecCallback> error = std::move(error_callback_);
    state_ = CodecStateValue::kClosed;
    ResetInternal(exception);
    output_callback_.reset();
    error_callback_.reset();
    logger_->DestroyLog();
    StopCodecIdleTimer();
    if (script_state_->ContextUsable() && error)
      script_state_->RunInContext([&error, &exception] { error->CallWithException(exception); });
  }

  // The resources are taken back: unlike a decoder, an unconfigured encoder closes too.
  void Reclaim(const CodecException& exception) {
    TraceScope trace(*this, CodecTraceNames::kReclaim);
    CloseWithError(exception);
  }

  void TraceEncoderQueueCounters() {
    if (!IsMediaTraceCategoryOn()) return;
    const std::string encodes = std::to_string(encode_queue_size_);
    const std::string others = std::to_string(static_cast<int64_t>(control_queue_size_) - encode_queue_size_);
    EmitMediaTraceEvent({MediaTracePhase::kCounter, trace_names_->name(CodecTraceNames::kQueueCounters),
                         static_cast<uint64_t>(codec_id_), "encodes", encodes, "other requests", others});
  }

  // A completion of the media encoder for the kind's routine: it must run on the thread that bound
  // it (the process ends otherwise), and the routine gets a copy of the status.
  template <typename... Bound>
  base::BoundCallback<void(const MediaStatus&)> BindCompletion(Bound... bound) {
    const std::thread::id here = std::this_thread::get_id();
    return base::BindOnce(
        [](std::thread::id bound_thread, std::thread::id sequence_thread, base::WeakReference<ScriptEncoder> self,
           Bound... args, const MediaStatus& status) {
          CHECK(bound_thread == std::this_thread::get_id() && sequence_thread == std::this_thread::get_id())
              << "an encoder completion ran on another thread";
          MediaStatus copy = status;
          Kind::OnCompletion(std::move(self), std::move(args)..., std::move(copy));
        },
        here, here, weak_factory_.GetWeakReference(), std::move(bound)...);
  }

  CodecStateValue state() const { return state_; }
  int32_t codec_id() const { return codec_id_; }
  int32_t encode_queue_size() const { return encode_queue_size_; }
  CodecLogger* logger() const { return logger_.get(); }
  MediaEncoder* media_encoder() const { return media_encoder_.get(); }
  bool has_output_callback() const { return output_callback_ != nullptr; }
  bool has_error_callback() const { return error_callback_ != nullptr; }
  const std::shared_ptr<base::SequencedTaskRunner>& task_runner() const { return task_runner_; }
  std::string DestructionHistogramName() const { return kCodecDestructionHistogramPrefix + std::string(Kind::kClassName); }
  base::WeakReference<ScriptEncoder> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 protected:
  // Each kind drops its queued work and answers it with the exception.
  virtual void ResetInternal(const CodecException& exception) = 0;

  void set_state(CodecStateValue state) { state_ = state; }
  void set_media_encoder(std::unique_ptr<MediaEncoder> encoder) { media_encoder_ = std::move(encoder); }
  void set_queue_sizes(int32_t control_queue, int32_t encode_queue) {
    control_queue_size_ = control_queue;
    encode_queue_size_ = encode_queue;
  }
  ScriptCodecCallback* output_callback() const { return output_callback_.get(); }

 private:
  // One complete trace event around the work of its scope, while tracing is on.
  class TraceScope {
   public:
    TraceScope(const ScriptEncoder& encoder, int slot)
        : on_(IsMediaTraceCategoryOn()), encoder_(encoder), slot_(slot), start_(base::TimeTicks::Now()) {}
    ~TraceScope() {
      if (!on_) return;
      EmitMediaTraceEvent({MediaTracePhase::kComplete, encoder_.trace_names_->name(slot_),
                           static_cast<uint64_t>(encoder_.codec_id_), {}, {}, {}, {},
                           (base::TimeTicks::Now() - start_).InMicroseconds()});
    }

   private:
    bool on_;
    const ScriptEncoder& encoder_;
    int slot_;
    base::TimeTicks start_;
  };

  void OnCodecReclaimed(int32_t exception_kind, std::string message) override {
    Reclaim(CodecException{exception_kind, std::move(message)});
  }

  std::shared_ptr<ScriptCodecState> script_state_;
  std::unique_ptr<CodecLogger> logger_;
  std::unique_ptr<MediaEncoder> media_encoder_;
  CodecStateValue state_ = CodecStateValue::kUnconfigured;
  std::unique_ptr<ScriptCodecCallback> output_callback_;
  std::unique_ptr<ScriptCodecCallback> error_callback_;
  int32_t control_queue_size_ = 0;
  int32_t encode_queue_size_ = 0;
  int32_t codec_id_;
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  const CodecTraceNames* trace_names_;
  base::WeakReferenceFactory<ScriptEncoder> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_SCRIPT_CODECS_SCRIPT_ENCODER_H_
