// Pickled media values and the media fields around them: enumeration ranges, the audio stream
// parameters with their order of refusals, the point list's count check, native enumeration
// fields and blobs, the enumeration arrays and the value list.
#include "media/ipc/pickled_media_params.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "ipc/bindings/runtime/message.h"
#include "media/ipc/media_fields.h"

namespace media {
namespace {

using ::ipc::bindings::Message;

// The iterator reads from the pickle it is given, so the tests keep that pickle in a named
// variable for as long as they read.
base::PickleIterator IteratorOf(const base::Pickle& pickle) { return base::PickleIterator(pickle); }

// Lays the values down one after another, four bytes each, so a test can compose a wire image
// field by field, out-of-range values included, without going through the typed writers.
base::Pickle Ints(std::initializer_list<int32_t> values) {
  base::Pickle pickle;
  for (int32_t v : values) pickle.WriteInt32(v);
  return pickle;
}

// The table sets the last accepted value of a range against the first refused one where it has
// both. The reader is held as a plain function pointer, so one loop can drive them all.
TEST(PickledMediaParamsTest, EnumerationRanges) {
  using Reader = bool (*)(base::PickleIterator*, int32_t*);
  struct Case {
    const char* name;
    Reader read;
    int32_t value;
    bool accepted;
  };
  // The video profile range is the one here that starts below zero: -1 passes and -2 is refused,
  // while "max1 -1" shows a range starting at 0. The smallest int32 is there for a reader that
  // would compare only against the upper bound.
  const Case cases[] = {
      {"profile -1", &ReadPickledVideoProfile, -1, true},
      {"profile 51", &ReadPickledVideoProfile, 51, true},
      {"profile -2", &ReadPickledVideoProfile, -2, false},
      {"profile 52", &ReadPickledVideoProfile, 52, false},
      {"max1 1", &ReadPickledEnumMax1, 1, true},
      {"max1 2", &ReadPickledEnumMax1, 2, false},
      {"max1 -1", &ReadPickledEnumMax1, -1, false},
      {"max2 2", &ReadPickledEnumMax2, 2, true},
      {"max3 4", &ReadPickledEnumMax3, 4, false},
      {"codec 10", &ReadPickledVideoCodec, 10, true},
      {"codec 11", &ReadPickledVideoCodec, 11, false},
      {"max21 21", &ReadPickledEnumMax21, 21, true},
      {"max21 22", &ReadPickledEnumMax21, 22, false},
      {"max67 67", &ReadPickledEnumMax67, 67, true},
      {"max19 20", &ReadPickledEnumMax19, 20, false},
      {"max9 9", &ReadPickledEnumMax9, 9, true},
      {"max8 8", &ReadPickledEnumMax8, 8, true},
      {"max8 9", &ReadPickledEnumMax8, 9, false},
      {"max6 6", &ReadPickledEnumMax6, 6, true},
      {"max6 7", &ReadPickledEnumMax6, 7, false},
      {"pixel 39", &ReadPickledPixelFormat, 39, true},
      {"pixel 40", &ReadPickledPixelFormat, 40, false},
      {"pixel min", &ReadPickledPixelFormat, std::numeric_limits<int32_t>::min(), false},
  };
  for (const Case& c : cases) {
    base::Pickle pickle = Ints({c.value});
    base::PickleIterator it = IteratorOf(pickle);
    // 1234 lies outside all the ranges, so a reader that returned true without storing would fail
    // the comparison below. What a refusal leaves in the destination is not checked.
    int32_t out = 1234;
    EXPECT_EQ(c.read(&it, &out), c.accepted) << c.name;
    if (c.accepted) { EXPECT_EQ(out, c.value) << c.name; }
  }
  // Here the read fails for want of bytes, not because of a range. The destination has no initial
  // value and must not be looked at afterwards.
  base::Pickle empty;
  base::PickleIterator it = IteratorOf(empty);
  int32_t out;
  EXPECT_FALSE(ReadPickledEnumMax21(&it, &out));  // nothing left to read

  base::Pickle written;
  // 200 has the top bit of a byte set: sign extension from eight bits would come back as 200 - 256
  // = -56.
  WriteEnumAsPickleInt(&written, 200);
  base::PickleIterator back = IteratorOf(written);
  int32_t value = 0;
  ASSERT_TRUE(back.ReadInt32(&value));
  EXPECT_EQ(value, 200);  // zero-extended
}

// The tag of 3 is inside the accepted range (4 passes and 5 is refused further down), and two
// points make the list's count non-zero. The hardware block stays an empty optional unless asked
// for, which gives both values of the block flag.
AudioStreamParameters SampleParameters(bool with_block) {
  AudioStreamParameters params(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kStereo, 48000,
                               480);
  params.effects = 0x5;
  params.points = {{0.5f, -1.25f, 2.0f}, {0, 0, 0.125f}};
  params.latency_tag = 3;
  if (with_block) params.hardware_capabilities = AudioHardwareCapabilities{128, 4096, 6, true};
  return params;
}

TEST(PickledMediaParamsTest, AudioParametersRoundTrip) {
  // Both forms are needed, since the flag decides whether 16 more bytes follow the fixed fields.
  for (bool with_block : {false, true}) {
    SCOPED_TRACE(with_block);
    const AudioStreamParameters sent = SampleParameters(with_block);
    base::Pickle pickle;
    WritePickledAudioParameters(&pickle, sent);
    base::PickleIterator it = IteratorOf(pickle);
    AudioStreamParameters received;
    ASSERT_TRUE(ReadPickledAudioParameters(&it, &received));
    EXPECT_EQ(received, sent);
    // Equality alone would not show bytes left unread; a value placed after the parameters in the
    // same pickle can be read correctly only if the iterator stops exactly at their end.
    EXPECT_TRUE(it.AtEnd());
  }
}

// The wire order: format, layout, rate, frames, channels, effects, points, tag, block flag.
base::Pickle AudioPickle(int32_t format, int32_t layout, int32_t tag) {
  // The points entry is a count of 0, so no coordinates follow it and the tag comes next. The last
  // 0 serves as the block flag, because a pickle stores a bool in four bytes.
  base::Pickle pickle = Ints({format, layout, 48000, 480, 2, 0, 0, tag, 0});
  return pickle;
}

// Where the iterator stands after a refusal shows which check fired. The refused value itself is
// consumed: after format 257 the next read gives 3, the layout, and after layout 34 it gives
// 48000, the rate.
TEST(PickledMediaParamsTest, AudioParametersRefuseInOrder) {
  struct Case {
    const char* name;
    base::Pickle pickle;
    int32_t next;  // the value the iterator is left before
  };
  const Case cases[] = {
      {"format 257", AudioPickle(257, 3, 0), 3},     // refused before the layout is read
      {"format -1", AudioPickle(-1, 3, 0), 3},
      {"layout 34", AudioPickle(2, 34, 0), 48000},   // before the sample rate
      {"tag 5", AudioPickle(2, 3, 5), 0},            // after the points, before the block flag
  };
  for (const Case& c : cases) {
    base::PickleIterator it = IteratorOf(c.pickle);
    AudioStreamParameters out;
    EXPECT_FALSE(ReadPickledAudioParameters(&it, &out)) << c.name;
    int32_t next = -7;
    ASSERT_TRUE(it.ReadInt32(&next)) << c.name;
    EXPECT_EQ(next, c.next) << c.name;
  }
  // Ranges pass, the record's own validity test refuses (mono layout with two channels).
  base::Pickle inconsistent = AudioPickle(2, 2, 0);
  // The channel count in AudioPickle is fixed at 2, so the layout alone decides consistency: 2 is
  // refused here and 3 passes below.
  base::PickleIterator it = IteratorOf(inconsistent);
  AudioStreamParameters out;
  EXPECT_FALSE(ReadPickledAudioParameters(&it, &out));
  // 4 is the highest tag accepted, next to the refused 5 of the table.
  base::Pickle good = AudioPickle(2, 3, 4);
  base::PickleIterator good_it = IteratorOf(good);
  EXPECT_TRUE(ReadPickledAudioParameters(&good_it, &out));
}

// A count comes from the sender and must not size an allocation until it is checked. A point is
// three four-byte floats, so 178956970 of them take 2147483640 bytes, which still fits a signed
// 32-bit size; one more would take 2147483652 and not fit. The count at the limit is therefore
// refused for its missing bytes, not for its value.
TEST(PickledMediaParamsTest, PointCountsAreCheckedBeforeTheListGrows) {
  struct Case {
    const char* name;
    int32_t count;
    int32_t points_written;
    bool read;
  };
  const Case cases[] = {
      {"zero", 0, 0, true},
      {"two", 2, 2, true},
      {"negative", -1, 0, false},
      {"above the limit", 178956971, 0, false},
      {"at the limit, bytes missing", 178956970, 1, false},
      {"five claimed, two there", 5, 2, false},
  };
  for (const Case& c : cases) {
    base::Pickle pickle;
    pickle.WriteInt32(c.count);
    // The multiplication by 1.0f makes the first coordinate a float; a plain int variable inside
    // the braces would be a narrowing conversion and not compile.
    for (int32_t i = 0; i < c.points_written; ++i) WritePickledPoint(&pickle, {1.0f * i, 2, 3});
    base::PickleIterator it = IteratorOf(pickle);
    // Three elements to begin with match none of the accepted counts, so a success has to resize
    // the list (to 0 or 2) and a refusal has to leave it alone. With five claimed and two written,
    // 24 bytes stand against the 60 needed, and not even the two present points reach the list.
    std::vector<AudioPoint> list(3);
    EXPECT_EQ(ReadPickledPointList(&it, &list), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(list.size(), static_cast<size_t>(c.count)) << c.name;
    } else {
      EXPECT_EQ(list.size(), 3u) << c.name;  // refused before anything was allocated
    }
  }
}

TEST(PickledMediaParamsTest, OptionalBlock) {
  // The destination starts out filled so that an absent block can be told from a cleared one. A
  // false flag is a successful read that does not reset the optional, so a caller that wants
  // absence to show must pass an empty one.
  std::optional<AudioHardwareCapabilities> block = AudioHardwareCapabilities{1, 2, 3, false};
  base::Pickle absent;
  absent.WriteBool(false);
  base::PickleIterator it = IteratorOf(absent);
  ASSERT_TRUE(ReadPickledOptionalBlock(&it, &block));
  EXPECT_TRUE(block.has_value());  // left as it was

  base::Pickle present;
  present.WriteBool(true);
  WritePickledBlock16(&present, {9, 10, 11, true});
  EXPECT_EQ(present.payload_size(), 20u);  // the flag and the 16-byte block
  base::PickleIterator it2 = IteratorOf(present);
  ASSERT_TRUE(ReadPickledOptionalBlock(&it2, &block));
  EXPECT_EQ(block, (AudioHardwareCapabilities{9, 10, 11, true}));

  // The 1 is read as a true flag and the 9 as the block's first field; 12 of its 16 bytes are
  // missing.
  base::Pickle truncated = Ints({1, 9});
  base::PickleIterator it3 = IteratorOf(truncated);
  EXPECT_FALSE(ReadPickledOptionalBlock(&it3, &block));
}

TEST(MediaFieldsTest, NativeEnumField) {
  // Filling the field with ones shows that the writer stores all four bytes: had it stored one,
  // bytes 1 to 3 would still be 0xff and the value would not read as 3.
  uint8_t field[4] = {0xff, 0xff, 0xff, 0xff};
  WriteNativeEnumField(3, field);
  EXPECT_EQ(field[0], 3);
  EXPECT_EQ(field[1], 0);
  EXPECT_EQ(field[2], 0);
  EXPECT_EQ(field[3], 0);
  int32_t value = 0;
  int32_t wire;
  std::memcpy(&wire, field, 4);
  ASSERT_TRUE(ReadNativeEnumMax21(wire, &value));
  EXPECT_EQ(value, 3);
  EXPECT_FALSE(ReadNativeEnumMax21(22, &value));
  EXPECT_FALSE(ReadNativeEnumMax21(-1, &value));
}

// Follows the struct's pointer to its byte array and returns the array's first header word, its
// size in bytes. The pointer sits behind the 8-byte struct header and counts from its own
// position, hence blob + 8 + offset. Positions count from the start of the message.
uint32_t FirstWordOfBlobArray(Message& m, uint32_t blob) {
  uint64_t offset;
  std::memcpy(&offset, m.data() + blob + 8, 8);
  uint32_t word;
  std::memcpy(&word, m.data() + blob + 8 + offset, 4);
  return word;
}

TEST(MediaFieldsTest, NativeBlobIsReadWithoutTouchingTheMessage) {
  const AudioStreamParameters sent = SampleParameters(true);
  base::Pickle pickle;
  WritePickledAudioParameters(&pickle, sent);
  // The same parameters pickled separately give the expected length: the array in the message is
  // an 8-byte header followed by these n bytes.
  const uint32_t n = static_cast<uint32_t>(pickle.payload_size());

  Message m(0, 0);
  PayloadFragment fragment{&m};
  SerializeNativeAudioParameters(sent, &fragment);
  const uint32_t blob = static_cast<uint32_t>(fragment.offset);
  ASSERT_EQ(FirstWordOfBlobArray(m, blob), 8 + n);

  PayloadReader reader(&m);
  AudioStreamParameters received;
  ASSERT_TRUE(ReadNativeBlobStruct(reader, blob, &received));
  EXPECT_EQ(received, sent);
  // The pickle is read in place inside the array, so its header word must still be 8 + n and not
  // something the reader stored there.
  EXPECT_EQ(FirstWordOfBlobArray(m, blob), 8 + n);

  // A tag of 5 inside the blob: refused, and the header is still the one that came.
  AudioStreamParameters bad = sent;
  // The writer does not check the tag, so the bad value reaches the wire and it is the reader that
  // refuses it.
  bad.latency_tag = 5;
  Message refused(0, 0);
  PayloadFragment bad_fragment{&refused};
  SerializeNativeAudioParameters(bad, &bad_fragment);
  const uint32_t bad_blob = static_cast<uint32_t>(bad_fragment.offset);
  const uint32_t before = FirstWordOfBlobArray(refused, bad_blob);
  PayloadReader bad_reader(&refused);
  EXPECT_FALSE(ReadNativeBlobStruct(bad_reader, bad_blob, &received));
  EXPECT_EQ(FirstWordOfBlobArray(refused, bad_blob), before);
  // Position 0 means a null pointer. For a blob struct that is a failure, whereas the array
  // readers below take it as an empty array.
  EXPECT_FALSE(ReadNativeBlobStruct(bad_reader, 0, &received));  // absent
}

// An i32 array {8 + 4n, n} in a message of its own.
uint32_t Int32Array(Message& m, std::initializer_list<int32_t> values) {
  // Appends to the message it is given and returns a position instead of an address, so several
  // arrays can share one message. Three values give the header {20, 3} and elements at 8, 12 and
  // 16 behind the start.
  const uint32_t count = static_cast<uint32_t>(values.size());
  const uint32_t at = m.Allocate(8 + 4 * count);
  const uint32_t header[2] = {8 + 4 * count, count};
  std::memcpy(m.data() + at, header, 8);
  uint32_t i = 0;
  for (int32_t v : values) std::memcpy(m.data() + at + 8 + 4 * i++, &v, 4);
  return at;
}

TEST(MediaFieldsTest, EnumerationArrays) {
  Message m(0, 0);
  const uint32_t profiles = Int32Array(m, {-1, 51, 0});
  const uint32_t bad_profiles = Int32Array(m, {3, 52, 4});
  const uint32_t twos = Int32Array(m, {0, 2});
  PayloadReader r(&m);
  // Four old elements show that the vector takes the wire count of 3 instead of keeping its
  // length.
  std::vector<int32_t> out = {9, 9, 9, 9};
  ASSERT_TRUE(ReadNativeVideoProfileArray(r, profiles, &out));
  EXPECT_EQ(out, (std::vector<int32_t>{-1, 51, 0}));
  // 52 is one past the highest profile. The destination is already changed when the read fails, so
  // a caller must not use it after false.
  EXPECT_FALSE(ReadNativeVideoProfileArray(r, bad_profiles, &out));
  EXPECT_EQ(out[0], 3);  // read before the refusal
  ASSERT_TRUE(ReadNativeEnumMax2Array(r, twos, &out));
  EXPECT_EQ(out, (std::vector<int32_t>{0, 2}));
  EXPECT_FALSE(ReadNativeEnumMax21Array(r, bad_profiles, &out) &&
               ReadNativeEnumMax2Array(r, profiles, &out));
  // A null array is a successful read that empties the destination.
  ASSERT_TRUE(ReadNativeEnumMax21Array(r, 0, &out));
  EXPECT_TRUE(out.empty());

  enum class Kind { kA, kB };
  // The converter both checks and maps: it returns false for a wire value without a counterpart,
  // and the array read then fails. Having no captures, the lambda converts to a function pointer.
  EnumFromWire<Kind> convert = [](int32_t wire, Kind* k) {
    if (wire != 0 && wire != 1) return false;
    *k = wire == 0 ? Kind::kA : Kind::kB;
    return true;
  };
  std::vector<Kind> kinds;
  const uint32_t good_kinds = Int32Array(m, {1, 0});
  // The message has grown since the first reader was made, so a new one is taken for the array
  // just added.
  PayloadReader r2(&m);
  ASSERT_TRUE(ReadEnumArrayByConverter(r2, good_kinds, convert, &kinds));
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kB, Kind::kA}));
  // The array is {0, 2}: the first element converts and the 2 is turned down by the converter.
  EXPECT_FALSE(ReadEnumArrayByConverter(r2, twos, convert, &kinds));
}

