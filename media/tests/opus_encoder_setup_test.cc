// The libopus encoder's set-up, checked by asking the encoder it made, and by decoding a sine it
// encodes; the encoders' clamped feature parameters and their fixed failure report.
#include <opus.h>

#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "base/feature_list.h"
#include "gtest/gtest.h"
#include "media/encoding/encoder_feature_params.h"
#include "media/encoding/opus_encoder_setup.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media {
namespace {

// Gives null when the result holds a status instead of an encoder, so callers check before use.
// The pointer is borrowed: the result still owns the encoder and has to outlive it.
OpusEncoder* EncoderOf(std::variant<MediaStatus, OwnedOpusEncoder>& result) {
  auto* owned = std::get_if<OwnedOpusEncoder>(&result);
  return owned ? owned->get() : nullptr;
}

// Takes the bare request number, so the pointer passes through a variadic call without the type
// check of the OPUS_GET macros. The variable therefore has to be an opus_int32, the type libopus
// writes.
int Get(OpusEncoder* encoder, int request) {
  opus_int32 value = 0;
  EXPECT_EQ(opus_encoder_ctl(encoder, request, &value), OPUS_OK);
  return value;
}

// What libopus reads back for an automatic bitrate (its choice for the format, not -1000).
int AutomaticBitrate() {
  int error = 0;
  OpusEncoder* plain = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  EXPECT_EQ(opus_encoder_ctl(plain, OPUS_SET_BITRATE(OPUS_AUTO)), OPUS_OK);
  const int value = Get(plain, OPUS_GET_BITRATE_REQUEST);
  opus_encoder_destroy(plain);
  return value;
}

TEST(OpusEncoderSetupTest, TheEncoderHasWhatWasAsked) {
  const int kAutomaticBitrate = AutomaticBitrate();
  // Guards the table below: if the automatic bitrate were 64000 too, the rows that ask for 64000
  // could not tell a bitrate that was set from one left alone.
  ASSERT_NE(kAutomaticBitrate, 64000);
  // The audio options are bitrate, bitrate mode, channels and sample rate. Mode 0 or no mode
  // expects variable bitrate (1), mode 1 expects constant (0). The Opus options are complexity,
  // packet loss percentage, FEC and DTX, in that order.
  const struct {
    const char* name;
    AudioEncodeOptions options;
    std::optional<OpusEncodeOptions> opus;
    int bitrate;
    int vbr;
    int complexity;
    int packet_loss;
    int fec;
    // Expected to become voice only in the row that turns DTX on; the other rows leave it
    // automatic.
    int signal;
    int dtx;
  } cases[] = {
      // Without Opus options the library's own defaults stay (complexity 9, no FEC, no DTX).
      {"no bitrate", {std::nullopt, std::nullopt, 2, 48000}, std::nullopt, kAutomaticBitrate, 1, 9, 0, 0, OPUS_AUTO, 0},
      {"bitrate, variable", {64000, 0, 2, 48000}, std::nullopt, 64000, 1, 9, 0, 0, OPUS_AUTO, 0},
      {"bitrate, constant", {64000, 1, 2, 48000}, std::nullopt, 64000, 0, 9, 0, 0, OPUS_AUTO, 0},
      {"options", {32000, std::nullopt, 2, 48000}, OpusEncodeOptions{5, 10, true, false}, 32000, 1, 5, 10, 1,
       OPUS_AUTO, 0},
      {"discontinuous transmission", {32000, std::nullopt, 2, 48000}, OpusEncodeOptions{10, 0, false, true}, 32000, 1,
       10, 0, 0, OPUS_SIGNAL_VOICE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = CreateConfiguredOpusEncoder(c.options, c.opus);
    OpusEncoder* encoder = EncoderOf(result);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(Get(encoder, OPUS_GET_BITRATE_REQUEST), c.bitrate);
    EXPECT_EQ(Get(encoder, OPUS_GET_VBR_REQUEST), c.vbr);
    EXPECT_EQ(Get(encoder, OPUS_GET_COMPLEXITY_REQUEST), c.complexity);
    EXPECT_EQ(Get(encoder, OPUS_GET_PACKET_LOSS_PERC_REQUEST), c.packet_loss);
    EXPECT_EQ(Get(encoder, OPUS_GET_INBAND_FEC_REQUEST), c.fec);
    EXPECT_EQ(Get(encoder, OPUS_GET_SIGNAL_REQUEST), c.signal);
    EXPECT_EQ(Get(encoder, OPUS_GET_DTX_REQUEST), c.dtx);
    // Holds for the DTX row as well: the voice signal hint does not change the application the
    // encoder was created for.
    EXPECT_EQ(Get(encoder, OPUS_GET_APPLICATION_REQUEST), OPUS_APPLICATION_AUDIO);
  }
}

TEST(OpusEncoderSetupTest, TheFirstFailingStepGivesCode7) {
  // The rows fail at successive steps: creation (44100 Hz is not an Opus rate, and Opus encoders
  // take one or two channels), then bitrate, complexity and packet loss. Complexity 11 and loss
  // 101 lie one above the largest values libopus accepts, 10 and 100.
  const struct {
    const char* name;
    AudioEncodeOptions options;
    std::optional<OpusEncodeOptions> opus;
    const char* message;
  } cases[] = {
      {"rate Opus does not take", {std::nullopt, std::nullopt, 2, 44100}, std::nullopt,
       "Opus encoder creation failed for 44100 Hz, 2 channels: invalid argument"},
      {"three channels", {std::nullopt, std::nullopt, 3, 48000}, std::nullopt,
       "Opus encoder creation failed for 48000 Hz, 3 channels: invalid argument"},
      {"bitrate", {-5, std::nullopt, 2, 48000}, std::nullopt, "Failed to set Opus bitrate to -5: invalid argument"},
      {"complexity", {std::nullopt, std::nullopt, 1, 48000}, OpusEncodeOptions{11, 0, false, false},
       "Failed to set Opus complexity to 11: invalid argument"},
      {"packet loss", {std::nullopt, std::nullopt, 1, 48000}, OpusEncodeOptions{5, 101, false, false},
       "Failed to set Opus packet loss percentage to 101: invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = CreateConfiguredOpusEncoder(c.options, c.opus);
    // A result holding a status holds no encoder, so a half-configured one is not handed out. The
    // check also has to precede std::get, which throws on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<MediaStatus>(result));
    const MediaStatus& status = std::get<MediaStatus>(result);
    EXPECT_EQ(status.code(), kEncoderInitializationErrorCode);
    EXPECT_EQ(status.group(), kEncoderStatusGroup);
    EXPECT_EQ(status.message(), c.message);
    ASSERT_TRUE(status.data());
    EXPECT_EQ(status.data()->locations.size(), 1u);
  }
}

TEST(OpusEncoderSetupTest, EncodedSineDecodesBackToTheSine) {
  const std::string raw = testing::Capture(
      "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.5 -f f32le -");
  // Half a second at 48000 Hz is 24000 samples of four bytes. Stopping here on any other size
  // keeps the copy below within the vector, and catches an ffmpeg that gave no output.
  ASSERT_EQ(raw.size(), 24000u * 4);
  std::vector<float> sine(24000);
  std::memcpy(sine.data(), raw.data(), raw.size());
  auto result = CreateConfiguredOpusEncoder({96000, 0, 1, 48000}, OpusEncodeOptions{10, 0, false, false});
  OpusEncoder* encoder = EncoderOf(result);
  ASSERT_TRUE(encoder);
  // The codec's delay in samples, needed further down to line the decoded audio up with the input.
  const int lookahead = Get(encoder, OPUS_GET_LOOKAHEAD_REQUEST);
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<float> decoded;
  std::vector<unsigned char> packet(4000);
  std::vector<float> frame(960);
  // 960 samples are 20 ms at 48 kHz, a frame length Opus accepts. 24000 / 960 is exactly 25, so no
  // samples are left over. Encoder and decoder both carry state from one frame to the next, so the
  // packets must be decoded in the order they were made.
  for (size_t at = 0; at + 960 <= sine.size(); at += 960) {
    const int bytes = opus_encode_float(encoder, sine.data() + at, 960, packet.data(), static_cast<int>(packet.size()));
    ASSERT_GT(bytes, 0);
    ASSERT_EQ(opus_decode_float(decoder, packet.data(), bytes, frame.data(), 960, 0), 960);
    decoded.insert(decoded.end(), frame.begin(), frame.end());
  }
  opus_decoder_destroy(decoder);
  // Past the first frames, the decoded audio is the sine delayed by the encoder's look-ahead.
  double error_power = 0;
  double signal_power = 0;
  // Skips 4800 samples, or five frames, while the codec settles. The bound is on i + lookahead
  // because the last look-ahead samples of the sine have no decoded counterpart.
  for (size_t i = 4800; i + lookahead < decoded.size(); ++i) {
    const double d = decoded[i + lookahead] - sine[i];
    error_power += d * d;
    signal_power += double{sine[i]} * sine[i];
  }
  // A ratio of powers, hence the factor 10: above 20 dB the error has less than a hundredth of the
  // signal's power.
  EXPECT_GT(10 * std::log10(signal_power / error_power), 20.0);
}

// ---- Feature parameters ----

class RecordingReporter : public EncoderFailureReporter {
 public:
  void ReportFailure(int32_t c, int32_t k, std::string t) override {
    category = c;
    code = k;
    text = std::move(t);
  }
  int32_t category = 0;
  int32_t code = 0;
  std::string text;
};

TEST(EncoderFeatureParamsTest, ValuesAreClampedIntoTheirRange) {
  // The range is 3 to 10 with default 4. "11" is lowered to 10 and "-20" raised to 3, while "x",
  // which is no number, and a missing value both give the default rather than an end of the range.
  const struct {
    const char* value;  // null: not given
    int32_t clamped;
  } cases[] = {{"1", 3}, {"3", 3}, {"7", 7}, {"10", 10}, {"11", 10}, {"-20", 3}, {"x", 4}, {nullptr, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    base::ScopedFeatureList features;
    base::FieldTrialParams params;
    if (c.value) params["frames"] = c.value;
    // The feature is enabled for the null row too, just without "frames", so that row tests a
    // missing parameter and not a disabled feature.
    features.InitAndEnableFeatureWithParameters(kMediaEncoderTuningFeature, params);
    int32_t value = 0;
    GetClampedIntFeatureParam(&value, "frames", 3, 4, 10);
    EXPECT_EQ(value, c.clamped);
    int64_t size = 0;
    GetClampedSizeFeatureParam(&size, "frames", 3, 4, 10);
    EXPECT_EQ(size, c.clamped);
  }
  // A negative range end is widened with its sign.
  int64_t size = 0;
  // Widened without its sign, the 32-bit -7 would come out as 4294967289.
  GetClampedSizeFeatureParam(&size, "absent", -7, -7, -1);
  EXPECT_EQ(size, -7);
}

TEST(EncoderFeatureParamsTest, TimesAreReadInMilliseconds) {
  // The parameter is in milliseconds, but bounds and result are in microseconds: "2500" gives
  // 2'500'000, "500" is raised to the 1 s minimum, "9000" is lowered to the 8 s maximum, and no
  // value gives the 3 s default.
  const struct {
    const char* value;
    int64_t us;
  } cases[] = {{"2500", 2'500'000}, {"500", 1'000'000}, {"9000", 8'000'000}, {nullptr, 3'000'000}};
  for (const auto& c : cases) {
    base::ScopedFeatureList features;
    base::FieldTrialParams params;
    if (c.value) params["window"] = c.value;
    features.InitAndEnableFeatureWithParameters(kMediaEncoderTuningFeature, params);
    int64_t us = 0;
    GetClampedTimeFeatureParam(&us, "window", 1'000'000, 3'000'000, 8'000'000);
    EXPECT_EQ(us, c.us) << (c.value ? c.value : "(none)");
  }
  // Bounds are whole milliseconds: 1,999 us reads as 1 ms.
  int64_t us = 0;
  GetClampedTimeFeatureParam(&us, "absent", 1'999, 1'999, 1'999);
  EXPECT_EQ(us, 1'000);
}

TEST(EncoderFeatureParamsDeathTest, MaximumBelowMinimumEndsTheProcess) {
  int32_t value = 0;
  int64_t wide = 0;
  // EXPECT_DEATH runs the call in a child process, so the variables here are untouched. No
  // parameter is set, so the bounds alone (start 10, end 3) have to end the process.
  EXPECT_DEATH(GetClampedIntFeatureParam(&value, "frames", 10, 4, 3), "ends below its start");
  EXPECT_DEATH(GetClampedSizeFeatureParam(&wide, "frames", 10, 4, 3), "ends below its start");
  EXPECT_DEATH(GetClampedTimeFeatureParam(&wide, "window", 8'000'000, 3'000'000, 1'000'000), "ends below its start");
}

TEST(EncoderFeatureParamsTest, FixedFailureReport) {
  // Starts with zeros and an empty text, so the values below can only have come through
  // ReportFailure().
  RecordingReporter reporter;
  reporter.ReportFixedFailure();
  EXPECT_EQ(reporter.category, 1);
  EXPECT_EQ(reporter.code, 1000002);
  EXPECT_EQ(reporter.text.size(), 62u);
}

}  // namespace
}  // namespace media
