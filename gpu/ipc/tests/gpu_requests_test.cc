// The GPU channel's requests on the wire: a GPU memory buffer's request with its format union and
// usage, the GPU image requests with their required members and image modes, and the queued
// command-stream requests with their fence tokens, through their validator rows and readers.
#include "gpu/ipc/gpu_requests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/logging.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validation/validation_context.h"
#include "gpu/ipc/tests/test_support.h"
#include "ipc/core/core.h"

namespace gpu::ipc {
namespace {

namespace b = ::ipc::bindings;
using b::kMessageHeaderSize;
using b::testing::Follow;
using b::testing::WireGet;
using b::testing::WirePut;

// Offsets are counted from the start of the message, so this is where the payload's first record
// or union begins.
constexpr uint64_t kTop = kMessageHeaderSize;

using testing::EnsureCore;
using testing::NotReachedCount;

// The error is 0 for an accepted payload. The field is the detail the context keeps beside it; for
// a null that is not allowed, error 8, it tells which member was null.
struct Verdict {
  int32_t error;
  int32_t field;
};
// The overload is picked by the validator's signature: records take two arguments, unions a third
// one that says whether they are inline.
Verdict Check(bool (*validator)(const void*, b::ValidationContext*), Message& m) {
  b::ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
  // The header counts as claimed, so the validator's first claim may start exactly at the payload.
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  validator(m.payload(), &context);
  return {context.error(), context.error_field()};
}
// A union at the payload's start, not inline in a struct.
Verdict Check(bool (*validator)(const void*, b::ValidationContext*, bool), Message& m) {
  b::ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  validator(m.payload(), &context, false);
  return {context.error(), context.error_field()};
}


// Each call builds a fresh message, since the tests spoil the bytes afterwards. In the payload the
// size's pointer is at 8, the format union takes 16 to 31, and the usage is at 32.
Message BufferRequest(ImageFormat format, int32_t usage, b::Size size = {64, 32}) {
  Message m(b::kGpuChannelInterface_CreateGpuMemoryBufferId, 5);
  b::SerializeGpuChannelInterface_CreateGpuMemoryBuffer_Params(&m, size, format, usage);
  return m;
}

TEST(GpuMemoryBufferRequestTest, UsageTravelsThroughItsTableAndTheValidatorKeepsItsRange) {
  for (int32_t usage = 0; usage < kGpuBufferUsageCount; ++usage) {
    // -1 is not a usage, so a conversion that returned true without storing a result would fail
    // the comparison.
    int32_t back = -1;
    ASSERT_TRUE(GpuBufferUsageFromWire(GpuBufferUsageToWire(usage), &back));
    EXPECT_EQ(back, usage);
  }
  EXPECT_EQ(GpuBufferUsageToWire(kUsageGpuReadCpuReadWrite), 7u);

  Message m = BufferRequest(uint32_t{5}, kUsageGpuRead);
  // 10 is the last wire value accepted and 11 the first one refused. 0xffffffff would be -1 as a
  // signed number, so it catches a check that compares signed values against the upper limit
  // alone.
  for (const auto& [wire, error] : {std::pair{10u, 0}, {11u, 16}, {0xffffffffu, 16}}) {
    WirePut<uint32_t>(m, kTop + 32, wire);
    EXPECT_EQ(Check(&b::ValidateGpuMemoryBufferRequest, m).error, error) << wire;
  }
  // The size and the format are required: details 1 and 2.
  Message no_size = BufferRequest(uint32_t{5}, kUsageGpuRead);
  WirePut<uint64_t>(no_size, kTop + 8, 0);
  const Verdict size_verdict = Check(&b::ValidateGpuMemoryBufferRequest, no_size);
  EXPECT_EQ(size_verdict.error, 8);
  EXPECT_EQ(size_verdict.field, 1);
  Message no_format = BufferRequest(uint32_t{5}, kUsageGpuRead);
  // An inline union is 16 bytes: its size, its tag and an 8-byte data word. All of them zero is
  // how a null union looks, so clearing just the data word would not be the same test.
  std::memset(no_format.data() + kTop + 16, 0, 16);
  const Verdict format_verdict = Check(&b::ValidateGpuMemoryBufferRequest, no_format);
  EXPECT_EQ(format_verdict.error, 8);
  EXPECT_EQ(format_verdict.field, 2);
}

TEST(GpuMemoryBufferRequestTest, FormatTripleTravelsAsTag1AndItsCodesFallBack) {
  // 3, 0 and 3 are accepted while 4, 1 and 4 are not, as the fallback below shows, so this triple
  // sits at the top of each range.
  Message m = BufferRequest(FormatTriple{3, 0, 3}, kUsageGpuRead);
  // The union's size is at 16 and its tag at 20. For tag 1 the data word at 24 is a pointer to a
  // separate triple record.
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 16), 16u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 20), 1u);
  const uint64_t triple = Follow(m, kTop + 24);
  ASSERT_NE(triple, 0u);
  // The 24 bytes are the 8-byte header, three 32-bit codes and four bytes of padding.
  EXPECT_EQ(WireGet<uint32_t>(m, triple), 24u);
  EXPECT_EQ(WireGet<uint32_t>(m, triple + 8), 3u);
  EXPECT_EQ(WireGet<uint32_t>(m, triple + 12), 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, triple + 16), 3u);
  EXPECT_EQ(Check(&b::ValidateGpuMemoryBufferRequest, m).error, 0);
  b::PayloadReader r(&m);
  ImageFormat read;
  // The reader takes the offset of the union itself, not of the record around it.
  ASSERT_TRUE(ReadImageFormatField(r, kTop + 16, &read));
  EXPECT_EQ(read, ImageFormat(FormatTriple{3, 0, 3}));

  // Codes outside their ranges are sent as {2, 0, 0}, each after a report.
  {
    // The counter has to exist before the request is written, because the writer makes the
    // reports. Three codes out of range give three of them.
    NotReachedCount reports;
    Message fallback = BufferRequest(FormatTriple{4, 1, 4}, kUsageGpuRead);
    EXPECT_EQ(reports.count, 3);
    const uint64_t sent = Follow(fallback, kTop + 24);
    EXPECT_EQ(WireGet<uint32_t>(fallback, sent + 8), 2u);
    EXPECT_EQ(WireGet<uint32_t>(fallback, sent + 12), 0u);
    EXPECT_EQ(WireGet<uint32_t>(fallback, sent + 16), 0u);
    // A received triple outside the codes is refused by its reader.
    WirePut<uint32_t>(fallback, sent + 12, 1);
    b::PayloadReader again(&fallback);
    EXPECT_FALSE(ReadImageFormatField(again, kTop + 16, &read));
  }
  // A format value sits in the data word; an empty format cannot be written.
  Message value = BufferRequest(uint32_t{0xabcd}, kUsageGpuRead);
  EXPECT_EQ(WireGet<uint32_t>(value, kTop + 20), 0u);
  // With tag 0 the data word holds the value itself and no pointer. Reading all 64 bits also shows
  // that the upper half is zero.
  EXPECT_EQ(WireGet<uint64_t>(value, kTop + 24), 0xabcdu);
  // The check ends the process, so it runs as a death test, which looks for this text in the
  // output.
  EXPECT_DEATH(BufferRequest(std::monostate{}, kUsageGpuRead), "an image format must be set");
}

