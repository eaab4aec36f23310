// The kind-specific companion of a decoding stream: names the kind, reads the decoder
// configuration of a demuxed stream, initialises candidate decoders for the decoder selector,
// watches every encoded buffer and decoded output, and keeps the statistics the stream reports.
#ifndef BRONTILE_MEDIA_PLAYBACK_DECODING_STREAM_POLICY_H_
#define BRONTILE_MEDIA_PLAYBACK_DECODING_STREAM_POLICY_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/time/time.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/base/audio_stream_config.h"
#include "media/base/media_helpers.h"
#include "media/base/media_log.h"
#include "media/base/video_stream_config.h"
#include "media/frames/video_frame.h"
#include "media/playback/decoded_audio_timestamp_checker.h"
#include "media/playback/demuxed_stream.h"
#include "media/playback/duration_window.h"
#include "media/playback/pipeline_interfaces.h"

namespace media {

// The statistics record the decoding streams fill.
using MediaCounterRecord = PlaybackStatistics;

// SetEncryptionKind stores these as plain integers in the statistics, so renumbering them changes
// what the receivers of a report see.
enum class EncryptionKind : int32_t {
  kNotClassified = 0,
  kClear = 1,
  kEncrypted = 2,
  kEncryptedWithClearLead = 3,
};

// What the decode-done hook answers.
enum class OutputDisposition : int32_t { kDeliver = 0, kDrop = 1 };

using StatisticsCallback = base::RepeatingCallback<void(const MediaCounterRecord&)>;

// A compile-time tag: the stream, the selector and the policy take their output, decoder and
// configuration types from it, so one template body fits both kinds.
struct AudioStreamKind {
  using Output = DecodedAudioBufferRef;
  using Decoder = AudioDecoderBase;
  using Config = AudioStreamConfig;
  // Selects the audio or video part of the statistics in decode_path(), and lets the stream
  // compile out steps meant for video.
  static constexpr bool kIsAudio = true;
};

struct VideoStreamKind {
  using Output = VideoFrameRef;
  using Decoder = VideoDecoderBase;
  using Config = VideoStreamConfig;
  static constexpr bool kIsAudio = false;
};

// Base of the two policies. The decoding stream owns one and calls its hooks around each decode,
// while the setters below let it note facts about the decoder in use. Those notes go into one
// statistics record, which the derived class completes and sends.
template <typename Kind>
class DecodingStreamPolicy {
 public:
  using Output = typename Kind::Output;
  using Decoder = typename Kind::Decoder;
  using Config = typename Kind::Config;
  using OutputCallback = typename Decoder::OutputCallback;

  // Virtual because the stream holds its policy through a pointer to this base and destroys it
  // that way.
  virtual ~DecodingStreamPolicy() = default;

  // A fixed five-character name of the kind.
  virtual std::string_view StreamKindName() const = 0;
  // The configuration handed to decoders.
  virtual Config GetStreamConfig(DemuxedStream& stream) = 0;
  // At every stream initialisation.
  virtual void ResetForStream(DemuxedStream& stream) = 0;
  // Called by the selector for each candidate.
  virtual void InitializeDecoder(Decoder& decoder, const Config& config, bool low_delay,
                                 DecryptionModuleContext* context, DecoderDoneCallback done,
                                 OutputCallback output, DecoderWaitingCallback waiting) = 0;
  // Each buffer just before its decode.
  virtual void OnDecode(const EncodedMediaBuffer& buffer) = 0;
  // Each output before anything else is done with it.
  virtual OutputDisposition OnDecodeDone(const Output& output) = 0;
  // Each output just before it becomes ready or answers a read.
  virtual void OnOutputReady(const Output& output) = 0;
  // Sends the whole record, so flags and decoder type set earlier travel along with the byte
  // count.
  virtual void ReportDecodeStatistics(const StatisticsCallback& callback, int32_t bytes) = 0;

  // Video only: the decoder selector orders candidates by the alternate priority function.
  virtual bool UsesAlternateDecoderPriority() const { return false; }

  bool DecoderNeedsBitstreamConversion(const Decoder& decoder) const {
    return decoder.NeedsBitstreamConversion();
  }
  // This flag and the two values below persist until set again; neither ResetForStream nor a new
  // decoder initialisation clears them. Setting one sends nothing by itself, as it waits for the
  // next report.
  void SetPlatformDecoderFlag(bool platform) { decode_path().is_platform_decoder = platform; }
  void SetDecryptingStreamFlag(bool decrypting) {
    decode_path().has_decrypting_stream = decrypting;
  }
  void SetEncryptionKind(EncryptionKind kind) {
    decode_path().encryption_kind = static_cast<int32_t>(kind);
  }
  // A reference to the live record: later setters and reports show through it, so copy it to keep
  // a snapshot.
  const MediaCounterRecord& statistics() const { return statistics_; }

