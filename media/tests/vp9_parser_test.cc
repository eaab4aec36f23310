#include "media/bitstream/vp9_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <regex>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "media/bitstream/vp9_tables.h"
#include "media/ffmpeg/tests/demuxer_test_util.h"
#include "media/playback/data_source.h"
#include "media/tests/ffmpeg_test_util.h"
#include "media/tests/ivf_test_util.h"

namespace media {
namespace {

using media::testing::Capture;

// Bits written most significant first.
class Bits {
 public:
  Bits& Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
    return *this;
  }
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

// A profile-0 key frame of 64x48 up to and including the 16-bit compressed-header size.
Bits KeyFrame(uint32_t marker = 2, uint32_t sync = 0x498342) {
  Bits b;
  b.Put(marker, 2).Put(0, 1).Put(0, 1).Put(0, 1);  // profile 0, not an existing frame
  b.Put(0, 1).Put(1, 1).Put(0, 1);                 // key frame, shown, not error resilient
  b.Put(sync, 24).Put(1, 3).Put(0, 1);             // colour space 1, studio range
  b.Put(63, 16).Put(47, 16).Put(0, 1);             // size, no render size
  b.Put(1, 1).Put(0, 1).Put(0, 2);                 // context refresh, not parallel, index 0
  b.Put(10, 6).Put(0, 3).Put(0, 1);                // loop filter 10, no deltas
  b.Put(60, 8).Put(0, 1).Put(0, 1).Put(0, 1);      // q 60, no deltas
  b.Put(0, 1);                                     // no segmentation
  b.Put(0, 1);                                     // tile rows 0 (one column only)
  return b;
}

std::vector<uint8_t> Finish(Bits b, uint32_t compressed_size, size_t body, uint8_t fill = 0xAA) {
  b.Put(compressed_size, 16);
  std::vector<uint8_t> bytes = b.bytes();
  bytes.resize(bytes.size() + body, fill);
  return bytes;
}

// A 64x48 key frame of any profile and bit depth with the given quantisation and, when
// `segment_q` is given, segmentation data giving each segment s the alternative quantiser
// segment_q[s] (absolute or as a delta). Its compressed header is all zero bytes: no updates.
struct KeySpec {
  uint32_t profile = 0;
  uint32_t bit_depth = 8;
  uint32_t q = 60;
  int dy_dc = 0, duv_dc = 0, duv_ac = 0;
  std::vector<int> segment_q;
  bool absolute = false;
  bool frame_parallel = false;
};

void PutDelta(Bits& b, int delta) {
  if (delta == 0) {
    b.Put(0, 1);
  } else {
    b.Put(1, 1).Put(static_cast<uint32_t>(std::abs(delta)), 4).Put(delta < 0 ? 1 : 0, 1);
  }
}

std::vector<uint8_t> KeyFrameWith(const KeySpec& k) {
  Bits b;
  b.Put(2, 2).Put(k.profile & 1, 1).Put(k.profile >> 1, 1);
  if (k.profile == 3) b.Put(0, 1);
  b.Put(0, 1).Put(0, 1).Put(1, 1).Put(0, 1).Put(0x498342, 24);
  if (k.profile >= 2) b.Put(k.bit_depth == 12 ? 1 : 0, 1);
  b.Put(1, 3).Put(0, 1);
  if (k.profile == 1 || k.profile == 3) b.Put(1, 1).Put(0, 1).Put(0, 1);  // 4:2:2
  b.Put(63, 16).Put(47, 16).Put(0, 1);
  b.Put(1, 1).Put(k.frame_parallel ? 1 : 0, 1).Put(0, 2);
  b.Put(10, 6).Put(0, 3).Put(0, 1);
  b.Put(k.q, 8);
  PutDelta(b, k.dy_dc);
  PutDelta(b, k.duv_dc);
  PutDelta(b, k.duv_ac);
  if (k.segment_q.empty()) {
    b.Put(0, 1);
  } else {
    b.Put(1, 1).Put(0, 1).Put(1, 1).Put(k.absolute ? 1 : 0, 1);
    for (int seg = 0; seg < 8; ++seg) {
      const int v = k.segment_q[seg];
      b.Put(1, 1).Put(static_cast<uint32_t>(std::abs(v)), 8).Put(v < 0 ? 1 : 0, 1);
      b.Put(0, 1).Put(0, 1).Put(0, 1);
    }
  }
  b.Put(0, 1);
  return Finish(b, 4, 4, 0);
}

Vp9ParseResult ParseOne(Vp9FrameParser& parser, const std::vector<uint8_t>& frame,
                        Vp9HeaderFields* h = nullptr) {
  parser.SetStream(frame.data(), static_cast<int32_t>(frame.size()), nullptr);
  Vp9HeaderFields header;
  std::pair<int32_t, int32_t> size;
  const Vp9ParseResult result = parser.ParseNextVp9Frame(h ? h : &header, &size, nullptr);
  return result;
}

TEST(Vp9HeaderTest, RejectsMalformedHeaders) {
  Vp9ParserContext context;
  Vp9HeaderFields h;
  const std::vector<uint8_t> good = Finish(KeyFrame(), 4, 4);
  ASSERT_TRUE(ReadVp9UncompressedHeader(Vp9HeaderReader(context), good.data(), good.size(), &h));
  EXPECT_EQ(h.frame_width, 64u);
  EXPECT_EQ(h.frame_height, 48u);
  EXPECT_EQ(h.refresh_frame_flags, 0xFF);
  EXPECT_EQ(h.bit_depth, 8);
  EXPECT_EQ(h.base_q_idx, 60);
  EXPECT_EQ(h.header_size_in_bytes, 4u);
  EXPECT_EQ(h.uncompressed_header_size, good.size() - 4);
  const std::vector<std::vector<uint8_t>> bad = {
      Finish(KeyFrame(3), 4, 4),            // frame marker 3
      Finish(KeyFrame(2, 0x498343), 4, 4),  // sync code
      Finish(KeyFrame(), 0, 4),             // no compressed header
      Bits().Put(2, 2).Put(1, 1).Put(1, 1).Put(1, 1).bytes(),  // profile 3, reserved bit 1
      std::vector<uint8_t>(good.begin(), good.begin() + 5),    // cut short
  };
  for (const auto& bytes : bad) {
    EXPECT_FALSE(ReadVp9UncompressedHeader(Vp9HeaderReader(context), bytes.data(), bytes.size(), &h));
  }
}

TEST(Vp9HeaderTest, ShownExistingFrameHasNoCompressedHeader) {
  for (uint32_t profile : {0u, 1u, 2u}) {
    Bits b;
    b.Put(2, 2).Put(profile & 1, 1).Put(profile >> 1, 1).Put(1, 1).Put(5, 3);
    const std::vector<uint8_t> bytes = b.bytes();
    Vp9ParserContext context;
    Vp9HeaderFields h;
    ASSERT_TRUE(ReadVp9UncompressedHeader(Vp9HeaderReader(context), bytes.data(), bytes.size(), &h));
    EXPECT_TRUE(h.show_existing_frame);
    EXPECT_EQ(h.frame_to_show, 5);
    EXPECT_EQ(h.header_size_in_bytes, 0u);
    EXPECT_EQ(h.uncompressed_header_size, 1u);
  }
  // In the frame parser, bytes after such a header must be zero.
  Vp9FrameParser parser;
  const std::vector<uint8_t> trailing = {0x88, 0x01};
  parser.SetStream(trailing.data(), 2, nullptr);
  Vp9HeaderFields h;
  std::pair<int32_t, int32_t> size;
  EXPECT_EQ(parser.ParseNextVp9Frame(&h, &size, nullptr), Vp9ParseResult::kInvalidStream);
}

// An inter frame referring to slots 0, 1 and 2 with its own size.
std::vector<uint8_t> InterFrame(uint32_t width, uint32_t height) {
  Bits b;
  b.Put(2, 2).Put(0, 1).Put(0, 1).Put(0, 1);
  b.Put(1, 1).Put(1, 1).Put(0, 1);  // inter, shown, not error resilient
  b.Put(0, 2).Put(0x01, 8);         // reset context 0, refresh slot 0
  for (uint32_t slot : {0u, 1u, 2u}) b.Put(slot, 3).Put(0, 1);
  b.Put(0, 1).Put(0, 1).Put(0, 1);  // no size from a reference
  b.Put(width - 1, 16).Put(height - 1, 16).Put(0, 1);
  b.Put(0, 1).Put(1, 1);            // low precision, switchable filter
  b.Put(0, 1).Put(0, 1).Put(0, 2);
  b.Put(5, 6).Put(0, 3).Put(0, 1);
  b.Put(40, 8).Put(0, 1).Put(0, 1).Put(0, 1).Put(0, 1);
  uint32_t sb64 = (width + 63) / 64;
  int max_log2 = 1;
  while ((sb64 >> max_log2) >= 4) ++max_log2;
  if (max_log2 - 1 > 0) b.Put(0, 1);
  b.Put(0, 1);
  return Finish(b, 2, 2, 0);
}

TEST(Vp9HeaderTest, InterFramesCheckTheirReferenceSlots) {
  Vp9ParserContext context;
  for (int i = 0; i < 3; ++i) {
    context.ref_slots[i] = {true, 64, 48, 1, 1, 8, 0, 1};
  }
  context.ref_slots[2].frame_width = 256;
  context.ref_slots[2].frame_height = 192;
  Vp9HeaderFields h;
  struct Case {
    uint32_t width, height;
    bool ok;
  } cases[] = {
      {64, 48, true},
      {128, 96, true},   // twice reference 0 and 1, half reference 2
      {4112, 3088, false},  // more than 16 times wider than every reference
      {16, 12, false},      // less than half of every reference
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = InterFrame(c.width, c.height);
    EXPECT_EQ(ReadVp9UncompressedHeader(Vp9HeaderReader(context), bytes.data(), bytes.size(), &h), c.ok) << c.width;
  }
  // A slot of another bit depth is refused.
  context.ref_slots[1].bit_depth = 10;
  const std::vector<uint8_t> bytes = InterFrame(64, 48);
  EXPECT_FALSE(ReadVp9UncompressedHeader(Vp9HeaderReader(context), bytes.data(), bytes.size(), &h));
}

TEST(Vp9HeaderTest, SegmentFeatureSignDependsOnUpdateMode) {
  for (bool absolute : {false, true}) {
    // The key frame of KeyFrame() with segmentation data for segment 0.
    Bits s;
    s.Put(2, 2).Put(0, 3).Put(0, 1).Put(1, 1).Put(0, 1).Put(0x498342, 24).Put(1, 3).Put(0, 1);
    s.Put(63, 16).Put(47, 16).Put(0, 1).Put(1, 1).Put(0, 1).Put(0, 2);
    s.Put(10, 6).Put(0, 3).Put(0, 1).Put(60, 8).Put(0, 3);
    s.Put(1, 1).Put(0, 1).Put(1, 1).Put(absolute ? 1 : 0, 1);  // enabled, no map, data
    for (int seg = 0; seg < 8; ++seg) {
      if (seg == 0) {
        s.Put(1, 1).Put(20, 8).Put(1, 1);  // alternative quantiser -20
      } else {
        s.Put(0, 1);
      }
      s.Put(0, 1).Put(0, 1).Put(0, 1);
    }
    s.Put(0, 1);
    const std::vector<uint8_t> bytes = Finish(s, 4, 4);
    Vp9ParserContext context;
    Vp9HeaderFields h;
    const bool ok = ReadVp9UncompressedHeader(Vp9HeaderReader(context), bytes.data(), bytes.size(), &h);
    EXPECT_EQ(ok, !absolute);
    if (ok) {
      EXPECT_TRUE(h.segmentation.feature_enabled[0][kVp9SegLvlAltQ]);
      EXPECT_EQ(h.segmentation.feature_data[0][kVp9SegLvlAltQ], -20);
    }
  }
}

TEST(Vp9ContextTest, RefreshCallbacksStoreOnlyUntilTheSlotIsStored) {
  auto context = std::make_shared<Vp9ParserContext>();
  EXPECT_FALSE(GetVp9ContextRefreshCallback(context, 1).has_value());
  Vp9ProbabilityContext probabilities;
  probabilities.fill(128);
  Vp9ProbabilityContext with_zero = probabilities;
  with_zero[2038] = 0;
  EXPECT_FALSE(StoreVp9FrameContext(*context, 1, with_zero));
  EXPECT_FALSE(context->frame_contexts[1].initialized);

  context->frame_contexts[1].needs_client_update = true;
  auto stale = GetVp9ContextRefreshCallback(context, 1);
  auto fresh = GetVp9ContextRefreshCallback(context, 1);
  ASSERT_TRUE(stale && fresh);
  (*fresh)(probabilities);
  EXPECT_TRUE(context->frame_contexts[1].initialized);
  EXPECT_FALSE(context->frame_contexts[1].needs_client_update);
  // The slot was stored: the older callback no longer writes.
  Vp9ProbabilityContext other;
  other.fill(7);
  (*stale)(other);
  EXPECT_EQ(context->frame_contexts[1].probabilities[0], 128);
}

TEST(Vp9ContextTest, DefaultContextIsValidAndResetFramesStoreIt) {
  const Vp9ProbabilityContext& defaults = Vp9DefaultProbabilities();
  // Band 0 of the coefficients leaves three contexts per group unused (0); every other byte is a
  // real probability.
  EXPECT_TRUE(IsVp9ContextValid(defaults));
  EXPECT_EQ(std::count(defaults.begin(), defaults.end(), 0), 4 * 2 * 2 * 3 * 3);
  Vp9ProbabilityContext broken = defaults;
  broken[kVp9ProbabilityBytes - 1] = 0;  // the last high-precision motion vector probability
  EXPECT_FALSE(IsVp9ContextValid(broken));

  Vp9ParserContext context;
  Vp9HeaderFields h;
  const std::vector<uint8_t> key = KeyFrameWith({});
  ASSERT_TRUE(ReadVp9UncompressedHeader(Vp9HeaderReader(context), key.data(), key.size(), &h));
  EXPECT_EQ(h.probabilities, defaults);
  for (const Vp9FrameContextSlot& slot : context.frame_contexts) {
    EXPECT_TRUE(slot.initialized);
    EXPECT_EQ(slot.probabilities, defaults);
  }
}

TEST(Vp9ContextTest, FrameWaitsForTheClientsAdaptedProbabilities) {
  Vp9FrameParser parser(/*parse_compressed_header=*/true);
  Vp9HeaderFields h;
  // The key frame refreshes context 0 without frame-parallel mode: its adapted probabilities are
  // the client's to give.
  ASSERT_EQ(ParseOne(parser, KeyFrameWith({}), &h), Vp9ParseResult::kOk);
  EXPECT_TRUE(h.compressed_header_parsed);
  EXPECT_EQ(h.tx_mode, kVp9Only4x4);
  EXPECT_TRUE(parser.context().frame_contexts[0].needs_client_update);

  const std::vector<uint8_t> inter = InterFrame(64, 48);
  parser.SetStream(inter.data(), static_cast<int32_t>(inter.size()), nullptr);
  std::pair<int32_t, int32_t> size;
  EXPECT_EQ(parser.ParseNextVp9Frame(&h, &size, nullptr), Vp9ParseResult::kAwaitingRefresh);
  EXPECT_EQ(parser.ParseNextVp9Frame(&h, &size, nullptr), Vp9ParseResult::kAwaitingRefresh);
  EXPECT_FALSE(parser.GetVp9ContextRefreshCallback(1).has_value());
  auto refresh = parser.GetVp9ContextRefreshCallback(0);
  ASSERT_TRUE(refresh.has_value());
  Vp9ProbabilityContext adapted = Vp9DefaultProbabilities();
  adapted[vp9_tables::kSkipProbOffset] = 77;
  (*refresh)(adapted);
  // The kept frame is parsed from its compressed header on, with the client's probabilities.
  ASSERT_EQ(parser.ParseNextVp9Frame(&h, &size, nullptr), Vp9ParseResult::kOk);
  EXPECT_EQ(h.frame_size, inter.size());
  EXPECT_EQ(h.frame_type, 1);
  EXPECT_EQ(h.probabilities, adapted);
  EXPECT_EQ(parser.ParseNextVp9Frame(&h, &size, nullptr), Vp9ParseResult::kEndOfStream);

  // In frame-parallel mode the forward-updated probabilities are stored at once.
  Vp9FrameParser parallel(true);
  KeySpec spec;
  spec.frame_parallel = true;
  ASSERT_EQ(ParseOne(parallel, KeyFrameWith(spec)), Vp9ParseResult::kOk);
  EXPECT_FALSE(parallel.context().frame_contexts[0].needs_client_update);
  EXPECT_EQ(ParseOne(parallel, inter), Vp9ParseResult::kOk);

  // A compressed header whose marker bit is set is refused, but only when it is read.
  const std::vector<uint8_t> marked = Finish(KeyFrame(), 4, 4, 0xAA);
  Vp9FrameParser uncompressed_only;
  EXPECT_EQ(ParseOne(uncompressed_only, marked), Vp9ParseResult::kOk);
  Vp9FrameParser full(true);
  EXPECT_EQ(ParseOne(full, marked), Vp9ParseResult::kInvalidStream);
}

#if defined(BRONTILE_HAVE_STATIC_VPX)
}  // namespace
}  // namespace media