// ---- GPU image requests ----

GpuImageCreate SampleCreate() {
  GpuImageCreate create;
  create.name = MakeSharedTextureName();
  create.format = FormatTriple{1, 0, 2};
  create.size = {320, 240};
  create.color_space.primaries = media::ColorPrimaryId::kBt709;
  create.image_word = 17;
  create.label = "tile";
  create.sequence = 4;
  // 1 is within mode A's range; 2 is refused by validation and cannot be written, as the image
  // mode test shows.
  create.image_mode_a = 1;
  create.image_mode_b = 2;
  return create;
}

// The request is taken by mutable reference because writing can change it: a shared region is
// moved out of it into the message.
Message Written(GpuImageRequestKind& kind) {
  Message m(0, 0);
  PayloadFragment f{&m};
  SerializeGpuImageRequestKind(kind, &f, /*inlined=*/false);
  // The tests find everything from kTop, so the union has to be the first thing in the payload. It
  // is written as a block of its own, not inline.
  EXPECT_EQ(f.offset, static_cast<int64_t>(kTop));
  return m;
}

TEST(GpuImageRequestTest, CreateRoundTripsAndItsLabelIsAlwaysAnArray) {
  // Generated names have the lowest bit of their last byte set.
  EXPECT_EQ(MakeSharedTextureName().back() & 1, 1);
  // The alternative is chosen by index because the type would not be enough: several kinds share
  // GpuImageNameValue.
  GpuImageRequestKind kind(std::in_place_index<kGpuImageCreate>, SampleCreate());
  std::get<kGpuImageCreate>(kind).label.clear();
  Message m = Written(kind);
  ASSERT_EQ(Check(&b::ValidateGpuImageRequestUnion, m).error, 0);
  // The union's data word at 8 leads to the create record, and that record's label pointer is at
  // 56.
  const uint64_t create = Follow(m, kTop + 8);
  const uint64_t label = Follow(m, create + 56);
  ASSERT_NE(label, 0u);  // an empty label is an empty array, not null
  EXPECT_EQ(WireGet<uint32_t>(m, label), 8u);
  EXPECT_EQ(WireGet<uint32_t>(m, label + 4), 0u);
  b::PayloadReader r(&m);
  GpuImageRequestKind read;
  ASSERT_TRUE(ReadGpuImageRequestKind(r, kTop, &read));
  EXPECT_EQ(read, kind);

  // A null label: error 8 with detail 6 (detail 7 in the create-with-buffer record).
  WirePut<uint64_t>(m, create + 56, 0);
  const Verdict verdict = Check(&b::ValidateGpuImageRequestUnion, m);
  EXPECT_EQ(verdict.error, 8);
  EXPECT_EQ(verdict.field, 6);
  b::PayloadReader again(&m);
  // The reader refuses the null label on its own as well, without relying on the validator having
  // run.
  EXPECT_FALSE(ReadGpuImageRequestKind(again, kTop, &read));

  GpuImageCreateWithBuffer with_buffer;
  with_buffer.name = MakeSharedTextureName();
  with_buffer.format = uint32_t{3};
  with_buffer.label = "buffered";
  with_buffer.buffer.id = 12;
  with_buffer.buffer.stride = 256;
  GpuImageRequestKind buffered(std::in_place_index<kGpuImageCreateWithBuffer>,
                               std::move(with_buffer));
  Message bm = Written(buffered);
  ASSERT_EQ(Check(&b::ValidateGpuImageRequestUnion, bm).error, 0);
  // The label's pointer is at 64 in this record, 8 bytes further than in the plain create record,
  // and its detail is one higher for the same kind of fault.
  WirePut<uint64_t>(bm, Follow(bm, kTop + 8) + 64, 0);
  const Verdict buffer_verdict = Check(&b::ValidateGpuImageRequestUnion, bm);
  EXPECT_EQ(buffer_verdict.error, 8);
  EXPECT_EQ(buffer_verdict.field, 7);
}