 protected:
  DecodingStreamPolicy() : statistics_(InitMediaCounterRecord()) {}
  // The record holds both paths whatever the kind, which is why a plain conditional compiles for
  // both. The result refers into statistics_, so writing to it changes the next report.
  DecodePathInfo& decode_path() {
    return Kind::kIsAudio ? statistics_.audio_decode_path : statistics_.video_decode_path;
  }
  // The completion of a candidate's initialisation: the decoder's type on success, then a copy of
  // the status to the selector.
  void FinishDecoderInitialization(const Decoder& decoder, DecoderDoneCallback done,
                                   const MediaStatus& status) {
    // Stored before the callback runs, so a report made from inside it already shows the new type.
    // On failure the 0 written when the attempt began stays.
    if (status.is_ok()) decode_path().decoder_type = static_cast<int32_t>(decoder.GetDecoderType());
    MediaStatus copy;
    // The status arrives as a const reference and cannot be moved from, so a separate copy is made
    // to hand over.
    DeepCopyMediaStatus(copy, status);
    std::move(done).Run(std::move(copy));
  }

  // Lives as long as the policy and is not cleared between streams.
  MediaCounterRecord statistics_;
};

using AudioDecodingStreamPolicy = DecodingStreamPolicy<AudioStreamKind>;
using VideoDecodingStreamPolicy = DecodingStreamPolicy<VideoStreamKind>;

// True when two audio configurations describe the same decoder set-up.
bool AudioStreamConfigsMatch(const AudioStreamConfig& a, const AudioStreamConfig& b);

// Adds two things to the base: a timestamp checker fed by both encoded buffers and decoded
// outputs, and the memory of the last configuration, which reveals a change. The virtual overrides
// merely forward to the longer-named methods.
class AudioDecodingPolicy : public AudioDecodingStreamPolicy {
 public:
  // Run when a valid earlier configuration differs from a new one, before it is remembered.
  using ConfigChangeStep = base::RepeatingCallback<void(const AudioStreamConfig&)>;

  // The log is kept as a bare pointer and used at each stream reset, so it must outlive the last
  // of them.
  AudioDecodingPolicy(MediaEventLog* media_log, ChannelLayout output_channel_layout,
                      SampleFormat output_sample_format);
  ~AudioDecodingPolicy() override;

  std::string_view StreamKindName() const override { return "audio"; }
  AudioStreamConfig GetAudioStreamConfigFromStream(DemuxedStream& stream);
  void ResetAudioPolicyForStream(DemuxedStream& stream);
  // Remembers the configuration before the decoder has answered, so a failed attempt counts as the
  // last one too. The low_delay argument is ignored for audio.
  void InitializeAudioDecoder(AudioDecoderBase& decoder, const AudioStreamConfig& config,
                              bool low_delay, DecryptionModuleContext* context,
                              DecoderDoneCallback done, OutputCallback output,
                              DecoderWaitingCallback waiting);
  void CheckAudioBufferTimestamps(const EncodedMediaBuffer& buffer);
  OutputDisposition RecordAudioOutputDuration(const DecodedAudioBufferRef& output);

  AudioStreamConfig GetStreamConfig(DemuxedStream& stream) override {
    return GetAudioStreamConfigFromStream(stream);
  }
  void ResetForStream(DemuxedStream& stream) override { ResetAudioPolicyForStream(stream); }
  void InitializeDecoder(AudioDecoderBase& decoder, const AudioStreamConfig& config,
                         bool low_delay, DecryptionModuleContext* context,
                         DecoderDoneCallback done, OutputCallback output,
                         DecoderWaitingCallback waiting) override {
    InitializeAudioDecoder(decoder, config, low_delay, context, std::move(done),
                           std::move(output), std::move(waiting));
  }
  void OnDecode(const EncodedMediaBuffer& buffer) override { CheckAudioBufferTimestamps(buffer); }
  OutputDisposition OnDecodeDone(const DecodedAudioBufferRef& output) override {
    return RecordAudioOutputDuration(output);
  }
  void OnOutputReady(const DecodedAudioBufferRef&) override {}
  void ReportDecodeStatistics(const StatisticsCallback& callback, int32_t bytes) override;

  // Set it before the initialisation that should notice a change; while unset, changes pass
  // silently but the configuration is still remembered.
  void set_config_change_step(ConfigChangeStep step) { config_change_step_ = std::move(step); }
  // Null before the first ResetForStream. The next one destroys the checker, so do not hold the
  // pointer across it.
  const DecodedAudioTimestampChecker* timestamp_checker() const { return checker_.get(); }

 private:
  void HandleAudioDecoderInitialized(AudioDecoderBase* decoder, DecoderDoneCallback done,
                                     MediaStatus status);

