/*
 * Builds MP4 boxes byte by byte, parses them and checks what the track run iterator reports about
 * offsets, times and decryption data, then checks how length-prefixed H.264 and HEVC frames become
 * Annex B. The iterator tests share one fixture: SetMovie parses a movie and creates the iterator
 * over it, and InitWith then parses a fragment into the shared moof_ and starts the iterator on
 * it, so SetMovie has to come first. Fragment and Senc supply the bytes for that second step. The
 * converter tests use no fixture.
 */
#include "media/parsers/mp4/track_run_iterator.h"

#include <gtest/gtest.h>

#include "media/parsers/mp4/avc.h"
#include "media/parsers/mp4/hevc.h"
#include "media/tests/mp4_test_util.h"

namespace media::mp4 {
namespace {

using testing::Box;
using testing::ByteWriter;
using testing::Bytes;
using testing::FullBox;
using testing::MessageLog;

// Sets just the three fields these comparisons vary. An aux_size of 0 makes a run without aux
// info, whatever offset is passed for it.
TrackRunRecord RunAt(int64_t samples, int64_t aux, int32_t aux_size) {
  TrackRunRecord run;
  run.sample_start_offset = samples;
  run.aux_info_start_offset = aux;
  run.aux_info_total_size = aux_size;
  return run;
}

// The low offset of a run is the smaller of its sample and aux offsets, the high one the larger.
// Here 900 beats 950, although the first run's samples start later.
TEST(TrackRunDataOrderTest, LowThenHighOffset) {
  // Samples at 1000 with aux info at 900 come before samples at 950 without aux info.
  EXPECT_TRUE(TrackRunDataOrder(RunAt(1000, 900, 16), RunAt(950, 0, 0)));
  // The swapped call has to give the opposite answer, because a sort needs a strict order in which
  // two runs never both come first.
  EXPECT_FALSE(TrackRunDataOrder(RunAt(950, 0, 0), RunAt(1000, 900, 16)));
  // Equal low offsets: the lower high one first.
  EXPECT_TRUE(TrackRunDataOrder(RunAt(500, 400, 16), RunAt(600, 400, 16)));
  EXPECT_FALSE(TrackRunDataOrder(RunAt(600, 400, 16), RunAt(500, 400, 16)));
  // The aux offset of a run without aux info does not count.
  EXPECT_TRUE(TrackRunDataOrder(RunAt(10, 5000, 0), RunAt(20, 0, 0)));
}

// A movie of one encrypted video track (track 1, timescale 1000) with the sample description
// `entry`, and the fragments given to `Init`.
class TrackRunIteratorTest : public ::testing::Test {
 protected:
  // The trex defaults give each sample a duration of 40 ticks, or 40 ms at timescale 1000, and
  // flags of 0, which mark a sync sample. Fragments that leave out durations and flags rely on
  // both. An empty `edts` adds no bytes, so the track then has no edit list.
  void SetMovie(const Bytes& entry, const Bytes& edts = {}) {
    const Bytes moov = Box(
        "moov",
        {FullBox("mvhd", 0, 0, {ByteWriter().Zeros(8).U32(1000).U32(0).Zeros(80)}),
         Box("trak",
             {FullBox("tkhd", 0, 3, {ByteWriter().Zeros(8).U32(1).Zeros(64).U32(64 << 16)
                                         .U32(48 << 16)}),
              edts,
              Box("mdia", {FullBox("mdhd", 0, 0, {ByteWriter().Zeros(8).U32(1000).U32(0)
                                                      .U16(0x55C4).U16(0)}),
                           FullBox("hdlr", 0, 0, {ByteWriter().U32(0).Str("vide").Zeros(12)
                                                      .U8(0)}),
                           Box("minf", {Box("stbl", {FullBox("stsd", 0, 0,
                                                             {ByteWriter().U32(1).Raw(entry)})})})})}),
         Box("mvex", {FullBox("trex", 0, 0, {ByteWriter().U32(1).U32(1).U32(40).U32(0).U32(0)})})});
    auto reader = Mp4BoxReader::ReadWholeBox(moov.data(), moov.size(), &log_);
    // A failed ASSERT leaves only this helper, not the calling test, and iterator_ is then not
    // replaced.
    ASSERT_TRUE(reader && movie_.Parse(reader.get()));
    iterator_ = std::make_unique<TrackRunIterator>(&movie_, &log_);
  }

