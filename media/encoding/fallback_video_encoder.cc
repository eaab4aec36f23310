#include "media/encoding/fallback_video_encoder.h"

#include <utility>

namespace media {

FallbackVideoEncoder::FallbackVideoEncoder(std::unique_ptr<VideoEncoder> main,
                                           CreateFallbackCallback create_fallback)
    : encoder_(std::move(main)), create_fallback_(std::move(create_fallback)) {}

FallbackVideoEncoder::~FallbackVideoEncoder() = default;

void FallbackVideoEncoder::Initialize(int32_t profile, const VideoEncoderOptions& options, InfoCallback info,
                                      OutputCallback output, DoneCallback done) {
  profile_ = profile;
  init_options_ = options;
  info_callback_ = info;
  output_callback_ = output;
  if (fallback_failure_) return std::move(done).Run(*fallback_failure_);
  encoder_->Initialize(profile, options, std::move(info), std::move(output), std::move(done));
}

void FallbackVideoEncoder::HoldOrRefuse(HeldCall call) {
  if (fallback_failure_) {
    std::move(call.done).Run(*fallback_failure_);
    return;
  }
  pending_encodes_.push_back(std::move(call));
}

void FallbackVideoEncoder::Encode(VideoFrameRef frame, const VideoEncodeOptions& options, DoneCallback done) {
  if (fallback_failure_ || (use_fallback_ && !fallback_initialized_)) {
    HeldCall call;
    call.kind = HeldCall::Kind::kEncode;
    call.frame = std::move(frame);
    call.encode_options = options;
    call.done = std::move(done);
    HoldOrRefuse(std::move(call));
    return;
  }
  if (use_fallback_) return encoder_->Encode(std::move(frame), options, std::move(done));
  auto pending = std::make_shared<PendingEncode>(PendingEncode{std::move(done), frame, options});
  encoder_->Encode(std::move(frame), options,
                   base::BindOnce(&FallbackVideoEncoder::OnMainEncodeDone, weak_factory_.GetWeakReference(),
                                  std::move(pending)));
}

void FallbackVideoEncoder::OnMainEncodeDone(std::shared_ptr<PendingEncode> pending, MediaStatus status) {
  if (status.is_ok()) return std::move(pending->done).Run(std::move(status));
  // The main encoder's failure is dropped: the frame goes to the fallback.
  FallbackEncode(std::move(*pending));
}

void FallbackVideoEncoder::FallbackEncode(PendingEncode pending) {
  if (!use_fallback_) {
    use_fallback_ = true;
    std::unique_ptr<VideoEncoder> fallback = create_fallback_ ? std::move(create_fallback_).Run() : nullptr;
    encoder_ = std::move(fallback);
    if (!encoder_) {
      fallback_failure_ = MakeEncoderStatus(kEncoderInitializationError);
      std::move(pending.done).Run(*fallback_failure_);
      return;
    }
    auto weak = weak_factory_.GetWeakReference();
    encoder_->Initialize(profile_, init_options_, base::BindRepeating(&FallbackVideoEncoder::OnInfo, weak),
                         base::BindRepeating(&FallbackVideoEncoder::OnOutput, weak),
                         base::BindOnce(&FallbackVideoEncoder::OnFallbackInitialized, weak));
  }
  if (fallback_failure_) return std::move(pending.done).Run(*fallback_failure_);
  if (fallback_initialized_) {
    return encoder_->Encode(std::move(pending.frame), pending.options, std::move(pending.done));
  }
  HeldCall call;
  call.kind = HeldCall::Kind::kEncode;
  call.frame = std::move(pending.frame);
  call.encode_options = pending.options;
  call.done = std::move(pending.done);
  pending_encodes_.push_back(std::move(call));
}

void FallbackVideoEncoder::OnFallbackInitialized(MediaStatus status) {
  std::vector<HeldCall> held = std::move(pending_encodes_);
  pending_encodes_.clear();
  if (!status.is_ok()) {
    fallback_failure_ = std::move(status);
    for (HeldCall& call : held) std::move(call.done).Run(*fallback_failure_);
    return;
  }
  fallback_initialized_ = true;
  // Each held call re-enters the public entry points, now reaching the fallback directly.
  auto weak = weak_factory_.GetWeakReference();
  for (HeldCall& call : held) {
    if (!weak) return;  // a held call's answer destroyed the wrapper
    switch (call.kind) {
      case HeldCall::Kind::kEncode:
        Encode(std::move(call.frame), call.encode_options, std::move(call.done));
        break;
      case HeldCall::Kind::kChangeOptions:
        ChangeOptions(call.options, std::move(call.output), std::move(call.done));
        break;
      case HeldCall::Kind::kFlush:
        Flush(std::move(call.done));
        break;
    }
  }
}

void FallbackVideoEncoder::OnInfo(const EncoderInfo& info) {
  if (info_callback_) info_callback_.Run(info);
}

void FallbackVideoEncoder::OnOutput(VideoEncoderOutput output) {
  if (output_callback_) output_callback_.Run(std::move(output));
}

void FallbackVideoEncoder::ChangeOptions(const VideoEncoderOptions& options, OutputCallback output,
                                         DoneCallback done) {
  if (fallback_failure_ || (use_fallback_ && !fallback_initialized_)) {
    HeldCall call;
    call.kind = HeldCall::Kind::kChangeOptions;
    call.options = options;
    call.output = std::move(output);
    call.done = std::move(done);
    HoldOrRefuse(std::move(call));
    return;
  }
  // A later fallback starts with the options in force.
  init_options_ = options;
  if (output) output_callback_ = output;
  if (use_fallback_) {
    // The fallback's outputs already go through the wrapper, which now holds the new callback.
    return encoder_->ChangeOptions(options, nullptr, std::move(done));
  }
  encoder_->ChangeOptions(options, std::move(output), std::move(done));
}

void FallbackVideoEncoder::Flush(DoneCallback done) {
  if (fallback_failure_ || (use_fallback_ && !fallback_initialized_)) {
    HeldCall call;
    call.kind = HeldCall::Kind::kFlush;
    call.done = std::move(done);
    HoldOrRefuse(std::move(call));
    return;
  }
  encoder_->Flush(std::move(done));
}

}  // namespace media
