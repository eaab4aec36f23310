/*
 * Feeds hand-built H.264 access units with start codes to a converter and expects the slices back
 * with 4-byte lengths instead. Parameter sets leave the stream for the converter's config record,
 * which lasts across calls, so a later slice can use sets sent earlier. The last test goes the
 * other way: it puts a record's sets into a sample with start codes and checks that the subsample
 * map follows.
 */
#include "media/bitstream/annexb_to_avc.h"

#include <gtest/gtest.h>

#include "media/tests/h26x_test_util.h"

namespace media {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::IdrSlice;
using testing::Pps;
using testing::PSlice;
using testing::Sps;
using testing::SpsTail;

// A unit without its 4-byte start code.
Bytes Payload(const Bytes& unit) { return Bytes(unit.begin() + 4, unit.end()); }

// Just the last of the four length bytes is filled, so the payload has to stay below 256 bytes;
// the cast would truncate a larger size.
Bytes LengthPrefixed(const Bytes& unit) {
  const Bytes payload = Payload(unit);
  Bytes out = {0, 0, 0, static_cast<uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Leaves in output the bytes the converter reports as required. Capping at capacity keeps a larger
// reported size from growing the vector with zeros that nobody wrote.
MediaStatus Convert(AnnexBToAvcConverter& converter, const Bytes& input, Bytes* output,
                    bool* changed, size_t capacity = 1024) {
  output->assign(capacity, 0);
  size_t required = 0;
  MediaStatus status = converter.ConvertAccessUnit(input.data(), input.size(), output->data(),
                                                   capacity, changed, &required);
  output->resize(std::min(required, capacity));
  return status;
}

TEST(AnnexBToAvcConverterTest, ParameterSetsGoToTheRecord) {
  AnnexBToAvcConverter converter;
  const Bytes sps = SpsTail(Sps(66, 0, 0xC0)), pps = Pps(), idr = IdrSlice();
  Bytes output;
  bool changed = false;
  ASSERT_TRUE(Convert(converter, Concat({sps, pps, idr}), &output, &changed).is_ok());
  EXPECT_EQ(output, LengthPrefixed(idr));
  EXPECT_TRUE(changed);
  EXPECT_EQ(converter.config().sps_list, std::vector<Bytes>{Payload(sps)});
  EXPECT_EQ(converter.config().pps_list, std::vector<Bytes>{Payload(pps)});
  EXPECT_EQ(converter.config().profile_indication, 66);
  EXPECT_EQ(converter.config().profile_compatibility, 0xC0);
  EXPECT_EQ(converter.config().level_indication, 30);

  // A later slice of the same sets leaves the record.
  ASSERT_TRUE(Convert(converter, PSlice(), &output, &changed).is_ok());
  // This input carried no sets. The slice converts because the same converter still holds those of
  // the first call.
  EXPECT_FALSE(changed);
  EXPECT_EQ(output, LengthPrefixed(PSlice()));
  EXPECT_EQ(converter.config().sps_list.size(), 1u);

  // One byte short reports the size; that size then works.
  const Bytes input = Concat({idr});
  size_t required = 0;
  Bytes small(LengthPrefixed(idr).size() - 1);
  MediaStatus status = converter.ConvertAccessUnit(input.data(), input.size(), small.data(),
                                                   small.size(), &changed, &required);
  EXPECT_EQ(status.code(), static_cast<uint16_t>(Mp4StatusCode::kOutputTooSmall));
  EXPECT_EQ(status.group(), "Mp4Status");
  // The size is reported on failure too, so a caller can allocate it and repeat the call with the
  // same input.
  EXPECT_EQ(required, small.size() + 1);
  small.resize(required);
  EXPECT_TRUE(converter.ConvertAccessUnit(input.data(), input.size(), small.data(), small.size(),
                                          &changed, &required)
                  .is_ok());
}

TEST(AnnexBToAvcConverterTest, Failures) {
  struct Case {
    const char* name;
    Bytes input;
    Mp4StatusCode code;
  };
  // Id 40 is above 31, the highest H.264 allows for a sequence set. 0x85 has the top bit of the
  // unit header set, which must be zero. The set with 70000 extra bytes cannot go into a record,
  // whose set lengths are 16-bit fields.
  const Case cases[] = {
      {"parameter sets without a slice", Concat({SpsTail(Sps(66)), Pps()}),
       Mp4StatusCode::kSpsNotFound},
      {"slice of an unknown picture set", Concat({SpsTail(Sps(66)), Pps(), IdrSlice(3)}),
       Mp4StatusCode::kInvalidSliceHeader},
      {"picture set of an unknown sequence set", Concat({Pps(0, 5)}), Mp4StatusCode::kInvalidPps},
      {"broken sequence set", Concat({SpsTail(Sps(66, 40))}), Mp4StatusCode::kInvalidSps},
      {"forbidden bit", Bytes{0, 0, 1, 0x85, 1}, Mp4StatusCode::kParseFailed},
      {"sequence set over 65535 bytes", Concat({SpsTail(Sps(66)), Bytes(70000, 0xFF)}),
       Mp4StatusCode::kInvalidSps},
  };
  for (const Case& c : cases) {
    // A new converter per case, or sets kept from one case could satisfy the slice of the next.
    AnnexBToAvcConverter converter;
    Bytes output;
    bool changed = true;
    EXPECT_EQ(Convert(converter, c.input, &output, &changed).code(), static_cast<uint16_t>(c.code))
        << c.name;
  }
}

TEST(AnnexBToAvcConverterTest, RecordListsGoByIdAndDelimitersAreDropped) {
  AnnexBToAvcConverter converter;
  const Bytes sps3 = SpsTail(Sps(66, 3)), sps1 = SpsTail(Sps(66, 1));
  const Bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
  Bytes output;
  bool changed = false;
  ASSERT_TRUE(
      Convert(converter, Concat({aud, sps3, sps1, Pps(0, 1), IdrSlice()}), &output, &changed)
          .is_ok());
  ASSERT_EQ(converter.config().sps_list.size(), 2u);
  // Set 3 came first in the stream, yet set 1 leads the list.
  EXPECT_EQ(converter.config().sps_list[0], Payload(sps1));
  EXPECT_EQ(output, LengthPrefixed(IdrSlice()));
}

TEST(ParameterSetInsertionTest, Cases) {
  mp4::AvcDecoderConfigRecord record;
  record.sps_list = {{0x67, 1, 2}};
  record.pps_list = {{0x68, 3}};
  // With start codes the sets take 4 + 3 + 4 + 2 = 13 bytes.
  const Bytes sets = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3};
  struct Case {
    const char* name;
    Bytes sample;
    std::vector<SubsampleEntry> subsamples;
    bool ok;
    size_t at;
    std::vector<SubsampleEntry> expected;
  };
  // Subsample entries are clear bytes, then cypher bytes. Before the IDR the 13 bytes join the
  // first clear run: 5 + 13 = 18. After a delimiter that ends in a cypher byte they need an entry
  // of their own, {13, 0}, or the cypher byte would be mapped to the wrong place.
  const Case cases[] = {
      {"IDR first", {0, 0, 0, 1, 0x65, 1, 2, 3}, {{5, 3}}, true, 0, {{18, 3}}},
      {"after a delimiter", {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 1}, {}, true, 6, {}},
      {"only a delimiter, cypher last", {0, 0, 0, 1, 0x09, 0xF0}, {{5, 1}}, true, 6,
       {{5, 1}, {13, 0}}},
      {"no start code", {1, 2, 3, 4}, {}, false, 0, {}},
  };
  for (const Case& c : cases) {
    Bytes sample = c.sample;
    std::vector<SubsampleEntry> subsamples = c.subsamples;
    ASSERT_EQ(InsertParameterSetsAnnexB(record, &sample, &subsamples), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(sample, c.sample);
      continue;
    }
    Bytes expected = c.sample;
    expected.insert(expected.begin() + c.at, sets.begin(), sets.end());
    EXPECT_EQ(sample, expected) << c.name;
    EXPECT_EQ(subsamples, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace media
