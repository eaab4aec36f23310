/*
 * Carries the bookkeeping that surrounds a decoder for audio and for video. Starting a decoder
 * goes through a policy, which clears the decoder type in the statistics, launches the
 * initialisation and fills in the type from a weakly bound completion before the caller's callback
 * runs. Encoded buffers leave a trace on the way in, in the audio timestamp checker or in a sorted
 * list of video records, and decoded outputs are matched or recorded against it on the way out.
 * The reset for a stream belongs ahead of its buffers, as it creates the audio checker and empties
 * the video records.
 */
#include "media/playback/decoding_stream_policy.h"

#include <algorithm>

namespace media {

bool AudioStreamConfigsMatch(const AudioStreamConfig& a, const AudioStreamConfig& b) {
  return a.codec() == b.codec() && a.sample_format() == b.sample_format() &&
         a.channel_layout() == b.channel_layout() && a.sample_rate() == b.sample_rate() &&
         a.extra_data() == b.extra_data() && a.encryption_scheme() == b.encryption_scheme() &&
         a.seek_preroll() == b.seek_preroll() && a.codec_delay() == b.codec_delay() &&
         a.profile() == b.profile() &&
         a.target_output_channel_layout() == b.target_output_channel_layout() &&
         a.target_output_sample_format() == b.target_output_sample_format() &&
         a.aac_extra_data() == b.aac_extra_data() &&
         a.should_discard_decoder_delay() == b.should_discard_decoder_delay();
}

// Audio.

AudioDecodingPolicy::AudioDecodingPolicy(MediaEventLog* media_log,
                                         ChannelLayout output_channel_layout,
                                         SampleFormat output_sample_format)
    : media_log_(media_log),
      output_channel_layout_(output_channel_layout),
      output_sample_format_(output_sample_format),
      weak_self_(weak_factory_.GetWeakReference()) {}

// Completions are bound to a weak reference, so a decoder that finishes initialising after this
// point reaches neither the policy nor the caller's done callback.
AudioDecodingPolicy::~AudioDecodingPolicy() { weak_factory_.InvalidateWeakReferences(); }

AudioStreamConfig AudioDecodingPolicy::GetAudioStreamConfigFromStream(DemuxedStream& stream) {
  AudioStreamConfig config = stream.GetAudioStreamConfig();
  // The target layout and format are fixed for the life of the policy, so they cannot make two
  // configurations obtained here differ in AudioStreamConfigsMatch.
  config.set_target_output_channel_layout(output_channel_layout_);
  config.set_target_output_sample_format(output_sample_format_);
  return config;
}

void AudioDecodingPolicy::ResetAudioPolicyForStream(DemuxedStream& stream) {
  // The checker gets the stream's own configuration, without the target output fields. The old
  // checker is replaced, so nothing it gathered carries over.
  checker_ = InitDecodedAudioTimestampChecker(stream.GetAudioStreamConfig(), media_log_);
}

void AudioDecodingPolicy::InitializeAudioDecoder(AudioDecoderBase& decoder,
                                            const AudioStreamConfig& config, bool /*low_delay*/,
                                            DecryptionModuleContext* context,
                                            DecoderDoneCallback done, OutputCallback output,
                                            DecoderWaitingCallback waiting) {
  // Candidates tried in turn for one configuration run the step at most once. Going from A to B
  // with two candidates, the first compares A with B and runs it; the second compares B with B and
  // does not.
  if (last_config_.IsValid() && !AudioStreamConfigsMatch(last_config_, config) &&
      config_change_step_) {
    config_change_step_.Run(config);
  }
  last_config_ = config;
  // Cleared before the attempt, so a candidate that fails leaves 0 and not the type of the decoder
  // before it.
  statistics_.audio_decode_path.decoder_type = 0;
  decoder.Initialize(config, context,
                     base::BindOnce(&AudioDecodingPolicy::HandleAudioDecoderInitialized, weak_self_,
                                    &decoder, std::move(done)),
                     std::move(output), std::move(waiting));
}

void AudioDecodingPolicy::HandleAudioDecoderInitialized(AudioDecoderBase* decoder,
                                                        DecoderDoneCallback done,
                                                        MediaStatus status) {
  FinishDecoderInitialization(*decoder, std::move(done), status);
}

void AudioDecodingPolicy::CheckAudioBufferTimestamps(const EncodedMediaBuffer& buffer) {
  // There is no checker until the first ResetForStream; buffers that come earlier pass unchecked.
  if (checker_) checker_->CheckEncodedAudioTimestamp(buffer);
}

// Audio is recorded but not filtered: null and end-of-stream outputs skip the record and still get
// kDeliver.
OutputDisposition AudioDecodingPolicy::RecordAudioOutputDuration(const DecodedAudioBufferRef& output) {
  if (checker_ && output && !output->end_of_stream()) checker_->RecordDecodedAudioOutput(*output);
  return OutputDisposition::kDeliver;
}

void AudioDecodingPolicy::ReportDecodeStatistics(const StatisticsCallback& callback,
                                                 int32_t bytes) {
  // Assigned, not added: reports for 400 and then 300 bytes carry 400 and 300, not 400 and 700.
  statistics_.audio_bytes_decoded = static_cast<uint64_t>(static_cast<int64_t>(bytes));
  callback.Run(statistics_);
}

// Video.

VideoDecodingPolicy::VideoDecodingPolicy() : weak_self_(weak_factory_.GetWeakReference()) {}

VideoDecodingPolicy::~VideoDecodingPolicy() { weak_factory_.InvalidateWeakReferences(); }

VideoStreamConfig VideoDecodingPolicy::GetVideoStreamConfigFromStream(DemuxedStream& stream) {
  return stream.GetVideoStreamConfig();
}

void VideoDecodingPolicy::ResetVideoPolicyForStream(DemuxedStream&) {
  // The key frame distances stay in their window, so their average can span several streams.
  last_key_frame_timestamp_ = MediaTime::Zero();
  frame_records_.clear();
}

void VideoDecodingPolicy::StartVideoDecoderInit(VideoDecoderBase& decoder,
                                            const VideoStreamConfig& config, bool low_delay,
                                            DecryptionModuleContext* context,
                                            DecoderDoneCallback done, OutputCallback output,
                                            DecoderWaitingCallback waiting) {
  statistics_.video_decode_path.decoder_type = 0;
  transformation_ = config.transformation();
  decoder.Initialize(config, low_delay, context,
                     base::BindOnce(&VideoDecodingPolicy::HandleVideoDecoderInitialized, weak_self_,
                                    &decoder, std::move(done)),
                     std::move(output), std::move(waiting));
}

void VideoDecodingPolicy::HandleVideoDecoderInitialized(VideoDecoderBase* decoder,
                                                        DecoderDoneCallback done,
                                                        MediaStatus status) {
  FinishDecoderInitialization(*decoder, std::move(done), status);
}

namespace {
bool RecordBefore(const VideoFrameRecord& record, MediaTime timestamp) {
  return record.timestamp < timestamp;
}
}  // namespace

void VideoDecodingPolicy::RecordVideoBufferForDecode(const EncodedMediaBuffer& buffer) {
  if (buffer.end_of_stream()) {
    // The end of stream gets no record. Clearing the reference keeps the gap to the next key frame
    // out of the average.
    last_key_frame_timestamp_ = MediaTime::Zero();
    return;
  }
  const MediaTime timestamp = buffer.timestamp();
  // The search needs a sorted list, and inserting at the position it returns keeps the list
  // sorted. A timestamp already present, as when a buffer is replayed, has its record overwritten
  // instead of doubled.
  auto it = std::lower_bound(frame_records_.begin(), frame_records_.end(), timestamp, RecordBefore);
  if (it == frame_records_.end() || it->timestamp != timestamp) {
    it = frame_records_.insert(it, VideoFrameRecord{timestamp});
  }
  // A buffer with infinite front padding is still decoded; the mark makes TakeVideoFrameRecord
  // answer kDrop for its output.
  it->drop = buffer.discard_padding().front.is_positive_infinite();
  it->duration = buffer.duration();
  it->decode_begin = base::TimeTicks::Now();

  if (!buffer.is_key_frame()) return;
  // Zero stands for no reference yet, so the first key frame gives no sample. Key frames at 1 s, 3
  // s and 6 s give the samples 2 s and 3 s.
  if (last_key_frame_timestamp_.is_zero()) {
    last_key_frame_timestamp_ = timestamp;
    return;
  }
  // An infinite earlier key frame gives the opposite infinity; otherwise a saturating difference.
  MediaTime distance =
      last_key_frame_timestamp_.is_infinite()
          ? -last_key_frame_timestamp_
          : MediaTime::Microseconds(SaturatedSub(timestamp.InMicroseconds(),
                                                 last_key_frame_timestamp_.InMicroseconds()));
  last_key_frame_timestamp_ = timestamp;
  AddDurationWindowSample(key_frame_distances_, distance);
}

OutputDisposition VideoDecodingPolicy::TakeVideoFrameRecord(const VideoFrameRef& frame) {
  const MediaTime timestamp = MediaTime::Microseconds(frame->timestamp_us());
  auto it = std::lower_bound(frame_records_.begin(), frame_records_.end(), timestamp, RecordBefore);
  // An output without a record is delivered, but gets no decode times or duration here.
  if (it == frame_records_.end() || it->timestamp != timestamp) return OutputDisposition::kDeliver;
  VideoFrameMetadata& metadata = frame->metadata();
  metadata.decode_begin_time = it->decode_begin;
  metadata.decode_end_time = base::TimeTicks::Now();
  if (!it->duration.is_no_time()) metadata.frame_duration_us = it->duration.InMicroseconds();
  // Read before the erase, which invalidates the iterator.
  const bool drop = it->drop;
  // Earlier records go too, so buffers that yielded no output do not pile up. With records at 0,
  // 33 and 66 ms, an output at 33 ms leaves just 66.
  frame_records_.erase(frame_records_.begin(), it + 1);
  return drop ? OutputDisposition::kDrop : OutputDisposition::kDeliver;
}

void VideoDecodingPolicy::StampVideoOutputMetadata(const VideoFrameRef& frame) {
  VideoFrameMetadata& metadata = frame->metadata();
  metadata.transformation = transformation_;
  // Without a begin time there is nothing to measure from, and the processing time stays as it
  // was. Otherwise it runs up to this call, so it includes any wait after decoding.
  if (metadata.decode_begin_time) {
    metadata.processing_time_us =
        SaturatedSub(base::TimeTicks::Now().ToInternalValue(),
                     metadata.decode_begin_time->ToInternalValue());
  }
}

void VideoDecodingPolicy::ReportDecodeStatistics(const StatisticsCallback& callback,
                                                 int32_t bytes) {
  statistics_.video_bytes_decoded = static_cast<uint64_t>(static_cast<int64_t>(bytes));
  // With no distance sampled yet, the largest time is reported, which keeps "unknown" apart from a
  // short distance and avoids averaging an empty window.
  statistics_.video_keyframe_distance_average_us =
      key_frame_distances_.count() == 0 ? MediaTime::kMaxUs
                                        : key_frame_distances_.Average().InMicroseconds();
  callback.Run(statistics_);
}

}  // namespace media
