/*
 * Picks a decoder by trying candidates one after another until one initialises. A fresh selection
 * asks the factory for decoders, filters and orders them by priority, then steps through
 * InitializeNextCandidate and OnCandidateInitialized; a continued one goes on with what is left.
 * When an encrypted stream runs out of candidates and a context is there, the hook may supply a
 * decrypting stream, and a second round starts over it. Every outcome leaves through
 * ReturnSelectionResult, which posts the answer and ends the selection. Set-up must come first,
 * and one selection must be answered before the next begins.
 */
#include "media/filters/decoder_selector.h"

#include <string>

#include "base/location.h"
#include "base/logging.h"
#include "media/base/media_trace.h"

namespace media {

namespace {
std::string_view DecoderName(const AudioDecoderBase& decoder) {
  return DecoderTypeName(decoder.GetDecoderType());
}
std::string_view DecoderName(const VideoDecoderBase& decoder) {
  return DecoderTypeName(decoder.GetDecoderType());
}

constexpr std::string_view kSelectionTraceName = "DecoderSelector::SelectDecoder";
constexpr std::string_view kCandidateTraceName = "DecoderSelector::TryCandidate";

void TraceSelection(MediaTracePhase phase, std::string_view name, const void* id,
                    std::string_view arg_name, std::string_view arg_value) {
  // The selector's address serves as the id, which lets the begin and end events of one selection
  // be paired.
  EmitMediaTraceEvent({phase, name, reinterpret_cast<uint64_t>(id), arg_name, arg_value});
}

// At 720 rows or more platform decoders are normal and software ones deprioritized; below that it
// is the reverse. At 1080 rows a software decoder gives true == false, so it is deprioritized; at
// 480 it gives false == false, so it is normal.
DecoderPriority HeightRule(const VideoStreamConfig& config, const VideoDecoderBase& decoder) {
  const bool hd = config.visible_rect().height >= 720;
  return hd == decoder.IsPlatformDecoder() ? DecoderPriority::kNormal
                                           : DecoderPriority::kDeprioritized;
}

// Declared without a general body: each stream kind needs its own specialisation.
template <typename Kind>
typename DecoderSelector<Kind>::PriorityFunction DefaultPriority(bool alternate);

template <>
DecoderSelector<AudioStreamKind>::PriorityFunction DefaultPriority<AudioStreamKind>(bool) {
  // Read once, when set-up builds the function, so a later change of the feature does not affect
  // this selector.
  if (base::FeatureList::IsEnabled(kAudioPlatformDecodersFirst)) {
    return base::BindRepeating([](const AudioStreamConfig&, const AudioDecoderBase& decoder) {
      return PlatformDecodersFirstPriority(decoder);
    });
  }
  return base::BindRepeating(&ReturnZero);
}

template <>
DecoderSelector<VideoStreamKind>::PriorityFunction DefaultPriority<VideoStreamKind>(
    bool alternate) {
  // The feature outranks the policy's wish for the alternate order, which is looked at only when
  // the feature is off.
  if (base::FeatureList::IsEnabled(kVideoPlatformDecodersFirst)) {
    return base::BindRepeating([](const VideoStreamConfig&, const VideoDecoderBase& decoder) {
      return PlatformDecodersFirstPriority(decoder);
    });
  }
  if (alternate) {
    return base::BindRepeating([](const VideoStreamConfig&, const VideoDecoderBase& decoder) {
      return SoftwareDecodersFirstPriority(decoder);
    });
  }
  return base::BindRepeating(&VideoDecoderPriority);
}
}  // namespace

DecoderPriority ReturnZero(const AudioStreamConfig&, const AudioDecoderBase&) {
  return DecoderPriority::kNormal;
}

DecoderPriority PlatformDecodersFirstPriority(const MediaDecoderBase& decoder) {
  return decoder.IsPlatformDecoder() ? DecoderPriority::kNormal : DecoderPriority::kDeprioritized;
}

DecoderPriority SoftwareDecodersFirstPriority(const MediaDecoderBase& decoder) {
  return decoder.IsPlatformDecoder() ? DecoderPriority::kDeprioritized : DecoderPriority::kNormal;
}

// For a flagged stream platform decoders follow the height rule, and software decoders are dropped
// unless the feature lets them follow it too. An unflagged stream keeps the factory's order unless
// ordering by height is enabled. A flagged 1080-row stream therefore tries only platform decoders
// by default, and with the feature puts software ones behind them.
DecoderPriority VideoDecoderPriority(const VideoStreamConfig& config,
                                     const VideoDecoderBase& decoder) {
  if (config.trailing_flag()) {
    if (decoder.IsPlatformDecoder()) return HeightRule(config, decoder);
    return base::FeatureList::IsEnabled(kVideoFlaggedStreamSoftwareByHeight)
               ? HeightRule(config, decoder)
               : DecoderPriority::kSkipped;
  }
  return base::FeatureList::IsEnabled(kVideoPriorityByHeight) ? HeightRule(config, decoder)
                                                              : DecoderPriority::kNormal;
}

// The static belongs to the template instantiation, so audio and video each have their own hook,
// and setting one leaves the other alone.
template <typename Kind>
typename DecoderSelector<Kind>::DecryptingStreamHook&
DecoderSelector<Kind>::decrypting_stream_hook() {
  static DecryptingStreamHook hook;
  return hook;
}

template <typename Kind>
void DecoderSelector<Kind>::SetDecryptingStreamHook(DecryptingStreamHook hook) {
  decrypting_stream_hook() = std::move(hook);
}

template <typename Kind>
DecoderSelector<Kind>::DecoderSelector(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                       CreateDecodersCallback create_decoders,
                                       MediaEventLog* media_log)
    : task_runner_(std::move(task_runner)),
      create_decoders_(std::move(create_decoders)),
      media_log_(media_log) {}

// Weak references go first, so a pending initialisation or decrypting set-up can no longer call
// back while the decoders are being destroyed. An answer already posted still arrives, because its
// task owns all it needs.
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
  // A null context also keeps InitializeNextCandidate from asking the hook for another decrypting
  // stream.
  context_ = decrypting_stream_ ? nullptr : context;
  waiting_ = std::move(waiting);
  // A function given earlier wins, and the default, once chosen, stays for later set-ups.
  if (!priority_) priority_ = DefaultPriority<Kind>(policy->UsesAlternateDecoderPriority());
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
  // Read anew for each selection, so a continued one sees the stream's present configuration.
  config_ = policy_->GetStreamConfig(*stream_);
  if (IsMediaTraceCategoryOn()) {
    const std::string description = config_.Describe();
    TraceSelection(MediaTracePhase::kNestableAsyncBegin, kSelectionTraceName, this, "config",
                   description);
  }
  if (!config_.IsValid()) {
    ReturnSelectionResult({MakeDecoderStatus(202), nullptr});
    return;
  }
  // A continued selection skips this: it keeps the failure it was given and the candidates in the
  // order they already have.
  if (fresh) {
    last_status_ = MediaStatus();
    CreateCandidateDecoders();
  }
  InitializeNextCandidate();
}