TEST(MediaFieldsTest, ValueListStruct) {
  Message m(0, 0);
  PayloadFragment empty{&m};
  SerializeValueListStruct({}, &empty);
  uint32_t words[2];
  std::memcpy(words, m.data() + empty.offset, 8);
  // 8 bytes of struct header and one 8-byte pointer to the list's array.
  EXPECT_EQ(words[0], 16u);
  uint64_t pointer;
  std::memcpy(&pointer, m.data() + empty.offset + 8, 8);
  // The pointer is relative to its own field at offset + 8. An empty list still gets an array,
  // with the header {8, 0}, and not a null pointer.
  std::memcpy(words, m.data() + empty.offset + 8 + pointer, 8);
  EXPECT_EQ(words[0], 8u);
  EXPECT_EQ(words[1], 0u);

  base::VariantValue::List list;
  list.emplace_back(7);
  list.emplace_back(std::string("seven"));
  PayloadFragment two{&m};
  SerializeValueListStruct(list, &two);
  std::memcpy(&pointer, m.data() + two.offset + 8, 8);
  std::memcpy(words, m.data() + two.offset + 8 + pointer, 8);
  // Two elements of 16 bytes each behind the 8-byte array header, 40 in all.
  EXPECT_EQ(words[0], 8u + 32u);
  EXPECT_EQ(words[1], 2u);
  PayloadReader r(&m);
  base::VariantValue first;
  // The last + 8 steps over the array header to the first element.
  ASSERT_TRUE(r.Value(two.offset + 8 + pointer + 8, &first));
  EXPECT_EQ(first, base::VariantValue(7));
}

TEST(MediaFieldsTest, CopyAssignClonedRecord) {
  // The nested cause makes the copy's depth visible: destination must own a cause of its own while
  // source keeps its record.
  auto source = std::make_unique<MediaStatusData>("Group", 4, std::string("message"), 9);
  source->cause = std::make_unique<MediaStatusData>("Cause", 5, std::string("inner"), 0);
  std::unique_ptr<MediaStatusData> destination;
  CopyAssignClonedRecord136(&destination, source);
  ASSERT_NE(destination, nullptr);
  EXPECT_NE(destination.get(), source.get());
  EXPECT_EQ(destination->message, "message");
  ASSERT_NE(destination->cause, nullptr);
  EXPECT_EQ(destination->cause->code, 5);
  // Assigning from null drops the record the destination held from the copy above.
  CopyAssignClonedRecord136(&destination, nullptr);
  EXPECT_EQ(destination, nullptr);
}

}  // namespace
}  // namespace media