  // False means that either the fragment did not parse or Init refused it. The fragment counts as
  // starting at file offset 0, so offsets relative to the moof are also the absolute ones the
  // tests compare. It can be called again on the same iterator, even after a failure.
  bool InitWith(const Bytes& moof_bytes) {
    auto reader = Mp4BoxReader::ReadWholeBox(moof_bytes.data(), moof_bytes.size(), &log_);
    if (!reader || !moof_.Parse(reader.get())) return false;
    return iterator_->Init(moof_, 0);
  }

  // A fragment with one run of samples of `sizes`, and `extra` boxes in its traf.
  static Bytes Fragment(const std::vector<uint32_t>& sizes, std::initializer_list<Bytes> extra) {
    // The fields have to match the trun flags 0x201 below: a data offset (0x1), here 200, and a
    // size per sample (0x200). Other flags would make the parser read these words as something
    // else.
    ByteWriter trun;
    trun.U32(static_cast<uint32_t>(sizes.size())).U32(200);
    for (uint32_t size : sizes) trun.U32(size);
    // The tfhd flag 0x20000 makes the moof the base of data offsets. The decode time of 5000 ticks
    // puts the first sample at 5 s.
    Bytes traf_body = ByteWriter()
                          .Raw(FullBox("tfhd", 0, 0x20000, {ByteWriter().U32(1)}))
                          .Raw(FullBox("tfdt", 1, 0, {ByteWriter().U64(5000)}))
                          .Raw(FullBox("trun", 0, 0x201, {trun}));
    // The extra boxes go inside the traf, after the trun, so their lengths have to be counted in
    // the traf size; that is why they are added before Box wraps the body.
    for (const Bytes& box : extra) traf_body.insert(traf_body.end(), box.begin(), box.end());
    return Box("moof", {FullBox("mfhd", 0, 0, {ByteWriter().U32(1)}), Box("traf", {traf_body})});
  }

  // Writes the same entry for each of `samples` samples, so a count that disagrees with the run
  // can be made on purpose. With one subsample an entry takes 8 + 2 + 6 = 16 bytes: the IV, the
  // subsample count and one clear and cypher pair.
  static Bytes Senc(std::initializer_list<std::pair<uint16_t, uint32_t>> subsamples,
                    int samples = 1) {
    ByteWriter body;
    body.U32(samples);
    for (int i = 0; i < samples; ++i) {
      body.U64(0x0102030405060708ull).U16(static_cast<uint32_t>(subsamples.size()));
      for (auto [clear, cypher] : subsamples) body.U16(clear).U32(cypher);
    }
    // Flag 2 announces the subsample lists; without it an entry would be the IV alone.
    return FullBox("senc", 0, 2, {body});
  }

