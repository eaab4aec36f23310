/*
 * Feeds video frames to a VideoEncodeAccelerator and turns its bitstream buffers into encoder
 * outputs. Setup is split: Initialize stores the options, the first frame decides the input format
 * and configures the accelerator, and RequireBitstreamBuffers supplies the sizes that make
 * encoding possible. Frames arriving before that wait in pending_encodes_ and are replayed in
 * order. Once ready, each frame is copied into a pooled buffer and tracked in active_encodes_
 * until BitstreamBufferReady finds it again by timestamp. An accelerator error moves state_ to
 * kError and answers the callbacks still waiting.
 */
#include "media/encoding/accelerated_encoder_adapter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/logging.h"
#include "media/encoding/frame_conversion.h"
#include "media/parsers/mp4/avc.h"

namespace media {
namespace {

// The range test holds as long as the H.264 profiles keep contiguous values in VideoCodecProfile;
// the HEVC test below relies on the same.
bool IsH264Profile(int32_t profile) {
  return profile >= static_cast<int32_t>(VideoCodecProfile::kH264Baseline) &&
         profile <= static_cast<int32_t>(VideoCodecProfile::kH264MultiviewHigh);
}

bool IsHevcProfile(int32_t profile) {
  return profile >= static_cast<int32_t>(VideoCodecProfile::kHevcMain) &&
         profile <= static_cast<int32_t>(VideoCodecProfile::kHevcMainStillPicture);
}

// The RGB group the accelerator takes (fed as I420).
bool IsRgbInputFormat(int32_t format) {
  // Bits 10, 11, 27 and 28 are set in the mask, so those four formats pass: 11 shifts a set bit
  // down to position 0, 12 a clear one. The bounds come first because shifting a 32-bit value by a
  // negative count or by 32 or more is undefined.
  return format >= 0 && format <= 28 && ((0x18000C00u >> format) & 1u) != 0;
}

// Attaches a description of the frame to a failed status; an ok status comes back as it was.
MediaStatus WithFrame(MediaStatus status, const VideoFrame& frame) {
  if (!status.is_ok()) status.data()->data.insert_or_assign("frame", MediaValue(DescribeVideoFrame(frame)));
  return status;
}

}  // namespace

AcceleratedEncoderAdapter::AcceleratedEncoderAdapter(std::unique_ptr<VideoEncodeAccelerator> accelerator,
                                                     int32_t input_buffer_mode, bool gpu_scaling,
                                                     std::shared_ptr<GpuMemoryBufferService> buffer_service)
    : accelerator_(std::move(accelerator)),
      buffer_service_(std::move(buffer_service)),
      input_buffer_mode_(input_buffer_mode),
      gpu_scaling_(gpu_scaling) {}

AcceleratedEncoderAdapter::~AcceleratedEncoderAdapter() = default;

// Configures nothing on the accelerator yet. Success here means that the options were stored; a
// configuration the accelerator refuses shows up later, through the callbacks of the queued
// encodes.
void AcceleratedEncoderAdapter::Initialize(int32_t profile, const VideoEncoderOptions& options, InfoCallback info,
                                           OutputCallback output, DoneCallback done) {
  if (state_ != 0) return std::move(done).Run(MakeEncoderStatus(kEncoderInitializedTwice));
  // state_ is still 0 on this path, so later Encode and Flush calls report an encoder that was not
  // initialized.
  if (!accelerator_) return std::move(done).Run(MakeEncoderStatus(kEncoderInitializationError, "No accelerator"));
  profile_ = profile;
  options_ = options;
  output_callback_ = std::move(output);
  // At most one converter exists, and its presence is what BitstreamBufferReady tests. With
  // neither, the accelerator's bytes are passed on as they are.
  if (!options.h264_annexb && IsH264Profile(profile)) h264_converter_ = std::make_unique<AnnexBToAvcConverter>();
  if (!options.h264_annexb && IsHevcProfile(profile)) h265_converter_ = std::make_unique<AnnexBToHevcConverter>();
  // Set before the callbacks run, so that an Encode made from inside info or done is queued
  // instead of being refused.
  state_ = kWaitingForFirstFrame;
  if (info) {
    EncoderInfo encoder_info;
    encoder_info.implementation_name = "AcceleratedEncoderAdapter";
    encoder_info.is_hardware_accelerated = true;
    info.Run(encoder_info);
  }
  std::move(done).Run(MediaStatus());
}

void AcceleratedEncoderAdapter::Encode(VideoFrameRef frame, const VideoEncodeOptions& options, DoneCallback done) {
  if (state_ == kWaitingForFirstFrame || state_ == kInitializing) {
    if (!frame) return std::move(done).Run(MakeEncoderStatus(kEncoderFailedEncode, "No frame provided for encoding."));
    // Queued before the accelerator is set up, so that a failed setup reaches this frame's
    // callback through OnInitializationDone like the others.
    pending_encodes_.push_back({std::move(done), frame, options});
    if (state_ == kWaitingForFirstFrame && pending_encodes_.size() == 1) InitializeWithFirstFrame(*frame);
    return;
  }
  if (state_ != kReady) {
    if (state_ == 0) return std::move(done).Run(MakeEncoderStatus(kEncoderNotInitialized));
    return std::move(done).Run(MakeEncoderStatus(kEncoderFailedEncode, "Encoder is not usable now"));
  }
  if (!frame) return std::move(done).Run(MakeEncoderStatus(kEncoderFailedEncode, "No frame provided for encoding."));
  // Either mismatch counts. With a 1920x1080 picture and an accelerator that wants 1920x1088, a
  // frame coded at 1920x1080 needs conversion even though its visible size fits.
  const bool needs_conversion =
      frame->visible_rect().size() != options_.frame_size || frame->coded_size() != required_input_size_;
  // The two "always" modes decide alone. Otherwise the frame has to be in GPU memory already, and
  // if it needs conversion, gpu_scaling_ must be on too; the rest go through shared memory.
  const bool gpu_path = input_buffer_mode_ != kAlwaysSharedMemory &&
                        (input_buffer_mode_ == kAlwaysGpuMemoryBuffer ||
                         (frame->has_gpu_memory_buffer() && (!needs_conversion || gpu_scaling_)));
  VideoFrameRef prepared;
  // A frame in a GPU memory buffer is read through its CPU mapping.
  VideoFrameRef source = frame;
  if (frame->has_gpu_memory_buffer() && !IsVideoFrameMappable(*frame)) {
    source = MapGpuMemoryBufferFrame(frame);
    if (!source) {
      return std::move(done).Run(WithFrame(
          MakeEncoderStatus(kEncoderFailedEncode, "Failed to map the frame's GPU memory buffer"), *frame));
    }
  }
  MediaStatus status = gpu_path ? PrepareGpuMemoryBufferFrame(*source, prepared)
                                : PrepareSharedMemoryFrame(*source, prepared);
  // A frame that can't be prepared fails alone: it was not added to active_encodes_, and state_
  // stays kReady for the next one.
  if (!status.is_ok()) return std::move(done).Run(WithFrame(std::move(status), *frame));
  bool key_frame = options.key_frame;
  // A change of color space forces a key frame even when the caller didn't ask for one.
  if (frame->color_space() != last_color_space_) {
    last_color_space_ = frame->color_space();
    key_frame = true;
  }
  // Recorded before the accelerator sees the frame, because BitstreamBufferReady searches this
  // list and may be called from within Encode.
  active_encodes_.push_back({std::move(done), frame->timestamp_us(), frame->color_space()});
  ScopedEncodeTrace trace("AcceleratedEncoderAdapter::Encode", frame->timestamp_us());
  accelerator_->Encode(std::move(prepared), key_frame);
}

// Copies the frame, scaled and converted as needed, into a pooled region laid out at the
// accelerator's coded size, with the picture in its top left corner. On failure out is left alone.
MediaStatus AcceleratedEncoderAdapter::PrepareSharedMemoryFrame(const VideoFrame& frame, VideoFrameRef& out) {
  if (!IsVideoFrameMappable(frame)) {
    return MakeEncoderStatus(kEncoderFailedEncode, "The frame cannot be read");
  }
  if (!input_pool_) return MakeEncoderStatus(kEncoderFailedEncode, "No input buffers yet");
  SharedMemoryPool::Lease lease = input_pool_->Take();
  if (!lease.region) return MakeEncoderStatus(kEncoderFailedEncode, "Can't allocate an input buffer");
  const MediaSize size = options_.frame_size;
  VideoFrameRef wrapped = WrapExternalDataInVideoFrame(input_format_, required_input_size_,
                                                       {0, 0, size.width, size.height}, size, lease.region->memory(),
                                                       lease.region->size(), frame.timestamp_us());
  if (!wrapped) return MakeEncoderStatus(kEncoderFailedEncode, "Can't wrap an input buffer");
  // From here on the region's return to the pool is tied to the end of the wrapped frame. That
  // covers a failed conversion below as well as the accelerator letting go of its input.
  AddVideoFrameDestructionObserver(*wrapped, std::move(lease.release));
  if (MediaStatus status = ConvertVideoFrameForEncoder(frame, *wrapped, conversion_scratch_); !status.is_ok()) {
    MediaStatus failed = MakeEncoderStatus(kEncoderFailedEncode);
    failed.AddCause(std::move(status));
    return failed;
  }
  // The wrapper was made without a color space, so it has to be carried over from the source.
  wrapped->set_color_space(frame.color_space());
  out = std::move(wrapped);
  return MediaStatus();
}

MediaStatus AcceleratedEncoderAdapter::PrepareGpuMemoryBufferFrame(const VideoFrame& frame, VideoFrameRef& out) {
  if (!IsVideoFrameMappable(frame)) {
    return MakeEncoderStatus(kEncoderFailedEncode, "The frame cannot be read");
  }
  // The pool is null when the adapter was built without a buffer service, which makes this path
  // fail for each frame, also under kAlwaysGpuMemoryBuffer.
  if (!gpu_input_pool_) return MakeEncoderStatus(kEncoderFailedEncode, "No GPU memory buffers for the encoder input");
  GpuMemoryBufferPool::Lease lease = gpu_input_pool_->Take();
  if (!lease.buffer) return MakeEncoderStatus(kEncoderFailedEncode, "Can't allocate a GPU memory buffer");
  const MediaSize size = options_.frame_size;
  // The pool's buffers hold two-plane 4:2:0 pictures at the accelerator's coded size.
  VideoFrameRef held = WrapGpuMemoryBufferInVideoFrame(kPixelFormatNV12, required_input_size_,
                                                       {0, 0, size.width, size.height}, size,
                                                       std::move(lease.buffer), std::move(lease.release),
                                                       frame.timestamp_us());
  if (!held) return MakeEncoderStatus(kEncoderFailedEncode, "Can't wrap a GPU memory buffer");
  // Two views of one buffer: held goes to the accelerator, while target is the CPU mapping the
  // pixels are written through.
  VideoFrameRef target = MapGpuMemoryBufferFrame(held);
  if (!target) return MakeEncoderStatus(kEncoderFailedEncode, "Failed to map an input GPU memory buffer");
  if (MediaStatus status = ConvertVideoFrameForEncoder(frame, *target, conversion_scratch_); !status.is_ok()) {
    MediaStatus failed = MakeEncoderStatus(kEncoderFailedEncode);
    failed.AddCause(std::move(status));
    return failed;
  }
  target.reset();  // unmapped: the accelerator reads the buffer itself
  held->set_color_space(frame.color_space());
  out = std::move(held);
  return MediaStatus();
}

void AcceleratedEncoderAdapter::InitializeWithFirstFrame(const VideoFrame& frame) {
  const int32_t format = frame.format();
  // An unsupported first frame is final: OnInitializationDone moves state_ to kError, and later
  // frames are refused whatever their format.
  if (format != kPixelFormatI420 && format != kPixelFormatNV12 && !IsRgbInputFormat(format)) {
    return OnInitializationDone(WithFrame(MakeRefusedFrameStatus(frame), frame));
  }
  EncodeAcceleratorConfig config;
  config.input_format = IsRgbInputFormat(format) ? kPixelFormatI420 : format;
  config.input_visible_size = options_.frame_size;
  config.output_profile = profile_;
  const MediaSize size = options_.frame_size;
  // Three bits per pixel, capped at 100 Mbit/s: 1280x720 gives 2,764,800, while 8192x4320 would
  // give 106,168,320 and is cut to 100,000,000. The 64-bit product can't overflow before the cap,
  // and the capped value fits 32 bits.
  const uint32_t default_bps =
      static_cast<uint32_t>(std::min<int64_t>(int64_t{size.width} * size.height * 3, 100000000));
  if (options_.bitrate) {
    config.bitrate = {static_cast<BitrateMode>(options_.bitrate->mode), options_.bitrate->target_bps,
                      options_.bitrate->peak_bps};
    // A target of 0 stands for "not chosen" and gets the default, except in external mode, where
    // it is passed on as 0.
    if (config.bitrate.mode != BitrateMode::kExternal && config.bitrate.target_bps == 0) {
      config.bitrate.target_bps = default_bps;
    }
  } else {
    config.bitrate = Bitrate::Constant(default_bps);
  }
  if (options_.framerate) config.initial_framerate = static_cast<uint32_t>(*options_.framerate);
  if (options_.keyframe_interval) config.gop_length = static_cast<uint32_t>(*options_.keyframe_interval);
  // Other hints are ignored and leave the config's own content type in place.
  if (options_.content_hint && (*options_.content_hint == 0 || *options_.content_hint == 1)) {
    config.content_type = static_cast<AcceleratorContentType>(*options_.content_hint);
  }
  if (options_.scalability_mode) {
    const int32_t mode = *options_.scalability_mode;
    // Two or three temporal layers are described as one spatial layer at full size and bitrate,
    // with frame rate 0 if none was given. L1T1 needs no entry; other modes are logged, and setup
    // goes on without layers.
    if (mode == kScalabilityL1T2 || mode == kScalabilityL1T3) {
      config.spatial_layers.push_back({size.width, size.height, config.bitrate.target_bps,
                                       config.initial_framerate.value_or(0), 0,
                                       static_cast<uint8_t>(mode == kScalabilityL1T2 ? 2 : 3)});
    } else if (mode != kScalabilityL1T1) {
      LOG(ERROR) << "unreachable: scalability mode " << mode;
    }
  }
  config.require_low_delay = options_.latency_mode == kLatencyRealtime;
  // A true result doesn't make the encoder ready. The queue goes on waiting until
  // RequireBitstreamBuffers reports the buffer sizes.
  if (!accelerator_->Initialize(config, this, &media_log_)) {
    return OnInitializationDone(
        MakeEncoderStatus(kEncoderInitializationError, "The encode accelerator refused its configuration"));
  }
  flush_supported_ = accelerator_->IsFlushSupported();
  state_ = kInitializing;
  input_format_ = config.input_format;
}

void AcceleratedEncoderAdapter::OnInitializationDone(MediaStatus status) {
  // Taken out of the member first, since the callbacks and Encode calls below can reach
  // pending_encodes_ while the loop runs.
  std::vector<PendingEncode> pending = std::move(pending_encodes_);
  pending_encodes_.clear();
  if (!status.is_ok()) {
    state_ = kError;
    error_ = status;
    for (PendingEncode& encode : pending) std::move(encode.done).Run(status);
    if (flush_done_) std::move(flush_done_).Run(status);
    return;
  }
  // Has to come before the replay; in kInitializing, Encode would put the frames straight back in
  // the queue.
  state_ = kReady;
  for (PendingEncode& encode : pending) Encode(std::move(encode.frame), encode.options, std::move(encode.done));
  if (flush_done_) {
    // Runs after the replay so that the flush covers the frames that were waiting. The callback is
    // moved out first because Flush refuses to start while flush_done_ is set.
    DoneCallback done = std::move(flush_done_);
    Flush(std::move(done));
  }
}

void AcceleratedEncoderAdapter::RequireBitstreamBuffers(unsigned, MediaSize input_coded_size,
                                                        size_t output_buffer_size) {
  required_input_size_ = input_coded_size;
  // The added 1 on each side leaves room for chroma planes that round up on odd sizes: 3x3
  // reserves 4 * 4 * 3 / 2 = 24 bytes, where 9 luma bytes and two 2x2 planes need 17.
  const size_t input_size = static_cast<size_t>(input_coded_size.width + 1) * (input_coded_size.height + 1) * 3 / 2;
  input_pool_ = std::make_shared<SharedMemoryPool>(input_size);
  gpu_input_pool_ =
      buffer_service_ ? std::make_shared<GpuMemoryBufferPool>(buffer_service_, input_coded_size) : nullptr;
  output_buffers_.clear();
  // Each id doubles as the buffer's index in output_buffers_, which is how BitstreamBufferReady
  // looks it up, so ids have to start at 0 and follow the push order.
  for (int32_t id = 0; id < 2; ++id) {
    std::shared_ptr<SharedMemoryRegion> region = SharedMemoryRegion::Create(output_buffer_size);
    if (!region) return OnInitializationDone(MakeEncoderStatus(kEncoderInitializationError));
    accelerator_->UseOutputBitstreamBuffer({id, region, output_buffer_size, 0, std::nullopt});
    output_buffers_.push_back(std::move(region));
  }
  // Called in another state, this method still adopts the new sizes, pools and output buffers but
  // replays nothing.
  if (state_ == kInitializing) OnInitializationDone(MediaStatus());
}

// The order matters: check what the accelerator reported, copy or convert the payload, hand the
// buffer back, answer the encode, deliver the output, and last finish a waiting flush. An empty
// payload still returns its buffer and completes its encode, but delivers no output.
void AcceleratedEncoderAdapter::BitstreamBufferReady(int32_t buffer_id, const BitstreamBufferMetadata& metadata) {
  if (buffer_id < 0 || static_cast<size_t>(buffer_id) >= output_buffers_.size()) {
    return OnError(MakeEncoderStatus(kEncoderInvalidOutputBuffer,
                                     "Invalid bitstream buffer id: " + std::to_string(buffer_id)));
  }
  // A reference of its own, so the region stays mapped here even if output_buffers_ is cleared
  // meanwhile.
  const std::shared_ptr<SharedMemoryRegion> region = output_buffers_[static_cast<size_t>(buffer_id)];
  if (!region || !region->memory()) {
    return OnError(MakeEncoderStatus(kEncoderInvalidOutputBuffer, "Empty bitstream buffer"));
  }
  // Nothing past the mapping is read, whatever size the accelerator reports.
  if (metadata.payload_size_bytes > region->size()) {
    return OnError(MakeEncoderStatus(
        kEncoderFailedEncode, "Payload size " + std::to_string(metadata.payload_size_bytes) +
                                  " exceeds the output buffer of " + std::to_string(region->size())));
  }
  const size_t size = static_cast<size_t>(metadata.payload_size_bytes);
  std::vector<uint8_t> data;
  std::optional<std::vector<uint8_t>> description;
  if (size > 0) {
    data.assign(size, 0);
    if (h264_converter_ || h265_converter_) {
      bool config_changed = false;
      size_t required = 0;
      auto convert = [&]() {
        return h264_converter_ ? h264_converter_->ConvertAccessUnit(region->memory(), size, data.data(), data.size(),
                                                                    &config_changed, &required)
                               : h265_converter_->ConvertAccessUnit(region->memory(), size, data.data(), data.size(),
                                                                    &config_changed, &required);
      };
      MediaStatus status = convert();
      // The first try assumes the result is no larger than the input. It can grow, for instance
      // when a three-byte start code gives way to a four-byte length, so one retry is made with
      // the size the converter asked for.
      if (status.code() == static_cast<uint16_t>(Mp4StatusCode::kOutputTooSmall) && required > data.size()) {
        data.assign(required, 0);
        status = convert();
      }
      if (!status.is_ok()) {
        MediaStatus failed = MakeEncoderStatus(kEncoderFailedEncode, "Failed to convert the encoded bitstream");
        failed.AddCause(std::move(status));
        return OnError(std::move(failed));
      }
      // required now holds the converted length, which may be below the allocated one.
      data.resize(required);
      // A description accompanies the output just when the converter saw its parameters change;
      // otherwise it stays unset.
      if (config_changed) {
        std::vector<uint8_t> record;
        const bool written = h264_converter_ ? mp4::WriteAvcDecoderConfigRecord(h264_converter_->config(), &record)
                                             : SerializeHevcConfigRecord(h265_converter_->config(), &record);
        if (!written) return OnError(MakeEncoderStatus(kEncoderFailedEncode, "Failed to write the record"));
        description = std::move(record);
      }
    } else {
      std::memcpy(data.data(), region->memory(), size);
    }
  }
  // Given back after the payload was copied out, since the accelerator may overwrite the buffer
  // from this point on.
  accelerator_->UseOutputBitstreamBuffer({buffer_id, region, region->size(), 0, std::nullopt});

  VideoColorSpace color_space;
  for (auto it = active_encodes_.begin(); it != active_encodes_.end(); ++it) {
    // With duplicate timestamps the oldest entry is taken. With no match, no callback runs and the
    // output goes out with a default color space.
    if (it->timestamp_us != metadata.timestamp_us) continue;
    color_space = metadata.encoded_color_space.value_or(it->color_space);
    DoneCallback done = std::move(it->done);
    // Erased before the callback runs, because the callback may call Encode and add to this deque.
    // The break is needed too, as the iterator is no longer valid.
    active_encodes_.erase(it);
    std::move(done).Run(MediaStatus());
    break;
  }
  if (size > 0 && output_callback_) {
    VideoEncoderOutput output;
    output.data = std::move(data);
    output.timestamp_us = metadata.timestamp_us;
    output.key_frame = metadata.key_frame;
    output.temporal_id = metadata.temporal_id.value_or(0);
    output.color_space = color_space;
    output.description = std::move(description);
    output_callback_.Run(std::move(output));
  }
  // Without flush support in the accelerator, a flush ends when the last active encode does.
  // Checked after the output callback, so the final output is delivered before the flush is
  // reported done.
  if (active_encodes_.empty() && flush_supported_ == false && flush_done_) CompleteFlush(MediaStatus());
}

void AcceleratedEncoderAdapter::NotifyError(MediaStatus status) { OnError(std::move(status)); }

// The state and error are set before any callback, so an Encode made from one is refused and a
// Flush gets this error. Both lists are emptied into locals for the same reason: a callback can't
// disturb the loops.
void AcceleratedEncoderAdapter::OnError(MediaStatus status) {
  state_ = kError;
  error_ = status;
  std::deque<ActiveEncode> active = std::move(active_encodes_);
  active_encodes_.clear();
  for (ActiveEncode& encode : active) std::move(encode.done).Run(status);
  std::vector<PendingEncode> pending = std::move(pending_encodes_);
  pending_encodes_.clear();
  for (PendingEncode& encode : pending) std::move(encode.done).Run(status);
  if (flush_done_) std::move(flush_done_).Run(status);
}

void AcceleratedEncoderAdapter::FlushDone(bool success) {
  // Nothing may be waiting any more, for instance when OnError has already answered the flush.
  if (!flush_done_) return;
  CompleteFlush(success ? MediaStatus() : MakeEncoderStatus(kEncoderFailedEncode, "The accelerator failed to flush"));
}

void AcceleratedEncoderAdapter::CompleteFlush(MediaStatus status) {
  if (flush_done_) std::move(flush_done_).Run(std::move(status));
}

// One flush at a time. Before the accelerator is ready the callback is just kept, and
// OnInitializationDone calls Flush again after replaying the queue.
void AcceleratedEncoderAdapter::Flush(DoneCallback done) {
  if (state_ == 0) return std::move(done).Run(MakeEncoderStatus(kEncoderNotInitialized));
  if (state_ == kError) return std::move(done).Run(error_);
  if (flush_done_) return std::move(done).Run(MakeEncoderStatus(kEncoderFailedEncode, "A flush is under way"));
  // No frame has been submitted, so there is nothing to wait for. Keeping the callback here would
  // leave it hanging until a first frame came.
  if (state_ == kWaitingForFirstFrame && pending_encodes_.empty()) return std::move(done).Run(MediaStatus());
  flush_done_ = std::move(done);
  if (state_ != kReady) return;  // run once the accelerator is ready
  if (flush_supported_ == true) return accelerator_->Flush();
  // With encodes still active the callback stays in flush_done_ and BitstreamBufferReady completes
  // it.
  if (active_encodes_.empty()) CompleteFlush(MediaStatus());
}

// Refuses without touching state_ or the stored options and output callback, so encoding carries
// on as before.
void AcceleratedEncoderAdapter::ChangeOptions(const VideoEncoderOptions&, OutputCallback, DoneCallback done) {
  // The accelerator interface carries no reconfiguration.
  std::move(done).Run(MakeEncoderStatus(kEncoderUnsupportedConfig, "Options can't change on an accelerator"));
}

}  // namespace media