// From Debian's static libvpx (the bit-depth argument is the library's enumeration of 8, 10, 12).
extern "C" {
int16_t vp9_dc_quant(int qindex, int delta, int bit_depth);
int16_t vp9_ac_quant(int qindex, int delta, int bit_depth);
int vpx_reader_init(void* reader, const uint8_t* buffer, size_t size, void* decrypt_cb,
                    void* decrypt_state);
void vp9_diff_update_prob(void* reader, uint8_t* probability);
}

namespace media {
namespace {

TEST(Vp9DequantizationTest, MatchesLibvpxForEveryIndexAndSegment) {
  struct Case {
    uint32_t profile, bit_depth;
    int dy_dc, duv_dc, duv_ac;
  } cases[] = {
      {0, 8, 0, 0, 0}, {0, 8, -15, 7, 15}, {2, 10, 0, 0, 0}, {2, 10, 15, -15, -3},
  };
  for (const Case& c : cases) {
    for (uint32_t q = 0; q < 256; ++q) {
      SCOPED_TRACE(::testing::Message() << "bit depth " << c.bit_depth << " q " << q);
      KeySpec spec{c.profile, c.bit_depth, q, c.dy_dc, c.duv_dc, c.duv_ac};
      Vp9FrameParser parser;
      ASSERT_EQ(ParseOne(parser, KeyFrameWith(spec)), Vp9ParseResult::kOk);
      const Vp9SegmentDequantizer& d = parser.context().dequantizers[0];
      const int bd = static_cast<int>(c.bit_depth);
      EXPECT_EQ(d.y_dc, vp9_dc_quant(static_cast<int>(q), c.dy_dc, bd));
      EXPECT_EQ(d.y_ac, vp9_ac_quant(static_cast<int>(q), 0, bd));
      EXPECT_EQ(d.uv_dc, vp9_dc_quant(static_cast<int>(q), c.duv_dc, bd));
      EXPECT_EQ(d.uv_ac, vp9_ac_quant(static_cast<int>(q), c.duv_ac, bd));
    }
  }
  // Segments: alternative quantisers as deltas (clamped at both ends) and absolute.
  for (bool absolute : {false, true}) {
    KeySpec spec;
    spec.q = 100;
    spec.dy_dc = 3;
    spec.absolute = absolute;
    spec.segment_q = absolute ? std::vector<int>{0, 1, 40, 100, 128, 200, 254, 255}
                              : std::vector<int>{-255, -101, -100, -1, 0, 1, 155, 200};
    Vp9FrameParser parser;
    ASSERT_EQ(ParseOne(parser, KeyFrameWith(spec)), Vp9ParseResult::kOk);
    for (int s = 0; s < 8; ++s) {
      const int q = std::clamp(spec.segment_q[s] + (absolute ? 0 : 100), 0, 255);
      EXPECT_EQ(parser.context().dequantizers[s].y_dc, vp9_dc_quant(q, 3, 8)) << s;
      EXPECT_EQ(parser.context().dequantizers[s].y_ac, vp9_ac_quant(q, 0, 8)) << s;
    }
  }
}

// The probability updates of compressed headers, over random bytes, against libvpx's reader.
TEST(Vp9BoolDecoderTest, ProbabilityUpdatesMatchLibvpx) {
  std::mt19937 random(237);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes(1 + random() % 64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    alignas(16) unsigned char reader[512] = {};
    const bool libvpx_ok = vpx_reader_init(reader, bytes.data(), bytes.size(), nullptr, nullptr) == 0;
    Vp9BoolDecoder decoder;
    ASSERT_EQ(decoder.Init(bytes.data(), bytes.size()), libvpx_ok);
    if (!libvpx_ok) continue;
    for (int i = 0; i < 200; ++i) {
      uint8_t theirs = static_cast<uint8_t>(1 + random() % 255);
      const uint8_t before = theirs;
      vp9_diff_update_prob(reader, &theirs);
      ASSERT_EQ(ReadVp9ProbabilityUpdate(decoder, before), theirs) << "round " << round << " update " << i;
    }
  }
}
#endif  // BRONTILE_HAVE_STATIC_VPX

TEST(Vp9DequantizationTest, TwelveBitFramesAreRefused) {
  KeySpec spec;
  spec.profile = 2;
  spec.bit_depth = 12;
  const std::vector<uint8_t> frame = KeyFrameWith(spec);
  Vp9ParserContext context;
  Vp9HeaderFields h;
  ASSERT_TRUE(ReadVp9UncompressedHeader(Vp9HeaderReader(context), frame.data(), frame.size(), &h));
  EXPECT_EQ(h.bit_depth, 12);
  Vp9FrameParser parser;
  EXPECT_EQ(ParseOne(parser, frame), Vp9ParseResult::kInvalidStream);
  spec.bit_depth = 10;
  EXPECT_EQ(ParseOne(parser, KeyFrameWith(spec)), Vp9ParseResult::kOk);
}

TEST(Vp9SpatialLayerTest, LayersOfGivenSizesAndOnlyTheLastShown) {
  KeySpec low;
  low.q = 80;
  std::vector<uint8_t> buffer = KeyFrameWith(low);
  const uint32_t first = static_cast<uint32_t>(buffer.size());
  const std::vector<uint8_t> high = KeyFrameWith({});
  buffer.insert(buffer.end(), high.begin(), high.end());
  const uint32_t second = static_cast<uint32_t>(high.size());

  Vp9FrameParser parser;
  parser.SetStream(buffer.data(), static_cast<int32_t>(buffer.size()), nullptr, {first, second});
  Vp9HeaderFields h;
  std::pair<int32_t, int32_t> size;
  ASSERT_EQ(parser.ParseNextVp9Frame(&h, &size, nullptr), Vp9ParseResult::kOk);
  EXPECT_EQ(h.base_q_idx, 80);
  EXPECT_FALSE(h.show_frame);
  ASSERT_EQ(parser.ParseNextVp9Frame(&h, &size, nullptr), Vp9ParseResult::kOk);
  EXPECT_EQ(h.base_q_idx, 60);
  EXPECT_EQ(h.data, buffer.data() + first);
  EXPECT_TRUE(h.show_frame);
  EXPECT_EQ(parser.ParseNextVp9Frame(&h, &size, nullptr), Vp9ParseResult::kEndOfStream);

  const std::vector<std::vector<uint32_t>> bad = {{first, second + 1}, {0, first + second}};
  for (const auto& sizes : bad) {
    parser.SetStream(buffer.data(), static_cast<int32_t>(buffer.size()), nullptr, sizes);
    EXPECT_EQ(parser.ParseNextVp9Frame(&h, &size, nullptr), Vp9ParseResult::kInvalidStream);
  }

  // Encrypted layers share out the subsamples as superframe frames do.
  std::vector<uint8_t> encrypted(42 + 6, 0);
  SampleDecryptConfig config(EncryptionScheme::kCenc, "k", std::string(16, '\0'), {{10, 32}, {6, 0}});
  std::deque<Vp9FrameSlice> frames = SplitVp9SpatialLayers(encrypted.data(), 48, {42, 6}, &config);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].decrypt->subsamples, (std::vector<SubsampleEntry>{{6, 0}}));
  EXPECT_EQ(frames[1].decrypt->iv, AdvanceIvBlocks(config.iv, 2));
}