TEST(GpuImageRequestTest, ImageModesOnTheWire) {
  GpuImageRequestKind kind(std::in_place_index<kGpuImageCreateWithData>, GpuImageCreateWithData{});
  // This is a reference into the request, so later changes through it are seen by the next Written
  // call.
  auto& record = std::get<kGpuImageCreateWithData>(kind);
  record.name = MakeSharedTextureName();
  record.format = uint32_t{1};
  record.data_flag = true;
  record.data_word_b = -3;
  record.image_mode_b = 1;
  Message m = Written(kind);
  const uint64_t at = Follow(m, kTop + 8);
  // Mode B is sent through its conversion, so the expected value is taken from ImageModeBToWire
  // and not from the native number.
  EXPECT_EQ(WireGet<uint32_t>(m, at + 80), ImageModeBToWire(1));
  b::PayloadReader r(&m);
  GpuImageRequestKind read;
  ASSERT_TRUE(ReadGpuImageRequestKind(r, kTop, &read));
  EXPECT_EQ(read, kind);

  // Mode B 7 is read as if it were 0; mode A 2 is refused by validation (16) and the reader.
  WirePut<uint32_t>(m, at + 80, 7);
  b::PayloadReader seven(&m);
  ASSERT_TRUE(ReadGpuImageRequestKind(seven, kTop, &read));
  EXPECT_EQ(std::get<kGpuImageCreateWithData>(read).image_mode_b, 0u);
  // Mode A is at 76, just before mode B. Mode B still holds 7 here, but the read above accepted
  // that, so the reader's refusal comes from mode A.
  WirePut<uint32_t>(m, at + 76, 2);
  EXPECT_EQ(Check(&b::ValidateGpuImageRequestUnion, m).error, 16);
  b::PayloadReader two(&m);
  EXPECT_FALSE(ReadGpuImageRequestKind(two, kTop, &read));
  // Writing mode A 2 is a broken invariant.
  record.image_mode_a = 2;
  // The changed mode reaches the writer because the record lives inside the request that is
  // written.
  EXPECT_DEATH(Written(kind), "image mode A 2");
}

