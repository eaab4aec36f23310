/*
 * Turns encrypted buffers into clear ones with the module's keys and, on request, passes them on
 * to an audio or video decoder. Decryption happens as soon as a request comes in; the rest of the
 * request is a closure given to Answer, which runs it at once or queues it while answers are held.
 * Decoders push their output into per-stream queues, and the Finish methods take from these when a
 * decode reports back. A shared `alive_` flag keeps late decoder callbacks off a destroyed object.
 * Key changes reported by the module reach registered listeners through a separately owned list.
 */
#include "media/decryption/clear_key_decryptor.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/frames/video_frame.h"

namespace media {

// The event callbacks of the registrations alive; shared with them so that a registration may
// outlive the decryptor.
struct ClearKeyDecryptor::Listeners {
  // Guards `next_id` and `callbacks`; it is not held while a callback runs.
  std::mutex lock;
  uint64_t next_id = 0;
  std::vector<std::pair<uint64_t, DecryptionEventCallback>> callbacks;

  // Copies the callbacks under the lock and runs them after releasing it, so a callback may
  // register or unregister without a deadlock. A callback removed while an event is being raised
  // can therefore still get that event once.
  void Raise(DecryptionEvent event) {
    std::vector<DecryptionEventCallback> copies;
    {
      std::lock_guard<std::mutex> hold(lock);
      for (auto& entry : callbacks) copies.push_back(entry.second);
    }
    for (DecryptionEventCallback& callback : copies) callback.Run(event);
  }
};

namespace {

// Handle whose destruction removes one callback from the list. It holds the list weakly, so
// destroying it after the decryptor is harmless and does nothing.
class ListenerRegistration : public DecryptionEventRegistration {
 public:
  ListenerRegistration(std::weak_ptr<void> owner, std::function<void()> remove)
      : owner_(std::move(owner)), remove_(std::move(remove)) {}
  ~ListenerRegistration() override {
    if (!owner_.expired()) remove_();
  }

 private:
  // A weak_ptr<void> can watch an object of any type, so this class needs no access to the private
  // Listeners struct.
  std::weak_ptr<void> owner_;
  std::function<void()> remove_;
};

}  // namespace

ClearKeyDecryptor::ClearKeyDecryptor(SessionMessageCallback session_message,
                                     SessionKeysChangeCallback keys_change,
                                     AudioDecoderMaker make_audio_decoder,
                                     VideoDecoderMaker make_video_decoder)
    : listeners_(std::make_shared<Listeners>()),
      make_audio_decoder_(std::move(make_audio_decoder)),
      make_video_decoder_(std::move(make_video_decoder)) {
  // The module is shared and keeps the lambda below, so the lambda must not hold the list strongly
  // or refer to the decryptor: the module may live longer than either.
  std::weak_ptr<Listeners> listeners = listeners_;
  module_ = std::make_shared<ClearKeyModule>(
      std::move(session_message),
      [listeners, keys_change = std::move(keys_change)](const std::string& session_id,
                                                         bool has_additional_usable_key, KeyStatusList keys) {
        // The session's owner hears of the key change before the listeners are told that a key is
        // usable. Changes that add no usable key stop at the next line and raise no event.
        if (keys_change) keys_change(session_id, has_additional_usable_key, keys);
        if (!has_additional_usable_key) return;
        if (std::shared_ptr<Listeners> alive = listeners.lock()) alive->Raise(DecryptionEvent::kNewUsableKey);
      });
}

ClearKeyDecryptor::~ClearKeyDecryptor() {
  *alive_ = false;
  // Requests still held are answered as cancelled, so that no caller waits for ever.
  std::deque<HeldAnswer> held = std::move(held_);
  // The closures test `cancelled` first, so they answer with an error without touching a decoder.
  // The queue was moved to a local before this, so the loop does not depend on `held_`.
  for (HeldAnswer& answer : held) answer.run(true);
}

std::unique_ptr<DecryptionEventRegistration> ClearKeyDecryptor::RegisterEventCallback(
    DecryptionEventCallback callback) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> hold(listeners_->lock);
    // Ids count up and are not reused, so removal by id finds exactly the one entry, even when the
    // same callback is registered twice.
    id = listeners_->next_id++;
    listeners_->callbacks.emplace_back(id, std::move(callback));
  }
  std::weak_ptr<Listeners> weak = listeners_;
  return std::make_unique<ListenerRegistration>(weak, [weak, id] {
    // Locking keeps the list alive for the whole removal; a null result means it has already gone
    // and there is nothing to remove.
    std::shared_ptr<Listeners> listeners = weak.lock();
    if (!listeners) return;
    std::lock_guard<std::mutex> hold(listeners->lock);
    std::erase_if(listeners->callbacks, [id](const auto& entry) { return entry.first == id; });
  });
}

