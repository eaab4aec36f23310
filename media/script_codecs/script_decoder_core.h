// The engine-independent core of the decoders that page script drives: the codec state, the
// control queue of configure, decode, flush and reset requests and its dispatcher, decode ids,
// the reset generation that makes answers of earlier work harmless, shutdown, reclaim and the
// first-error code. The script objects wrap it and turn its exceptions into script exceptions.
#ifndef BRONTILE_MEDIA_SCRIPT_CODECS_SCRIPT_DECODER_CORE_H_
#define BRONTILE_MEDIA_SCRIPT_CODECS_SCRIPT_DECODER_CORE_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_status.h"
#include "media/base/media_log.h"
#include "media/base/media_trace.h"
#include "media/filters/decoder_selector.h"
#include "media/playback/decoding_stream_policy.h"
#include "media/script_codecs/codec_logging.h"
#include "media/script_codecs/reclaimable_codec.h"

namespace media {

// The engine's numbered script exception kinds used by the codecs.
inline constexpr int32_t kInvalidStateErrorKind = 11;
inline constexpr int32_t kAbortErrorKind = 20;
inline constexpr int32_t kEncodingErrorKind = 26;
inline constexpr int32_t kDataErrorKind = 30;
inline constexpr int32_t kOperationErrorKind = 34;

struct CodecException {
  int32_t kind = 0;
  std::string message;
};

enum class CodecStateValue : int32_t { kUnconfigured = 0, kConfigured = 1, kClosed = 2 };
// "unconfigured", "configured", "closed".
std::string_view CodecStateName(CodecStateValue state);

// Diagnostics of one codec: the class name that prefixes its trace names and its histogram, the
// log its records go to (a log of its own when null) and the text its execution context gives
// for the property record made at construction.
struct ScriptDecoderDiagnostics {
  std::string class_name;
  std::unique_ptr<MediaEventLog> log;
  std::string context_text;
};

// What a script configuration prefers: its hardware-acceleration code (0 no preference, 1 prefer
// hardware, 2 prefer software) and its flag (a video decoder's optimise-for-latency).
struct ScriptDecoderPreference {
  uint32_t code = 0;
  bool flag = false;
};

template <typename Kind>
class ScriptDecoderCore : public ReclaimableCodecBase {
 public:
  using Decoder = typename Kind::Decoder;
  using Config = typename Kind::Config;
  using Output = typename Kind::Output;
  using CreateDecodersCallback = typename DecoderSelector<Kind>::CreateDecodersCallback;
  // Settles a flush: no exception resolves it.
  using FlushDone = base::BoundCallback<void(std::optional<CodecException>)>;

  class Client {
   public:
    virtual ~Client() = default;
    // Hands one output to script; a failed conversion closes the codec with it as the cause.
    virtual MediaStatus OnScriptOutput(Output output) = 0;
    virtual void OnScriptError(const CodecException& exception) = 0;
    // The decode queue size went down.
    virtual void OnDecodeQueueShrunk() {}
  };

  ScriptDecoderCore(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                    CreateDecodersCallback create_decoders, Client* client,
                    ScriptDecoderDiagnostics diagnostics = {});
  ScriptDecoderCore(const ScriptDecoderCore&) = delete;
  ScriptDecoderCore& operator=(const ScriptDecoderCore&) = delete;
  // Records the destruction sample (the first failure's code, or 0).
  ~ScriptDecoderCore() override;

  // Each returns the exception the script call throws, none when the call was accepted.
  // `config_error` is the script configuration's conversion failure (the request then fails).
  std::optional<CodecException> Configure(std::optional<Config> config,
                                          std::string config_error = {},
                                          ScriptDecoderPreference preference = {});
  // `buffer` null with `conversion` failed: a chunk that did not convert (code 111 throws a
  // DataError at once; any other code fails the codec when the request is processed).
  std::optional<CodecException> Decode(EncodedBufferRef buffer, MediaStatus conversion = {});
  std::optional<CodecException> Flush(FlushDone done);
  std::optional<CodecException> Reset();
  std::optional<CodecException> Close();
  // The codec's resources are taken back: an unconfigured codec only drops its decoder.
  void Reclaim(CodecException exception);
  // The execution context went: the codec closes without calling script.
  void ContextDestroyed();