TEST(GpuImageRequestTest, DestroyCarriesOnlyTheNameAndUnknownTagsAreRefused) {
  const SharedTextureName name = MakeSharedTextureName();
  GpuImageRequestKind kind(std::in_place_index<kGpuImageDestroy>, name);
  Message m = Written(kind);
  const uint64_t at = Follow(m, kTop + 8);
  // The destroy record is 16 bytes, its header and one pointer. The pointer leads to a byte array
  // of 24 bytes, an 8-byte header followed by the 16 bytes of the name.
  EXPECT_EQ(WireGet<uint32_t>(m, at), 16u);
  const uint64_t bytes = Follow(m, at + 8);
  EXPECT_EQ(WireGet<uint32_t>(m, bytes), 24u);
  EXPECT_EQ(WireGet<uint32_t>(m, bytes + 4), 16u);
  EXPECT_EQ(std::memcmp(m.data() + bytes + 8, name.data(), 16), 0);
  EXPECT_EQ(Check(&b::ValidateGpuImageRequestUnion, m).error, 0);

  // 12 is the first tag past the known ones, since 11 is still recognised in the loop below. An
  // unknown tag gives error 15.
  WirePut<uint32_t>(m, kTop + 4, 12);
  EXPECT_EQ(Check(&b::ValidateGpuImageRequestUnion, m).error, 15);
  b::PayloadReader r(&m);
  GpuImageRequestKind read;
  EXPECT_FALSE(ReadGpuImageRequestKind(r, kTop, &read));
  // Each alternative's pointer is required, with its own detail.
  for (uint32_t tag : {1u, 5u, 8u, 11u}) {
    // The tag has to be set again on each pass, as the message still carries 12 or the previous
    // tag. The detail is the tag plus one: a null under tag 8 reports field 9.
    WirePut<uint32_t>(m, kTop + 4, tag);
    WirePut<uint64_t>(m, kTop + 8, 0);
    const Verdict verdict = Check(&b::ValidateGpuImageRequestUnion, m);
    EXPECT_EQ(verdict.error, 8) << tag;
    EXPECT_EQ(verdict.field, static_cast<int32_t>(tag) + 1) << tag;
  }
}

TEST(GpuImageRequestTest, UpdateDuplicatesItsHandleAndTheRegionTravelsAsAHandle) {
  EnsureCore();
  GpuImageUpdate update;
  update.name = MakeSharedTextureName();
  update.update_value = 9;
  // A pipe gives a real descriptor to send. Its write end is not needed and is closed at once.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  // The file object takes over the descriptor, so the test does not close it itself.
  update.handle = b::PlatformFile(fds[0]);
  GpuImageRequestKind kind(std::in_place_index<kGpuImageUpdate>, std::move(update));
  Message m = Written(kind);
  EXPECT_TRUE(std::get<kGpuImageUpdate>(kind).handle.valid());  // the record keeps its own
  // The message carries its own duplicate as its one handle, while the record stays usable.
  EXPECT_EQ(m.handle_count(), 1u);
  ASSERT_EQ(Check(&b::ValidateGpuImageRequestUnion, m).error, 0);
  b::PayloadReader r(&m);
  GpuImageRequestKind read;
  ASSERT_TRUE(ReadGpuImageRequestKind(r, kTop, &read));
  EXPECT_EQ(read, kind);
  // The two records compared equal above although their descriptors have different numbers, so
  // equality does not rest on the descriptor number.
  EXPECT_NE(std::get<kGpuImageUpdate>(read).handle.get(),
            std::get<kGpuImageUpdate>(kind).handle.get());

  // Here the region goes into the message as a handle and is not duplicated. Its size of 4096 is
  // what the read is checked against.
  GpuImageRequestKind region(std::in_place_index<kGpuImageRegion>, b::SharedRegion::Create(4096));
  Message rm = Written(region);
  ASSERT_EQ(Check(&b::ValidateGpuImageRequestUnion, rm).error, 0);
  b::PayloadReader rr(&rm);
  // The read replaces whatever alternative the variable held, here the update from before.
  ASSERT_TRUE(ReadGpuImageRequestKind(rr, kTop, &read));
  EXPECT_EQ(std::get<kGpuImageRegion>(read).size(), 4096u);
}

// ---- queued command-stream requests ----

FenceToken VerifiedToken(int8_t name_space, uint64_t stream, uint64_t count) {
  // A new token starts unverified, and one with a value would be refused by the reader in that
  // state.
  FenceToken token = b::MakeFenceToken(name_space, stream, count);
  token.verified = true;
  return token;
}

