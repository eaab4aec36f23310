#include "media/filters/decoder_selector.h"

#include "base/location.h"
#include "base/logging.h"

namespace media {

namespace {
std::string_view DecoderName(const AudioDecoderBase& decoder) {
  return DecoderTypeName(decoder.GetDecoderType());
}
std::string_view DecoderName(const VideoDecoderBase& decoder) {
  return DecoderTypeName(decoder.GetDecoderType());
}
}  // namespace

template <typename Kind>
DecoderSelector<Kind>::DecoderSelector(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                       CreateDecodersCallback create_decoders,
                                       MediaEventLog* media_log)
    : task_runner_(std::move(task_runner)),
      create_decoders_(std::move(create_decoders)),
      media_log_(media_log) {}

template <typename Kind>
DecoderSelector<Kind>::~DecoderSelector() {
  weak_factory_.InvalidateWeakReferences();
  ClearOwnedDecoders();
}

template <typename Kind>
void DecoderSelector<Kind>::SetUpDecoderSelector(Policy* policy, DemuxedStream* stream,
                                                 DecryptionModuleContext* context,
                                                 DecoderWaitingCallback waiting) {
  CHECK(policy && stream);
  policy_ = policy;
  // A decrypting stream attached ahead of the set-up stays in front of the stream.
  stream_ = decrypting_stream_ ? decrypting_stream_.get() : stream;
  context_ = decrypting_stream_ ? nullptr : context;
  waiting_ = std::move(waiting);
}

template <typename Kind>
void DecoderSelector<Kind>::StartDecoderSelection(SelectedCallback selected, OutputCallback output) {
  SelectDecoder(std::move(selected), std::move(output), /*fresh=*/true);
}

template <typename Kind>
void DecoderSelector<Kind>::ContinueDecoderSelection(SelectedCallback selected,
                                                     OutputCallback output, MediaStatus failure) {
  last_status_ = std::move(failure);
  SelectDecoder(std::move(selected), std::move(output), /*fresh=*/false);
}

template <typename Kind>
void DecoderSelector<Kind>::SelectDecoder(SelectedCallback selected, OutputCallback output,
                                          bool fresh) {
  CHECK(policy_) << "decoder selection started before it was set up";
  CHECK(!selected_) << "a decoder selection is already running";
  selected_ = std::move(selected);
  output_ = std::move(output);
  config_ = policy_->GetStreamConfig(*stream_);
  if (!config_.IsValid()) {
    ReturnSelectionResult({MakeDecoderStatus(202), nullptr});
    return;
  }
  if (!fresh) {
    InitializeNextCandidate();
    return;
  }
  last_status_ = MediaStatus();
  if (create_decoders_) {
    for (auto& decoder : create_decoders_.Run()) {
      if (decoder) candidates_.push_back(std::move(decoder));
    }
  }
  InitializeNextCandidate();
}

template <typename Kind>
void DecoderSelector<Kind>::InitializeNextCandidate() {
  if (candidates_.empty()) {
    current_.reset();
    MediaStatus failure = last_status_.is_ok() ? MakeDecoderStatus(202) : last_status_;
    ReturnSelectionResult({std::move(failure), nullptr});
    return;
  }
  current_ = std::move(candidates_.front());
  candidates_.erase(candidates_.begin());
  const bool low_delay = stream_->GetLiveness() == SourceLiveness::kLive;
  policy_->InitializeDecoder(
      *current_, config_, low_delay, context_,
      base::BindOnce(&DecoderSelector::OnCandidateInitialized, weak_factory_.GetWeakReference()),
      output_, waiting_);
}

template <typename Kind>
void DecoderSelector<Kind>::OnCandidateInitialized(MediaStatus status) {
  CHECK(current_);
  if (status.is_ok()) {
    ReturnSelectionResult({MediaStatus(), std::move(current_)});
    return;
  }
  MEDIA_LOG(kInfo, media_log_) << "Failed to init " << DecoderName(*current_) << " for "
                               << StreamTypeName(Kind::kIsAudio ? StreamType::kAudio
                                                                : StreamType::kVideo)
                               << " decoder.";
  current_.reset();
  InitializeNextCandidate();
}

template <typename Kind>
void DecoderSelector<Kind>::ReturnSelectionResult(DecoderSelectionResult<Kind> result) {
  CHECK(selected_);
  task_runner_->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](SelectedCallback selected, DecoderSelectionResult<Kind> result,
             std::unique_ptr<DecryptingDemuxedStream> decrypting) {
            std::move(selected).Run(std::move(result), std::move(decrypting));
          },
          std::move(selected_), std::move(result), std::move(decrypting_stream_)));
  output_ = OutputCallback();
}

template <typename Kind>
void DecoderSelector<Kind>::ClearOwnedDecoders() {
  while (!candidates_.empty()) candidates_.pop_back();
}

template <typename Kind>
void DecoderSelector<Kind>::PrependDecoder(std::unique_ptr<Decoder> decoder) {
  CHECK(decoder);
  candidates_.insert(candidates_.begin(), std::move(decoder));
}

template <typename Kind>
void DecoderSelector<Kind>::AttachDecryptingStream(
    std::unique_ptr<DecryptingDemuxedStream> stream) {
  decrypting_stream_ = std::move(stream);
  if (decrypting_stream_) {
    stream_ = decrypting_stream_.get();
    context_ = nullptr;
  }
}

template class DecoderSelector<AudioStreamKind>;
template class DecoderSelector<VideoStreamKind>;

}  // namespace media