TEST(Vp9SuperframeTest, MarkerDecidesTheSplit) {
  // Marker 0xC9: two frames, two size bytes each, an index of 6 bytes.
  std::vector<uint8_t> buffer(5 + 3, 0x11);
  for (uint8_t b : {0xC9, 0x05, 0x00, 0x03, 0x00, 0xC9}) buffer.push_back(b);
  std::deque<Vp9FrameSlice> frames = SplitVp9Superframe(buffer.data(), buffer.size(), nullptr);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].size, 5);
  EXPECT_EQ(frames[1].data, buffer.data() + 5);
  EXPECT_EQ(frames[1].size, 3);

  std::vector<uint8_t> single = {1, 2, 3, 0xB0};
  frames = SplitVp9Superframe(single.data(), single.size(), nullptr);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size, 4);

  std::vector<uint8_t> broken = {1, 2, 3, 0xC0, 0x01, 0xC1};
  EXPECT_TRUE(SplitVp9Superframe(broken.data(), broken.size(), nullptr).empty());
  // A frame larger than what is left before the index.
  std::vector<uint8_t> oversized = {1, 2, 0xC0, 0x05, 0xC0};
  EXPECT_TRUE(SplitVp9Superframe(oversized.data(), oversized.size(), nullptr).empty());
}