DecryptStatus ClearKeyDecryptor::DecryptBuffer(const EncodedBufferRef& buffer, EncodedBufferRef* clear) const {
  // Null, end-of-stream and unencrypted buffers pass through unchanged and report success, so
  // callers can send mixed streams down the same path.
  if (!buffer || buffer->end_of_stream() || !buffer->decrypt_config()) {
    *clear = buffer;
    return DecryptStatus::kDecryptOk;
  }
  const SampleDecryptConfig& record = *buffer->decrypt_config();
  // The key is looked up before the scheme is checked, so a buffer with an unknown key reports the
  // missing key even when its scheme is not supported. On both failures `clear` is left as it was.
  if (!module_->GetKey(record.key_id)) return DecryptStatus::kDecryptNoKey;
  if (record.scheme != EncryptionScheme::kCenc) return DecryptStatus::kDecryptError;
  EncodedBufferRef out = module_->DecryptCenc(*buffer);
  if (!out) return DecryptStatus::kDecryptError;
  *clear = std::move(out);
  return DecryptStatus::kDecryptOk;
}

// Single gate for requests: `run` receives true when it is cancelled and false when it is to
// finish normally. The kind and the cancellable flag matter just while it is queued, for
// CancelDecrypt.
void ClearKeyDecryptor::Answer(DecryptStreamKind kind, bool cancellable, std::function<void(bool)> run) {
  if (hold_answers_) {
    held_.push_back({kind, cancellable, std::move(run)});
    return;
  }
  run(false);
}

void ClearKeyDecryptor::ReleaseHeldAnswers() {
  // The queue is taken out first because an answer may send a new request. With holding still on,
  // that request lands in the fresh queue and waits for the next release; this method does not
  // turn holding off.
  std::deque<HeldAnswer> held = std::move(held_);
  held_.clear();
  for (HeldAnswer& answer : held) answer.run(false);
}

void ClearKeyDecryptor::Decrypt(DecryptStreamKind kind, EncodedBufferRef buffer, DecryptCallback done) {
  EncodedBufferRef clear;
  // The result is fixed here. A key that arrives while the answer is held does not turn a
  // missing-key status into success.
  const DecryptStatus status = DecryptBuffer(buffer, &clear);
  // std::function needs a copyable closure while a once-callback can just be moved, so the
  // callback sits behind a shared_ptr.
  auto shared = std::make_shared<DecryptCallback>(std::move(done));
  Answer(kind, true, [shared, status, clear](bool cancelled) mutable {
    if (!*shared) return;
    if (cancelled) {
      std::move(*shared).Run(DecryptStatus::kDecryptError, nullptr);
    } else {
      std::move(*shared).Run(status, status == DecryptStatus::kDecryptOk ? std::move(clear) : nullptr);
    }
  });
}

// Splits the queue in two, keeping the order within each part. Decode requests and requests of the
// other stream kind stay queued.
void ClearKeyDecryptor::CancelDecrypt(DecryptStreamKind kind) {
  std::deque<HeldAnswer> keep;
  std::vector<HeldAnswer> cancelled;
  for (HeldAnswer& answer : held_) {
    if (answer.cancellable && answer.kind == kind) {
      cancelled.push_back(std::move(answer));
    } else {
      keep.push_back(std::move(answer));
    }
  }
  // The remaining requests are put back before any cancelled one is answered, so that a callback
  // which calls in again sees a consistent queue.
  held_ = std::move(keep);
  for (HeldAnswer& answer : cancelled) answer.run(true);
}

