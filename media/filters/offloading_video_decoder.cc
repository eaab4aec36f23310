/*
 * Wraps one video decoder and picks at each initialisation where it runs: directly on the caller's
 * sequence, or in tasks on an offload sequence. Initialize makes the choice and records it in
 * offloaded_, which Decode and GetMaxDecodeRequests then follow. Completions and pictures come
 * back through callbacks bound to the caller's sequence in both cases. Initialisation, decodes and
 * the final deletion are posted to the same offload sequence and run there in that order, which is
 * why the tasks can carry a raw decoder pointer.
 */
#include "media/filters/offloading_video_decoder.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/task/thread_pool.h"

namespace media {

namespace {

std::shared_ptr<base::SequencedTaskRunner> CallerSequence() {
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  CHECK(runner) << "the offloading decoder runs on a sequence";
  return runner;
}

}  // namespace

// The given runner is only stored here. offload_runner_ stays null until the first offload, and
// the destructor relies on that to tell whether the decoder ever ran elsewhere.
WorkerPoolVideoDecoder::WorkerPoolVideoDecoder(
    int32_t min_width, std::vector<VideoCodec> codecs, std::unique_ptr<VideoDecoderBase> decoder,
    std::shared_ptr<base::SequencedTaskRunner> offload_runner)
    : min_width_(min_width),
      codecs_(std::move(codecs)),
      offload_(std::make_unique<OffloadRecord>()),
      given_runner_(std::move(offload_runner)) {
  offload_->decoder = std::move(decoder);
}

WorkerPoolVideoDecoder::~WorkerPoolVideoDecoder() {
  // A decoder that ran on the offload sequence is destroyed there, after what was posted to it.
  if (offload_runner_) offload_runner_->DeleteSoon(base::SourceLocation::Current(), std::move(offload_));
  // A reply still pending from Initialize now finds its weak reference dead and returns without
  // running its `done`.
  weak_factory_.InvalidateWeakReferences();
  offload_runner_.reset();
  offload_.reset();  // never offloaded: here and now
}

DecoderType WorkerPoolVideoDecoder::GetDecoderType() const {
  return offload_->decoder->GetDecoderType();
}

bool WorkerPoolVideoDecoder::NeedsBitstreamConversion() const {
  return offload_->decoder->NeedsBitstreamConversion();
}

// The answer can change with each Initialize, so a value read before it may not hold afterwards.
int WorkerPoolVideoDecoder::GetMaxDecodeRequests() const {
  // Offloaded, several buffers may wait on the offload sequence so that it never idles.
  return offloaded_ ? 4 : offload_->decoder->GetMaxDecodeRequests();
}

// Both conditions must hold, and the width limit is inclusive: with a min_width_ of 1024, a listed
// codec is offloaded at 1024 and stays on the caller's sequence at 1023.
bool WorkerPoolVideoDecoder::ShouldOffload(const VideoStreamConfig& config) const {
  return std::find(codecs_.begin(), codecs_.end(), config.codec()) != codecs_.end() &&
         config.coded_size().width >= min_width_;
}

// Runs on the offload sequence. The configuration is taken by value because the caller's reference
// may be gone by the time the task runs.
void WorkerPoolVideoDecoder::RunOffloadedInit(VideoDecoderBase* decoder, VideoStreamConfig config,
                                              bool low_delay, DecryptionModuleContext* context,
                                              DecoderDoneCallback done, OutputCallback output,
                                              DecoderWaitingCallback waiting) {
  decoder->Initialize(config, low_delay, context, std::move(done), std::move(output),
                      std::move(waiting));
}

void WorkerPoolVideoDecoder::Initialize(const VideoStreamConfig& config, bool low_delay,
                                        DecryptionModuleContext* context, DecoderDoneCallback done,
                                        OutputCallback output, DecoderWaitingCallback waiting) {
  const bool offload = ShouldOffload(config);
  if (offloaded_ && !offload) {
    // Leave the offload sequence first: once everything posted there has run, the decoder is
    // ours again and initialisation resumes here (unless this decoder is gone by then).
    offloaded_ = false;
    // The empty task is only a marker: its reply reaches the caller's sequence after the decodes
    // posted earlier have finished. The second pass through Initialize finds offloaded_ false and
    // so takes the direct path instead of posting again.
    offload_runner_->PostTaskAndReply(
        base::SourceLocation::Current(), base::BindOnce([] {}),
        base::BindOnce(
            [](base::WeakReference<WorkerPoolVideoDecoder> self, VideoStreamConfig config,
               bool low_delay, DecryptionModuleContext* context, DecoderDoneCallback done,
               OutputCallback output, DecoderWaitingCallback waiting) {
              if (!self) return;
              self->Initialize(config, low_delay, context, std::move(done), std::move(output),
                               std::move(waiting));
            },
            weak_factory_.GetWeakReference(), config, low_delay, context, std::move(done),
            std::move(output), std::move(waiting)));
    return;
  }
  initialized_ = true;
  std::shared_ptr<base::SequencedTaskRunner> caller = CallerSequence();
  if (!offload) {
    // An empty output callback is passed on empty rather than bound, so that the wrapped decoder
    // can still test it for null.
    offload_->decoder->Initialize(config, low_delay, context,
                                  base::BindPostTaskToRunner(caller, std::move(done)),
                                  output ? base::BindPostTaskToRunner(caller, std::move(output))
                                         : std::move(output),
                                  std::move(waiting));
    return;
  }
  // The runner is kept across later initialisations, so a decoder that returns to offloading uses
  // the same sequence as before.
  if (!offload_runner_) {
    offload_runner_ = given_runner_ ? given_runner_
                                    : base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
  }
  offloaded_ = true;
  offload_runner_->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(&WorkerPoolVideoDecoder::RunOffloadedInit, offload_->decoder.get(), config,
                     low_delay, context, base::BindPostTaskToRunner(caller, std::move(done)),
                     output ? base::BindPostTaskToRunner(caller, std::move(output)) : std::move(output),
                     waiting ? base::BindPostTaskToRunner(caller, std::move(waiting))
                             : std::move(waiting)));
}

// Offloaded decodes queue behind the initialisation task and behind each other, so buffers reach
// the decoder in call order even when several are posted without waiting for `done`.
void WorkerPoolVideoDecoder::Decode(EncodedBufferRef buffer, DecoderDoneCallback done) {
  CHECK(initialized_) << "decode before initialisation";
  std::shared_ptr<base::SequencedTaskRunner> caller = CallerSequence();
  if (!offloaded_) {
    offload_->decoder->Decode(std::move(buffer), base::BindPostTaskToRunner(caller, std::move(done)));
    return;
  }
  offload_runner_->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](VideoDecoderBase* decoder, EncodedBufferRef buffer, DecoderDoneCallback done) {
            decoder->Decode(std::move(buffer), std::move(done));
          },
          offload_->decoder.get(), std::move(buffer),
          base::BindPostTaskToRunner(caller, std::move(done))));
}

}  // namespace media
