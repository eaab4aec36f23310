/*
 * Stands between a demuxer stream and a decoder and turns encrypted buffers into clear ones, one
 * read at a time. A read goes upstream first; a buffer that carries a decrypt configuration then
 * goes to the decryptor, while clear and end-of-stream buffers are answered directly. The state
 * field records which answer is outstanding, and the handlers check it before they act. A missing
 * key parks the buffer and leaves the read unanswered until a new key event restarts the
 * decryption. Initialize has to succeed before the first read, and a reset completes only after
 * the read it interrupts has been answered.
 */
#include "media/filters/decrypting_demuxed_stream.h"

#include <utility>

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "media/base/media_trace.h"
#include "media/filters/decoder_selector.h"

namespace media {

namespace {

constexpr const char* kDisplayName = "DecryptingDemuxedStream";  // 23 characters
constexpr const char* kDecryptSpan = "DecryptingDemuxedStream::Decrypt";
constexpr const char* kWaitSpan = "DecryptingDemuxedStream::WaitingForDecryptionKey";

// Begin and end events pair up by name and id, and the id is the stream's own address. Every path
// that leaves kDecryptPending or kAwaitingKey therefore has to end the span that was opened for
// that state, the destructor included.
void StreamSpan(MediaTracePhase phase, const char* name, const void* id, std::string_view arg_name = {},
                const std::string& arg_value = {}) {
  if (!IsMediaTraceCategoryOn()) return;
  EmitMediaTraceEvent({phase, name, reinterpret_cast<uintptr_t>(id), arg_name, arg_value});
}

}  // namespace

// A buffer with no decrypt configuration gives an empty string, so the no-key messages can call
// this without testing the record first. A 16-byte key id gives 32 characters.
std::string KeyIdToHex(const EncodedMediaBuffer& buffer) {
  const SampleDecryptConfig* record = buffer.decrypt_config();
  return record ? base::HexEncode(std::string_view(record->key_id)) : std::string();
}

DecryptingDemuxedStreamImpl::DecryptingDemuxedStreamImpl(
    std::shared_ptr<base::SequencedTaskRunner> task_runner, MediaEventLog* media_log,
    DecoderWaitingCallback waiting)
    : task_runner_(std::move(task_runner)), media_log_(media_log), waiting_(std::move(waiting)) {}

// Whoever still waits for an initialisation, a read or a reset gets an answer here, the read
// before the reset. kind() asks upstream_ for its type, so the upstream stream has to outlive this
// object.
DecryptingDemuxedStreamImpl::~DecryptingDemuxedStreamImpl() {
  if (state_ != DecryptingStreamState::kUninitialized) {
    if (state_ == DecryptingStreamState::kAwaitingKey) StreamSpan(MediaTracePhase::kNestableAsyncEnd, kWaitSpan, this);
    if (state_ == DecryptingStreamState::kDecryptPending) {
      StreamSpan(MediaTracePhase::kNestableAsyncEnd, kDecryptSpan, this, "status",
                 std::to_string(static_cast<int>(DecryptStatus::kDecryptError)));
    }
    if (decryptor_) {
      decryptor_->CancelDecrypt(kind());
      decryptor_ = nullptr;
    }
    if (init_callback_) std::move(init_callback_).Run(MakePipelineStatus(5));
    if (read_callback_) std::move(read_callback_).Run(DemuxedReadStatus::kReadAborted, {});
    if (reset_callback_) std::move(reset_callback_).Run();
    pending_buffer_.reset();
  }
  // Replies from the decryptor and key events are bound to weak references, so one that is still
  // queued finds no object and does nothing.
  weak_factory_.InvalidateWeakReferences();
}

// Without a decryptor the state stays kUninitialized. Read then fails its check, and the
// destructor has nothing to answer.
void DecryptingDemuxedStreamImpl::Initialize(DemuxedStream* upstream,
                                             DecryptionModuleContext* context, InitCallback done) {
  CHECK(state_ == DecryptingStreamState::kUninitialized) << "initialised twice";
  CHECK(upstream);
  init_callback_ = base::BindPostTaskToRunner(task_runner_, std::move(done));
  upstream_ = upstream;
  decryptor_ = context ? context->GetDecryptor() : nullptr;
  if (!decryptor_) {
    MEDIA_LOG(kError, media_log_) << kDisplayName << ": no decryptor for an encrypted stream";
    std::move(init_callback_).Run(MakeDecoderStatus(203));
    return;
  }
  registration_ = context->RegisterEventCallback(base::BindPostTaskToRunner(
      task_runner_,
      base::BindRepeating(&DecryptingDemuxedStreamImpl::HandleStreamDecryptionEvent,
                          weak_factory_.GetWeakReference())));
  // The configurations are in place before success is reported, so the decoder can ask for them as
  // soon as the callback runs.
  TakeUpstreamStreamConfig();
  state_ = DecryptingStreamState::kIdle;
  std::move(init_callback_).Run(MediaStatus());
}

// Everything that is not audio counts as video, including the case where there is no upstream yet.
// Decrypt and CancelDecrypt both use this value, so a cancel names the same kind as the request it
// is meant to stop.
DecryptStreamKind DecryptingDemuxedStreamImpl::kind() const {
  return upstream_ && upstream_->GetStreamType() == StreamType::kAudio
             ? DecryptStreamKind::kDecryptAudio
             : DecryptStreamKind::kDecryptVideo;
}

StreamType DecryptingDemuxedStreamImpl::GetStreamType() const {
  return upstream_ ? upstream_->GetStreamType() : StreamType::kUnknown;
}

SourceLiveness DecryptingDemuxedStreamImpl::GetLiveness() const {
  return upstream_ ? upstream_->GetLiveness() : SourceLiveness::kUnknown;
}

void DecryptingDemuxedStreamImpl::EnableBitstreamConversion() {
  if (upstream_) upstream_->EnableBitstreamConversion();
}

// Keeps a copy of the upstream configuration and changes only its encryption scheme, because the
// buffers handed on are already decrypted. It runs at initialisation and again at each
// configuration change; between those points the getters return the stored copy.
void DecryptingDemuxedStreamImpl::TakeUpstreamStreamConfig() {
  if (upstream_->GetStreamType() == StreamType::kAudio) {
    audio_config_ = upstream_->GetAudioStreamConfig();
    if (audio_config_.is_encrypted()) audio_config_.set_encryption_scheme(EncryptionScheme::kUnencrypted);
  } else {
    video_config_ = upstream_->GetVideoStreamConfig();
    if (video_config_.is_encrypted()) video_config_.set_encryption_scheme(EncryptionScheme::kUnencrypted);
  }
}

// Only one read may be outstanding and the count is ignored: a caller that asks for 4 buffers
// still gets at most one.
void DecryptingDemuxedStreamImpl::Read(uint32_t /*count*/, DemuxedReadCallback done) {
  CHECK(state_ == DecryptingStreamState::kIdle) << "a read while " << static_cast<int>(state_);
  CHECK(!read_callback_);
  read_callback_ = PostingReadCallback(std::move(done));
  // Set before the upstream call, since HandleUpstreamBuffer checks for this state.
  state_ = DecryptingStreamState::kReadPending;
  upstream_->Read(1, PostingReadCallback(base::BindOnce(
                         &DecryptingDemuxedStreamImpl::HandleUpstreamBuffer,
                         weak_factory_.GetWeakReference())));
}

// Goes back to idle before running the callback, so the reader may start its next read from there.
// A null buffer gives an empty list, which is how aborted, failed and configuration-changed reads
// are answered. A pending reset is not touched here; callers run it afterwards, which keeps the
// read's answer ahead of the reset's.
void DecryptingDemuxedStreamImpl::AnswerRead(DemuxedReadStatus status, EncodedBufferRef buffer) {
  state_ = DecryptingStreamState::kIdle;
  std::vector<EncodedBufferRef> buffers;
  if (buffer) buffers.push_back(std::move(buffer));
  if (read_callback_) std::move(read_callback_).Run(status, std::move(buffers));
}

void DecryptingDemuxedStreamImpl::RunResetCallback() {
  if (reset_callback_) std::move(reset_callback_).Run();
}

void DecryptingDemuxedStreamImpl::HandleUpstreamBuffer(DemuxedReadStatus status,
                                                       std::vector<EncodedBufferRef> buffers) {
  CHECK(state_ == DecryptingStreamState::kReadPending);
  EncodedBufferRef buffer = buffers.empty() ? nullptr : std::move(buffers.front());
  // Tested ahead of a pending reset: the new configuration has to be taken and reported even then,
  // or the decoder would go on with the old one. With no reset pending, RunResetCallback does
  // nothing.
  if (status == DemuxedReadStatus::kReadConfigChanged) {
    TakeUpstreamStreamConfig();
    AnswerRead(DemuxedReadStatus::kReadConfigChanged, nullptr);
    RunResetCallback();
    return;
  }
  // A reset wins over whatever else upstream delivered, so a good buffer is dropped and even a
  // read error is reported as aborted.
  if (reset_callback_) {
    AnswerRead(DemuxedReadStatus::kReadAborted, nullptr);
    RunResetCallback();
    return;
  }
  if (status == DemuxedReadStatus::kReadAborted || status == DemuxedReadStatus::kReadError) {
    if (status == DemuxedReadStatus::kReadError) {
      MEDIA_LOG(kError, media_log_) << kDisplayName << ": demuxed stream read error";
    }
    AnswerRead(status, nullptr);
    return;
  }
  if (!buffer) {
    // A ReadOk without a buffer breaks the stream contract; the reader sees an error.
    AnswerRead(DemuxedReadStatus::kReadError, nullptr);
    return;
  }
  // End of stream carries no data to decrypt and does not settle the clear lead either.
  if (buffer->end_of_stream()) {
    AnswerRead(DemuxedReadStatus::kReadOk, std::move(buffer));
    return;
  }
  // The first data buffer decides once for the whole life of the stream. Clear followed by
  // encrypted gives a clear lead; encrypted followed by clear does not, and later resets or
  // configuration changes leave the answer as it is.
  if (!clear_lead_decided_) {
    clear_lead_ = buffer->decrypt_config() == nullptr;
    clear_lead_decided_ = true;
  }
  if (!buffer->decrypt_config()) {
    AnswerRead(DemuxedReadStatus::kReadOk, std::move(buffer));
    return;
  }
  // The encrypted buffer is kept until decryption ends, because a missing key means sending the
  // same buffer again, and its key frame flag and duration are copied to the result.
  pending_buffer_ = std::move(buffer);
  state_ = DecryptingStreamState::kDecryptPending;
  DecryptPendingBuffer();
}

// Also the way to retry: it needs only the state and the kept buffer, and each attempt opens a
// trace span of its own.
void DecryptingDemuxedStreamImpl::DecryptPendingBuffer() {
  CHECK(state_ == DecryptingStreamState::kDecryptPending && pending_buffer_);
  StreamSpan(MediaTracePhase::kNestableAsyncBegin, kDecryptSpan, this, "timestamp_us",
             std::to_string(pending_buffer_->timestamp().InMicroseconds()));
  decryptor_->Decrypt(kind(), pending_buffer_,
                      base::BindPostTaskToRunner(
                          task_runner_,
                          base::BindOnce(&DecryptingDemuxedStreamImpl::HandleDecryptedBuffer,
                                         weak_factory_.GetWeakReference())));
}

void DecryptingDemuxedStreamImpl::HandleDecryptedBuffer(DecryptStatus status,
                                                        EncodedBufferRef buffer) {
  CHECK(state_ == DecryptingStreamState::kDecryptPending);
  StreamSpan(MediaTracePhase::kNestableAsyncEnd, kDecryptSpan, this, "status", std::to_string(static_cast<int>(status)));
  // Taken and cleared at once, so that a key event counts only for the attempt during which it
  // arrived.
  const bool key_added = key_added_while_decrypting_;
  key_added_while_decrypting_ = false;
  if (reset_callback_) {
    pending_buffer_.reset();
    AnswerRead(DemuxedReadStatus::kReadAborted, nullptr);
    RunResetCallback();
    return;
  }
  // Each encrypted buffer should give one clear buffer here, so a request for more data is as much
  // a failure as a decrypt error.
  if (status == DecryptStatus::kDecryptNeedMoreData || status == DecryptStatus::kDecryptError) {
    MEDIA_LOG(kError, media_log_) << kDisplayName << ": decrypt error: " << static_cast<int>(status);
    pending_buffer_.reset();
    AnswerRead(DemuxedReadStatus::kReadError, nullptr);
    return;
  }
  if (status == DecryptStatus::kDecryptNoKey) {
    MEDIA_LOG(kInfo, media_log_) << kDisplayName << ": no key for key id " << KeyIdToHex(*pending_buffer_)
                                 << "; the stream waits until a licence provides it";
    // The key came after the decryptor had begun on this buffer, so the no-key result may already
    // be out of date. Waiting now could last for ever, as the event it would wait for has passed.
    // State and buffer are still as DecryptPendingBuffer needs them.
    if (key_added) {
      MEDIA_LOG(kInfo, media_log_) << kDisplayName << ": a key was added; decrypting again";
      DecryptPendingBuffer();
      return;
    }
    // The read stays unanswered while the stream waits; only a key event, a reset or destruction
    // moves it on.
    state_ = DecryptingStreamState::kAwaitingKey;
    StreamSpan(MediaTracePhase::kNestableAsyncBegin, kWaitSpan, this);
    if (waiting_) waiting_.Run(static_cast<int32_t>(WaitingCause::kMissingKey));
    return;
  }
  if (!buffer) {
    MEDIA_LOG(kError, media_log_) << kDisplayName << ": the decryptor gave no buffer";
    pending_buffer_.reset();
    AnswerRead(DemuxedReadStatus::kReadError, nullptr);
    return;
  }
  // The decryptor's copy keeps what the container said of the sample.
  buffer->set_is_key_frame(pending_buffer_->is_key_frame());
  buffer->set_duration(pending_buffer_->duration());
  pending_buffer_.reset();
  AnswerRead(DemuxedReadStatus::kReadOk, std::move(buffer));
}

// In the idle and read-pending states a new key needs no action, since no buffer is held that
// lacked it.
void DecryptingDemuxedStreamImpl::HandleStreamDecryptionEvent(DecryptionEvent event) {
  if (event != DecryptionEvent::kNewUsableKey) return;
  if (state_ == DecryptingStreamState::kDecryptPending) {
    key_added_while_decrypting_ = true;
    return;
  }
  if (state_ == DecryptingStreamState::kAwaitingKey) {
    StreamSpan(MediaTracePhase::kNestableAsyncEnd, kWaitSpan, this);
    MEDIA_LOG(kInfo, media_log_) << kDisplayName << ": a key was added; decrypting again";
    state_ = DecryptingStreamState::kDecryptPending;
    DecryptPendingBuffer();
  }
}

// With a read or decryption outstanding, this only records the callback; the handler of that reply
// aborts the read and finishes the reset. In the other states the reset finishes here.
void DecryptingDemuxedStreamImpl::Reset(base::OnceClosure done) {
  CHECK(!reset_callback_) << "a reset is already pending";
  reset_callback_ = base::BindPostTaskToRunner(task_runner_, std::move(done));
  if (decryptor_) decryptor_->CancelDecrypt(kind());
  if (state_ == DecryptingStreamState::kReadPending ||
      state_ == DecryptingStreamState::kDecryptPending) {
    return;
  }
  // No decryptor reply is due in this state, so the held read has to be aborted here.
  if (state_ == DecryptingStreamState::kAwaitingKey) {
    StreamSpan(MediaTracePhase::kNestableAsyncEnd, kWaitSpan, this);
    pending_buffer_.reset();
    if (read_callback_) std::move(read_callback_).Run(DemuxedReadStatus::kReadAborted, {});
  }
  // A stream that was never initialised stays so, which lets Initialize still pass its check after
  // a reset.
  if (state_ != DecryptingStreamState::kUninitialized) state_ = DecryptingStreamState::kIdle;
  RunResetCallback();
}

namespace {

template <typename Selector>
void InstallHook() {
  Selector::SetDecryptingStreamHook(base::BindRepeating(
      [](DemuxedStream& stream, DecryptionModuleContext* context, DecoderWaitingCallback waiting,
         typename Selector::DecryptingStreamDone done) {
        auto decrypting = std::make_unique<DecryptingDemuxedStreamImpl>(
            base::GetCurrentSequencedTaskRunner(), nullptr, std::move(waiting));
        // The callback below takes ownership of the stream, so the plain pointer is fetched before
        // the move. Until initialisation ends, the stream is kept alive by its own callback, and
        // that callback is posted, so a failed stream is not destroyed inside its own Initialize.
        DecryptingDemuxedStreamImpl* raw = decrypting.get();
        raw->Initialize(&stream, context,
                        base::BindOnce(
                            [](std::unique_ptr<DecryptingDemuxedStreamImpl> decrypting,
                               typename Selector::DecryptingStreamDone done, MediaStatus status) {
                              // On failure the selector receives the status with a null stream.
                              if (!status.is_ok()) decrypting.reset();
                              std::move(done).Run(std::move(status), std::move(decrypting));
                            },
                            std::move(decrypting), std::move(done)));
      }));
}

}  // namespace

void InstallDecryptingDemuxedStreamHooks() {
  InstallHook<AudioDecoderSelector>();
  InstallHook<VideoDecoderSelector>();
}

}  // namespace media