template <typename Kind>
void DecoderSelector<Kind>::CreateCandidateDecoders() {
  if (create_decoders_) {
    CreateDecodersCallback create = create_decoders_;  // held for the call
    // The factory's decoders line up behind prepended or left-over ones, and the filter then
    // covers them all. A prepended decoder that ranks as deprioritized thus falls behind the
    // factory's normal ones.
    for (auto& decoder : create.Run()) {
      if (decoder) candidates_.push_back(std::move(decoder));
    }
  }
  FilterAndSortCandidates();
}

template <typename Kind>
void DecoderSelector<Kind>::FilterAndSortCandidates() {
  // A moved-from vector has no guaranteed content, hence the clear before it is filled again.
  std::vector<std::unique_ptr<Decoder>> taken = std::move(candidates_);
  candidates_.clear();
  std::vector<std::unique_ptr<Decoder>> deprioritized;
  const bool encrypted = config_.is_encrypted();
  PriorityFunction priority = priority_;  // held for the calls
  // The split is stable. With A deprioritized, B normal, C skipped and D normal, the result is B,
  // D, A. For an encrypted configuration, decoders that cannot decrypt drop out before they are
  // ranked.
  for (auto& decoder : taken) {
    if (encrypted && !decoder->CanDecrypt()) continue;
    const DecoderPriority rank = priority ? priority.Run(config_, *decoder)
                                          : DecoderPriority::kNormal;
    if (rank == DecoderPriority::kNormal) {
      candidates_.push_back(std::move(decoder));
    } else if (rank == DecoderPriority::kDeprioritized) {
      deprioritized.push_back(std::move(decoder));
    }
  }
  for (auto& decoder : deprioritized) candidates_.push_back(std::move(decoder));
  // The skipped decoders are destroyed with `taken`.
}