  MessageLog log_;
  Mp4Movie movie_;
  Mp4MovieFragment moof_;
  // Holds pointers to movie_ and log_. Being declared last, it is destroyed before them.
  std::unique_ptr<TrackRunIterator> iterator_;
};

TEST_F(TrackRunIteratorTest, TimingOffsetsAndKeys) {
  SetMovie(testing::VisualEntry("avc1", {testing::AvcC()}));
  ASSERT_TRUE(InitWith(Fragment({100, 30}, {})));
  ASSERT_TRUE(iterator_->IsSampleValid());
  EXPECT_EQ(iterator_->track_id(), 1u);
  EXPECT_FALSE(iterator_->is_encrypted());
  // The second sample starts where the first ends: 200 + 100 = 300. Its time is 5000 + 40 = 5040
  // ms.
  EXPECT_EQ(iterator_->sample_offset(), 200);
  EXPECT_EQ(iterator_->sample_size(), 100);
  EXPECT_EQ(iterator_->decode_timestamp(), MediaTime::Seconds(5));
  EXPECT_EQ(iterator_->duration(), MediaTime::Milliseconds(40));
  EXPECT_TRUE(iterator_->is_keyframe());
  ASSERT_TRUE(iterator_->AdvanceSample());
  EXPECT_EQ(iterator_->sample_offset(), 300);
  EXPECT_EQ(iterator_->decode_timestamp(), MediaTime::Milliseconds(5040));
  // This is the start of the current sample, not its end at 330.
  EXPECT_EQ(iterator_->GetMaxClearOffset(), 300);
  // Stepping past the last sample still succeeds; only IsSampleValid tells that the run is used
  // up. AdvanceRun and IsRunValid behave the same way below.
  ASSERT_TRUE(iterator_->AdvanceSample());
  EXPECT_FALSE(iterator_->IsSampleValid());
  ASSERT_TRUE(iterator_->AdvanceRun());
  EXPECT_FALSE(iterator_->IsRunValid());
}

TEST_F(TrackRunIteratorTest, OnlyALoneEditShiftsTimes) {
  // One version 0 elst entry: duration, media time, and a rate of 1.0 as two 16-bit halves. The
  // cast keeps the bits of -1, the media time that marks an empty edit.
  const auto edit = [](uint32_t duration, int32_t media_time) {
    return ByteWriter().U32(duration).U32(static_cast<uint32_t>(media_time)).U16(1).U16(0).bytes();
  };
  struct Case {
    std::vector<Bytes> edits;
    MediaTime first_dts;
  };
  // A lone edit starting at media time 1000 takes one second off the fragment's 5 s. With an empty
  // edit before it, or as the only one, nothing is shifted.
  const Case cases[] = {
      {{edit(0, 1000)}, MediaTime::Seconds(4)},
      {{edit(500, -1), edit(0, 1000)}, MediaTime::Seconds(5)},  // an empty edit first
      {{edit(0, -1)}, MediaTime::Seconds(5)},
  };
  for (const Case& c : cases) {
    ByteWriter list;
    list.U32(static_cast<uint32_t>(c.edits.size()));
    for (const Bytes& e : c.edits) list.Raw(e);
    SetMovie(testing::VisualEntry("avc1", {testing::AvcC()}),
             Box("edts", {FullBox("elst", 0, 0, {list})}));
    ASSERT_TRUE(InitWith(Fragment({100}, {})));
    EXPECT_EQ(iterator_->decode_timestamp(), c.first_dts) << c.edits.size();
    // The trun carries no composition offsets, so both timestamps have to agree.
    EXPECT_EQ(iterator_->composition_timestamp(), c.first_dts) << c.edits.size();
  }
}

TEST_F(TrackRunIteratorTest, SubsamplesMustCoverTheSample) {
  SetMovie(testing::VisualEntry("encv", {testing::Sinf("avc1", "cenc"), testing::AvcC()}));
  // 10 clear and 80 cypher bytes make 90, but the sample has 100, so no config is built. The
  // single message also shows that parsing and Init logged nothing.
  ASSERT_TRUE(InitWith(Fragment({100}, {Senc({{10, 80}})})));
  ASSERT_TRUE(iterator_->is_encrypted());
  EXPECT_EQ(iterator_->BuildSampleDecryptConfig(), nullptr);
  ASSERT_EQ(log_.messages.size(), 1u);
  EXPECT_EQ(log_.messages[0].size(), 30u);

  ASSERT_TRUE(InitWith(Fragment({100}, {Senc({{20, 80}})})));
  std::unique_ptr<SampleDecryptConfig> config = iterator_->BuildSampleDecryptConfig();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->scheme, EncryptionScheme::kCenc);
  // The 8-byte IV is filled up with zeros at the end to 16 bytes. The explicit lengths keep the
  // zero bytes in the string.
  EXPECT_EQ(config->iv, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + std::string(8, '\0'));
  EXPECT_EQ(config->key_id.size(), 16u);
  // The cast matters where char is signed: 0xA0 would then compare as -96.
  EXPECT_EQ(static_cast<uint8_t>(config->key_id[0]), 0xA0);
  EXPECT_EQ(config->subsamples, (std::vector<SubsampleEntry>{{20, 80}}));
}

TEST_F(TrackRunIteratorTest, ConstantIvCbcsRun) {
  // The per-sample IV size is 0 and the 16 bytes of 0x33 are the constant IV, so the fragment
  // needs no senc. The 1 and 9 come back as the pattern, and the subsample list stays empty.
  SetMovie(testing::VisualEntry(
      "encv", {testing::Sinf("avc1", "cbcs", 0, 1, 9, Bytes(16, 0x33)), testing::AvcC()}));
  ASSERT_TRUE(InitWith(Fragment({100}, {})));
  std::unique_ptr<SampleDecryptConfig> config = iterator_->BuildSampleDecryptConfig();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->scheme, EncryptionScheme::kCbcs);
  EXPECT_EQ(config->iv, std::string(16, '\x33'));
  EXPECT_EQ(config->pattern, (EncryptionPattern{1, 9}));
  EXPECT_TRUE(config->subsamples.empty());
}

