/*
 * Stands in for the demuxer and decoders in decoding-stream tests, with fixed configs and tiny
 * buffers as input. The stream takes results from script_ and posts its answers, while the
 * decoders complete inside the call unless told to hold. Requests are kept in read_counts_ and the
 * shared log for the test to check. FakeDecoder has the common decode logic; the audio and video
 * classes add their initialisation and output.
 */
#include "media/playback/testing/fake_decoding_parts.h"

#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "media/frames/video_frame.h"

namespace media::testing {

std::vector<std::string> RecordingMediaLog::LinesWith(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

void RecordingMediaLog::AcceptRecordLocked(std::unique_ptr<MediaEventRecord> record) {
  for (const auto& [key, value] : record->params) {
    // A value that is neither string nor bool leaves the text empty. A record with several params
    // adds a line for each.
    std::string text;
    if (value.is_string()) text = value.GetString();
    else if (value.is_bool()) text = value.GetBool() ? "true" : "false";
    lines.push_back(key + ": " + text);
  }
}

AudioStreamConfig TestAudioConfig(EncryptionScheme scheme, int32_t codec_delay) {
  AudioStreamConfig config;
  config.Set(AudioCodec::kOpus, SampleFormat::kF32, ChannelLayout::kStereo, 48000, {}, scheme,
             MediaTime(), codec_delay);
  return config;
}

VideoStreamConfig TestVideoConfig(EncryptionScheme scheme, int32_t rotation) {
  return VideoStreamConfig(VideoCodec::kVp9, VideoCodecProfile::kVp9Profile0, AlphaMode::kIsOpaque,
                           MakeBt709ColorDescription(), {rotation, false}, {64, 64},
                           {0, 0, 64, 64}, {64, 64}, {}, scheme);
}

EncodedBufferRef TestBuffer(int64_t timestamp_us, int64_t duration_us, bool key_frame) {
  // The fake decoders look at the timestamp and the end-of-stream mark, not at these bytes.
  static const uint8_t kBytes[4] = {1, 2, 3, 4};
  EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(kBytes, sizeof(kBytes));
  buffer->set_timestamp(MediaTime::Microseconds(timestamp_us));
  buffer->set_duration(MediaTime::Microseconds(duration_us));
  buffer->set_is_key_frame(key_frame);
  return buffer;
}

FakeDemuxedStream::FakeDemuxedStream(StreamType type,
                                     std::shared_ptr<base::SequencedTaskRunner> runner)
    : type_(type), runner_(std::move(runner)) {}

void FakeDemuxedStream::AddBuffer(EncodedBufferRef buffer) {
  script_.push_back({DemuxedReadStatus::kReadOk, std::move(buffer)});
}

// kReadOk with a null buffer is the mark that Answer takes for an empty batch.
void FakeDemuxedStream::AddResult(DemuxedReadStatus status) { script_.push_back({status, nullptr}); }

void FakeDemuxedStream::Read(uint32_t count, DemuxedReadCallback done) {
  CHECK(!pending_) << "second demuxed read while one is pending";
  read_counts_.push_back(count);
  // Adding to the script later does not wake a waiting read; AnswerPendingRead has to be called.
  if (hold_ || script_.empty()) {
    pending_count_ = count;
    pending_ = std::move(done);
    return;
  }
  Answer(count, std::move(done));
}

void FakeDemuxedStream::AnswerPendingRead() {
  CHECK(pending_ && !script_.empty());
  // Moving the callback out leaves pending_ empty, so the next Read passes its CHECK.
  DemuxedReadCallback done = std::move(pending_);
  Answer(pending_count_, std::move(done));
}

void FakeDemuxedStream::Answer(uint32_t count, DemuxedReadCallback done) {
  DemuxedReadStatus status = script_.front().status;
  std::vector<EncodedBufferRef> buffers;
  if (status == DemuxedReadStatus::kReadOk && !script_.front().buffer) {
    script_.pop_front();  // an empty batch
  } else if (status == DemuxedReadStatus::kReadOk) {
    // With two buffers and then another result in the script, a read of 4 gets both buffers and
    // the next read gets the result alone.
    while (!script_.empty() && script_.front().status == DemuxedReadStatus::kReadOk &&
           script_.front().buffer && buffers.size() < count) {
      buffers.push_back(std::move(script_.front().buffer));
      script_.pop_front();
    }
  } else {
    script_.pop_front();
  }
  runner_->PostTask(base::SourceLocation::Current(),
                    base::BindOnce(std::move(done), status, std::move(buffers)));
}

template <typename Base>
void FakeDecoder<Base>::FinishInitialize(DecoderDoneCallback done) {
  ++log_->initializations;
  MediaStatus status = behaviour_.init_ok ? MediaStatus() : MakeDecoderStatus(201);
  std::move(done).Run(std::move(status));
}

template <typename Base>
void FakeDecoder<Base>::Decode(EncodedBufferRef buffer, DecoderDoneCallback done) {
  // End-of-stream buffers count too: with fail_at 2 the third call fails, whatever it carries, and
  // gives no output.
  const int index = decodes_++;
  const bool eos = buffer->end_of_stream();
  log_->decoded.push_back(eos ? -1 : buffer->timestamp().InMicroseconds());
  MediaStatus status;
  if (behaviour_.fail_at && *behaviour_.fail_at == index) {
    status = MakeDecoderStatus(behaviour_.fail_code, "fake decode failure");
  } else if (!eos && behaviour_.outputs) {
    MakeOutput(buffer->timestamp().InMicroseconds());
  }
  if (behaviour_.hold_decodes) {
    // Any output has been delivered and the status is fixed by now; only the completion waits.
    held_.emplace_back(std::move(done), std::move(status));
    return;
  }
  std::move(done).Run(std::move(status));
}

template <typename Base>
void FakeDecoder<Base>::ReleaseDecodes() {
  while (!held_.empty()) {
    auto [done, status] = std::move(held_.front());
    // Popped before the completion runs, since that may call Decode and add another held entry,
    // which this same loop then completes.
    held_.pop_front();
    std::move(done).Run(std::move(status));
  }
}

// The member bodies are defined here and not in the header, so a further base would need its own
// line.
template class FakeDecoder<AudioDecoderBase>;
template class FakeDecoder<VideoDecoderBase>;

void FakeAudioDecoder::Initialize(const AudioStreamConfig& config, DecryptionModuleContext*,
                                  DecoderDoneCallback done, OutputCallback output,
                                  DecoderWaitingCallback) {
  config_ = config;
  // Set before StartInitialize, which may run the completion at once and so lead to a decode that
  // needs output_.
  output_ = std::move(output);
  StartInitialize(std::move(done));
}

void FakeAudioDecoder::MakeOutput(int64_t timestamp_us) {
  // 480 frames at 48000 per second last 10 ms, the default duration of TestBuffer.
  output_.Run(DecodedAudioBuffer::CreateZeroed(SampleFormat::kF32, 2, 48000, 480,
                                               MediaTime::Microseconds(timestamp_us)));
}

void FakeVideoDecoder::Initialize(const VideoStreamConfig&, bool, DecryptionModuleContext*,
                                  DecoderDoneCallback done, OutputCallback output,
                                  DecoderWaitingCallback) {
  output_ = std::move(output);
  StartInitialize(std::move(done));
}

void FakeVideoDecoder::MakeOutput(int64_t timestamp_us) {
  // The frame is 16x16 whatever the config says, as Initialize ignores the config.
  output_.Run(CreateVideoFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16}, {16, 16}, timestamp_us));
}

}  // namespace media::testing