  CodecStateValue state() const { return state_; }
  int32_t decode_queue_size() const { return decode_queue_size_; }
  bool key_chunk_required() const { return key_chunk_required_; }
  // The first failure's code, 0 when none was recorded (the destruction sample).
  uint16_t first_error_code() const { return logger_.DestructionSample(); }
  const std::string& class_name() const { return class_name_; }
  int32_t codec_id() const { return codec_id_; }
  // The name of the destruction histogram.
  std::string DestructionHistogramName() const;
  Decoder* media_decoder() const { return decoder_.get(); }
  uint32_t reset_generation() const { return reset_generation_; }
  // The preference flag of the configuration in use (false before one succeeded).
  bool current_preference_flag() const { return current_preference_flag_; }
  // Requests queued or awaited, or decodes in flight: answers will come.
  bool has_pending_work() const {
    return !queue_.empty() || pending_ || !pending_decodes_.empty();
  }

  // Decode ids are drawn from this counter (tests start it near the top).
  void set_next_decode_id_for_testing(uint32_t id) { next_decode_id_ = id; }
  const std::map<uint32_t, int>& pending_decodes() const { return pending_decodes_; }

 private:
  enum class RequestKind { kConfigure, kDecode, kFlush, kReset };
  struct Request {
    RequestKind kind;
    std::optional<Config> config;
    std::string config_error;
    std::optional<uint32_t> preference_code;
    std::optional<bool> preference_flag;
    EncodedBufferRef buffer;
    MediaStatus conversion;
    FlushDone flush_done;
    uint32_t reset_generation = 0;
  };

  std::optional<CodecException> CheckNotClosed(std::string_view operation) const;
  std::optional<CodecException> CheckConfigured(std::string_view operation) const;
  void ProcessRequests();
  bool StartConfigure(Request& request);
  bool StartFlush(Request& request);
  bool ProcessDecodeRequest(Request& request);
  uint32_t DrawDecodeId();
  void OnSelected(DecoderSelectionResult<Kind> result,
                  std::unique_ptr<DecryptingDemuxedStream> decrypting);
  void OnScriptDecodeDone(uint32_t id, MediaStatus status);
  void OnScriptDecoderOutput(uint32_t reset_generation, Output output);
  void OnConfigureOrFlushDone(MediaStatus status);
  void ResetScriptDecoderState();
  void ShutdownScriptDecoder(std::optional<CodecException> exception);
  void OnCodecReclaimed(int32_t exception_kind, std::string message) override;
  void TraceDecoderQueueCounters();
  // The begin or end of a configure or flush request's trace.
  void TraceRequest(MediaTracePhase phase, const Request& request, std::string_view aborted);
  void ScheduleQueueNotification();
  CodecException MakeException(int32_t kind, std::string message, const MediaStatus& status);
  void FailDecoding(std::string message, const MediaStatus& status);
  void DestroyDecoderLater();
  int MaxDecodeRequests() const;

  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  CreateDecodersCallback create_decoders_;
  Client* client_;
  std::deque<std::unique_ptr<Request>> queue_;
  int32_t decode_queue_size_ = 0;
  uint32_t reset_generation_ = 0;
  bool shutting_down_ = false;
  CodecStateValue state_ = CodecStateValue::kUnconfigured;
  std::unique_ptr<Request> pending_;
  std::optional<Config> active_config_;
  std::unique_ptr<Decoder> decoder_;
  uint32_t next_decode_id_ = 0;
  std::map<uint32_t, int> pending_decodes_;  // decode id -> reset generation
  bool key_chunk_required_ = true;
  bool current_preference_flag_ = false;
  std::string class_name_;
  const CodecTraceNames* trace_names_;
  CodecLogger logger_;
  int32_t codec_id_;
  // The selection of a configure request.
  class ConfigStream;
  std::unique_ptr<ConfigStream> config_stream_;
  std::unique_ptr<DecodingStreamPolicy<Kind>> policy_;
  std::unique_ptr<DecoderSelector<Kind>> selector_;
  base::WeakReferenceFactory<ScriptDecoderCore> weak_factory_{this};
};

using ScriptAudioDecoderCore = ScriptDecoderCore<AudioStreamKind>;
using ScriptVideoDecoderCore = ScriptDecoderCore<VideoStreamKind>;

extern template class ScriptDecoderCore<AudioStreamKind>;
extern template class ScriptDecoderCore<VideoStreamKind>;

}  // namespace media

#endif  // BRONTILE_MEDIA_SCRIPT_CODECS_SCRIPT_DECODER_CORE_H_