void ClearKeyDecryptor::InitializeAudioDecoder(const AudioStreamConfig& config, InitCallback done) {
  // Replacing the decoder also drops output and the drain mark left by the previous one. An empty
  // maker, or one that returns null, ends in `false` below.
  audio_decoder_ = make_audio_decoder_ ? make_audio_decoder_() : nullptr;
  audio_outputs_.clear();
  audio_drained_ = false;
  if (!audio_decoder_) {
    std::move(done).Run(false);
    return;
  }
  AudioStreamConfig clear = config;
  // The decoder receives buffers that are decrypted already, so its copy of the config must say
  // so; no decryption context is passed to it either.
  clear.set_encryption_scheme(EncryptionScheme::kUnencrypted);
  std::weak_ptr<bool> alive = alive_;
  audio_decoder_->Initialize(
      clear, nullptr,
      base::BindOnce([](InitCallback done, MediaStatus status) { std::move(done).Run(status.is_ok()); },
                     std::move(done)),
      base::BindRepeating(
          [](std::weak_ptr<bool> alive, ClearKeyDecryptor* self, std::shared_ptr<DecodedAudioBuffer> block) {
            // `self` is a raw pointer, so the flag has to be tested before it is used: the pointer
            // may dangle once the flag is false or gone.
            if (auto live = alive.lock(); live && *live) self->audio_outputs_.push_back(std::move(block));
          },
          alive, this),
      DecoderWaitingCallback());
}

void ClearKeyDecryptor::InitializeVideoDecoder(const VideoStreamConfig& config, InitCallback done) {
  video_decoder_ = make_video_decoder_ ? make_video_decoder_() : nullptr;
  video_outputs_.clear();
  video_drained_ = false;
  if (!video_decoder_) {
    std::move(done).Run(false);
    return;
  }
  VideoStreamConfig clear = config;
  // As with audio, the decoder is told that the stream is clear because decryption comes first.
  clear.set_encryption_scheme(EncryptionScheme::kUnencrypted);
  std::weak_ptr<bool> alive = alive_;
  video_decoder_->Initialize(
      clear, false, nullptr,
      base::BindOnce([](InitCallback done, MediaStatus status) { std::move(done).Run(status.is_ok()); },
                     std::move(done)),
      base::BindRepeating(
          [](std::weak_ptr<bool> alive, ClearKeyDecryptor* self, base::RefPtr<VideoFrame> frame) {
            // The decoder's end-of-stream marker is not a picture: the drain's end says so.
            if (!frame || frame->metadata().end_of_stream) return;
            if (auto live = alive.lock(); live && *live) self->video_outputs_.push_back(std::move(frame));
          },
          alive, this),
      DecoderWaitingCallback());
}

// Answers an audio request with all blocks queued so far, in order. A successful decode that
// produced nothing yet is reported as needing more data, not as an error.
void ClearKeyDecryptor::FinishAudioRequest(MediaStatus status, AudioDecodeCallback done) {
  if (!status.is_ok()) {
    std::move(done).Run(DecryptStatus::kDecryptError, {});
    return;
  }
  if (audio_outputs_.empty()) {
    std::move(done).Run(DecryptStatus::kDecryptNeedMoreData, {});
    return;
  }
  std::vector<std::shared_ptr<DecodedAudioBuffer>> blocks(audio_outputs_.begin(), audio_outputs_.end());
  audio_outputs_.clear();
  std::move(done).Run(DecryptStatus::kDecryptOk, std::move(blocks));
}

// Answers with one frame, unlike audio, which hands over the whole queue. If a decode yields two
// frames, the second stays queued for a later request.
void ClearKeyDecryptor::FinishVideoRequest(MediaStatus status, VideoDecodeCallback done) {
  if (!status.is_ok()) {
    std::move(done).Run(DecryptStatus::kDecryptError, nullptr);
    return;
  }
  if (video_outputs_.empty()) {
    std::move(done).Run(DecryptStatus::kDecryptNeedMoreData, nullptr);
    return;
  }
  base::RefPtr<VideoFrame> frame = std::move(video_outputs_.front());
  video_outputs_.pop_front();
  std::move(done).Run(DecryptStatus::kDecryptOk, std::move(frame));
}