// A run without per-sample entries whose scheme is none of the known ones logs what a sample
// without any IV logs.
TEST_F(TrackRunIteratorTest, AnUnknownSchemeOfAConstantIvRunIsAMissingIv) {
  SetMovie(testing::VisualEntry(
      "encv", {testing::Sinf("avc1", "cbcs", 0, 1, 9, Bytes(16, 0x33)), testing::AvcC()}));
  ASSERT_TRUE(InitWith(Fragment({100}, {})));
  // Changed after Init, so the parsed run is otherwise complete and the scheme alone makes the
  // config fail.
  iterator_->runs_for_testing()[0].encryption_scheme = 3;
  log_.messages.clear();
  EXPECT_EQ(iterator_->BuildSampleDecryptConfig(), nullptr);
  ASSERT_EQ(log_.messages.size(), 1u);
  EXPECT_EQ(log_.messages[0], kNoIvMessage);
  EXPECT_EQ(log_.messages[0].size(), 40u);
}

TEST_F(TrackRunIteratorTest, InconsistentEncryptionDataFailsTheFragment) {
  SetMovie(testing::VisualEntry("encv", {testing::Sinf("avc1", "cenc"), testing::AvcC()}));
  // senc for two samples in a run of one; per-sample IVs without senc or saiz.
  EXPECT_FALSE(InitWith(Fragment({100}, {Senc({{20, 80}}, 2)})));
  // The entry asks for per-sample IVs, so an encrypted run with nowhere to read them from is
  // refused at Init and not at the first sample.
  EXPECT_FALSE(InitWith(Fragment({100}, {})));
  // saiz counting other samples than the run's; an aux offset that overflows.
  const Bytes saio = FullBox("saio", 0, 0, {ByteWriter().U32(1).U32(1000)});
  EXPECT_FALSE(InitWith(Fragment({100}, {FullBox("saiz", 0, 0, {ByteWriter().U8(8).U32(2)}),
                                          saio})));
  EXPECT_FALSE(InitWith(
      Fragment({100}, {FullBox("saiz", 0, 0, {ByteWriter().U8(8).U32(1)}),
                       FullBox("saio", 1, 0, {ByteWriter().U32(1).U64(0x7FFFFFFFFFFFFFFFull)})})));
  // Aux info located by saiz and saio is cached, and an entry past its size fails.
  ASSERT_TRUE(InitWith(Fragment({100}, {FullBox("saiz", 0, 0, {ByteWriter().U8(16).U32(1)}),
                                        saio})));
  ASSERT_TRUE(iterator_->AuxInfoNeedsToBeCached());
  EXPECT_EQ(iterator_->aux_info_offset(), 1000);
  EXPECT_EQ(iterator_->aux_info_size(), 16);
  // The samples at 200 come before the aux info at 1000, so the lower offset is reported.
  EXPECT_EQ(iterator_->GetMaxClearOffset(), 200);
  // 8 bytes of IV, a count of 1, then 20 clear and 80 cypher bytes: the 16 bytes saiz announces.
  const Bytes aux = ByteWriter().U64(9).U16(1).U16(20).U32(80);
  // Eight bytes hold the IV but not the subsample list. The failed call leaves the aux info
  // uncached, so the full data can be offered again.
  EXPECT_FALSE(iterator_->CacheAuxInfo(aux.data(), 8));
  ASSERT_TRUE(iterator_->CacheAuxInfo(aux.data(), aux.size()));
  EXPECT_FALSE(iterator_->AuxInfoNeedsToBeCached());
  EXPECT_EQ(iterator_->BuildSampleDecryptConfig()->subsamples,
            (std::vector<SubsampleEntry>{{20, 80}}));
}

