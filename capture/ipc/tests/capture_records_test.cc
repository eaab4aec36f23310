// The capture records as an older or newer sender writes them: every version of the options
// record, the entry and text records by version, the bitmap payload's size check and colour
// conversion, and the array readers. Each payload is checked by its validator before it is read.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/ipc/array_readers.h"
#include "capture/ipc/bitmap_payload.h"
#include "capture/ipc/capture_metadata_records.h"
#include "capture/ipc/capture_records.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/validation/validation_context.h"

namespace capture {
namespace {

namespace wire = ::ipc::bindings;

// The validator's error code for the struct at payload offset `at` of `m` (0: accepted).
int Validate(bool (*validator)(const void*, wire::ValidationContext*), wire::Message& m, uint32_t at) {
  wire::ValidationContext context(m.data(), m.size());
  context.claimed_end = at;
  validator(m.data() + at, &context);
  return context.error();
}

void SetHeader(wire::Message& m, uint32_t at, uint32_t size, uint32_t version) {
  std::memcpy(m.data() + at, &size, 4);
  std::memcpy(m.data() + at + 4, &version, 4);
}

CaptureOptionsRecord FullOptions() {
  auto texts = std::make_unique<CaptureTextRecord>(
      CaptureTextRecord{"first", "second", true, true, std::string("extra"), true});
  return CaptureOptionsRecord(11, true, 12, true, true, true, 13, 14, std::string("text"),
                              std::vector<int32_t>{1, 2, 3}, 15, 16, true, true, std::move(texts), true);
}

// What a record of `version` carries of FullOptions(): the fields it knows, defaults for the rest.
CaptureOptionsRecord ExpectedOptions(uint32_t v) {
  CaptureOptionsRecord full = FullOptions();
  CaptureOptionsRecord e;
  e.value1 = full.value1;
  e.flag1 = full.flag1;
  if (v >= 1) e.value2 = full.value2;
  if (v >= 2) e.flag2 = full.flag2;
  if (v >= 4) e.flag3 = full.flag3;
  if (v >= 6) e.flag4 = full.flag4;
  if (v >= 7) e.value3 = full.value3;
  if (v >= 8) e.value4 = full.value4;
  if (v >= 9) e.text = full.text;
  if (v >= 10) e.numbers = full.numbers;
  if (v >= 11) e.value5 = full.value5, e.value6 = full.value6;
  if (v >= 12) e.flag5 = full.flag5;
  if (v >= 14) e.flag6 = full.flag6;
  if (v >= 15) e.texts = std::make_unique<CaptureTextRecord>(*full.texts);
  if (v >= 16) e.flag7 = full.flag7;
  return e;
}

TEST(CaptureRecordsTest, EveryOptionsVersionReadsItsFieldsAndDefaultsTheRest) {
  for (uint32_t v = 0; v <= kCaptureOptionsVersion; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    wire::Message m(0, 0);
    CaptureOptionsRecord full = FullOptions();
    wire::PayloadFragment f{&m};
    WriteCaptureOptions(&full, &f);
    const uint32_t at = static_cast<uint32_t>(f.offset);
    // Every flag bit set, the later fields' bytes still there past the older struct's end.
    m.data()[at + 12] = 0xff;
    SetHeader(m, at, CaptureOptionsSizeForVersion(v), v);
    ASSERT_EQ(Validate(wire::ValidateCaptureOptionsRecord, m, at), 0);
    std::unique_ptr<CaptureOptionsRecord> read;
    ASSERT_TRUE(ReadCaptureOptions(wire::PayloadReader(&m), at, &read));
    const CaptureOptionsRecord expected = ExpectedOptions(v);
    EXPECT_TRUE(*read == expected);
    EXPECT_EQ(read->flag2, v >= 2);  // a set bit counts only from its field's version
    EXPECT_EQ(read->value4 != 0, v >= 8);
    EXPECT_EQ(read->text.has_value(), v >= 9);
    EXPECT_EQ(read->numbers.has_value(), v >= 10);
  }
}

TEST(CaptureRecordsTest, WritersWriteTheNewestVersionsAndReadBack) {
  CaptureEntryRecord entry(std::make_unique<CaptureOptionsRecord>(FullOptions()), 7, std::string("entry"),
                           CaptureToken{1, 2}, CaptureToken{3, 4});
  wire::Message m(0, 0);
  wire::PayloadFragment f{&m};
  WriteCaptureEntry(&entry, &f);
  const uint32_t at = static_cast<uint32_t>(f.offset);
  EXPECT_EQ(wire::PayloadReader(&m).Get<uint64_t>(at), uint64_t{48} | uint64_t{9} << 32);
  ASSERT_EQ(Validate(wire::ValidateCaptureEntryRecord, m, at), 0);
  std::unique_ptr<CaptureEntryRecord> read;
  ASSERT_TRUE(ReadCaptureEntry(wire::PayloadReader(&m), at, &read));
  EXPECT_TRUE(*read == entry);

  wire::PayloadFragment none{&m};
  WriteCaptureEntry(nullptr, &none);
  EXPECT_EQ(none.offset, -1);
}

TEST(CaptureRecordsTest, OlderEntriesCarryNoLaterTextOrTokens) {
  struct Case {
    uint32_t version;
    bool text, token_a, token_b;
  } cases[] = {{0, false, false, false}, {2, true, false, false}, {8, true, true, false}, {9, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    CaptureEntryRecord entry(nullptr, 5, std::string("t"), CaptureToken{1, 2}, CaptureToken{3, 4});
    wire::Message m(0, 0);
    wire::PayloadFragment f{&m};
    WriteCaptureEntry(&entry, &f);
    const uint32_t at = static_cast<uint32_t>(f.offset);
    SetHeader(m, at, CaptureEntrySizeForVersion(c.version), c.version);
    ASSERT_EQ(Validate(wire::ValidateCaptureEntryRecord, m, at), 0);
    std::unique_ptr<CaptureEntryRecord> read;
    ASSERT_TRUE(ReadCaptureEntry(wire::PayloadReader(&m), at, &read));
    EXPECT_EQ(read->value, 5);
    EXPECT_EQ(read->options, nullptr);
    EXPECT_EQ(read->text.has_value(), c.text);
    EXPECT_EQ(read->token_a.has_value(), c.token_a);
    EXPECT_EQ(read->token_b.has_value(), c.token_b);
  }
}

TEST(CaptureRecordsTest, NestedTextRecordIsReadByItsOwnVersion) {
  CaptureOptionsRecord options = FullOptions();
  wire::Message m(0, 0);
  wire::PayloadFragment f{&m};
  WriteCaptureOptions(&options, &f);
  const uint32_t at = static_cast<uint32_t>(f.offset);
  SetHeader(m, at, 64, 15);
  const uint32_t texts = at + 56 + static_cast<uint32_t>(wire::PayloadReader(&m).Get<uint64_t>(at + 56));
  SetHeader(m, texts, 32, 16);
  ASSERT_EQ(Validate(wire::ValidateCaptureOptionsRecord, m, at), 0);
  std::unique_ptr<CaptureOptionsRecord> read;
  ASSERT_TRUE(ReadCaptureOptions(wire::PayloadReader(&m), at, &read));
  EXPECT_FALSE(read->flag7);
  ASSERT_NE(read->texts, nullptr);
  EXPECT_EQ(read->texts->text1, "first");
  EXPECT_TRUE(read->texts->flag1);
  EXPECT_FALSE(read->texts->flag2);
  EXPECT_FALSE(read->texts->extra_text.has_value());
  EXPECT_FALSE(read->texts->flag3);
}

TEST(CaptureRecordsTest, PresentEmptyNumbersStayPresentAndAbsentStayAbsent) {
  for (const bool present : {true, false}) {
    CaptureOptionsRecord options;
    if (present) options.numbers.emplace();
    wire::Message m(0, 0);
    wire::PayloadFragment f{&m};
    WriteCaptureOptions(&options, &f);
    ASSERT_EQ(Validate(wire::ValidateCaptureOptionsRecord, m, static_cast<uint32_t>(f.offset)), 0);
    std::unique_ptr<CaptureOptionsRecord> read;
    ASSERT_TRUE(ReadCaptureOptions(wire::PayloadReader(&m), static_cast<uint32_t>(f.offset), &read));
    EXPECT_EQ(read->numbers.has_value(), present);
    if (present) { EXPECT_TRUE(read->numbers->empty()); }
  }
}

TEST(CaptureRecordsTest, ValidatorsRefuseMisfitVersionsAndMissingTexts) {
  struct Case {
    uint32_t size, version;
    int code;
  } cases[] = {{16, 0, 0}, {24, 5, 0}, {16, 5, 2}, {56, 14, 0}, {48, 11, 2}, {64, 40, 0}};
  for (const Case& c : cases) {
    wire::Message m(0, 0);
    const uint32_t at = wire::AllocateBlock(&m, 64);
    SetHeader(m, at, c.size, c.version);
    EXPECT_EQ(Validate(wire::ValidateCaptureOptionsRecord, m, at), c.code) << c.size << " v" << c.version;
  }
  // The two texts of a text record must be there.
  wire::Message m(0, 0);
  const uint32_t at = wire::AllocateBlock(&m, 40);
  SetHeader(m, at, 40, 18);
  EXPECT_EQ(Validate(wire::ValidateCaptureTextRecord, m, at), 8);
}

// --- bitmaps --------------------------------------------------------------------------------

// A bitmap payload of width x height with `bytes` pixel bytes, at `version` with `kind`.
uint32_t BitmapStruct(wire::Message& m, uint32_t width, uint32_t height, uint32_t bytes, uint32_t version,
                      int32_t kind) {
  const uint32_t at = wire::AllocateBlock(&m, 32);
  SetHeader(m, at, version >= 5 ? 32 : 24, version);
  std::memcpy(m.data() + at + 8, &width, 4);
  std::memcpy(m.data() + at + 12, &height, 4);
  std::memcpy(m.data() + at + 24, &kind, 4);
  const uint32_t pixels = wire::AllocateElementArray(&m, bytes, 1);
  for (uint32_t i = 0; i < bytes; ++i) m.data()[pixels + 8 + i] = static_cast<uint8_t>(i + 1);
  wire::LinkOffset(&m, at + 16, pixels);
  return at;
}

TEST(BitmapPayloadTest, PixelsMustCoverTheDescribedImage) {
  // 3 x 2 pixels of 4 bytes: (2 - 1) x 12 + 12 = 24 bytes.
  struct Case {
    uint32_t bytes;
    bool read;
  } cases[] = {{23, false}, {24, true}, {40, true}};
  for (const Case& c : cases) {
    wire::Message m(0, 0);
    const uint32_t at = BitmapStruct(m, 3, 2, c.bytes, 5, 0);
    ASSERT_EQ(Validate(wire::ValidateBitmapPayload, m, at), 0);
    graphics::Bitmap bitmap;
    EXPECT_EQ(ReadBitmapPayload(wire::PayloadReader(&m), at, &bitmap), c.read) << c.bytes;
    if (!c.read) continue;
    EXPECT_EQ(bitmap.width(), 3);
    EXPECT_EQ(bitmap.height(), 2);
    EXPECT_EQ(bitmap.color_type(), graphics::kBgra8888ColorType);
    // Colour type 4 (r, g, b, a) arrives as the native b, g, r, a order.
    const uint8_t* first = static_cast<const uint8_t*>(bitmap.pixels());
    EXPECT_EQ(first[0], 3);
    EXPECT_EQ(first[1], 2);
    EXPECT_EQ(first[2], 1);
    EXPECT_EQ(first[3], 4);
  }
}

TEST(BitmapPayloadTest, KindCountsFromVersionFiveAndIsValidated) {
  wire::Message old_version(0, 0);
  const uint32_t at = BitmapStruct(old_version, 1, 1, 4, 4, 1);
  ASSERT_EQ(Validate(wire::ValidateBitmapPayload, old_version, at), 0);
  graphics::Bitmap bitmap;
  ASSERT_TRUE(ReadBitmapPayload(wire::PayloadReader(&old_version), at, &bitmap));
  // Read as colour type 4, so bytes 1, 2, 3, 4 become 3, 2, 1, 4.
  EXPECT_EQ(static_cast<const uint8_t*>(bitmap.pixels())[0], 3);

  wire::Message native(0, 0);
  const uint32_t n = BitmapStruct(native, 1, 1, 4, 5, 1);
  ASSERT_TRUE(ReadBitmapPayload(wire::PayloadReader(&native), n, &bitmap));
  EXPECT_EQ(static_cast<const uint8_t*>(bitmap.pixels())[0], 1);

  wire::Message bad_kind(0, 0);
  EXPECT_EQ(Validate(wire::ValidateBitmapPayload, bad_kind, BitmapStruct(bad_kind, 1, 1, 4, 5, 2)), 16);
}

TEST(BitmapPayloadTest, RowsTooWideForTheRowLimitAreRefused) {
  wire::Message m(0, 0);
  const uint32_t at = BitmapStruct(m, 1u << 29, 1, 16, 5, 0);
  graphics::Bitmap bitmap;
  EXPECT_FALSE(ReadBitmapPayload(wire::PayloadReader(&m), at, &bitmap));
}

TEST(BitmapPayloadTest, WrittenBitmapsReadBackPixelForPixel) {
  graphics::Bitmap source;
  ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&source, 2, 2, false));
  // A stride wider than the row is packed before it travels.
  graphics::Bitmap wide;
  ASSERT_TRUE(graphics::TryAllocBitmapPixels(
      &wide, graphics::MakeImageDescription(2, 2, graphics::kBgra8888ColorType, graphics::kPremulAlphaType), 16));
  for (graphics::Bitmap* b : {&source, &wide}) {
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < 8; ++i)
        static_cast<uint8_t*>(b->pixels())[y * b->row_bytes() + i] = static_cast<uint8_t>(y * 8 + i);
    wire::Message m(0, 0);
    wire::PayloadFragment f{&m};
    WriteBitmapPayload(*b, &f);
    graphics::Bitmap read;
    ASSERT_TRUE(ReadBitmapPayload(wire::PayloadReader(&m), static_cast<uint32_t>(f.offset), &read));
    for (int y = 0; y < 2; ++y)
      EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(read.pixels()) + y * read.row_bytes(),
                            static_cast<uint8_t*>(b->pixels()) + y * b->row_bytes(), 8),
                0);
  }
}