TEST(QueuedRequestTest, WritePositionWithoutTokensTravelsWithAnEmptyArray) {
  CommandStreamRequest request;
  request.route_id = 3;
  // The kind is an optional around a variant, so emplace both fills it and picks the alternative,
  // here the write position.
  request.kind.emplace(std::in_place_index<0>, WritePositionRequest{120, 7, {}});
  Message m(0, 0);
  PayloadFragment f{&m};
  SerializeCommandStreamRequest(request, &f);
  // The kind is an inline union at 16, which puts its tag at 20 and its pointer at 24.
  const uint64_t position = Follow(m, kTop + 24);
  ASSERT_NE(position, 0u);
  EXPECT_EQ(WireGet<int32_t>(m, position + 8), 120);
  EXPECT_EQ(WireGet<int32_t>(m, position + 12), 7);
  const uint64_t tokens = Follow(m, position + 16);
  // No tokens still means an array of 8 bytes with no elements, because a null array is refused
  // below.
  ASSERT_NE(tokens, 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, tokens), 8u);
  EXPECT_EQ(WireGet<uint32_t>(m, tokens + 4), 0u);
  EXPECT_EQ(Check(&b::ValidateCommandStreamRequestPayload, m).error, 0);

  // Tag 3 is refused (15); a missing token array is error 8 with detail 3.
  WirePut<uint32_t>(m, kTop + 20, 3);
  EXPECT_EQ(Check(&b::ValidateCommandStreamRequestPayload, m).error, 15);
  b::PayloadReader r(&m);
  CommandStreamRequest read;
  EXPECT_FALSE(ReadCommandStreamRequest(r, kTop, &read));
  // The tag goes back to 0 first. With 3 still there the validator would stop at the tag with
  // error 15 and not reach the tokens.
  WirePut<uint32_t>(m, kTop + 20, 0);
  WirePut<uint64_t>(m, position + 16, 0);
  const Verdict verdict = Check(&b::ValidateCommandStreamRequestPayload, m);
  EXPECT_EQ(verdict.error, 8);
  EXPECT_EQ(verdict.field, 3);
}

TEST(QueuedRequestTest, TokensWithAValueMustBeVerified) {
  // A namespace of -1 marks a token without a value. {0, 0} has a value and is unverified, so it
  // is refused; {0, 1} is verified, and {-1, 0} has nothing to verify.
  const struct {
    int32_t name_space;
    uint8_t verified;
    bool read;
  } cases[] = {{0, 0, false}, {0, 1, true}, {-1, 0, true}};
  for (const auto& c : cases) {
    Message m(0, 0);
    PayloadFragment f{&m};
    // The serialized token is a valid one, and its flag at 8 and namespace at 12 are then
    // overwritten. The outcome therefore depends on the reader and not on what the writer would
    // allow.
    SerializeFenceTokenArray({VerifiedToken(1, 2, 3)}, &f);
    // The array's header takes the first 8 bytes, so the pointer to its first element is at kTop +
    // 8.
    const uint64_t token = Follow(m, kTop + 8);
    WirePut<uint8_t>(m, token + 8, c.verified);
    WirePut<int32_t>(m, token + 12, c.name_space);
    b::PayloadReader r(&m);
    std::vector<FenceToken> tokens;
    EXPECT_EQ(ReadFenceTokenArray(r, kTop, &tokens), c.read) << c.name_space;
    if (c.read && c.name_space == -1) {
      EXPECT_FALSE(tokens[0].HasValue());
    }
  }
}

