/*
 * Runs a software encoder on a worker sequence and pairs its pictures with buffers lent by the
 * client. Encode, Flush and UseOutputBitstreamBuffer only post tasks that hold the shared Core.
 * Pictures collect in waiting and buffers in free_buffers, and Pump joins the two in order of
 * arrival. Results travel back as tasks on the sequence that called Initialize. Initialize itself
 * fills the Core on the caller's sequence, so it has to finish before the other calls are made.
 */
#include "media/encoding/software_encode_accelerator.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "base/task/thread_pool.h"
#include "media/encoding/h264_encoder.h"
#include "media/encoding/vpx_encoder.h"

namespace media {

// Lives on the worker sequence; the client is reached only through tasks posted to its sequence,
// which check that the accelerator still exists.
struct SoftwareEncodeAccelerator::Core {
  std::unique_ptr<VideoEncoder> encoder;
  std::shared_ptr<base::TaskRunner> client_runner;
  VideoEncodeAccelerator::Client* client = nullptr;
  // Shared with the posted client tasks, which can then test it even after the Core is gone.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  std::deque<BitstreamBuffer> free_buffers;
  // Encoded pictures that have no buffer yet, oldest first. The queue has no upper limit and grows
  // while the client returns no buffers.
  std::deque<VideoEncoderOutput> waiting;
  bool flush_pending = false;

  // The task copies the flag and the client pointer rather than holding the Core. Testing the flag
  // and calling the client are separate steps, so the accelerator has to be destroyed on the
  // client's sequence for the test to protect the call.
  template <typename F>
  void PostToClient(F call) {
    client_runner->PostTask(base::SourceLocation::Current(),
                            base::BindOnce([](std::shared_ptr<std::atomic<bool>> alive, Client* client, F call) {
                              if (alive->load()) call(client);
                            }, alive, client, std::move(call)));
  }