void ClearKeyDecryptor::DecryptAndDecodeAudio(EncodedBufferRef buffer, AudioDecodeCallback done) {
  if (!audio_decoder_) {
    std::move(done).Run(DecryptStatus::kDecryptError, {});
    return;
  }
  EncodedBufferRef clear;
  const DecryptStatus status = DecryptBuffer(buffer, &clear);
  auto shared = std::make_shared<AudioDecodeCallback>(std::move(done));
  std::weak_ptr<bool> alive = alive_;
  // The call to the decoder is inside the closure, so held requests reach the decoder upon
  // release, in the order they came.
  Answer(DecryptStreamKind::kDecryptAudio, false, [this, alive, shared, status, clear](bool cancelled) mutable {
    if (cancelled || !*alive.lock()) {
      std::move(*shared).Run(DecryptStatus::kDecryptError, {});
      return;
    }
    if (status != DecryptStatus::kDecryptOk) {
      std::move(*shared).Run(status, {});
      return;
    }
    // After the decoder has been sent its end of stream, further end-of-stream requests just
    // collect what is queued; an empty queue then answers that more data is needed.
    if (clear->end_of_stream() && audio_drained_) {
      FinishAudioRequest(MediaStatus(), std::move(*shared));
      return;
    }
    if (clear->end_of_stream()) audio_drained_ = true;
    audio_decoder_->Decode(clear, base::BindOnce(
                                      [](std::weak_ptr<bool> alive, ClearKeyDecryptor* self,
                                         std::shared_ptr<AudioDecodeCallback> done, MediaStatus status) {
                                        auto live = alive.lock();
                                        if (!live || !*live) return;
                                        // Blocks that the decoder delivered before reporting this
                                        // status are in the queue by now and go out with this
                                        // answer.
                                        self->FinishAudioRequest(std::move(status), std::move(*done));
                                      },
                                      alive, this, shared));
  });
}

void ClearKeyDecryptor::DecryptAndDecodeVideo(EncodedBufferRef buffer, VideoDecodeCallback done) {
  if (!video_decoder_) {
    std::move(done).Run(DecryptStatus::kDecryptError, nullptr);
    return;
  }
  EncodedBufferRef clear;
  const DecryptStatus status = DecryptBuffer(buffer, &clear);
  auto shared = std::make_shared<VideoDecodeCallback>(std::move(done));
  std::weak_ptr<bool> alive = alive_;
  // Follows the audio path, except that the end of the stream may take several requests, since
  // each answer carries one frame.
  Answer(DecryptStreamKind::kDecryptVideo, false, [this, alive, shared, status, clear](bool cancelled) mutable {
    if (cancelled || !*alive.lock()) {
      std::move(*shared).Run(DecryptStatus::kDecryptError, nullptr);
      return;
    }
    if (status != DecryptStatus::kDecryptOk) {
      std::move(*shared).Run(status, nullptr);
      return;
    }
    // The end of the stream drains the frames decoded already before the codec is flushed once.
    if (clear->end_of_stream() && (video_drained_ || !video_outputs_.empty())) {
      FinishVideoRequest(MediaStatus(), std::move(*shared));
      return;
    }
    if (clear->end_of_stream()) video_drained_ = true;
    video_decoder_->Decode(clear, base::BindOnce(
                                      [](std::weak_ptr<bool> alive, ClearKeyDecryptor* self,
                                         std::shared_ptr<VideoDecodeCallback> done, MediaStatus status) {
                                        auto live = alive.lock();
                                        if (!live || !*live) return;
                                        self->FinishVideoRequest(std::move(status), std::move(*done));
                                      },
                                      alive, this, shared));
  });
}

// Clearing the drain mark matters as much as dropping the output: with it still set, the next end
// of stream would not be sent to the decoder.
void ClearKeyDecryptor::ResetDecoder(DecryptStreamKind kind) {
  if (kind == DecryptStreamKind::kDecryptAudio) {
    audio_outputs_.clear();
    audio_drained_ = false;
  } else {
    video_outputs_.clear();
    video_drained_ = false;
  }
}

void ClearKeyDecryptor::DeinitializeDecoder(DecryptStreamKind kind) {
  // Queued output goes together with its decoder. Decode requests arriving afterwards are answered
  // with an error until a decoder is initialised again.
  ResetDecoder(kind);
  if (kind == DecryptStreamKind::kDecryptAudio) {
    audio_decoder_.reset();
  } else {
    video_decoder_.reset();
  }
}

}  // namespace media