TEST(Vp9SuperframeTest, EncryptedSplitGivesEachFrameItsSubsamplesAndIv) {
  std::vector<uint8_t> buffer(42 + 6, 0);
  for (uint8_t b : {0xC9, 42, 0, 6, 0, 0xC9}) buffer.push_back(b);
  const std::string iv(16, '\0');
  SampleDecryptConfig config(EncryptionScheme::kCenc, "key-id-0123456789", iv,
                             {{10, 32}, {6 + 6, 0}});
  std::deque<Vp9FrameSlice> frames = SplitVp9Superframe(buffer.data(), buffer.size(), &config);
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_TRUE(frames[0].decrypt && frames[1].decrypt);
  EXPECT_EQ(frames[0].decrypt->subsamples, (std::vector<SubsampleEntry>{{10, 32}}));
  EXPECT_EQ(frames[0].decrypt->iv, iv);
  EXPECT_EQ(frames[1].decrypt->subsamples, (std::vector<SubsampleEntry>{{6, 0}}));
  EXPECT_EQ(frames[1].decrypt->iv, AdvanceIvBlocks(iv, 2));
  EXPECT_EQ(static_cast<uint8_t>(frames[1].decrypt->iv[15]), 2);
  EXPECT_EQ(frames[1].decrypt->key_id, "key-id-0123456789");

  // A first frame of 10 bytes would end where the encrypted run begins.
  std::vector<uint8_t> early(10 + 38, 0);
  for (uint8_t b : {0xC9, 10, 0, 38, 0, 0xC9}) early.push_back(b);
  EXPECT_TRUE(SplitVp9Superframe(early.data(), early.size(), &config).empty());

  // The marker inside encrypted bytes: the buffer is one frame with the buffer's record.
  SampleDecryptConfig all(EncryptionScheme::kCenc, "k", iv, {{2, static_cast<uint32_t>(buffer.size() - 2)}});
  frames = SplitVp9Superframe(buffer.data(), buffer.size(), &all);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(*frames[0].decrypt, all);
}