// --- array readers --------------------------------------------------------------------------

uint32_t Int32Array(wire::Message& m, const std::vector<int32_t>& values) {
  const uint32_t at = wire::AllocateElementArray(&m, values.size(), 4);
  std::memcpy(m.data() + at + 8, values.data(), values.size() * 4);
  return at;
}

TEST(ArrayReadersTest, BinaryEnumArrayKeepsOnlyZeroAndOne) {
  wire::Message m(0, 0);
  const uint32_t at = Int32Array(m, {0, 1, 2, 7});
  std::vector<int32_t> out = {9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(ReadBinaryEnumArray(wire::PayloadReader(&m), at, &out));
  EXPECT_EQ(out, (std::vector<int32_t>{0, 1, 0, 0}));
  ASSERT_TRUE(ReadInt32Array(wire::PayloadReader(&m), at, &out));
  EXPECT_EQ(out, (std::vector<int32_t>{0, 1, 2, 7}));
}

TEST(ArrayReadersTest, OptionalTokenArrayKeepsNullsDisengaged) {
  wire::Message m(0, 0);
  const uint32_t array = wire::AllocateElementArray(&m, 2, 8);
  wire::PayloadFragment f{&m};
  WriteCaptureToken(CaptureToken{5, 6}, &f);
  wire::LinkPointer(&m, array + 8, f);
  std::vector<std::optional<CaptureToken>> out;
  ASSERT_TRUE(ReadOptionalTokenArray(wire::PayloadReader(&m), array, &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (CaptureToken{5, 6}));
  EXPECT_FALSE(out[1].has_value());
}

TEST(ArrayReadersTest, PlayerKindsOutsideTheTableAreRefused) {
  PlayerKind kind;
  EXPECT_TRUE(ConvertPlayerKind(2, &kind));
  EXPECT_EQ(kind, PlayerKind::kRemote);
  EXPECT_FALSE(ConvertPlayerKind(3, &kind));
  EXPECT_FALSE(ConvertPlayerKind(-1, &kind));
}

}  // namespace
}  // namespace capture