TEST(QueuedRequestTest, ABatchRoundTripsEqualAndANullElementIsRefused) {
  EnsureCore();
  QueuedRequestList batch;
  // Elements are optional, so emplace fills the new one. The reference is used up before the next
  // emplace_back, which may invalidate it.
  QueuedRequest& position = batch.emplace_back().emplace();
  CommandStreamRequest stream;
  stream.route_id = 11;
  stream.kind.emplace(
      std::in_place_index<0>,
      WritePositionRequest{
          64, 2, {VerifiedToken(0, 5, 1), VerifiedToken(1, 5, 2), VerifiedToken(2, 6, 9)}});
  position.params = std::move(stream);
  QueuedRequest& image = batch.emplace_back().emplace();
  GpuImageCreateWithData data;
  data.name = MakeSharedTextureName();
  data.format = FormatTriple{0, 0, 1};
  data.size = {16, 16};
  data.label = "with data";
  data.data_word_a = 5;
  image.params = GpuImageRequestKind(std::in_place_index<kGpuImageCreateWithData>, std::move(data));
  image.dependencies = {VerifiedToken(0, 5, 1)};
  QueuedRequest& release = batch.emplace_back().emplace();
  CommandStreamRequest release_stream;
  release_stream.route_id = 12;
  release_stream.kind.emplace(std::in_place_index<1>, 77u);
  release.params = std::move(release_stream);

  Message m(b::kGpuChannelInterface_DeliverQueuedRequestsId, 0);
  b::SerializeGpuChannelInterface_DeliverQueuedRequests_Params(&m, batch);
  // This checks the entire message, header included, while Check looks at the parameters alone.
  ASSERT_TRUE(b::GpuChannelInterfaceMessageValidator(&m));
  b::PayloadReader r(&m);
  b::GpuChannelInterface_DeliverQueuedRequests_Params params;
  ASSERT_TRUE(b::ReadGpuChannelInterface_DeliverQueuedRequests_Params(r, &params));
  EXPECT_EQ(params.requests, batch);

  const uint64_t array = Follow(m, kTop + 8);
  // Element pointers follow the array's 8-byte header, so the first is at 8 and the second at 16.
  WirePut<uint64_t>(m, array + 16, 0);  // the second element
  EXPECT_EQ(Check(&b::ValidateGpuChannelInterface_DeliverQueuedRequests_Params, m).error, 8);
  b::PayloadReader again(&m);
  // The reader takes a null element and gives an empty optional, where the validator refuses it.
  // Keeping absent requests away from a receiver is therefore up to the validator.
  ASSERT_TRUE(b::ReadGpuChannelInterface_DeliverQueuedRequests_Params(again, &params));
  EXPECT_FALSE(params.requests[1].has_value());
}

// One request of every kind, with and without tokens, and a null element; made anew for each
// writer, since regions and buffers move into the message.
QueuedRequestList EveryKindOfQueuedRequest(int fd) {
  QueuedRequestList batch;
  // The parameters come by value and are moved on, since some kinds own regions or files.
  const auto add = [&batch](decltype(QueuedRequest::params) params,
                            std::vector<FenceToken> tokens = {}) {
    batch.emplace_back(QueuedRequest{std::move(params), std::move(tokens)});
  };
  // The last byte is 17 and not 16, so it is odd like the last byte of the names that
  // MakeSharedTextureName makes.
  const SharedTextureName name = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17};
  add(GpuImageRequestKind(std::in_place_index<kGpuImageFlag>, true));
  add(GpuImageRequestKind(std::in_place_index<kGpuImageFlag>, false),
      {VerifiedToken(0, 5, 1), VerifiedToken(1, 6, 2)});
  GpuImageCreate create = SampleCreate();
  create.name = name;
  add(GpuImageRequestKind(std::in_place_index<kGpuImageCreate>, create));
  GpuImageCreateWithData data;
  data.name = name;
  data.format = uint32_t{2};
  data.label = "upload";
  data.data_word_a = 7;
  add(GpuImageRequestKind(std::in_place_index<kGpuImageCreateWithData>, data),
      {VerifiedToken(0, 5, 3)});
  GpuImageCreateWithBuffer buffered;
  buffered.name = name;
  buffered.format = FormatTriple{0, 0, 1};
  buffered.buffer.kind = media::kBufferKindSharedMemory;
  buffered.buffer.id = 3;
  buffered.buffer.region = b::SharedRegion::Create(4096);
  add(GpuImageRequestKind(std::in_place_index<kGpuImageCreateWithBuffer>, std::move(buffered)));
  add(GpuImageRequestKind(std::in_place_index<kGpuImageFourthKind>, GpuImageNameValue{name, 4}));
  add(GpuImageRequestKind(std::in_place_index<kGpuImageRegion>, b::SharedRegion::Create(8192)));
  // The descriptor is duplicated so that each batch owns one, and the caller keeps the original
  // for further batches.
  add(GpuImageRequestKind(std::in_place_index<kGpuImageUpdate>,
                          GpuImageUpdate{name, 6, b::PlatformFile(::dup(fd))}));
  add(GpuImageRequestKind(std::in_place_index<kGpuImageSeventhKind>, GpuImageNameValue{name, 7}));
  add(GpuImageRequestKind(std::in_place_index<kGpuImageDestroy>, name));
  add(GpuImageRequestKind(std::in_place_index<kGpuImageNinthKind>, GpuImageNameValue{name, 9}));
  add(GpuImageRequestKind(std::in_place_index<kGpuImageTenthKind>, GpuImageNameValue{name, 10}));
  add(GpuImageRequestKind(std::in_place_index<kGpuImageEleventhKind>, GpuImageNameValue{name, 11}));
  // This element has index 13 in the list. The tests below use such positions directly: the region
  // is at 6 and the update at 7.
  batch.emplace_back();  // absent
  const auto stream = [](int32_t route, std::optional<CommandStreamRequestKind> kind) {
    return CommandStreamRequest{route, std::move(kind)};
  };
  add(stream(4, CommandStreamRequestKind(std::in_place_index<0>, WritePositionRequest{64, 9, {}})));
  add(stream(4, CommandStreamRequestKind(std::in_place_index<0>,
                                         WritePositionRequest{96, 10, {VerifiedToken(2, 6, 9)}})),
      {VerifiedToken(2, 6, 9)});
  // There are two levels of absence: this request names alternative 0 without a write position in
  // it, and the last one has no kind at all.
  add(stream(5, CommandStreamRequestKind(std::in_place_index<0>, std::nullopt)));
  add(stream(5, CommandStreamRequestKind(std::in_place_index<1>, 77u)));
  add(stream(6, CommandStreamRequestKind(std::in_place_index<2>, ValuePairRequest{-1, 2})));
  add(stream(6, std::nullopt));
  return batch;
}