  std::unique_ptr<DecodedAudioTimestampChecker> checker_;
  MediaEventLog* media_log_;
  ChannelLayout output_channel_layout_;
  SampleFormat output_sample_format_;
  // Survives ResetForStream, so the first decoder of a new stream is compared with the last one of
  // the stream before.
  AudioStreamConfig last_config_;
  ConfigChangeStep config_change_step_;
  // Must stay declared ahead of weak_self_: members are built in declaration order, and the
  // constructor takes that reference from this factory.
  base::WeakReferenceFactory<AudioDecodingPolicy> weak_factory_{this};
  base::WeakReference<AudioDecodingPolicy> weak_self_;
};

// One record per buffer in decode, keyed by timestamp.
struct VideoFrameRecord {
  // Sort key of the list and unique in it. An output finds its record by exact equality, so a
  // decoder has to pass the timestamp through unchanged for the match to work.
  MediaTime timestamp;
  bool drop = false;
  // NoTime means the duration is unknown, in which case the frame's own duration metadata is left
  // untouched.
  MediaTime duration = MediaTime::NoTime();
  base::TimeTicks decode_begin;
};

// Follows each frame through the decoder by timestamp. A record is written as the buffer goes in
// and removed when its output, or a later one, comes out; its times and duration move to the
// frame's metadata, from which the processing time is worked out once the output is ready.
class VideoDecodingPolicy : public VideoDecodingStreamPolicy {
 public:
  VideoDecodingPolicy();
  ~VideoDecodingPolicy() override;

  std::string_view StreamKindName() const override { return "video"; }
  VideoStreamConfig GetVideoStreamConfigFromStream(DemuxedStream& stream);
  void ResetVideoPolicyForStream(DemuxedStream& stream);
  // Unlike the audio counterpart, it passes low_delay on to the decoder and makes no comparison
  // with an earlier configuration.
  void StartVideoDecoderInit(VideoDecoderBase& decoder, const VideoStreamConfig& config,
                             bool low_delay, DecryptionModuleContext* context,
                             DecoderDoneCallback done, OutputCallback output,
                             DecoderWaitingCallback waiting);
  void RecordVideoBufferForDecode(const EncodedMediaBuffer& buffer);
  // Dereferences the frame, so it must not be null. It consumes the record: a second call for the
  // same timestamp finds nothing and answers kDeliver.
  OutputDisposition TakeVideoFrameRecord(const VideoFrameRef& frame);
  void StampVideoOutputMetadata(const VideoFrameRef& frame);

  VideoStreamConfig GetStreamConfig(DemuxedStream& stream) override {
    return GetVideoStreamConfigFromStream(stream);
  }
  void ResetForStream(DemuxedStream& stream) override { ResetVideoPolicyForStream(stream); }
  void InitializeDecoder(VideoDecoderBase& decoder, const VideoStreamConfig& config,
                         bool low_delay, DecryptionModuleContext* context,
                         DecoderDoneCallback done, OutputCallback output,
                         DecoderWaitingCallback waiting) override {
    StartVideoDecoderInit(decoder, config, low_delay, context, std::move(done), std::move(output),
                          std::move(waiting));
  }
  void OnDecode(const EncodedMediaBuffer& buffer) override { RecordVideoBufferForDecode(buffer); }
  OutputDisposition OnDecodeDone(const VideoFrameRef& frame) override {
    return TakeVideoFrameRecord(frame);
  }
  void OnOutputReady(const VideoFrameRef& frame) override { StampVideoOutputMetadata(frame); }
  void ReportDecodeStatistics(const StatisticsCallback& callback, int32_t bytes) override;

  // In ascending timestamp order, which need not be the order of decoding. The reference follows
  // later changes, and pointers to elements do not survive an insertion or erasure.
  const std::vector<VideoFrameRecord>& frame_records() const { return frame_records_; }
  MediaTime last_key_frame_timestamp() const { return last_key_frame_timestamp_; }

 private:
  void HandleVideoDecoderInitialized(VideoDecoderBase* decoder, DecoderDoneCallback done,
                                     MediaStatus status);

  // Zero when there is no reference, as after a stream reset or an end-of-stream buffer.
  MediaTime last_key_frame_timestamp_;
  DurationWindow key_frame_distances_{16};
  std::vector<VideoFrameRecord> frame_records_;
  // Taken from the configuration of the latest initialisation attempt and put on each output that
  // becomes ready, whichever configuration its buffer was decoded under.
  VideoTransformation transformation_;
  // As in the audio policy, the factory has to precede the reference drawn from it.
  base::WeakReferenceFactory<VideoDecodingPolicy> weak_factory_{this};
  base::WeakReference<VideoDecodingPolicy> weak_self_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_DECODING_STREAM_POLICY_H_