TEST(BitstreamConverterTest, ClearBytesFollowInsertions) {
  struct Case {
    std::vector<SubsampleEntry> subsamples;
    size_t offset;
    bool ok;
    std::vector<SubsampleEntry> expected;
  };
  // The offset 100 is both the end of {10, 90} and the start of the next entry; the inserted bytes
  // join that next entry's clear part, or a new one if there is none. Offset 50 lies among cypher
  // bytes and 101 past the end. An empty map stays empty.
  const Case cases[] = {
      {{{10, 90}}, 0, true, {{14, 90}}},
      {{{10, 90}, {5, 0}}, 100, true, {{10, 90}, {9, 0}}},
      {{{10, 90}}, 100, true, {{10, 90}, {4, 0}}},
      {{{10, 90}}, 50, false, {}},
      {{{10, 90}}, 101, false, {}},
      {{}, 7, true, {}},
  };
  for (const Case& c : cases) {
    // The function edits the map in place, so it gets a copy of the constant case.
    std::vector<SubsampleEntry> subsamples = c.subsamples;
    ASSERT_EQ(AddClearBytesAt(&subsamples, c.offset, 4), c.ok) << c.offset;
    if (c.ok) {
      EXPECT_EQ(subsamples, c.expected) << c.offset;
    }
  }
}

TEST(BitstreamConverterTest, H264FramesBecomeAnnexB) {
  AvcDecoderConfigRecord record;
  record.length_size = 2;
  record.sps_list = {{0x67, 1}};
  record.pps_list = {{0x68, 2}};
  auto converter = base::MakeRefCounted<H264FrameConverter>(record);
  // An access unit delimiter, then an IDR slice whose payload is encrypted.
  Bytes frame = {0, 2, 0x09, 0xF0, 0, 5, 0x65, 1, 2, 3, 4};
  std::vector<SubsampleEntry> subsamples = {{7, 4}};
  FrameAnalysis analysis;
  ASSERT_TRUE(converter->ConvertAndAnalyzeFrame(&frame, true, &subsamples, &analysis));
  EXPECT_EQ(frame, (Bytes{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2,
                          0, 0, 0, 1, 0x65, 1, 2, 3, 4}));
  // The 7 clear bytes grow by 2 for each of the two length fields, which become 4-byte start
  // codes, and by 12 for the two parameter sets: 7 + 4 + 12 = 23. The cypher count must not
  // change.
  EXPECT_EQ(subsamples, (std::vector<SubsampleEntry>{{23, 4}}));
  EXPECT_EQ(analysis.is_keyframe, true);
  EXPECT_EQ(analysis.is_conformant, true);

  // A non-key frame gets no parameter sets; a length field in cypher bytes fails.
  frame = {0, 3, 0x41, 1, 2};
  subsamples = {};
  ASSERT_TRUE(converter->ConvertAndAnalyzeFrame(&frame, false, &subsamples, &analysis));
  EXPECT_EQ(frame, (Bytes{0, 0, 0, 1, 0x41, 1, 2}));
  EXPECT_EQ(analysis.is_keyframe, false);
  frame = {0, 3, 0x41, 1, 2};
  // The single clear byte ends in the middle of the 2-byte length field, so its second half counts
  // as encrypted and cannot be rewritten.
  subsamples = {{1, 4}};
  EXPECT_FALSE(converter->ConvertAndAnalyzeFrame(&frame, false, &subsamples, &analysis));
  // A length past the end fails.
  frame = {0, 9, 0x41, 1, 2};
  EXPECT_FALSE(converter->ConvertAndAnalyzeFrame(&frame, false, &subsamples, &analysis));
}