TEST(Vp9SuperframeTest, IvCarriesAcrossBytes) {
  std::string iv(16, '\0');
  iv[15] = '\xFF';
  iv[14] = '\xFF';
  const std::string next = AdvanceIvBlocks(iv, 1);
  EXPECT_EQ(static_cast<uint8_t>(next[13]), 1);
  EXPECT_EQ(static_cast<uint8_t>(next[14]), 0);
  EXPECT_EQ(static_cast<uint8_t>(next[15]), 0);
}

// The fields trace_headers prints for each frame after the superframe split, first value by name.
struct TracedFrame {
  size_t size = 0;
  std::map<std::string, int64_t> fields;
};

std::vector<TracedFrame> TraceVp9(const std::string& path) {
  std::vector<TracedFrame> frames;
  const std::string output = Capture("ffmpeg -nostdin -nostats -hide_banner -i '" + path +
                                     "' -c copy -bsf:v vp9_superframe_split,trace_headers -f null - 2>&1");
  static const std::regex kPacket(R"(\] Packet: (\d+) bytes)");
  static const std::regex kField(R"(\] \d+\s+(\S+)\s+[01]* = (-?\d+)$)");
  for (absl::string_view raw : absl::StrSplit(output, '\n')) {
    const std::string line(raw);
    std::smatch m;
    if (line.find("trace_headers") == std::string::npos) continue;
    if (std::regex_search(line, m, kPacket)) {
      frames.push_back({std::stoul(m[1]), {}});
    } else if (!frames.empty() && std::regex_search(line, m, kField)) {
      frames.back().fields.emplace(m[1], std::stoll(m[2]));
    }
  }
  return frames;
}

