/*
 * Decodes encrypted video and audio through a decryptor that decrypts and decodes in one step.
 * Both decoders follow the same path: Initialize sets up the decryptor's decoder, Decode stores
 * one buffer and sends it, and the reply handler outputs the result, waits for a key, drains at
 * end of stream or reports a failure. The stored buffer, the state and the saved callbacks are
 * shared by these steps, so one decode at most is in progress. Replies are posted to the sequence
 * that made the request. A reset during a decode is completed by that decode's reply.
 */
#include "media/filters/encrypted_decoders.h"

#include <utility>

#include "base/logging.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/base/media_trace.h"
#include "media/base/video_color.h"
#include "media/filters/decrypting_demuxed_stream.h"
#include "media/frames/video_frame.h"

namespace media {

namespace {

constexpr const char* kSeparator = ": ";
constexpr const char* kDecryptErrorText = "decrypt error.";                // 14 characters
constexpr const char* kNoKeyLeadIn = "no key for key id ";                 // 18 characters
constexpr const char* kNoKeyTail = "; decoding waits until a licence provides that key";
constexpr const char* kKeyAddedText = "key added while decoding; retry.";  // 32 characters
constexpr const char* kKeyArrivedText = "key arrived; decoding resumes";   // 28 characters
constexpr const char* kSubsampleText =
    "subsample sizes of the encrypted buffer do not match its size";

constexpr const char* kDecodeSpan = "EncryptedVideoDecoder::DecodePendingVideoBuffer";
constexpr const char* kWaitSpan = "EncryptedVideoDecoder::WaitingForDecryptionKey";

void DecoderSpan(MediaTracePhase phase, const char* name, const void* id, std::string_view arg_name = {},
                 const std::string& arg_value = {}, std::string_view arg2_name = {}, const std::string& arg2_value = {}) {
  if (!IsMediaTraceCategoryOn()) return;
  EmitMediaTraceEvent({phase, name, reinterpret_cast<uintptr_t>(id), arg_name, arg_value, arg2_name, arg2_value});
}

// Taken at the moment a callback is bound, so a reply returns to the sequence that made the call.
// Calling a decoder from a thread with no current runner stops the program here.
std::shared_ptr<base::SequencedTaskRunner> CurrentRunner() {
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  CHECK(runner) << "the encrypted decoders run on a sequence";
  return runner;
}

}  // namespace

// Clear and cypher sizes of all entries together must cover the buffer exactly. Entries of 5+100
// and 3+92 bytes fit a buffer of 200 bytes, but not one of 199 or 201. A clear buffer, or an
// encrypted one without entries, has nothing to compare and passes.
bool SubsamplesMatchBuffer(const EncodedMediaBuffer& buffer) {
  const SampleDecryptConfig* record = buffer.decrypt_config();
  if (!record || record->subsamples.empty()) return true;
  uint64_t total = 0;
  for (const SubsampleEntry& entry : record->subsamples) {
    // Added in 64 bits so that large sizes cannot wrap round to a small total that happens to
    // match: 4294967295 + 1 gives 4294967296 here, where 32 bits would give 0.
    total += uint64_t{entry.clear_bytes} + entry.cypher_bytes;
  }
  return total == buffer.size();
}

// Video.

EncryptedVideoDecoder::EncryptedVideoDecoder(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                             MediaEventLog* media_log)
    : task_runner_(std::move(task_runner)), media_log_(media_log) {}

// The decryptor's decoder is released first, then outstanding callers are answered, a decode
// before a reset. An uninitialised decoder skips this, as its refused Initialize calls have
// already had their answers.
EncryptedVideoDecoder::~EncryptedVideoDecoder() {
  if (state_ != EncryptedDecoderState::kUninitialized) {
    if (state_ == EncryptedDecoderState::kAwaitingKey) DecoderSpan(MediaTracePhase::kNestableAsyncEnd, kWaitSpan, this);
    if (state_ == EncryptedDecoderState::kDecodePending) {
      DecoderSpan(MediaTracePhase::kNestableAsyncEnd, kDecodeSpan, this, "status", "failed");
    }
    if (decryptor_) {
      decryptor_->DeinitializeDecoder(DecryptStreamKind::kDecryptVideo);
      decryptor_ = nullptr;
    }
    pending_buffer_.reset();
    if (init_callback_) std::move(init_callback_).Run(MakeDecoderStatus(4));
    if (decode_callback_) std::move(decode_callback_).Run(MakeDecoderStatus(2));
    if (reset_callback_) std::move(reset_callback_).Run();
  }
  weak_factory_.InvalidateWeakReferences();
}

// Serves both the first set-up and later configuration changes. Each refusal answers through the
// posted callback and returns before the decryptor is asked to set up a decoder.
void EncryptedVideoDecoder::Initialize(const VideoStreamConfig& config, bool /*low_delay*/,
                                       DecryptionModuleContext* context, DecoderDoneCallback done,
                                       OutputCallback output, DecoderWaitingCallback waiting) {
  init_callback_ = base::BindPostTaskToRunner(CurrentRunner(), std::move(done));
  if (!context) {
    std::move(init_callback_).Run(MakeDecoderStatus(203));
    return;
  }
  // The first configuration has to be encrypted; after that clear ones are taken too, so a stream
  // may change from encrypted to clear without changing decoder. Clear first is refused, while
  // encrypted and then clear is accepted.
  if (!config.is_encrypted() && !clear_content_accepted_) {
    std::move(init_callback_).Run(MakeDecoderStatus(203));
    return;
  }
  clear_content_accepted_ = true;
  output_ = base::BindPostTaskToRunner(CurrentRunner(), std::move(output));
  config_ = config;
  waiting_ = std::move(waiting);
  // Decryptor and event registration are obtained once and kept. A later call only releases the
  // previous decoder, and uses its context argument for nothing but the null test, so it has to be
  // meant for the same decryptor.
  if (state_ == EncryptedDecoderState::kUninitialized) {
    decryptor_ = context->GetDecryptor();
    if (!decryptor_) {
      std::move(init_callback_).Run(MakeDecoderStatus(203));
      return;
    }
    registration_ = context->RegisterEventCallback(base::BindPostTaskToRunner(
        CurrentRunner(), base::BindRepeating(&EncryptedVideoDecoder::HandleVideoDecryptionEvent,
                                             weak_factory_.GetWeakReference())));
  } else {
    decryptor_->DeinitializeDecoder(DecryptStreamKind::kDecryptVideo);
  }
  // Set before the request goes out, because OnDecryptorInitialized checks for it.
  state_ = EncryptedDecoderState::kAwaitingDecryptorInit;
  decryptor_->InitializeVideoDecoder(
      config_, base::BindPostTaskToRunner(CurrentRunner(),
                                          base::BindOnce(&EncryptedVideoDecoder::OnDecryptorInitialized,
                                                         weak_factory_.GetWeakReference())));
}

void EncryptedVideoDecoder::OnDecryptorInitialized(bool success) {
  CHECK(state_ == EncryptedDecoderState::kAwaitingDecryptorInit);
  if (!success) {
    // The decryptor refused the configuration; a later initialisation may try another.
    decryptor_->DeinitializeDecoder(DecryptStreamKind::kDecryptVideo);
    // Decode answers with an error in this state, while Initialize remains possible and takes the
    // branch that reuses the decryptor.
    state_ = EncryptedDecoderState::kFailed;
    if (init_callback_) std::move(init_callback_).Run(MakeDecoderStatus(201));
    return;
  }
  state_ = EncryptedDecoderState::kIdle;
  if (init_callback_) std::move(init_callback_).Run(MediaStatus());
}

// Takes one buffer, and its callback may be answered only after several decryptor calls, when a
// key is missing or the stream is being drained.
void EncryptedVideoDecoder::Decode(EncodedBufferRef buffer, DecoderDoneCallback done) {
  CHECK(!decode_callback_) << "one decode at a time";
  DecoderDoneCallback posted = base::BindPostTaskToRunner(CurrentRunner(), std::move(done));
  // After a failure or the end of the stream the buffer is refused at once and not stored. A reset
  // or a new initialisation makes decoding possible again.
  if (state_ == EncryptedDecoderState::kFailed || state_ == EncryptedDecoderState::kStreamEnded) {
    std::move(posted).Run(MakeDecoderStatus(1));
    return;
  }
  CHECK(state_ == EncryptedDecoderState::kIdle) << "a decode while " << static_cast<int>(state_);
  decode_callback_ = std::move(posted);
  pending_buffer_ = std::move(buffer);
  // Buffer, callback and state all have to be in place before the call below, which checks the
  // first and the last.
  state_ = EncryptedDecoderState::kDecodePending;
  DecodePendingVideoBuffer();
}

// Sends the stored buffer, whether it is new, retried after a missing key, or the end-of-stream
// buffer sent again to drain. Callers must have set kDecodePending and put the buffer back first.
void EncryptedVideoDecoder::DecodePendingVideoBuffer() {
  CHECK(state_ == EncryptedDecoderState::kDecodePending && pending_buffer_);
  // Tested before the decrypt configuration and the timestamp are read, so an end-of-stream buffer
  // is traced as not encrypted with timestamp 0 and skips the subsample check.
  const bool eos = pending_buffer_->end_of_stream();
  DecoderSpan(MediaTracePhase::kNestableAsyncBegin, kDecodeSpan, this, "is_encrypted",
              !eos && pending_buffer_->decrypt_config() ? "true" : "false", "timestamp_us",
              std::to_string(eos ? 0 : pending_buffer_->timestamp().InMicroseconds()));
  // Wrong sizes are caught before the decryptor sees the buffer. No reply will come on this path,
  // so the span is ended and the decode answered here.
  if (!eos && !SubsamplesMatchBuffer(*pending_buffer_)) {
    DecoderSpan(MediaTracePhase::kNestableAsyncEnd, kDecodeSpan, this);
    MEDIA_LOG(kError, media_log_) << kSubsampleText;
    state_ = EncryptedDecoderState::kFailed;
    std::move(decode_callback_).Run(MakeDecoderStatus(103));
    return;
  }
  decryptor_->DecryptAndDecodeVideo(
      pending_buffer_,
      base::BindPostTaskToRunner(CurrentRunner(),
                                 base::BindOnce(&EncryptedVideoDecoder::DeliverDecryptedVideoFrame,
                                                weak_factory_.GetWeakReference())));
}

// Also leaves kFailed and kStreamEnded behind, so Decode accepts buffers again after a reset. The
// state changes before the callback runs, and a pending decode must have been answered by then.
void EncryptedVideoDecoder::FinishReset() {
  state_ = EncryptedDecoderState::kIdle;
  if (reset_callback_) std::move(reset_callback_).Run();
}

// Each call to the decryptor ends here, and each path either answers the decode, parks the buffer
// for a key or sends it again.
void EncryptedVideoDecoder::DeliverDecryptedVideoFrame(DecryptStatus status,
                                                       base::RefPtr<VideoFrame> frame) {
  CHECK(state_ == EncryptedDecoderState::kDecodePending);
  DecoderSpan(MediaTracePhase::kNestableAsyncEnd, kDecodeSpan, this, "status", std::to_string(static_cast<int>(status)));
  // Read and cleared together, so a key event is counted for this attempt only.
  const bool key_added = key_added_while_decoding_;
  key_added_while_decoding_ = false;
  // Moved out so that the paths that finish the decode leave nothing stored; the no-key and drain
  // paths put the buffer back before they go on.
  EncodedBufferRef buffer = std::move(pending_buffer_);
  // A reset outranks the result: a frame that has arrived is dropped, and the decode is answered
  // before the reset.
  if (reset_callback_) {
    std::move(decode_callback_).Run(MakeDecoderStatus(2));
    FinishReset();
    return;
  }
  switch (status) {
    // For an ordinary buffer this is success without a frame, and the caller may send the next
    // one. For the end-of-stream buffer it means that the decryptor's decoder is empty, so the
    // drain is over.
    case DecryptStatus::kDecryptNeedMoreData:
      state_ = buffer->end_of_stream() ? EncryptedDecoderState::kStreamEnded : EncryptedDecoderState::kIdle;
      std::move(decode_callback_).Run(MediaStatus());
      return;
    case DecryptStatus::kDecryptError:
      MEDIA_LOG(kError, media_log_) << DecoderTypeName(GetDecoderType()) << kSeparator << kDecryptErrorText;
      state_ = EncryptedDecoderState::kFailed;
      std::move(decode_callback_).Run(MakeDecoderStatus(103));
      return;
    case DecryptStatus::kDecryptNoKey:
      MEDIA_LOG(kInfo, media_log_) << DecoderTypeName(GetDecoderType()) << kSeparator << kNoKeyLeadIn
                                   << KeyIdToHex(*buffer) << kNoKeyTail;
      pending_buffer_ = std::move(buffer);
      // The key arrived while this attempt was running, so its event will not come again. The
      // state is still kDecodePending and the buffer is back in place, so it can be sent at once
      // instead of waiting.
      if (key_added) {
        MEDIA_LOG(kInfo, media_log_) << DecoderTypeName(GetDecoderType()) << kSeparator << kKeyAddedText;
        DecodePendingVideoBuffer();
        return;
      }
      DecoderSpan(MediaTracePhase::kNestableAsyncBegin, kWaitSpan, this);
      state_ = EncryptedDecoderState::kAwaitingKey;
      // The decode callback stays unanswered; this call only tells the owner why nothing comes.
      if (waiting_) waiting_.Run(static_cast<int32_t>(WaitingCause::kMissingKey));
      return;
    case DecryptStatus::kDecryptOk:
      break;
  }
  // Success without a frame is treated as a decrypt error, since the code below uses the frame.
  if (!frame) {
    MEDIA_LOG(kError, media_log_) << DecoderTypeName(GetDecoderType()) << kSeparator << kDecryptErrorText;
    state_ = EncryptedDecoderState::kFailed;
    std::move(decode_callback_).Run(MakeDecoderStatus(103));
    return;
  }
  // The frame's own colour space wins; the configuration fills in only when the frame has none
  // that is valid and the configuration does specify colours.
  if (!frame->color_space().IsValid() && IsColorDescriptionSpecified(config_.color())) {
    frame->set_color_space(ColorDescriptionToColorSpace(config_.color()));
  }
  // Output runs before the decode is answered, so the frame is sent ahead of the news that its
  // buffer is done.
  output_.Run(std::move(frame));
  if (!buffer->end_of_stream()) {
    state_ = EncryptedDecoderState::kIdle;
    std::move(decode_callback_).Run(MediaStatus());
    return;
  }
  // Drain the decryptor's decoder until it has nothing more.
  pending_buffer_ = std::move(buffer);
  // The same end-of-stream buffer goes round until the reply is kDecryptNeedMoreData. With two
  // frames held back there are three calls: two give a frame each, the third ends the stream and
  // answers the decode once.
  DecodePendingVideoBuffer();
}

// A key matters only while a buffer is at the decryptor or waiting. In the first case the event is
// just noted, because the reply may still say that the key is missing; in the second the stored
// buffer is sent again.
void EncryptedVideoDecoder::HandleVideoDecryptionEvent(DecryptionEvent event) {
  if (event != DecryptionEvent::kNewUsableKey) return;
  if (state_ == EncryptedDecoderState::kDecodePending) {
    key_added_while_decoding_ = true;
  } else if (state_ == EncryptedDecoderState::kAwaitingKey) {
    DecoderSpan(MediaTracePhase::kNestableAsyncEnd, kWaitSpan, this);
    MEDIA_LOG(kInfo, media_log_) << DecoderTypeName(GetDecoderType()) << kSeparator << kKeyArrivedText;
    state_ = EncryptedDecoderState::kDecodePending;
    DecodePendingVideoBuffer();
  }
}

// The decryptor is reset in every state once there is one. With a decode outstanding the rest is
// left to DeliverDecryptedVideoFrame, which sees the saved callback.
void EncryptedVideoDecoder::Reset(base::OnceClosure done) {
  CHECK(!reset_callback_) << "a reset is already pending";
  reset_callback_ = base::BindPostTaskToRunner(CurrentRunner(), std::move(done));
  if (decryptor_) decryptor_->ResetDecoder(DecryptStreamKind::kDecryptVideo);
  if (state_ == EncryptedDecoderState::kDecodePending) return;
  // The decryptor owes no reply for a parked buffer, so its decode has to be answered here, ahead
  // of the reset.
  if (state_ == EncryptedDecoderState::kAwaitingKey) {
    DecoderSpan(MediaTracePhase::kNestableAsyncEnd, kWaitSpan, this);
    pending_buffer_.reset();
    std::move(decode_callback_).Run(MakeDecoderStatus(2));
  }
  FinishReset();
}

// Audio.

EncryptedAudioDecoder::EncryptedAudioDecoder(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                             MediaEventLog* media_log)
    : task_runner_(std::move(task_runner)), media_log_(media_log) {}

EncryptedAudioDecoder::~EncryptedAudioDecoder() {
  if (state_ != EncryptedDecoderState::kUninitialized) {
    if (decryptor_) {
      decryptor_->DeinitializeDecoder(DecryptStreamKind::kDecryptAudio);
      decryptor_ = nullptr;
    }
    pending_buffer_.reset();
    if (init_callback_) std::move(init_callback_).Run(MakeDecoderStatus(4));
    if (decode_callback_) std::move(decode_callback_).Run(MakeDecoderStatus(2));
    if (reset_callback_) std::move(reset_callback_).Run();
  }
  weak_factory_.InvalidateWeakReferences();
}

// Follows the same order as the video decoder, with an added test of the configuration.
void EncryptedAudioDecoder::Initialize(const AudioStreamConfig& config, DecryptionModuleContext* context,
                                       DecoderDoneCallback done, OutputCallback output,
                                       DecoderWaitingCallback waiting) {
  init_callback_ = base::BindPostTaskToRunner(CurrentRunner(), std::move(done));
  if (!context) {
    std::move(init_callback_).Run(MakeDecoderStatus(203));
    return;
  }
  if (!config.is_encrypted() && !clear_content_accepted_) {
    std::move(init_callback_).Run(MakeDecoderStatus(203));
    return;
  }
  clear_content_accepted_ = true;
  output_ = base::BindPostTaskToRunner(CurrentRunner(), std::move(output));
  waiting_ = std::move(waiting);
  // Returns before config_, the state or the decryptor are touched, so after a refused change an
  // earlier set-up is still in place. The output and waiting callbacks have already been replaced
  // by then.
  if (!config.IsValid()) {
    std::move(init_callback_).Run(MakeDecoderStatus(201));
    return;
  }
  config_ = config;
  if (state_ == EncryptedDecoderState::kUninitialized) {
    decryptor_ = context->GetDecryptor();
    if (!decryptor_) {
      std::move(init_callback_).Run(MakeDecoderStatus(203));
      return;
    }
    registration_ = context->RegisterEventCallback(base::BindPostTaskToRunner(
        CurrentRunner(), base::BindRepeating(&EncryptedAudioDecoder::HandleAudioDecryptionEvent,
                                             weak_factory_.GetWeakReference())));
  } else {
    decryptor_->DeinitializeDecoder(DecryptStreamKind::kDecryptAudio);
  }
  InitializeDecryptorDecoder();
}

// Needs a decryptor, and any earlier audio decoder in it must have been released first. The state
// is set ahead of the call because the reply handler checks it.
void EncryptedAudioDecoder::InitializeDecryptorDecoder() {
  state_ = EncryptedDecoderState::kAwaitingDecryptorInit;
  decryptor_->InitializeAudioDecoder(
      config_, base::BindPostTaskToRunner(CurrentRunner(),
                                          base::BindOnce(&EncryptedAudioDecoder::OnDecryptorInitialized,
                                                         weak_factory_.GetWeakReference())));
}

void EncryptedAudioDecoder::OnDecryptorInitialized(bool success) {
  CHECK(state_ == EncryptedDecoderState::kAwaitingDecryptorInit);
  if (!success) {
    decryptor_->DeinitializeDecoder(DecryptStreamKind::kDecryptAudio);
    state_ = EncryptedDecoderState::kFailed;
    if (init_callback_) std::move(init_callback_).Run(MakeDecoderStatus(201));
    return;
  }
  state_ = EncryptedDecoderState::kIdle;
  if (init_callback_) std::move(init_callback_).Run(MediaStatus());
}

void EncryptedAudioDecoder::Decode(EncodedBufferRef buffer, DecoderDoneCallback done) {
  CHECK(!decode_callback_) << "one decode at a time";
  DecoderDoneCallback posted = base::BindPostTaskToRunner(CurrentRunner(), std::move(done));
  // For audio, kStreamEnded follows a decrypt error as well as a finished drain, so both lead to
  // this refusal until a reset or a new initialisation.
  if (state_ == EncryptedDecoderState::kFailed || state_ == EncryptedDecoderState::kStreamEnded) {
    std::move(posted).Run(MakeDecoderStatus(1));
    return;
  }
  CHECK(state_ == EncryptedDecoderState::kIdle) << "a decode while " << static_cast<int>(state_);
  decode_callback_ = std::move(posted);
  pending_buffer_ = std::move(buffer);
  state_ = EncryptedDecoderState::kDecodePending;
  DecodePendingAudioBuffer();
}

// Used for new, retried and draining buffers alike. Subsample sizes are not compared here, so
// wrong ones are left for the decryptor to report.
void EncryptedAudioDecoder::DecodePendingAudioBuffer() {
  CHECK(state_ == EncryptedDecoderState::kDecodePending && pending_buffer_);
  decryptor_->DecryptAndDecodeAudio(
      pending_buffer_,
      base::BindPostTaskToRunner(CurrentRunner(),
                                 base::BindOnce(&EncryptedAudioDecoder::DeliverDecryptedAudio,
                                                weak_factory_.GetWeakReference())));
}

void EncryptedAudioDecoder::FinishReset() {
  state_ = EncryptedDecoderState::kIdle;
  if (reset_callback_) std::move(reset_callback_).Run();
}

// One reply may carry several decoded blocks, unlike the single frame of video; the order of the
// tests is otherwise the same, with a pending reset first.
void EncryptedAudioDecoder::DeliverDecryptedAudio(DecryptStatus status,
                                                  std::vector<std::shared_ptr<DecodedAudioBuffer>> decoded) {
  CHECK(state_ == EncryptedDecoderState::kDecodePending);
  const bool key_added = key_added_while_decoding_;
  key_added_while_decoding_ = false;
  // The finishing paths leave no buffer stored; waiting for a key and draining put it back.
  EncodedBufferRef buffer = std::move(pending_buffer_);
  const std::string_view name = DecoderTypeName(GetDecoderType());
  if (reset_callback_) {
    std::move(decode_callback_).Run(MakeDecoderStatus(2));
    FinishReset();
    return;
  }
  switch (status) {
    case DecryptStatus::kDecryptNeedMoreData:
      state_ = buffer->end_of_stream() ? EncryptedDecoderState::kStreamEnded : EncryptedDecoderState::kIdle;
      std::move(decode_callback_).Run(MediaStatus());
      return;
    case DecryptStatus::kDecryptError:
      MEDIA_LOG(kError, media_log_) << name << kSeparator << kDecryptErrorText;
      // The stream ends here; the decoder itself is not marked failed.
      state_ = EncryptedDecoderState::kStreamEnded;
      std::move(decode_callback_).Run(MakeDecoderStatus(1));
      return;
    case DecryptStatus::kDecryptNoKey:
      MEDIA_LOG(kInfo, media_log_) << name << kSeparator << kNoKeyLeadIn << KeyIdToHex(*buffer) << kNoKeyTail;
      pending_buffer_ = std::move(buffer);
      // As the key event has already passed, waiting for another could stall the stream, so the
      // buffer is sent again at once.
      if (key_added) {
        MEDIA_LOG(kInfo, media_log_) << name << kSeparator << kKeyAddedText;
        DecodePendingAudioBuffer();
        return;
      }
      state_ = EncryptedDecoderState::kAwaitingKey;
      if (waiting_) waiting_.Run(static_cast<int32_t>(WaitingCause::kMissingKey));
      return;
    case DecryptStatus::kDecryptOk:
      break;
  }
  // Null blocks are skipped and the rest are output in the order given. An empty list is no error:
  // the decode still succeeds, only without sound.
  for (std::shared_ptr<DecodedAudioBuffer>& block : decoded) {
    if (block) output_.Run(std::move(block));
  }
  if (!buffer->end_of_stream()) {
    state_ = EncryptedDecoderState::kIdle;
    std::move(decode_callback_).Run(MediaStatus());
    return;
  }
  // Repeats the end-of-stream buffer to fetch what the decryptor's decoder still holds; the decode
  // is answered when it asks for more data.
  pending_buffer_ = std::move(buffer);
  DecodePendingAudioBuffer();
}

// While a decode is pending the key is only noted, for DeliverDecryptedAudio to use if the reply
// says no key. Sending the buffer here as well would put two requests under one decode.
void EncryptedAudioDecoder::HandleAudioDecryptionEvent(DecryptionEvent event) {
  if (event != DecryptionEvent::kNewUsableKey) return;
  if (state_ == EncryptedDecoderState::kDecodePending) {
    key_added_while_decoding_ = true;
  } else if (state_ == EncryptedDecoderState::kAwaitingKey) {
    MEDIA_LOG(kInfo, media_log_) << DecoderTypeName(GetDecoderType()) << kSeparator << kKeyArrivedText;
    state_ = EncryptedDecoderState::kDecodePending;
    DecodePendingAudioBuffer();
  }
}

// Only one reset may be pending. During a decode it waits for the reply; otherwise it finishes
// before returning, and a decode that waits for a key is answered first.
void EncryptedAudioDecoder::Reset(base::OnceClosure done) {
  CHECK(!reset_callback_) << "a reset is already pending";
  reset_callback_ = base::BindPostTaskToRunner(CurrentRunner(), std::move(done));
  if (decryptor_) decryptor_->ResetDecoder(DecryptStreamKind::kDecryptAudio);
  if (state_ == EncryptedDecoderState::kDecodePending) return;
  if (state_ == EncryptedDecoderState::kAwaitingKey) {
    pending_buffer_.reset();
    std::move(decode_callback_).Run(MakeDecoderStatus(2));
  }
  FinishReset();
}

}  // namespace media