TEST(BitstreamConverterTest, HevcFramesBecomeAnnexB) {
  HevcDecoderConfigRecord record;
  // In 0x0F the low two bits, 3, give a length size of 4 and the three bits above the nesting flag
  // give one temporal layer. The three arrays have types 32, 33 and 34 (VPS, SPS, PPS) under a set
  // top bit, each with one 3-byte unit.
  const Bytes hvcc = ByteWriter()
                         .U8(1).U8(1).U32(0x60000000).U32(0).U16(0).U8(93).U16(0xF000).U8(0xFC)
                         .U8(0xFD).U8(0xF8).U8(0xF8).U16(0).U8(0x0F)
                         .U8(3)
                         .U8(0xA0).U16(1).U16(3).U8(0x40).U8(1).U8(7)
                         .U8(0xA1).U16(1).U16(3).U8(0x42).U8(1).U8(8)
                         .U8(0xA2).U16(1).U16(3).U8(0x44).U8(1).U8(9);
  ASSERT_TRUE(record.ParseRecord(hvcc.data(), hvcc.size(), nullptr));
  EXPECT_EQ(record.profile, VideoCodecProfile::kHevcMain);
  EXPECT_EQ(record.general_level_idc, 93);
  EXPECT_EQ(record.length_size, 4);
  EXPECT_EQ(record.num_temporal_layers, 1);
  auto converter = base::MakeRefCounted<HevcFrameConverter>(record);
  // An IDR_W_RADL slice (type 19) without parameter sets gets the record's in front.
  Bytes frame = {0, 0, 0, 4, 0x26, 0x01, 0xAF, 0xFE};
  std::vector<SubsampleEntry> subsamples = {{6, 2}};
  FrameAnalysis analysis;
  // The flag passed in is false, yet the slice type makes this a key frame and brings in the
  // parameter sets.
  ASSERT_TRUE(converter->ConvertAndAnalyzeFrame(&frame, false, &subsamples, &analysis));
  EXPECT_EQ(frame, (Bytes{0, 0, 0, 1, 0x40, 1, 7, 0, 0, 0, 1, 0x42, 1, 8, 0, 0, 0, 1, 0x44, 1, 9,
                          0, 0, 0, 1, 0x26, 0x01, 0xAF, 0xFE}));
  // Lengths and start codes are both 4 bytes here, so only the three sets add to the clear bytes:
  // 6 + 3 * (4 + 3) = 27.
  EXPECT_EQ(subsamples, (std::vector<SubsampleEntry>{{27, 2}}));
  EXPECT_EQ(analysis.is_keyframe, true);
  EXPECT_EQ(analysis.is_conformant, true);
  // A trailing-picture slice (type 1) is no key frame; a one-byte unit has no header.
  frame = {0, 0, 0, 3, 0x02, 0x01, 0xAA};
  // The map left from the last frame covers 29 bytes and would not fit this one.
  subsamples.clear();
  ASSERT_TRUE(converter->ConvertAndAnalyzeFrame(&frame, false, &subsamples, &analysis));
  EXPECT_EQ(analysis.is_keyframe, false);
  EXPECT_EQ(frame.size(), 7u);
  frame = {0, 0, 0, 1, 0x02};
  EXPECT_FALSE(converter->ConvertAndAnalyzeFrame(&frame, false, &subsamples, &analysis));
}

TEST(BitstreamConverterTest, UnitOrder) {
  struct Case {
    // NAL unit types in stream order. The two codecs number them differently, so `h264` chooses
    // the checker: a delimiter is 9 in H.264 and 35 in HEVC.
    std::vector<int> types;
    bool h264;
    bool conformant;
  };
  const Case cases[] = {
      {{9, 7, 8, 6, 5, 5}, true, true},
      {{1}, true, true},
      {{6, 9, 1}, true, false},    // delimiter not first
      {{1, 6}, true, false},       // SEI after the picture
      {{1, 8, 1}, true, true},     // a parameter set between slices
      {{1, 8}, true, false},       // ... but not after the last one
      {{12, 1}, true, false},      // filler before the first slice
      {{1, 10, 11}, true, true},
      {{1, 11, 1}, true, false},
      {{7, 8}, true, false},       // no slice
      {{35, 32, 33, 34, 39, 19, 40}, false, true},
      {{19, 39}, false, false},    // prefix SEI after the last slice
      {{40, 19}, false, false},    // suffix SEI before the first slice
      {{1, 36, 37}, false, true},
      {{1, 35}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.h264 ? IsH264UnitOrderConformant(c.types) : IsHevcUnitOrderConformant(c.types),
              c.conformant)
        << ::testing::PrintToString(c.types);
  }
}

}  // namespace
}  // namespace media::mp4