template <typename Kind>
void DecoderSelector<Kind>::InitializeNextCandidate() {
  if (candidates_.empty()) {
    current_.reset();
    // The hook is tried only after the candidates able to decrypt by themselves have failed. The
    // selection stays open meanwhile, since selected_ is still set, and resumes in
    // OnDecryptingStreamInitialized.
    if (config_.is_encrypted() && context_) {
      DecryptingStreamHook hook = decrypting_stream_hook();
      if (hook) {
        hook.Run(*stream_, context_, waiting_,
                 base::BindOnce(&DecoderSelector::OnDecryptingStreamInitialized,
                                weak_factory_.GetWeakReference()));
        return;
      }
    }
    // The failure passed to ContinueDecoderSelection is reported if there was one, else 202. The
    // statuses of the candidates tried are not carried into the answer.
    MediaStatus failure = last_status_.is_ok() ? MakeDecoderStatus(202) : last_status_;
    ReturnSelectionResult({std::move(failure), nullptr});
    return;
  }
  // The candidate must be in current_ and out of the list before it is initialised, because its
  // completion may run before InitializeDecoder returns and would then use both.
  current_ = std::move(candidates_.front());
  candidates_.erase(candidates_.begin());
  if (IsMediaTraceCategoryOn()) {
    TraceSelection(MediaTracePhase::kComplete, kCandidateTraceName, this, "decoder",
                   DecoderName(*current_));
  }
  const bool low_delay = stream_->GetLiveness() == SourceLiveness::kLive;
  // The output and waiting callbacks are passed on without being moved from, since the next
  // candidate needs them if this one fails.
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
  // The rejected decoder is destroyed before the next one starts to initialise.
  current_.reset();
  InitializeNextCandidate();
}

template <typename Kind>
void DecoderSelector<Kind>::OnDecryptingStreamInitialized(
    MediaStatus status, std::unique_ptr<DecryptingDemuxedStream> stream) {
  // Success without a stream counts as a failure too. The hook's own error, if there is one,
  // becomes the cause of the 203.
  if (!status.is_ok() || !stream) {
    MediaStatus failure = MakeDecoderStatus(203);
    if (!status.is_ok()) failure.AddCause(std::move(status));
    ReturnSelectionResult({std::move(failure), nullptr});
    return;
  }
  // The selector owns the stream until the answer carries it to the owner. Since stream_ goes on
  // pointing at it, the owner must keep it alive for as long as it continues selections here.
  decrypting_stream_ = std::move(stream);
  stream_ = decrypting_stream_.get();
  context_ = nullptr;
  // The decrypting stream may describe its content differently from the stream behind it. If its
  // configuration is no longer encrypted, decoders that the first round dropped for being unable
  // to decrypt qualify now, so the factory is asked again.
  config_ = policy_->GetStreamConfig(*stream_);
  CreateCandidateDecoders();
  InitializeNextCandidate();
}

// The answer is posted so that the owner's callback does not run inside its own call to start a
// selection. The task holds the callback, the result and the decrypting stream and never touches
// the selector, which may be gone by then. The stream travels with a failure as well. Once
// selected_ is moved out, a new selection can pass the check in SelectDecoder.
template <typename Kind>
void DecoderSelector<Kind>::ReturnSelectionResult(DecoderSelectionResult<Kind> result) {
  CHECK(selected_);
  if (IsMediaTraceCategoryOn()) {
    std::string outcome = "selected ";
    outcome += result.decoder ? DecoderName(*result.decoder) : std::string_view("no decoder");
    // Must be read before the post below moves the stream away.
    outcome += decrypting_stream_ ? " with a decrypting stream" : " without a decrypting stream";
    TraceSelection(MediaTracePhase::kNestableAsyncEnd, kSelectionTraceName, this, "outcome",
                   outcome);
  }
  task_runner_->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](SelectedCallback selected, DecoderSelectionResult<Kind> result,
             std::unique_ptr<DecryptingDemuxedStream> decrypting) {
            std::move(selected).Run(std::move(result), std::move(decrypting));
          },
          std::move(selected_), std::move(result), std::move(decrypting_stream_)));
  // Drops whatever the output callback holds; the next selection brings its own.
  output_ = OutputCallback();
}

// Popping from the back fixes the order, which a vector's own clear does not promise. A candidate
// being initialised sits in current_ and is not touched.
template <typename Kind>
void DecoderSelector<Kind>::ClearOwnedDecoders() {
  while (!candidates_.empty()) candidates_.pop_back();
}

// The decoder goes in unchecked: a continued selection tries it first whatever its rank or ability
// to decrypt, while a fresh one filters and sorts it with the rest.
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

// The member bodies live only here and the header declares these two instantiations extern, so a
// further stream kind needs its own line here and a DefaultPriority specialisation.
template class DecoderSelector<AudioStreamKind>;
template class DecoderSelector<VideoStreamKind>;

}  // namespace media