// Freed heap blocks filled with 0xA5: a message built after this shows the bytes its writer left
// unwritten.
void DirtyTheHeap() {
  std::vector<void*> blocks;
  // The sizes run from 16 to 16384 in steps of 16, which makes 1024 blocks. All are held until the
  // end, because freeing each one at once could hand the same memory back for the next.
  for (size_t size = 16; size <= 16384; size += 16) {
    void* block = std::malloc(size);
    std::memset(block, 0xA5, size);
    blocks.push_back(block);
  }
  for (void* block : blocks) std::free(block);
}

// The list a queue writes from where its requests wait is the list's own writing, byte for byte,
// for a batch of every kind and for an empty one; it validates and reads back the same.
TEST(QueuedRequestTest, TheListWrittenFromWaitingRequestsIsTheSameList) {
  EnsureCore();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty);
    // Three equal batches are needed. Writing moves regions out of the first two, and the third is
    // never written, so it stays complete for the final comparison.
    QueuedRequestList listed = EveryKindOfQueuedRequest(fds[0]);
    QueuedRequestList waiting = EveryKindOfQueuedRequest(fds[0]);
    const QueuedRequestList expected = EveryKindOfQueuedRequest(fds[0]);
    if (empty) listed.clear(), waiting.clear();
    std::vector<QueuedRequest*> pointers;
    for (std::optional<QueuedRequest>& request : waiting) {
      // A null pointer stands for the absent request. The other pointers lead into the waiting
      // list, which must not grow or shrink while they are used.
      pointers.push_back(request ? &*request : nullptr);
    }
    // The heap is dirtied before each of the two messages. A byte that one writer sets to zero and
    // the other skips then shows as 0 against 0xA5.
    DirtyTheHeap();
    Message reference(b::kGpuChannelInterface_DeliverQueuedRequestsId, 0);
    b::SerializeGpuChannelInterface_DeliverQueuedRequests_Params(&reference, listed);
    DirtyTheHeap();
    Message m(b::kGpuChannelInterface_DeliverQueuedRequestsId, 0);
    // The parameters are built by hand, as a writer without a list would do it: a 16-byte record
    // whose first 64-bit write gives size 16 and version 0, with the list's pointer at 8.
    const uint32_t params = m.Allocate(16);
    WirePut<uint64_t>(m, params, 16);
    PayloadFragment list{&m};
    SerializeQueuedRequests(pointers, &list);
    // The pointer can be set only after the list is written, when its place is known. The record
    // is named by its offset, which stays right if the buffer grows in between.
    b::LinkPointer(&m, params + 8, list);

    // The sizes must match before the bytes are compared, or the comparison could run past the
    // shorter message.
    ASSERT_EQ(m.size(), reference.size());
    EXPECT_EQ(std::memcmp(m.data(), reference.data(), m.size()), 0);
    // Handles travel beside the bytes, so the comparison of the bytes cannot tell whether one was
    // lost.
    EXPECT_EQ(m.handle_count(), reference.handle_count());
    if (!empty) {
      EXPECT_EQ(m.handle_count(), 3u);  // the buffer's region, the region, the update's handle
      // The region moved into the message; the update's handle was duplicated.
      const auto& region = std::get<GpuImageRequestKind>(waiting[6]->params);
      const auto& update = std::get<GpuImageRequestKind>(waiting[7]->params);
      EXPECT_FALSE(std::get<kGpuImageRegion>(region).valid());
      EXPECT_TRUE(std::get<kGpuImageUpdate>(update).handle.valid());
    }
    // The null element is refused as the list's own is (error 8); without it the batch is valid.
    EXPECT_EQ(Check(&b::ValidateGpuChannelInterface_DeliverQueuedRequests_Params, m).error,
              empty ? 0 : 8);
    b::PayloadReader r(&m);
    b::GpuChannelInterface_DeliverQueuedRequests_Params read;
    ASSERT_TRUE(b::ReadGpuChannelInterface_DeliverQueuedRequests_Params(r, &read));
    if (empty) {
      EXPECT_TRUE(read.requests.empty());
    } else {
      // The null element reads back as absent, and regions created separately for the two batches
      // compare equal.
      EXPECT_EQ(read.requests, expected);
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// The small kinds without dependencies have a compact form that stands for the request: it
// expands to an equal request and writes the same bytes into a batch, among whole requests.
TEST(QueuedRequestTest, CompactFormsStandForTheirRequests) {
  EnsureCore();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  QueuedRequestList listed = EveryKindOfQueuedRequest(fds[0]);
  // The batch's own false flag carries two tokens, so it has no compact form. This one, at index
  // 20, has none and tests the false value.
  listed.emplace_back(QueuedRequest{GpuImageRequestKind(std::in_place_index<kGpuImageFlag>, false), {}});
  QueuedRequestList waiting = EveryKindOfQueuedRequest(fds[0]);
  waiting.emplace_back(QueuedRequest{GpuImageRequestKind(std::in_place_index<kGpuImageFlag>, false), {}});
  // By place in the list: the flags and name requests without tokens, and every stream request
  // but the write position that carries a token.
  const std::vector<bool> compact_expected = {true,  false, false, false, false, true,  false,
                                              false, true,  true,  true,  true,  true,  false,
                                              true,  false, true,  true,  true,  true,  true};
  // The loop indexes both lists by the same position, so their lengths have to agree first.
  ASSERT_EQ(waiting.size(), compact_expected.size());
  // The vector gets its full size up front, because the refs keep addresses of its elements and
  // growing it would leave them dangling.
  std::vector<CompactQueuedRequest> compacts(waiting.size());
  std::vector<QueuedRequestRef> refs;
  for (size_t i = 0; i < waiting.size(); ++i) {
    SCOPED_TRACE(i);
    if (!waiting[i]) {
      EXPECT_FALSE(compact_expected[i]);
      // A ref with neither pointer set stands for the absent request.
      refs.push_back({});
      continue;
    }
    const bool compact =
        MakeCompactQueuedRequest(waiting[i]->params, waiting[i]->dependencies, &compacts[i]);
    EXPECT_EQ(compact, compact_expected[i]);
    if (compact) {
      // The comparison comes after the compact form was made, so it also shows that making it
      // leaves the waiting request unchanged.
      EXPECT_EQ(ExpandCompactQueuedRequest(compacts[i]), *waiting[i]);
      // A ref names either the whole request, first, or its compact form, second.
      refs.push_back({nullptr, &compacts[i]});
    } else {
      refs.push_back({&*waiting[i], nullptr});
    }
  }
  DirtyTheHeap();
  Message reference(b::kGpuChannelInterface_DeliverQueuedRequestsId, 0);
  b::SerializeGpuChannelInterface_DeliverQueuedRequests_Params(&reference, listed);
  DirtyTheHeap();
  Message m(b::kGpuChannelInterface_DeliverQueuedRequestsId, 0);
  const uint32_t params = m.Allocate(16);
  WirePut<uint64_t>(m, params, 16);
  PayloadFragment list{&m};
  // The explicit span selects the writer that takes refs, as opposed to the one for plain request
  // pointers used above.
  SerializeQueuedRequests(std::span<const QueuedRequestRef>(refs), &list);
  b::LinkPointer(&m, params + 8, list);
  ASSERT_EQ(m.size(), reference.size());
  // Compact and whole requests are mixed in this list, while the reference was written from whole
  // requests alone, so equal bytes mean a receiver cannot tell the two forms apart.
  EXPECT_EQ(std::memcmp(m.data(), reference.data(), m.size()), 0);
  EXPECT_EQ(m.handle_count(), reference.handle_count());
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace gpu::ipc
