#include "media/ffmpeg/ffmpeg_audio_decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/logging.h"
#include "media/ffmpeg/ffmpeg_conversions.h"
#include "media/ffmpeg/io_context.h"

namespace media {

namespace {

constexpr int kMaxFrameChannels = 31;
constexpr int kMinSampleRate = 3000;
constexpr int kMaxSampleRate = 768000;

// libavcodec drops the Opus pre-skip itself. Every packet's discard amounts are those of what that
// packet decodes to, Vorbis included: libavcodec's Vorbis decoder gives nothing for the first
// packet and then each packet's own frames (the frames that libavformat's timestamps and skip
// amounts of the packet describe), so the amounts are not held back one packet.
std::unique_ptr<AudioDiscardState> MakeDiscardState(const AudioStreamConfig& config) {
  const int64_t delay = config.codec() == AudioCodec::kOpus ? 0 : config.codec_delay();
  auto state = std::make_unique<AudioDiscardState>(config.sample_rate(), delay, /*delayed_discard=*/false);
  state->Reset(delay);
  return state;
}

}  // namespace

FfmpegBasedAudioDecoder::FfmpegBasedAudioDecoder(
    std::shared_ptr<base::SequencedTaskRunner> task_runner, MediaEventLog* log)
    : task_runner_(std::move(task_runner)), media_log_(log) {}

FfmpegBasedAudioDecoder::~FfmpegBasedAudioDecoder() { ReleaseFfmpegResources(); }

void FfmpegBasedAudioDecoder::Initialize(const AudioStreamConfig& config,
                                         DecryptionModuleContext* /*context*/,
                                         DecoderDoneCallback done, OutputCallback output,
                                         DecoderWaitingCallback /*waiting*/) {
  if (config.is_encrypted()) {
    PostStatus(std::move(done),
               MakeDecoderStatus(203, "FfmpegBasedAudioDecoder does not support encrypted content"));
    return;
  }
  if (config.profile() == AudioCodecProfile::kXheAac) {
    MediaStatus status = MakeDecoderStatus(200, "Unsupported audio profile");
    status.data()->data[kStatusDecoderKey] = kFfmpegAudioDecoderName;
    status.data()->data[kStatusProfileKey] = std::string(AudioCodecProfileName(config.profile()));
    PostStatus(std::move(done), std::move(status));
    return;
  }
  if (!ConfigureFfmpegAudioCodec(config)) {
    ffmpeg_sample_format_ = 0;
    PostStatus(std::move(done), MakeDecoderStatus(202, "Unsupported audio configuration"));
    return;
  }
  config_ = config;
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  output_callback_ = runner ? base::BindPostTaskToRunner(runner, std::move(output)) : std::move(output);
  state_ = AudioDecoderState::kNormal;
  PostStatus(std::move(done), MediaStatus());
}

void FfmpegBasedAudioDecoder::ReleaseFfmpegResources() {
  decoding_loop_.reset();
  codec_context_.reset();
}

bool FfmpegBasedAudioDecoder::ConfigureFfmpegAudioCodec(const AudioStreamConfig& config) {
  decoding_loop_.reset();
  RouteFfmpegLogsToProgramLog();
  codec_context_.reset(avcodec_alloc_context3(nullptr));
  CHECK(codec_context_);
  AudioConfigToCodecContext(config, codec_context_.get());
  codec_context_->opaque = this;
  codec_context_->get_buffer2 = &FfmpegBasedAudioDecoder::AllocateAudioFrameBuffer;
  // Audio decodes on the decoder's own sequence, one packet at a time.
  codec_context_->thread_count = 1;
  codec_context_->thread_type = FF_THREAD_SLICE;
  // Packet timestamps are in samples, so that FFmpeg can move them past samples it skips.
  if (config.sample_rate() > 0) codec_context_->pkt_timebase = {1, config.sample_rate()};
  if (FfmpegAllowListsEnabled())
    codec_context_->codec_whitelist = av_strdup(AllowedAudioDecoderList().c_str());
  if (!config.should_discard_decoder_delay())
    codec_context_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;

  AVDictionary* options = nullptr;
  if (config.codec() == AudioCodec::kOpus) {
    codec_context_->request_sample_fmt = AV_SAMPLE_FMT_FLT;
    if (config.target_output_channel_layout() == ChannelLayout::kMono)
      av_dict_set(&options, kMonoDownmixOptionKey, kMonoDownmixOptionValue, 0);
  }
  const AVCodec* codec = avcodec_find_decoder(codec_context_->codec_id);
  const int result = codec ? avcodec_open2(codec_context_.get(), codec, &options) : -1;
  av_dict_free(&options);
  if (result < 0) {
    ReleaseFfmpegResources();
    state_ = AudioDecoderState::kUninitialized;
    return false;
  }
  ffmpeg_sample_format_ = codec_context_->sample_fmt;
  // libavcodec's Opus decoder drops the stream's pre-skip unless told to report skips instead.
  codec_front_skip_ = config.codec() == AudioCodec::kOpus && config.should_discard_decoder_delay()
                          ? std::max(codec_context_->delay, 0)
                          : 0;
  if (codec_context_->ch_layout.nb_channels != config.channels()) {
    MEDIA_LOG(kError, media_log_) << "Audio configuration specified " << config.channels()
                                  << " channels, but FFmpeg thinks the file contains "
                                  << codec_context_->ch_layout.nb_channels << " channels";
    ReleaseFfmpegResources();
    state_ = AudioDecoderState::kUninitialized;
    return false;
  }
  decoding_loop_ = std::make_unique<FfmpegPacketDecodeLoop>(codec_context_.get(), true);
  discard_state_ = MakeDiscardState(config);
  return true;
}

void FfmpegBasedAudioDecoder::ResetDiscardState() { discard_state_ = MakeDiscardState(config_); }

void FfmpegBasedAudioDecoder::Reset(base::OnceClosure done) {
  if (codec_context_) avcodec_flush_buffers(codec_context_.get());
  if (state_ != AudioDecoderState::kUninitialized) {
    state_ = AudioDecoderState::kNormal;
    ResetDiscardState();
  }
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  if (!runner) runner = task_runner_;
  runner->PostTask(base::SourceLocation::Current(), std::move(done));
}

void FfmpegBasedAudioDecoder::Decode(EncodedBufferRef buffer, DecoderDoneCallback done) {
  CHECK(state_ != AudioDecoderState::kUninitialized);
  if (std::optional<MediaStatus> status = StatusWithoutDecoding(state_)) {
    PostStatus(std::move(done), std::move(*status));
    return;
  }
  PostStatus(std::move(done), DecodeFfmpegAudioBuffer(*buffer));
}

MediaStatus FfmpegBasedAudioDecoder::DecodeFfmpegAudioBuffer(const EncodedMediaBuffer& buffer) {
  const bool has_data = !buffer.end_of_stream();
  if (has_data && buffer.timestamp().is_no_time())
    return MakeDecoderStatus(1, "buffer without a timestamp");
  if (has_data && buffer.decrypt_config() &&
      buffer.decrypt_config()->scheme != EncryptionScheme::kUnencrypted)
    return MakeDecoderStatus(203, "encrypted buffer");
  if (!RunFfmpegAudioDecode(buffer)) {
    state_ = AudioDecoderState::kError;
    return MakeDecoderStatus(1, "audio decoding failed");
  }
  if (!has_data) state_ = AudioDecoderState::kDecodeFinished;
  return MediaStatus();
}

bool FfmpegBasedAudioDecoder::RunFfmpegAudioDecode(const EncodedMediaBuffer& buffer) {
  AvPacketPtr packet = PacketOverBuffer(buffer);
  const bool has_data = !buffer.end_of_stream();
  if (has_data) {
    packet->pts = MicrosecondsToTimeBase(codec_context_->pkt_timebase.num
                                             ? codec_context_->pkt_timebase
                                             : AVRational{1, std::max(config_.sample_rate(), 1)},
                                         buffer.timestamp().InMicroseconds());
  }
  const EncodedTimeInfo timing = TimingForDiscard(buffer);
  bool frame_seen = false;
  const PacketDecodeStatus status = decoding_loop_->RunPacketDecode(
      has_data ? packet.get() : nullptr,
      [&](AVFrame* frame) { return OnDecodedAudioFrame(timing, buffer, &frame_seen, frame); });
  ReleasePacket(packet);
  switch (status) {
    case PacketDecodeStatus::kSendPacketFailed:
      MEDIA_LOG(kError, media_log_) << "Failed to send audio packet for decoding: "
                                    << buffer.Describe(false);
      return false;
    case PacketDecodeStatus::kFrameProcessingFailed:
      return false;
    case PacketDecodeStatus::kDecodeFrameFailed: {
      std::ostringstream text;
      WriteDecoderTypeName(text, DecoderType::kFFmpegAudio);
      MEDIA_LOG(kDebug, media_log_) << text.str() << " failed to decode an audio frame: "
                                    << FfmpegErrorText(decoding_loop_->last_error()) << ", at "
                                    << buffer.Describe(false);
      break;
    }
    case PacketDecodeStatus::kOk:
      break;
  }
  if (!frame_seen && has_data) discard_state_->Apply(timing, nullptr);
  return true;
}

EncodedTimeInfo FfmpegBasedAudioDecoder::TimingForDiscard(const EncodedMediaBuffer& buffer) {
  EncodedTimeInfo timing = EncodedTimeInfo::FromBuffer(buffer);
  if (buffer.end_of_stream() || codec_front_skip_ == 0) return timing;
  // Only the stream's first buffer can overlap the codec's own skip: later front discards are
  // the container's alone.
  const int64_t skip = std::exchange(codec_front_skip_, 0);
  const int rate = config_.sample_rate();
  if (!timing.discard.front.is_positive() || timing.discard.front.is_infinite() || rate <= 0)
    return timing;
  // The skip is a 16-bit count, so its duration is exact to the microsecond that the discard
  // state rounds away.
  const MediaTime skipped = MediaTime::Microseconds(skip * 1000000 / rate);
  timing.discard.front = std::max(MediaTime(), timing.discard.front - skipped);
  return timing;
}

bool FfmpegBasedAudioDecoder::OnDecodedAudioFrame(const EncodedTimeInfo& timing,
                                                  const EncodedMediaBuffer& buffer,
                                                  bool* frame_seen, AVFrame* frame) {
  const int channels = codec_context_->ch_layout.nb_channels;
  ChannelLayout layout =
      ChannelLayoutFromFfmpegMask(FfmpegChannelMask(codec_context_->ch_layout), channels);
  if (layout == ChannelLayout::kUnsupported && config_.channel_layout() == ChannelLayout::kDiscrete)
    layout = ChannelLayout::kDiscrete;
  bool config_changed = false;
  if (frame->sample_rate != config_.sample_rate() || frame->ch_layout.nb_channels != config_.channels() ||
      layout != config_.channel_layout()) {
    if (frame->format != ffmpeg_sample_format_) {
      MEDIA_LOG(kError, media_log_)
          << "Unsupported midstream configuration change! Sample Rate: " << frame->sample_rate
          << " vs " << config_.sample_rate() << ", Channel Layout: " << ChannelLayoutName(layout)
          << " vs " << ChannelLayoutName(config_.channel_layout()) << ", Sample Format: "
          << frame->format << " vs " << ffmpeg_sample_format_;
      return false;
    }
    MEDIA_LOG(kDebug, media_log_)
        << "Detected midstream configuration change PTS:" << buffer.timestamp().InMicroseconds()
        << " Sample Rate: " << frame->sample_rate << " vs " << config_.sample_rate()
        << ", Channel Layout: " << ChannelLayoutName(layout) << " vs "
        << ChannelLayoutName(config_.channel_layout()) << ", Channels: "
        << frame->ch_layout.nb_channels << " vs " << config_.channels();
    const bool rate_changed = frame->sample_rate != config_.sample_rate();
    AudioStreamConfig updated = config_;
    updated.Set(config_.codec(), config_.sample_format(), layout, frame->sample_rate,
                config_.extra_data(), config_.encryption_scheme(), config_.seek_preroll(),
                config_.codec_delay());
    if (layout == ChannelLayout::kDiscrete) updated.set_channels_for_discrete(frame->ch_layout.nb_channels);
    config_ = updated;
    if (rate_changed) ResetDiscardState();
    config_changed = true;
  }

  CHECK(frame->buf[0]);
  DecodedAudioBufferRef decoded = *static_cast<DecodedAudioBufferRef*>(av_buffer_get_opaque(frame->buf[0]));
  if (decoded->frame_count() > frame->nb_samples)
    TrimDecodedAudioEnd(*decoded, decoded->frame_count() - frame->nb_samples);
  if (decoded->sample_format() == SampleFormat::kS24) {
    // libavcodec leaves 24-bit PCM in the high bytes of each 32-bit word; the media stack keeps
    // it in the low bytes, sign-extended. Shifted in place, nothing is copied.
    auto* samples = reinterpret_cast<int32_t*>(decoded->channel_data(0));
    const size_t count = static_cast<size_t>(decoded->frame_count()) * decoded->channel_count();
    for (size_t i = 0; i < count; ++i) samples[i] >>= 8;
  }
  *frame_seen = true;
  if (discard_state_->Apply(timing, decoded.get())) {
    // The first frame at a new rate was allocated before libavcodec read the new rate: its
    // buffer carries the old one.
    if (config_changed && decoded->sample_rate() != config_.sample_rate())
      decoded->AdjustSampleRate(config_.sample_rate());
    if (output_callback_) output_callback_.Run(std::move(decoded));
  }
  return true;
}

int FfmpegBasedAudioDecoder::AllocateAudioFrameBuffer(AVCodecContext* context, AVFrame* frame,
                                                      int /*flags*/) {
  auto* decoder = static_cast<FfmpegBasedAudioDecoder*>(context->opaque);
  const SampleFormat format = SampleFormatFromFfmpeg(frame->format, context->codec_id);
  if (format == SampleFormat::kUnknown) return AVERROR(EINVAL);
  const int channels = frame->ch_layout.nb_channels;
  if (channels < 1 || channels > kMaxFrameChannels) return AVERROR(EINVAL);
  if (frame->nb_samples <= 0 || context->ch_layout.nb_channels != channels ||
      context->sample_rate != frame->sample_rate || context->sample_rate < kMinSampleRate ||
      context->sample_rate > kMaxSampleRate)
    return AVERROR(EINVAL);
  const int size = av_samples_get_buffer_size(frame->linesize, channels, frame->nb_samples,
                                              static_cast<AVSampleFormat>(frame->format), 0);
  if (size < 0) return size;
  const int frames = size / SampleFormatBytesPerChannel(format) / channels;
  ChannelLayout layout = ChannelLayout::kDiscrete;
  if (!decoder || decoder->config_.channel_layout() != ChannelLayout::kDiscrete) {
    layout = ChannelLayoutFromFfmpegMask(FfmpegChannelMask(context->ch_layout), channels);
    if (layout == ChannelLayout::kUnsupported) return AVERROR(EINVAL);
  }
  DecodedAudioBufferRef buffer = DecodedAudioBuffer::Alloc(
      format, layout, channels, context->sample_rate, frames, decoder ? decoder->pool_ : nullptr);

  const int planes = IsPlanarSampleFormat(format) ? channels : 1;
  if (planes > AV_NUM_DATA_POINTERS) {
    frame->extended_data =
        static_cast<uint8_t**>(av_malloc_array(static_cast<size_t>(planes), sizeof(uint8_t*)));
    if (!frame->extended_data) return AVERROR(ENOMEM);
  } else {
    frame->extended_data = frame->data;
  }
  for (int i = 0; i < planes; ++i) {
    uint8_t* plane = buffer->channel_data(i);
    if (i < AV_NUM_DATA_POINTERS) frame->data[i] = plane;
    frame->extended_data[i] = plane;
  }
  auto* reference = new DecodedAudioBufferRef(buffer);
  frame->buf[0] = av_buffer_create(frame->data[0], size, &FfmpegBasedAudioDecoder::ReleaseAudioFrameBuffer,
                                   reference, 0);
  if (!frame->buf[0]) {
    delete reference;
    return AVERROR(ENOMEM);
  }
  return 0;
}

void FfmpegBasedAudioDecoder::ReleaseAudioFrameBuffer(void* opaque, uint8_t* /*data*/) {
  delete static_cast<DecodedAudioBufferRef*>(opaque);
}

}  // namespace media