struct ParseCounts {
  size_t frames = 0;
  size_t refreshes = 0;  // answers awaiting the client's probabilities
  std::set<int> tx_modes;
};

// The VP9 packets of a file: an IVF file's frames, or the buffers of the first VP9 stream the
// container demuxer finds in any other file (none when it has none).
std::vector<std::vector<uint8_t>> Vp9Packets(const std::string& path) {
  std::vector<std::vector<uint8_t>> packets;
  if (std::filesystem::path(path).extension() == ".ivf") {
    for (media::testing::IvfFrame& frame : media::testing::ReadIvf(path)) packets.push_back(std::move(frame.bytes));
    return packets;
  }
  MemoryDataSource source(media::testing::ReadFile(path));
  media::testing::DemuxerRun run(&source);
  if (!run.Initialize().is_ok()) return packets;
  for (FfmpegDemuxedStream* stream : run.demuxer()->GetContainerStreams()) {
    if (stream->GetStreamType() != StreamType::kVideo || stream->GetVideoStreamConfig().codec() != VideoCodec::kVp9) {
      continue;
    }
    for (const EncodedBufferRef& buffer : run.ReadAll(stream)) {
      packets.emplace_back(buffer->data(), buffer->data() + buffer->size());
    }
    break;
  }
  return packets;
}