  // Has to run after each event that can unblock something: a new picture, a new buffer or a
  // flush.
  void Pump() {
    while (!free_buffers.empty() && !waiting.empty()) {
      BitstreamBuffer buffer = std::move(free_buffers.front());
      free_buffers.pop_front();
      VideoEncoderOutput output = std::move(waiting.front());
      waiting.pop_front();
      // The subtraction cannot wrap, because UseOutputBitstreamBuffer turned away buffers whose
      // offset exceeds their size.
      if (output.data.size() > buffer.size - buffer.offset) {
        PostToClient([](Client* c) {
          c->NotifyError(MakeEncoderStatus(kEncoderFailedEncode, "The picture does not fit the buffer"));
        });
        continue;
      }
      std::memcpy(buffer.region->memory() + buffer.offset, output.data.data(), output.data.size());
      BitstreamBufferMetadata metadata;
      metadata.payload_size_bytes = output.data.size();
      metadata.key_frame = output.key_frame;
      metadata.timestamp_us = output.timestamp_us;
      metadata.temporal_id = output.temporal_id;
      metadata.encoded_color_space = output.color_space;
      const int32_t id = buffer.id;
      PostToClient([id, metadata](Client* c) { c->BitstreamBufferReady(id, metadata); });
    }
    // A flush is complete only when no picture is left waiting. Its notice is posted after those
    // of the pictures, so the client hears of them first.
    if (flush_pending && waiting.empty()) {
      flush_pending = false;
      PostToClient([](Client* c) { c->FlushDone(true); });
    }
  }
};

SoftwareEncodeAccelerator::SoftwareEncodeAccelerator()
    : core_(std::make_shared<Core>()), worker_(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner()) {}

SoftwareEncodeAccelerator::~SoftwareEncodeAccelerator() {
  // Cleared before the Core is handed over, so client tasks still queued find the flag false and
  // do nothing.
  core_->alive->store(false);
  // The core goes with the last task that holds it.
  worker_->PostTask(base::SourceLocation::Current(), base::BindOnce([](std::shared_ptr<Core>) {}, std::move(core_)));
}

bool SoftwareEncodeAccelerator::Initialize(const EncodeAcceleratorConfig& config, Client* client,
                                           MediaEventLog*) {
  if (config.input_format != kPixelFormatI420 && config.input_format != kPixelFormatNV12) return false;
  const auto profile = static_cast<VideoCodecProfile>(config.output_profile);
  std::unique_ptr<VideoEncoder> encoder;
  switch (profile) {
    case VideoCodecProfile::kH264Baseline:
    case VideoCodecProfile::kH264Main:
    case VideoCodecProfile::kH264High:
      encoder = std::make_unique<H264VideoEncoder>();
      break;
    case VideoCodecProfile::kVp8Any:
    case VideoCodecProfile::kVp9Profile0:
      encoder = std::make_unique<VpxEncoder>();
      break;
    default:
      return false;
  }
  VideoEncoderOptions options;
  options.frame_size = config.input_visible_size;
  options.bitrate = EncoderBitrate{static_cast<EncoderBitrateMode>(config.bitrate.mode), config.bitrate.target_bps,
                                   config.bitrate.peak_bps};
  if (config.initial_framerate) options.framerate = *config.initial_framerate;
  if (config.gop_length) options.keyframe_interval = static_cast<int32_t>(*config.gop_length);
  // Only the first spatial layer is read, for its temporal layer count: 3 gives L1T3, 2 gives L1T2
  // and other counts give L1T1.
  if (!config.spatial_layers.empty()) {
    const int layers = config.spatial_layers[0].num_of_temporal_layers;
    options.scalability_mode = layers == 3 ? kScalabilityL1T3 : layers == 2 ? kScalabilityL1T2 : kScalabilityL1T1;
  }
  options.content_hint = static_cast<int32_t>(config.content_type);
  // Annex B keeps the parameter sets in the stream. Pump passes on no separate description, so the
  // client would otherwise never get them.
  options.h264_annexb = true;
  Core* core = core_.get();
  bool ok = false;
  // The output callback holds a plain pointer because the Core owns the encoder, and a shared one
  // would form a cycle. The result is written to a local variable, so the encoder must run its
  // done callback before Initialize returns, as H264VideoEncoder does.
  encoder->Initialize(static_cast<int32_t>(profile), options, nullptr,
                      base::BindRepeating([](Core* c, VideoEncoderOutput output) {
                        c->waiting.push_back(std::move(output));
                      }, core),
                      base::BindOnce([](bool* result, MediaStatus status) { *result = status.is_ok(); }, &ok));
  if (!ok) return false;
  core_->encoder = std::move(encoder);
  core_->client = client;
  core_->client_runner = base::GetCurrentSequencedTaskRunner();
  if (!core_->client_runner) return false;
  const MediaSize size = config.input_visible_size;
  // Room for an uncompressed I420 picture, but at least 64 KiB: 1280x720 gives 1382400 bytes,
  // while 160x120 would give 28800 and is raised to 65536.
  const size_t output_size = std::max<size_t>(size_t{65536}, size_t(size.width) * size.height * 3 / 2);
  // Posted rather than called, so the client gets the request only after Initialize has returned.
  core_->PostToClient([size, output_size](Client* c) { c->RequireBitstreamBuffers(2, size, output_size); });
  return true;
}

void SoftwareEncodeAccelerator::Encode(VideoFrameRef frame, bool force_key_frame) {
  worker_->PostTask(base::SourceLocation::Current(),
                    base::BindOnce([](std::shared_ptr<Core> core, VideoFrameRef frame, bool key) {
                      if (!core->encoder) return;
                      Core* raw = core.get();
                      core->encoder->Encode(std::move(frame), {key, std::nullopt},
                                            base::BindOnce([](Core* c, MediaStatus status) {
                                              // The output callback has already queued the picture
                                              // when done reports success, so Pump can deliver it
                                              // at once if a buffer is free.
                                              if (status.is_ok()) return c->Pump();
                                              c->PostToClient([status](Client* client) {
                                                client->NotifyError(status);
                                              });
                                            }, raw));
                    }, core_, std::move(frame), force_key_frame));
}

void SoftwareEncodeAccelerator::UseOutputBitstreamBuffer(BitstreamBuffer buffer) {
  worker_->PostTask(base::SourceLocation::Current(),
                    base::BindOnce([](std::shared_ptr<Core> core, BitstreamBuffer buffer) {
                      // These checks are what lets Pump copy without testing the region again: the
                      // offset lies within the size, and the size within the mapped memory.
                      if (!buffer.region || buffer.offset > buffer.size || buffer.size > buffer.region->size()) {
                        return core->PostToClient([](Client* c) {
                          c->NotifyError(MakeEncoderStatus(kEncoderInvalidOutputBuffer, "Unusable bitstream buffer"));
                        });
                      }
                      core->free_buffers.push_back(std::move(buffer));
                      core->Pump();
                    }, core_, std::move(buffer)));
}

void SoftwareEncodeAccelerator::Flush() {
  worker_->PostTask(base::SourceLocation::Current(), base::BindOnce([](std::shared_ptr<Core> core) {
                      if (!core->encoder) return;
                      Core* raw = core.get();
                      core->encoder->Flush(base::BindOnce([](Core* c, MediaStatus status) {
                        if (!status.is_ok()) return c->PostToClient([](Client* client) { client->FlushDone(false); });
                        // Pictures may still be waiting for buffers, so the flush is only noted
                        // here. Pump reports it now if the queue is empty, or else on the later
                        // call that empties it.
                        c->flush_pending = true;
                        c->Pump();
                      }, raw));
                    }, core_));
}

}  // namespace media
