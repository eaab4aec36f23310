/*
 * Table tests for two pieces of audio and playback bookkeeping: merging and intersecting time
 * ranges, and appending decoded FFmpeg frames to a list of audio buses. The range tests build
 * their inputs through AddTimeRange() itself, so the intersection cases also lean on its merging.
 * The intake tests make frames with known sample values and a matching decoder description, then
 * check the buses and the running frame total together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/ffmpeg/audio_file_intake.h"
#include "media/playback/time_range_list.h"

namespace media {
namespace {

using Ranges = std::vector<TimeRangeList::Range>;

// Adding a range absorbs those it overlaps or touches and leaves the list sorted. With {0,5},
// {10,20}, {30,40}, adding {15,35} overlaps the last two and gives {0,5}, {10,40}.
TEST(TimeRangeListTest, AddMerges) {
  struct Case {
    Ranges before;
    TimeRangeList::Range added;
    Ranges after;
  } cases[] = {
      {{}, {10, 20}, {{10, 20}}},
      {{{10, 20}}, {20, 30}, {{10, 30}}},                       // touching ranges merge
      {{{10, 20}, {30, 40}}, {0, 5}, {{0, 5}, {10, 20}, {30, 40}}},
      {{{0, 5}, {10, 20}, {30, 40}}, {15, 35}, {{0, 5}, {10, 40}}},
      {{{10, 20}}, {7, 7}, {{10, 20}}},                         // empty range
      {{{10, 20}}, {25, 30}, {{10, 20}, {25, 30}}},
      {{{10, 20}, {30, 40}, {50, 60}}, {5, 70}, {{5, 70}}},
      {{{10, 20}}, {5, 10}, {{5, 20}}},
  };
  for (const Case& c : cases) {
    TimeRangeList list;
    for (const auto& r : c.before) AddTimeRange(list, r.start, r.end);
    // The return value is the number of ranges in the list afterwards, not the number added or
    // merged.
    EXPECT_EQ(AddTimeRange(list, c.added.start, c.added.end), c.after.size());
    EXPECT_EQ(list.ranges(), c.after) << c.added.start << "," << c.added.end;
  }
}

TEST(TimeRangeListTest, Intersect) {
  struct Case {
    Ranges a, b, expected;
  } cases[] = {
      {{{0, 10}, {20, 30}}, {{5, 25}}, {{5, 10}, {20, 25}}},
      {{{0, 10}, {20, 30}}, {}, {}},
      {{{0, 10}}, {{10, 20}}, {}},  // touching only
      {{{0, 100}}, {{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}},
      {{{0, 10}, {10, 20}}, {{0, 20}}, {{0, 20}}},
  };
  for (const Case& c : cases) {
    TimeRangeList a, b;
    // Touching inputs are merged while the list is built: {0,10} and {10,20} are already {0,20}
    // before the intersection.
    for (const auto& r : c.a) AddTimeRange(a, r.start, r.end);
    for (const auto& r : c.b) AddTimeRange(b, r.start, r.end);
    EXPECT_EQ(IntersectTimeRanges(a, b).ranges(), c.expected);
    // Swapping the operands must not change the result.
    EXPECT_EQ(IntersectTimeRanges(b, a).ranges(), c.expected);
  }
  TimeRangeList one;
  AddTimeRange(one, 1, 2);
  EXPECT_EQ(one.start(0), 1);
  EXPECT_EQ(one.end(0), 2);
  // An index past the last range ends the process, so this runs as a death test.
  EXPECT_DEATH(one.start(1), "");
}

class IntakeTest : public ::testing::Test {
 protected:
  // A frame of `samples` interleaved float samples per channel, sample j of channel c = j + c/10.
  AvFramePtr Frame(int channels, int samples, int rate, AVSampleFormat format = AV_SAMPLE_FMT_FLT) {
    AvFramePtr frame(av_frame_alloc());
    frame->nb_samples = samples;
    frame->sample_rate = rate;
    frame->format = format;
    av_channel_layout_default(&frame->ch_layout, channels);
    // FFmpeg sizes the buffer from the sample count, format and channel layout, so these must be
    // set before this call.
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    if (format == AV_SAMPLE_FMT_FLT) {
      auto* data = reinterpret_cast<float*>(frame->data[0]);
      for (int j = 0; j < samples; ++j)
        for (int c = 0; c < channels; ++c) data[j * channels + c] = j + c / 10.0f;
    } else if (format == AV_SAMPLE_FMT_S16) {
      auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
      // Even positions are positive and odd ones negative. In interleaved stereo that makes
      // channel 0 hold 16384 and channel 1 -16384, which scale by 1/32768 to 0.5 and -0.5.
      for (int j = 0; j < samples * channels; ++j) data[j] = j % 2 ? -16384 : 16384;
    }
    return frame;
  }

  AudioFileDecoder Decoder(AudioCodec codec, int channels, int rate,
                           AVSampleFormat format = AV_SAMPLE_FMT_FLT) {
    context_.reset(avcodec_alloc_context3(nullptr));
    context_->sample_fmt = format;
    AudioFileDecoder decoder;
    decoder.codec_context = context_.get();
    decoder.codec = codec;
    decoder.channels = channels;
    decoder.sample_rate = rate;
    decoder.ffmpeg_sample_format = format;
    return decoder;
  }

  AvCodecContextPtr context_;
};

TEST_F(IntakeTest, AacTrimming) {
  // The stream's time base is the microsecond.
  AVFormatContext* format = avformat_alloc_context();
  AVStream* stream = avformat_new_stream(format, nullptr);
  stream->time_base = {1, 1000000};
  // A frame of 960 samples at 48 kHz lasts 20,000 us. A duration of 10,000 us keeps 10,000 *
  // 48,000 / 1,000,000 = 480 samples; starting at -5,000 us leaves 5,000 us, or 240. Ten
  // microseconds is less than half a sample, so nothing is left.
  struct Case {
    int64_t duration;
    int64_t pts;
    int expected;  // frames kept; 0 means nothing appended
  } cases[] = {
      {10000, 0, 480},      // 10,000 us of a 20,000 us frame
      {0, 0, 960},          // no duration: untouched
      {20000, 0, 960},      // not below the frame length
      {40000, 0, 960},
      {-5, 0, 960},         // negative
      {10000, -5000, 240},  // a negative start shortens the packet
      {10, 0, 0},           // trimmed to nothing
  };
  for (const Case& c : cases) {
    AudioFileDecoder decoder = Decoder(AudioCodec::kAac, 2, 48000);
    decoder.format_context = format;
    AvFramePtr frame = Frame(2, 960, 48000);
    frame->pkt_duration = c.duration;
    frame->pts = c.pts;
    // Starts at 7 rather than 0 to show that the total is added to, not overwritten.
    int32_t total = 7;
    AudioBusList buses;
    // True even when the frame is trimmed away entirely: an empty result is not a reason to stop
    // reading.
    EXPECT_TRUE(AppendDecodedAudioFrame(decoder, &total, &buses, frame.get()));
    if (c.expected == 0) {
      EXPECT_TRUE(buses.empty());
      EXPECT_EQ(total, 7);
      continue;
    }
    ASSERT_EQ(buses.size(), 1u) << c.duration;
    EXPECT_EQ(buses[0]->frames(), c.expected) << c.duration;
    EXPECT_EQ(total, 7 + c.expected);
  }
  // Also frees the stream, which belongs to the context and is shared by the cases.
  avformat_free_context(format);
}

TEST_F(IntakeTest, ConvertsSamplesAndStopsOnChanges) {
  AudioFileDecoder decoder = Decoder(AudioCodec::kVorbis, 3, 44100);
  AudioBusList buses;
  int32_t total = 0;
  AvFramePtr frame = Frame(3, 4, 44100);
  frame->pkt_duration = 1;  // not AAC: never trimmed
  ASSERT_TRUE(AppendDecodedAudioFrame(decoder, &total, &buses, frame.get()));
  ASSERT_EQ(buses.size(), 1u);
  EXPECT_EQ(buses[0]->channels(), 3);
  // Sample 3 of channel 2 sits at interleaved index 3 * 3 + 2 = 11 and was filled with 3 + 0.2.
  EXPECT_FLOAT_EQ(buses[0]->channel(2)[3], 3.2f);
  EXPECT_FLOAT_EQ(buses[0]->channel(0)[1], 1.0f);

  AudioFileDecoder s16 = Decoder(AudioCodec::kPcm, 2, 8000, AV_SAMPLE_FMT_S16);
  AvFramePtr pcm = Frame(2, 2, 8000, AV_SAMPLE_FMT_S16);
  ASSERT_TRUE(AppendDecodedAudioFrame(s16, &total, &buses, pcm.get()));
  EXPECT_FLOAT_EQ(buses[1]->channel(0)[0], 0.5f);
  EXPECT_FLOAT_EQ(buses[1]->channel(1)[0], -0.5f);
  // Four frames from the float input plus two from the 16-bit one; the total counts sample frames,
  // not samples times channels.
  EXPECT_EQ(total, 6);

  // Another channel count, rate or format ends the read loop with nothing appended.
  std::vector<AvFramePtr> changed;
  // Each of these differs from the decoder's 3 channels, 44100 Hz and float in just one property,
  // so each check is exercised by itself.
  changed.push_back(Frame(2, 4, 44100));
  changed.push_back(Frame(3, 4, 48000));
  changed.push_back(Frame(3, 4, 44100, AV_SAMPLE_FMT_S16));
  for (const AvFramePtr& frame : changed)
    EXPECT_FALSE(AppendDecodedAudioFrame(decoder, &total, &buses, frame.get()));
  EXPECT_EQ(buses.size(), 2u);
  EXPECT_EQ(total, 6);
}

}  // namespace
}  // namespace media