// Splits and parses every VP9 packet of a file (Vp9Packets) and compares each frame with
// trace_headers. With `compressed`, the compressed headers are read too (a misread one leaves bits
// set in its padding and fails the frame); the client's adapted probabilities, which only a
// decoder has, are stood in for by the slot's own.
ParseCounts CompareWithTrace(const std::string& path, bool expect_superframes,
                             bool compressed = false) {
  ParseCounts counts;
  const std::vector<std::vector<uint8_t>> packets = Vp9Packets(path);
  const std::vector<TracedFrame> traced = TraceVp9(path);
  EXPECT_FALSE(packets.empty()) << path;
  Vp9FrameParser parser(compressed);
  size_t& n = counts.frames;
  for (const std::vector<uint8_t>& packet : packets) {
    parser.SetStream(packet.data(), static_cast<int32_t>(packet.size()), nullptr);
    for (;;) {
      Vp9HeaderFields h;
      std::pair<int32_t, int32_t> size;
      Vp9ParseResult result = parser.ParseNextVp9Frame(&h, &size, nullptr);
      if (result == Vp9ParseResult::kEndOfStream) break;
      while (result == Vp9ParseResult::kAwaitingRefresh && counts.refreshes < 10000) {
        ++counts.refreshes;
        for (int i = 0; i < 4; ++i) {
          if (auto refresh = parser.GetVp9ContextRefreshCallback(i)) {
            (*refresh)(parser.context().frame_contexts[i].probabilities);
          }
        }
        result = parser.ParseNextVp9Frame(&h, &size, nullptr);
      }
      EXPECT_EQ(result, Vp9ParseResult::kOk) << path << " frame " << n;
      if (result != Vp9ParseResult::kOk) return counts;
      if (compressed && h.header_size_in_bytes != 0) {
        EXPECT_TRUE(h.compressed_header_parsed);
        counts.tx_modes.insert(h.tx_mode);
      }
      EXPECT_LT(n, traced.size());
      if (n >= traced.size()) return counts;
      const TracedFrame& t = traced[n];
      SCOPED_TRACE(path + " frame " + std::to_string(n));
      EXPECT_EQ(h.frame_size, t.size);
      auto field = [&](const char* name) {
        auto it = t.fields.find(name);
        return it == t.fields.end() ? std::optional<int64_t>() : std::optional<int64_t>(it->second);
      };
      EXPECT_EQ(h.profile, *field("profile_low_bit") | (*field("profile_high_bit") << 1));
      EXPECT_EQ(h.show_existing_frame, *field("show_existing_frame"));
      if (!h.show_existing_frame) {
        EXPECT_EQ(h.frame_type, *field("frame_type"));
        EXPECT_EQ(h.show_frame, *field("show_frame"));
        EXPECT_EQ(h.base_q_idx, *field("base_q_idx"));
        EXPECT_EQ(h.loop_filter.level, *field("loop_filter_level"));
        EXPECT_EQ(h.loop_filter.sharpness, *field("loop_filter_sharpness"));
        EXPECT_EQ(h.header_size_in_bytes, *field("header_size_in_bytes"));
        if (auto w = field("frame_width_minus_1")) {
          EXPECT_EQ(h.frame_width, *w + 1);
        }
        if (auto ht = field("frame_height_minus_1")) {
          EXPECT_EQ(h.frame_height, *ht + 1);
        }
        if (auto r = field("refresh_frame_flags")) {
          EXPECT_EQ(h.refresh_frame_flags, *r);
        }
      }
      ++n;
    }
  }
  EXPECT_EQ(n, traced.size()) << path;
  if (expect_superframes) {
    EXPECT_GT(n, packets.size()) << "no superframe in " << path;
  }
  return counts;
}

TEST(Vp9TraceTest, EncoderOutputWithAltRefFramesMatchesTraceHeaders) {
  const std::string dir = ::testing::TempDir();
  struct Case {
    const char* name;
    const char* options;
    bool adapts;  // probabilities adapted after refreshing frames, so refreshes from the client
  } cases[] = {
      {"p0", "-pix_fmt yuv420p", false},
      {"p1", "-pix_fmt yuv444p", false},
      {"p2", "-pix_fmt yuv420p10le", false},
      {"adapting", "-pix_fmt yuv420p -frame-parallel 0", true},
      {"resilient", "-pix_fmt yuv420p -error-resilient 1", false},
      {"lossless", "-pix_fmt yuv420p -lossless 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/vp9_" + c.name + ".ivf";
    const std::string log = dir + "/vp9_" + c.name + "_pass";
    // Alternative reference frames, shown later from superframes, need the two-pass encoder.
    const std::string common = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=200x120:rate=25 "
                               "-frames:v 30 -c:v libvpx-vp9 -b:v 200k -g 12 -passlogfile '" + log +
                               "' " + c.options;
    ASSERT_EQ(std::system((common + " -pass 1 -f null -").c_str()), 0);
    ASSERT_EQ(std::system((common + " -pass 2 -auto-alt-ref 1 -lag-in-frames 16 -f ivf '" + path + "'")
                              .c_str()),
              0);
    CompareWithTrace(path, true);
    const ParseCounts counts = CompareWithTrace(path, true, true);
    EXPECT_EQ(counts.refreshes > 0, c.adapts);
    // Lossless frames use 4x4 transforms without reading a mode; the others choose per block.
    if (std::string(c.name) == "lossless") {
      EXPECT_EQ(counts.tx_modes, std::set<int>{kVp9Only4x4});
    } else {
      EXPECT_TRUE(counts.tx_modes.count(kVp9TxModeSelect));
    }
    std::remove(path.c_str());
    std::remove((log + "-0.log").c_str());
  }
}

// The VP9 frames of every IVF, WebM, Matroska and MP4 file of the directory named by
// BRONTILE_VP9_CORPUS, the containers read by the container demuxer. A corpus that yields no frame
// compared nothing and fails.
TEST(Vp9TraceTest, CorpusMatchesTraceHeaders) {
  const char* dir = std::getenv("BRONTILE_VP9_CORPUS");
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_VP9_CORPUS is not set";
  const std::set<std::string> extensions = {".ivf", ".webm", ".mkv", ".mp4"};
  size_t frames = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && extensions.count(entry.path().extension().string())) {
      frames += CompareWithTrace(entry.path().string(), false, true).frames;
    }
  }
  EXPECT_GT(frames, 0u) << "no VP9 frame in the IVF, WebM, Matroska or MP4 files of " << dir;
}

}  // namespace
}  // namespace media
