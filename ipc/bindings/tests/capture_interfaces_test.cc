// The capture interfaces, the player state listener, the token notice sink and the keyed text
// request host: what their stubs hand to the implementation, what they refuse (code 17 with the
// method's ordinal, or a message the dispatcher does not take), and the replies they write. The
// image fetch's reply crosses a real message pipe between two threads.
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/waitable_event.h"
#include "capture/ipc/array_readers.h"
#include "capture/ipc/bitmap_payload.h"
#include "capture/ipc/capture_metadata_records.h"
#include "capture/ipc/capture_records.h"
#include "graphics/core/color_type.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/tests/capture_input.h"
#include "ipc/bindings/tests/second_block_shared_wire.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

using shared_test::Get;
using shared_test::Put;
using testing::PipePairTest;
using testing::RawReplyPipe;
using testing::ReadWhenThere;
using testing::ReportWatch;
using testing::RunOn;

// Appends a struct block and stamps its version at +4; the size word at +0 is left to
// AllocateBlock. It returns an offset, which callers go on using after further allocations in the
// same message. The first struct of a fresh message lands at kParams. Fields nobody writes read as
// zero, and several tests rely on that for null pointers and zero values.
uint32_t NewStruct(Message& m, uint32_t size, uint32_t version = 0) {
  const uint32_t at = AllocateBlock(&m, size);
  Put<uint32_t>(m, at + 4, version);
  return at;
}
// Follows a pointer field. The wire holds a distance counted from the field itself, so a field at
// kParams + 8 that holds 8 leads to kParams + 16. A stored 0 is a null pointer and comes back as
// 0, which no real target can equal because blocks lie behind the message header.
uint32_t Target(const Message& m, uint32_t field) {
  const uint64_t offset = Get<uint64_t>(m, field);
  return offset == 0 ? 0 : field + static_cast<uint32_t>(offset);
}
// Where the parameter struct begins, right behind the message header. Its own size and version
// take 8 bytes, so the first parameter of a method sits at kParams + 8.
constexpr uint32_t kParams = kMessageHeaderSize;

::testing::AssertionResult ReportedOnce(ReportWatch& watch, uint32_t ordinal, bool is_response = false) {
  // Takes one snapshot of the reports, so the count and the fields compared below belong to the
  // same moment.
  const auto reports = watch.reports();
  // The count comes first, so that reports[0] exists below. A refusal reported twice fails here
  // just as one that was not reported at all.
  if (reports.size() != 1) return ::testing::AssertionFailure() << reports.size() << " reports";
  // The direction is compared too: the same ordinal can be refused as a request or as a reply, and
  // the default expects a request.
  if (reports[0].code != 17 || reports[0].ordinal != ordinal || reports[0].is_response != is_response)
    return ::testing::AssertionFailure() << "code " << reports[0].code << " ordinal " << reports[0].ordinal
                                         << (reports[0].is_response ? " reply" : " request");
  return ::testing::AssertionSuccess();
}

class CaptureInterfacesTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so EnsureTestSetUp has to bear being called many times
  // in one process.
  void SetUp() override { testing::EnsureTestSetUp(); }
};

// --- the endpoint host ---------------------------------------------------------------------------

class RecordingEndpointHost : public CaptureEndpointHostDefaults {
 public:
  // Methods this class does not override end up here with their ordinal, which lets a test see
  // that a message was dispatched without a recorder for each method.
  void OnDefault(uint32_t ordinal) override { ordinals.push_back(ordinal); }
  void NotifyToken(capture::CaptureToken token) override { tokens.push_back(token); }
  // Answers before it returns, so the reply is already under way when the stub's dispatcher comes
  // back. The list is moved out, so one host can give its prepared entries to a single request.
  void ListEntries(capture::CaptureToken token, ListEntriesCallback callback) override {
    tokens.push_back(token);
    std::move(callback).Run(std::move(entries));
  }
  std::vector<uint32_t> ordinals;
  std::vector<capture::CaptureToken> tokens;
  // The answer for ListEntries. Fill it before the request is dispatched.
  capture::CaptureEntryList entries;
};

// Accept is for messages without a reply and AcceptWithResponder for those that expect one. A
// known method given to the wrong one of the two must be refused, not run without its responder.
TEST_F(CaptureInterfacesTest, EndpointHostDispatchersTakeOnlyTheirOwnOrdinals) {
  RecordingEndpointHost host;
  CaptureEndpointHostStub stub(&host);
  RawReplyPipe pipe;
  auto responder = pipe.MakeResponder(CaptureEndpointHostInfo());

  Message bind(kCaptureEndpointHost_BindForTokenId, kMessageExpectsResponse);
  NewStruct(bind, 48);
  EXPECT_FALSE(stub.Accept(&bind));
  // The reverse case: a one-way method offered together with a responder.
  Message set_remote(kCaptureEndpointHost_SetRemoteId, 0);
  NewStruct(set_remote, 16);
  EXPECT_FALSE(stub.AcceptWithResponder(&set_remote, responder));
  // 5 is the ordinal between the two value setters that names no method.
  for (const uint32_t flags : {0u, kMessageExpectsResponse}) {
    // The gap is tried with both flag values and through both dispatchers, so its refusal cannot
    // be put down to a mismatch between the flags and the dispatcher.
    Message gap(5, flags);
    NewStruct(gap, 16);
    EXPECT_FALSE(CaptureEndpointHostMessageValidator(&gap));
    EXPECT_FALSE(stub.Accept(&gap));
    EXPECT_FALSE(stub.AcceptWithResponder(&gap, responder));
    EXPECT_EQ(CaptureEndpointHostMethodInfo(gap), nullptr);
  }
  Message value(kCaptureEndpointHost_SetValueId, 0);
  NewStruct(value, 16);
  EXPECT_TRUE(stub.Accept(&value));
  // SetValue is not overridden, so it shows up through OnDefault as ordinal 3. Being the sole
  // element, it also shows that none of the messages refused above got that far.
  EXPECT_EQ(host.ordinals, std::vector<uint32_t>{3});
  // The lookup goes by the message's method and compares function addresses. It finds SetRemote
  // even though the stub refused that message above, because the wrong dispatcher does not make
  // the method unknown.
  EXPECT_EQ(CaptureEndpointHostMethodInfo(set_remote), &CaptureEndpointHost_SetRemote_StableHash);

  // A null token pointer is the empty token.
  Message notify(kCaptureEndpointHost_NotifyTokenId, 0);
  // The token pointer at +8 is left at zero, which is how a null is written.
  NewStruct(notify, 16);
  ASSERT_TRUE(CaptureEndpointHostMessageValidator(&notify));
  EXPECT_TRUE(stub.Accept(&notify));
  ASSERT_EQ(host.tokens.size(), 1u);
  EXPECT_EQ(host.tokens[0], capture::CaptureToken{});
}

TEST_F(CaptureInterfacesTest, ListEntriesRepliesCarryTheirEntriesAndAnEmptyListAsCountZero) {
  // The empty list is the edge case; the list of two holds one real entry and one null.
  for (const size_t count : {0u, 2u}) {
    SCOPED_TRACE(count);
    RecordingEndpointHost host;
    if (count) {
      host.entries.push_back(std::make_unique<capture::CaptureEntryRecord>(
          nullptr, 4, std::string("one"), capture::CaptureToken{1, 1}, std::nullopt));
      // A null element must keep its place in the list. If the reader dropped it, the size check
      // below would find 1 instead of 2.
      host.entries.push_back(nullptr);
    }
    CaptureEndpointHostStub stub(&host);
    RawReplyPipe pipe;
    Message request(kCaptureEndpointHost_ListEntriesId, kMessageExpectsResponse);
    capture::CaptureToken token{7, 8};
    SerializeCaptureEndpointHost_ListEntries_Params(&request, token);
    request.set_request_id(5);
    ASSERT_TRUE(CaptureEndpointHostMessageValidator(&request));
    EXPECT_TRUE(stub.AcceptWithResponder(&request, pipe.MakeResponder(CaptureEndpointHostInfo())));
    EXPECT_EQ(host.tokens, (std::vector<capture::CaptureToken>{{7, 8}}));
    // The reply is read from the pipe's other end, so what is checked from here on are the bytes a
    // caller would receive.
    Message reply = ReadWhenThere(pipe.far_end);
    ASSERT_TRUE(CaptureEndpointHostReplyValidator(&reply));
    const uint32_t array = Target(reply, kParams + 8);
    // The array block is an 8-byte header and one 8-byte pointer per entry: 24 bytes for two
    // entries, 8 for none. An empty list is therefore a real array with count 0 and not a null
    // pointer.
    EXPECT_EQ(Get<uint32_t>(reply, array), 8 + 8 * count);
    EXPECT_EQ(Get<uint32_t>(reply, array + 4), count);
    // The raw layout has been checked above; now the same bytes go through the generated reader,
    // which has to give back the entries the host supplied.
    PayloadReader r(&reply);
    CaptureEndpointHost_ListEntries_ResponseParams values;
    ASSERT_TRUE(ReadCaptureEndpointHost_ListEntries_ResponseParams(r, &values));
    ASSERT_EQ(values.entries.size(), count);
    if (count) {
      ASSERT_NE(values.entries[0], nullptr);
      EXPECT_EQ(values.entries[0]->text, "one");
      EXPECT_EQ(values.entries[1], nullptr);
    }
  }
}

// --- the entry and options sinks ----------------------------------------------------------------

class RecordingEntrySink : public EntryRecordSinkDefaults {
 public:
  // Null entries are stored as well, so the vector's size counts the calls and not the entries
  // that had content.
  void SendEntry0(std::unique_ptr<capture::CaptureEntryRecord> entry) override { entries.push_back(std::move(entry)); }
  std::vector<std::unique_ptr<capture::CaptureEntryRecord>> entries;
};

TEST_F(CaptureInterfacesTest, EntriesArriveNullOrWithTheirOptionsVersionsDefaults) {
  RecordingEntrySink sink;
  EntryRecordSinkStub stub(&sink);
  std::unique_ptr<capture::CaptureEntryRecord> none;
  Message null_entry(kEntryRecordSink_SendEntry0Id, 0);
  SerializeEntryRecordSink_SendEntry0_Params(&null_entry, none);
  // The serializer writes a null entry as a zero pointer instead of an empty struct, and the
  // validator below accepts that.
  EXPECT_EQ(Target(null_entry, kParams + 8), 0u);
  ASSERT_TRUE(EntryRecordSinkMessageValidator(&null_entry));
  EXPECT_TRUE(stub.Accept(&null_entry));

  // An entry whose options a version-0 sender wrote: only value1 and flag1 come from the wire.
  auto options = std::make_unique<capture::CaptureOptionsRecord>();
  // All four fields get values that differ from their defaults. Otherwise a field that was wrongly
  // read and one that was rightly skipped would look alike at the end.
  options->value1 = 3;
  options->flag1 = true;
  options->value2 = 4;
  options->flag2 = true;
  auto entry = std::make_unique<capture::CaptureEntryRecord>(std::move(options), 1, std::nullopt, std::nullopt,
                                                             std::nullopt);
  Message old_options(kEntryRecordSink_SendEntry0Id, 0);
  SerializeEntryRecordSink_SendEntry0_Params(&old_options, entry);
  // Two hops: the parameter at +8 leads to the entry, and the entry's own field at +8 leads to its
  // options.
  const uint32_t options_at = Target(old_options, Target(old_options, kParams + 8) + 8);
  // Rewrites size and version in one 64-bit store. The low half is the size, 16, and the high half
  // is the version, 0. The bytes of value2 and flag2 stay in the message, so the reader must skip
  // them because of the header and not because they are missing.
  Put<uint64_t>(old_options, options_at, 16);
  ASSERT_TRUE(EntryRecordSinkMessageValidator(&old_options));
  EXPECT_TRUE(stub.Accept(&old_options));
  ASSERT_EQ(sink.entries.size(), 2u);
  EXPECT_EQ(sink.entries[0], nullptr);
  ASSERT_NE(sink.entries[1]->options, nullptr);
  EXPECT_EQ(sink.entries[1]->options->value1, 3);
  EXPECT_TRUE(sink.entries[1]->options->flag1);
  // The sender set 4 and true, yet the defaults arrive: fields newer than the stated version are
  // not read even where their bytes exist.
  EXPECT_EQ(sink.entries[1]->options->value2, 0);
  EXPECT_FALSE(sink.entries[1]->options->flag2);

  // The options sink's ordinal 0 expects a reply: without a responder it is refused.
  OptionsRecordSinkDefaults options_sink;
  OptionsRecordSinkStub options_stub(&options_sink);
  Message request(kOptionsRecordSink_Request0Id, kMessageExpectsResponse);
  NewStruct(request, 8);
  EXPECT_FALSE(options_stub.Accept(&request));
}

// --- the metadata sinks ----------------------------------------------------------------------

class RecordingImageSink : public ImageMetadataSinkDefaults {
 public:
  // Each setter appends, so a vector's size tells how often its method was reached, and a refused
  // message leaves it unchanged.
  void SetImageSources(capture::ImageSourceMap map) override { sources.push_back(std::move(map)); }
  void SetTexts(capture::OptionalTextQuad t) override { texts.push_back(std::move(t)); }
  void SetOptions(std::unique_ptr<capture::CaptureOptionsRecord> o) override { options.push_back(std::move(o)); }
  std::vector<capture::ImageSourceMap> sources;
  std::vector<capture::OptionalTextQuad> texts;
  std::vector<std::unique_ptr<capture::CaptureOptionsRecord>> options;
};

// The text is derived from the url, so two records made from the same url and sizes compare equal,
// and records of different urls differ in two fields.
capture::ImageSourceRecord Source(const std::string& url, std::vector<Size> sizes = {}) {
  return capture::ImageSourceRecord{url, "text of " + url, std::move(sizes)};
}

TEST_F(CaptureInterfacesTest, ImageSourceMapsKeepTheFirstValueOfARepeatedKey) {
  RecordingImageSink sink;
  ImageMetadataSinkStub stub(&sink);
  // Keys 5, 3, 5 as a sender of its own may write them.
  capture::ImageSourceMap map = {{5, {Source("https://a/", {{16, 16}, {32, 32}})}},
                                 {3, {Source("https://b/")}},
                                 {5, {Source("https://c/")}}};
  // The map goes out through the serializer with its repeated key, so the duplicate has to be
  // settled on the receiving side.
  Message m(kImageMetadataSink_SetImageSourcesId, 0);
  SerializeImageMetadataSink_SetImageSources_Params(&m, map);
  ASSERT_TRUE(ImageMetadataSinkMessageValidator(&m));
  ASSERT_TRUE(stub.Accept(&m));
  ASSERT_EQ(sink.sources.size(), 1u);
  // The result is in ascending key order, 3 before 5, although 5 was written first. For key 5 the
  // record of a stays and the one of c is dropped.
  const capture::ImageSourceMap expected = {{3, {Source("https://b/")}},
                                            {5, {Source("https://a/", {{16, 16}, {32, 32}})}}};
  EXPECT_EQ(sink.sources[0], expected);

  // A size list with a negative width refuses the whole map.
  ReportWatch watch;
  capture::ImageSourceMap bad = {{1, {Source("https://d/", {{-1, 4}})}}};
  Message refused(kImageMetadataSink_SetImageSourcesId, 0);
  SerializeImageMetadataSink_SetImageSources_Params(&refused, bad);
  // The validator lets the message through: its structure is sound, and the negative width comes
  // to light when the stub reads the values.
  ASSERT_TRUE(ImageMetadataSinkMessageValidator(&refused));
  EXPECT_FALSE(stub.Accept(&refused));
  EXPECT_TRUE(ReportedOnce(watch, 3));
  // Still the one map from before, so the implementation was not called with a partly read one.
  EXPECT_EQ(sink.sources.size(), 1u);
}

TEST_F(CaptureInterfacesTest, TextsArriveAbsentOrPresentAndNullOptionsAsNull) {
  RecordingImageSink sink;
  ImageMetadataSinkStub stub(&sink);
  // The three shapes that must stay apart: no record, a record whose texts are all at their
  // defaults, and a filled one.
  for (const capture::OptionalTextQuad& texts :
       {capture::OptionalTextQuad{}, capture::OptionalTextQuad{capture::TextQuadRecord{}},
        capture::OptionalTextQuad{capture::TextQuadRecord{"a", "b", "c", "d"}}}) {
    Message m(kImageMetadataSink_SetTextsId, 0);
    // The loop variable is a const reference, so the serializer is handed a copy.
    capture::OptionalTextQuad copy = texts;
    SerializeImageMetadataSink_SetTexts_Params(&m, copy);
    ASSERT_TRUE(ImageMetadataSinkMessageValidator(&m));
    EXPECT_TRUE(stub.Accept(&m));
  }
  ASSERT_EQ(sink.texts.size(), 3u);
  // An absent record must not turn into a default one, nor the default one on the next line into
  // an absent one.
  EXPECT_FALSE(sink.texts[0].has_value());
  EXPECT_EQ(sink.texts[1], capture::TextQuadRecord{});
  EXPECT_EQ(sink.texts[2]->text4, "d");

  Message options(kImageMetadataSink_SetOptionsId, 0);
  // A zeroed struct again, this time with the options pointer null. The setter is still called,
  // and with null.
  NewStruct(options, 16);
  ASSERT_TRUE(ImageMetadataSinkMessageValidator(&options));
  EXPECT_TRUE(stub.Accept(&options));
  ASSERT_EQ(sink.options.size(), 1u);
  EXPECT_EQ(sink.options[0], nullptr);
}

// --- bitmaps -----------------------------------------------------------------------------------

class RecordingBitmapSink : public BitmapSinkDefaults {
 public:
  // Both vectors grow together, so the same index in values and bitmaps belongs to the same call.
  void SendBitmap(int32_t value, capture::CaptureBitmap bitmap) override {
    values.push_back(value);
    bitmaps.push_back(std::move(bitmap));
  }
  std::vector<int32_t> values;
  std::vector<graphics::Bitmap> bitmaps;
};

// A bitmap struct behind the pointer field at `field`: width x height, colour type 4, `bytes`
// pixel bytes.
void PutBitmap(Message& m, uint32_t field, uint32_t width, uint32_t height, uint32_t bytes) {
  // Width, height and the pixel pointer are the fields filled in here. The rest keeps what the
  // allocation left, and the sink test below sees such a bitmap arrive as kBgra8888ColorType.
  const uint32_t at = NewStruct(m, 32, 5);
  Put<uint32_t>(m, at + 8, width);
  Put<uint32_t>(m, at + 12, height);
  // The array has one-byte elements and takes its length from the caller, independent of width and
  // height. That independence is what lets a test claim more pixels than it sends.
  const uint32_t pixels = AllocateElementArray(&m, bytes, 1);
  // A pointer can be linked once both ends have offsets, so the struct and the pixel array are
  // allocated first.
  LinkOffset(&m, at + 16, pixels);
  LinkOffset(&m, field, at);
}

TEST_F(CaptureInterfacesTest, BitmapSinkRefusesPixelsOneByteShort) {
  RecordingBitmapSink sink;
  BitmapSinkStub stub(&sink);
  // 4 x 3 pixels of 4 bytes: 2 x 16 + 16 = 48 bytes.
  for (const uint32_t bytes : {47u, 48u}) {
    SCOPED_TRACE(bytes);
    ReportWatch watch;
    Message m(kBitmapSink_SendBitmapId, 0);
    const uint32_t s = NewStruct(m, 24);
    Put<int32_t>(m, s + 8, 9);
    PutBitmap(m, s + 16, 4, 3, bytes);
    // Both lengths pass the validator. Comparing the pixel count with the dimensions is left to
    // the stub's reading of the bitmap, so calling the validator alone would not catch the short
    // one.
    ASSERT_TRUE(BitmapSinkMessageValidator(&m));
    EXPECT_EQ(stub.Accept(&m), bytes == 48);
    if (bytes == 47) { EXPECT_TRUE(ReportedOnce(watch, 0)); }
  }
  // One bitmap after two messages: the short one did not reach the sink, not even as an empty
  // bitmap.
  ASSERT_EQ(sink.bitmaps.size(), 1u);
  EXPECT_EQ(sink.values[0], 9);
  EXPECT_EQ(sink.bitmaps[0].width(), 4);
  EXPECT_EQ(sink.bitmaps[0].height(), 3);
  EXPECT_EQ(sink.bitmaps[0].color_type(), graphics::kBgra8888ColorType);

  // A null bitmap is an empty one.
  Message empty(kBitmapSink_SendBitmapId, 0);
  NewStruct(empty, 24);
  ASSERT_TRUE(BitmapSinkMessageValidator(&empty));
  EXPECT_TRUE(stub.Accept(&empty));
  // The call is still made, with a bitmap that has no pixels. It is the last element because the
  // 48-byte bitmap was stored before it.
  EXPECT_EQ(sink.bitmaps.back().pixels(), nullptr);
}

// The image fetch's far side: answers every fetch with a reply of its own making.
class HandMadeFetchReplies : public MessageReceiver {
 public:
  // Fetches expect a reply, so a message that arrives without a responder is turned away.
  bool Accept(Message*) override { return false; }
  // Builds the reply by hand rather than through a stub, so that the pixel length can disagree
  // with the dimensions.
  bool AcceptWithResponder(Message* request, std::shared_ptr<Endpoint> responder) override {
    Message reply(kCommandHost_FetchImageId, kMessageIsResponse);
    // The caller matches a reply to its waiting callback by this id, so the request's own id has
    // to be copied over.
    reply.set_request_id(request->request_id());
    const uint32_t s = NewStruct(reply, 16);
    // Without a length the pointer at +8 stays zero and the reply carries a null bitmap. With one,
    // the bitmap claims 2 x 2 pixels whatever the length is.
    if (pixel_bytes) PutBitmap(reply, s + 8, 2, 2, *pixel_bytes);
    return responder->Send(std::move(reply));
  }
  // Read while a fetch is being answered, so change it between fetches and not during one.
  std::optional<uint32_t> pixel_bytes;
};

// Checks the reply direction, where the caller's side does the reading and the refusing.
class FetchImageReplyTest : public PipePairTest {
 protected:
  // Runs FetchImage from the caller's thread; the bitmap its callback got, or nullopt when the
  // callback did not run before the reply was refused.
  std::optional<graphics::Bitmap> Fetch(ReportWatch& watch) {
    // The bound callback holds plain pointers to these two locals, so it must not run after Fetch
    // has returned.
    std::optional<graphics::Bitmap> got;
    base::WaitableEvent done;
    // The proxy is used on the caller's thread, while the test's own thread stays free to wait
    // below.
    RunOn(caller_thread_, [&] {
      CommandHostProxy(caller_).FetchImage(
          capture::ImageSourceRecord{"https://example.test/a.png", "", {}}, 1, 2,
          base::BindOnce(
              [](std::optional<graphics::Bitmap>* out, base::WaitableEvent* e, capture::CaptureBitmap bitmap) {
                *out = std::move(bitmap);
                // Signalled after the bitmap is stored, so the waiting thread finds the result
                // complete once its wait succeeds.
                e->Signal();
              },
              &got, &done));
    });
    // Ends on whichever comes first: a report, the callback's signal, or 2000 waits of 5 ms, about
    // 10 seconds. Watching the reports matters because a refused reply never signals, and without
    // that check each refusal would cost the full time.
    for (int i = 0; i < 2000 && watch.reports().empty() && !done.TimedWait(base::TimeDelta::FromMilliseconds(5));)
      ++i;
    // An optional is needed to tell two outcomes apart: no value means that the callback did not
    // run, while a value without pixels means that it ran with an empty bitmap.
    return got;
  }
  HandMadeFetchReplies replies_;
};

TEST_F(FetchImageReplyTest, AShortReplyBitmapIsRefusedInTheReplyDirection) {
  StartCallee(CommandHostInfo(), &replies_);
  StartCaller(CommandHostInfo());
  {
    // Each block has its own watch, so a report is counted for the fetch that caused it.
    ReportWatch watch;
    replies_.pixel_bytes = 16;  // 2 x 2 x 4: exactly enough
    std::optional<graphics::Bitmap> bitmap = Fetch(watch);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->width(), 2);
    EXPECT_TRUE(watch.reports().empty());
  }
  {
    ReportWatch watch;
    replies_.pixel_bytes.reset();  // a null bitmap pointer: an empty bitmap
    std::optional<graphics::Bitmap> bitmap = Fetch(watch);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->pixels(), nullptr);
  }
  {
    ReportWatch watch;
    // One byte less than the 16 that 2 x 2 pixels need. The reply is refused on the caller's side,
    // which is why the report below must be marked as a response.
    replies_.pixel_bytes = 15;
    EXPECT_FALSE(Fetch(watch).has_value());
    EXPECT_TRUE(ReportedOnce(watch, 12, /*is_response=*/true));
  }
}

// --- the command sink and host -----------------------------------------------------------------

class RecordingCommandSink : public CommandSinkDefaults {
 public:
  void OnDefault(uint32_t ordinal) override { ordinals.push_back(ordinal); }
  void SetTime9(int64_t time) override { times.push_back(time); }
  void SetText13(std::optional<std::string> text) override { texts.push_back(std::move(text)); }
  // Just the three numbers are kept; the endpoint is an unnamed parameter and goes away with the
  // call.
  void AttachRemote8(int32_t a, int32_t b, int32_t c, InterfaceEndpoint) override { values = {a, b, c}; }
  std::vector<uint32_t> ordinals;
  std::vector<int64_t> times;
  std::vector<std::optional<std::string>> texts;
  std::vector<int32_t> values;
};

TEST_F(CaptureInterfacesTest, CommandSinkTakesOrdinalsZeroToTwentyAndTheirValues) {
  RecordingCommandSink sink;
  CommandSinkStub stub(&sink);
  // 21 is the first id past the end, and 20 below is the last one taken. The validator, the stub
  // and the method lookup must agree on that limit.
  Message beyond(21, 0);
  NewStruct(beyond, 8);
  EXPECT_FALSE(CommandSinkMessageValidator(&beyond));
  EXPECT_FALSE(stub.Accept(&beyond));
  EXPECT_EQ(CommandSinkMethodInfo(beyond), nullptr);
  Message last(20, 0);
  NewStruct(last, 8);
  EXPECT_TRUE(stub.Accept(&last));
  // The single 20 also shows that 21 did not slip through to OnDefault.
  EXPECT_EQ(sink.ordinals, std::vector<uint32_t>{20});

  Message time(kCommandSink_SetTime9Id, 0);
  NewStruct(time, 16);
  ASSERT_TRUE(CommandSinkMessageValidator(&time));
  EXPECT_TRUE(stub.Accept(&time));
  // Nothing was written into the struct, so the time is the zero left by the allocation.
  EXPECT_EQ(sink.times, std::vector<int64_t>{0});

  // No text and an empty text are different values and must arrive as such. A null pointer gives
  // nullopt, and a text of length 0 gives an empty string.
  for (const std::optional<std::string>& text : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    Message m(kCommandSink_SetText13Id, 0);
    SerializeCommandSink_SetText13_Params(&m, text);
    ASSERT_TRUE(CommandSinkMessageValidator(&m));
    EXPECT_TRUE(stub.Accept(&m));
  }
  EXPECT_EQ(sink.texts, (std::vector<std::optional<std::string>>{std::nullopt, std::string()}));

  core::IpcHandle near = 0, far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  // From here the near end belongs to the endpoint object. The test keeps the far end and closes
  // it itself at the end.
  InterfaceEndpoint remote(near);
  Message attach(kCommandSink_AttachRemote8Id, 0);
  SerializeCommandSink_AttachRemote8_Params(&attach, 1, 2, 3, remote);
  // The numbers are packed 4 bytes apart from +8 on: the first at +8, the third at +16, which
  // leaves +12 for the second.
  EXPECT_EQ(Get<int32_t>(attach, kParams + 8), 1);
  EXPECT_EQ(Get<int32_t>(attach, kParams + 16), 3);
  ASSERT_TRUE(CommandSinkMessageValidator(&attach));
  EXPECT_TRUE(stub.Accept(&attach));
  EXPECT_EQ(sink.values, (std::vector<int32_t>{1, 2, 3}));
  core::Close(far);
}

class RecordingCommandHost : public CommandHostDefaults {
 public:
  void FetchImage(capture::ImageSourceRecord source, int32_t, int32_t, FetchImageCallback callback) override {
    sources.push_back(std::move(source));
    // Replies at once with an empty bitmap, so the test can read the reply without a second
    // thread.
    std::move(callback).Run(graphics::Bitmap());
  }
  std::vector<capture::ImageSourceRecord> sources;
};

TEST_F(CaptureInterfacesTest, CommandHostSplitsItsOrdinalsBetweenTheDispatchers) {
  RecordingCommandHost host;
  CommandHostStub stub(&host);
  RawReplyPipe pipe;
  auto responder = pipe.MakeResponder(CommandHostInfo());
  Message fetch(kCommandHost_FetchImageId, kMessageExpectsResponse);
  NewStruct(fetch, 24);
  ASSERT_TRUE(CommandHostMessageValidator(&fetch));
  // The message passed the validator, so the refusal is about the dispatcher: a fetch cannot be
  // answered without a responder.
  EXPECT_FALSE(stub.Accept(&fetch));
  Message command(kCommandHost_Command3Id, 0);
  NewStruct(command, 8);
  EXPECT_FALSE(stub.AcceptWithResponder(&command, responder));
  EXPECT_TRUE(stub.Accept(&command));
  Message beyond(27, 0);
  NewStruct(beyond, 8);
  EXPECT_EQ(CommandHostMethodInfo(beyond), nullptr);
  // A null source is a default record.
  EXPECT_TRUE(stub.AcceptWithResponder(&fetch, responder));
  ASSERT_EQ(host.sources.size(), 1u);
  EXPECT_EQ(host.sources[0], capture::ImageSourceRecord{});
  Message reply = ReadWhenThere(pipe.far_end);
  EXPECT_TRUE(CommandHostReplyValidator(&reply));
  // An empty bitmap is written as a null pointer, the counterpart of a null pointer being read as
  // an empty bitmap.
  EXPECT_EQ(Target(reply, kParams + 8), 0u);
}

// --- the player state listener -----------------------------------------------------------------

class RecordingListener : public PlayerStateListenerDefaults {
 public:
  void NotifySizeChanged(Size size) override { sizes.push_back(size); }
  void NotifyModeChanged(bool a, bool b, int32_t mode) override { modes.push_back({a, b, mode}); }
  void NotifyPositionChanged(capture::MediaPositionRecord p) override { positions.push_back(p); }
  void NotifyKindChanged(int32_t kind) override { kinds.push_back(kind); }
  void NotifyTextRecordChanged(std::unique_ptr<capture::CaptureTextRecord> r) override {
    records.push_back(std::move(r));
  }
  // Bundles the three arguments of one call, with a defaulted comparison so that whole vectors of
  // calls can be compared.
  struct Mode {
    bool first, second;
    int32_t mode;
    bool operator==(const Mode&) const = default;
  };
  std::vector<Size> sizes;
  std::vector<Mode> modes;
  std::vector<capture::MediaPositionRecord> positions;
  std::vector<int32_t> kinds;
  std::vector<std::unique_ptr<capture::CaptureTextRecord>> records;
};

TEST_F(CaptureInterfacesTest, ListenerRefusesNegativeSizesUnknownModesAndKinds) {
  RecordingListener listener;
  PlayerStateListenerStub stub(&listener);
  // Zero is allowed and a negative width is not, so the limit lies between -1 and 0 and an empty
  // size is still delivered.
  struct Case {
    int32_t width, height;
    bool delivered;
  } sizes[] = {{0, 0, true}, {-1, 5, false}, {640, 480, true}};
  for (const Case& c : sizes) {
    ReportWatch watch;
    Message m(kPlayerStateListener_NotifySizeChangedId, 0);
    const uint32_t s = NewStruct(m, 16);
    // The size is a struct of its own behind the pointer at +8. It is written by hand so that the
    // negative width does not depend on what a serializer would do with it.
    const uint32_t size = NewStruct(m, 16);
    Put<int32_t>(m, size + 8, c.width);
    Put<int32_t>(m, size + 12, c.height);
    LinkOffset(&m, s + 8, size);
    ASSERT_TRUE(PlayerStateListenerMessageValidator(&m));
    EXPECT_EQ(stub.Accept(&m), c.delivered) << c.width;
    if (!c.delivered) { EXPECT_TRUE(ReportedOnce(watch, 6)); }
  }
  // The sizes before and after the refused one both arrived, so a refusal does not stop the stub
  // from taking later messages.
  EXPECT_EQ(listener.sizes, (std::vector<Size>{{0, 0}, {640, 480}}));

  // 3 is taken and 4 is refused, the two sides of the upper limit.
  for (const int32_t mode : {3, 4}) {
    ReportWatch watch;
    Message m(kPlayerStateListener_NotifyModeChangedId, 0);
    const uint32_t s = NewStruct(m, 16);
    // Both flags share the byte at +8: bit 0 is the first and bit 1 the second. The value 0b10
    // makes them differ, so a reader that swapped the two would deliver true, false.
    m.data()[s + 8] = 0b10;
    Put<int32_t>(m, s + 12, mode);
    ASSERT_TRUE(PlayerStateListenerMessageValidator(&m));
    EXPECT_EQ(stub.Accept(&m), mode == 3);
    if (mode == 4) { EXPECT_TRUE(ReportedOnce(watch, 3)); }
  }
  EXPECT_EQ(listener.modes, (std::vector<RecordingListener::Mode>{{false, true, 3}}));

  ReportWatch watch;
  Message kind(kPlayerStateListener_NotifyKindChangedId, 0);
  // The inner call is complete before Put stores anything, so the struct exists by the time 3 is
  // written at its +8.
  Put<int32_t>(kind, NewStruct(kind, 16) + 8, 3);
  EXPECT_FALSE(stub.Accept(&kind));
  EXPECT_TRUE(ReportedOnce(watch, 5));
  Message unknown(kPlayerStateListener_NotifyKindChangedId + 1, 0);
  EXPECT_FALSE(stub.Accept(&unknown));
}

TEST_F(CaptureInterfacesTest, ListenerPositionsReadEndOfMediaFromVersionThirteen) {
  RecordingListener listener;
  PlayerStateListenerStub stub(&listener);
  for (const uint32_t version : {13u, 12u}) {
    Message m(kPlayerStateListener_NotifyPositionChangedId, 0);
    capture::MediaPositionRecord position{1.5, 10, 20, 30, true};
    SerializePlayerStateListener_NotifyPositionChanged_Params(&m, position);
    const uint32_t at = Target(m, kParams + 8);
    // The header as one number: size 48 in the low half and version 13 in the high half.
    EXPECT_EQ(Get<uint64_t>(m, at), uint64_t{48} | uint64_t{13} << 32);
    // Makes the record look as if it came from a version-12 sender: 48 - 40 = 8 bytes fewer, which
    // cuts off the last field. The bytes themselves stay in the message.
    if (version == 12) Put<uint64_t>(m, at, uint64_t{40} | uint64_t{12} << 32);
    ASSERT_TRUE(PlayerStateListenerMessageValidator(&m));
    EXPECT_TRUE(stub.Accept(&m));
  }
  ASSERT_EQ(listener.positions.size(), 2u);
  EXPECT_EQ(listener.positions[0], (capture::MediaPositionRecord{1.5, 10, 20, 30, true}));
  // The flag was sent as true but reads as false, since version 12 does not have the field. The
  // four fields before it are unaffected.
  EXPECT_EQ(listener.positions[1], (capture::MediaPositionRecord{1.5, 10, 20, 30, false}));

  Message null_record(kPlayerStateListener_NotifyTextRecordChangedId, 0);
  NewStruct(null_record, 16);
  ASSERT_TRUE(PlayerStateListenerMessageValidator(&null_record));
  EXPECT_TRUE(stub.Accept(&null_record));
  ASSERT_EQ(listener.records.size(), 1u);
  EXPECT_EQ(listener.records[0], nullptr);
}

// --- token notices and keyed text requests -----------------------------------------------------

class RecordingNoticeSink : public TokenNoticeSinkDefaults {
 public:
  void OnDefault(uint32_t ordinal) override { ordinals.push_back(ordinal); }
  void NoticeToken4(capture::CaptureToken token) override { tokens.push_back(token); }
  std::vector<uint32_t> ordinals;
  std::vector<capture::CaptureToken> tokens;
};

TEST_F(CaptureInterfacesTest, TokenNoticeIdsOneBelowARealIdAreNotDispatched) {
  RecordingNoticeSink sink;
  TokenNoticeSinkStub stub(&sink);
  // These ids sit directly below real ones, so a dispatcher that compared ranges or was off by one
  // would take them.
  for (const uint32_t id : {kTokenNoticeSink_NoticeToken4Id - 1, kTokenNoticeSink_NoticeTokenPairId - 1}) {
    Message m(id, 0);
    // 32 bytes, as much as the larger of the two real structs used below, so the refusal is not a
    // matter of a struct that is too small.
    NewStruct(m, 32);
    EXPECT_FALSE(stub.Accept(&m)) << std::hex << id;
  }
  EXPECT_TRUE(sink.ordinals.empty());
  Message real(kTokenNoticeSink_NoticeToken4Id, 0);
  NewStruct(real, 16);
  ASSERT_TRUE(TokenNoticeSinkMessageValidator(&real));
  EXPECT_TRUE(stub.Accept(&real));
  EXPECT_EQ(sink.tokens, std::vector<capture::CaptureToken>{capture::CaptureToken{}});
  Message pair(kTokenNoticeSink_NoticeTokenPairId, 0);
  NewStruct(pair, 32);
  EXPECT_TRUE(stub.Accept(&pair));
  // The pair method is not overridden, so it arrives through OnDefault, as ordinal 3.
  EXPECT_EQ(sink.ordinals, std::vector<uint32_t>{3});
}

// AttachReceiver stores a receiver but no token, so the two vectors match by index as long as just
// the method with a token is used, as in the test below.
class Registrations : public ReceiverRegistrarDefaults {
 public:
  void OnDefault(uint32_t ordinal) override { ordinals.push_back(ordinal); }
  void AttachReceiverWithToken(InterfaceEndpoint receiver, capture::CaptureToken token) override {
    receivers.push_back(std::move(receiver));
    tokens.push_back(token);
  }
  void AttachReceiver(InterfaceEndpoint receiver) override { receivers.push_back(std::move(receiver)); }
  std::vector<uint32_t> ordinals;
  std::vector<InterfaceEndpoint> receivers;
  std::vector<capture::CaptureToken> tokens;
};

TEST_F(CaptureInterfacesTest, ReceiverRegistrarTakesTheReceiverAndItsTokenAndANullTokenIsTheEmptyOne) {
  // The proxy writes into this pipe and Next() hands back the message, so the same bytes can be
  // checked first and then given to a stub.
  testing::ProxyPipe pipe(ReceiverRegistrarInfo());
  IpcHandle near = 0, far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  ReceiverRegistrarProxy(pipe.endpoint).AttachReceiverWithToken(InterfaceEndpoint(near), capture::CaptureToken{7, 9});
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), 0u);
  EXPECT_EQ(Get<uint32_t>(m, kParams), 24u);
  // The field holds a position in the message's handle list, not the handle's value. With one
  // handle attached, that position is 0.
  EXPECT_EQ(Get<uint32_t>(m, kParams + 8), 0u);  // the receiver's handle index
  EXPECT_EQ(m.handle_count(), 1u);
  // +16 the token {24, 0; +8 high, +16 low}.
  const uint32_t token = Target(m, kParams + 16);
  // Target gives 0 for a null pointer, and the reads below would then look into the message
  // header, so the test stops here instead.
  ASSERT_NE(token, 0u);
  EXPECT_EQ(Get<uint32_t>(m, token), 24u);
  EXPECT_EQ(Get<uint64_t>(m, token + 8), 7u);
  EXPECT_EQ(Get<uint64_t>(m, token + 16), 9u);
  ASSERT_TRUE(ReceiverRegistrarMessageValidator(&m));
  Registrations impl;
  ReceiverRegistrarStub stub(&impl);
  ASSERT_TRUE(stub.Accept(&m));
  ASSERT_EQ(impl.receivers.size(), 1u);
  EXPECT_TRUE(impl.receivers[0].valid());
  EXPECT_EQ(impl.tokens, std::vector<capture::CaptureToken>{(capture::CaptureToken{7, 9})});

  // A null token pointer delivers the empty token.
  Message null_token(0, 0);
  NewStruct(null_token, 24);
  // 0xFFFFFFFF stands for no handle. The zero left by the allocation would mean index 0 instead,
  // in a message that carries no handles.
  Put<uint32_t>(null_token, kParams + 8, 0xFFFFFFFFu);
  EXPECT_TRUE(stub.Accept(&null_token));
  ASSERT_EQ(impl.tokens.size(), 2u);
  EXPECT_EQ(impl.tokens[1], capture::CaptureToken{});
  // A token struct past the message is refused with ordinal 0, the implementation not called.
  Message refused(0, 0);
  NewStruct(refused, 24);
  Put<uint32_t>(refused, kParams + 8, 0xFFFFFFFFu);
  // A distance of 1 << 20, or 1048576 bytes, from a field in a message that holds little more than
  // a header and 24 bytes of parameters.
  Put<uint64_t>(refused, kParams + 16, 1u << 20);
  ReportWatch watch;
  // The validator is not called first, so this shows that the stub checks the pointer itself
  // before following it.
  EXPECT_FALSE(stub.Accept(&refused));
  EXPECT_TRUE(ReportedOnce(watch, 0));
  EXPECT_EQ(impl.tokens.size(), 2u);
  // Ordinal 2 reaches its slot; no id past it is taken.
  Message command(2, 0);
  NewStruct(command, 8);
  EXPECT_TRUE(stub.Accept(&command));
  EXPECT_EQ(impl.ordinals, std::vector<uint32_t>{2});
  Message past(3, 0);
  NewStruct(past, 8);
  EXPECT_FALSE(stub.Accept(&past));
  core::Close(far);
}

TEST_F(CaptureInterfacesTest, ValueSenderWritesItsNumberAt8) {
  testing::ProxyPipe pipe(ValueSenderInfo());
  // Eight different bytes, so a number cut short, shifted or written in the wrong byte order could
  // not compare equal.
  ValueSenderProxy(pipe.endpoint).SendNumber(0x0102030405060708u);
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kValueSender_SendNumberId);
  EXPECT_EQ(m.flags(), 0u);
  // The struct is 8 bytes of header and 8 of number, and the message ends right after it.
  EXPECT_EQ(m.size(), kParams + 16);
  EXPECT_EQ(Get<uint32_t>(m, kParams), 16u);
  EXPECT_EQ(Get<uint64_t>(m, kParams + 8), 0x0102030405060708u);
  EXPECT_TRUE(ValueSenderMessageValidator(&m));
}

// Derives from the interface itself and not from a class of defaults, so each method has to be
// written out, even those the test does not call.
struct TextRequests : TextRequestHost {
  void QueryTextWithList(std::string text, std::optional<std::vector<std::string>>, QueryTextWithListCallback callback) override {
    // Records the text before answering, so asked shows which requests got through the stub.
    asked.push_back(text);
    std::move(callback).Run("listed");
  }
  void BindTextReceiver(std::string text, InterfaceEndpoint receiver) override {
    asked.push_back(text);
    receivers.push_back(std::move(receiver));
  }
  void QueryWithoutArguments(QueryWithoutArgumentsCallback callback) override { std::move(callback).Run("none"); }
  void QueryText(std::string text, QueryTextCallback callback) override {
    asked.push_back(text);
    std::move(callback).Run("answer: " + text);
  }
  std::vector<std::string> asked;
  std::vector<InterfaceEndpoint> receivers;
};

TEST_F(CaptureInterfacesTest, TextRequestsCarryTheirTextAt8AndARefusedOneIsReportedWithItsOrdinal) {
  testing::ProxyPipe pipe(TextRequestHostInfo());
  // The callback does nothing and is not expected to run, because the test takes the request out
  // of the pipe and sends no answer back through it.
  TextRequestHostProxy(pipe.endpoint).QueryText("abc", base::BindOnce([](std::string) {}));
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kTextRequestHost_QueryTextId);
  EXPECT_EQ(m.flags(), kMessageExpectsResponse);
  EXPECT_EQ(Get<uint32_t>(m, kParams), 16u);
  const uint32_t text = Target(m, kParams + 8);
  ASSERT_NE(text, 0u);
  // A text is stored like an array of bytes: the count at +4 and the characters from +8 on. The
  // count for abc is 3, with no terminator included.
  EXPECT_EQ(Get<uint32_t>(m, text + 4), 3u);
  EXPECT_EQ(std::memcmp(m.data() + text + 8, "abc", 3), 0);
  ASSERT_TRUE(TextRequestHostMessageValidator(&m));
  TextRequests impl;
  TextRequestHostStub stub(&impl);
  // The stub's reply, read off its responder's pipe.
  IpcHandle near = 0, far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  // The responder owns the near end and writes the reply there, and the test reads it raw from the
  // far end.
  auto responder = Endpoint::Create(near, TextRequestHostInfo(), nullptr);
  ASSERT_TRUE(stub.AcceptWithResponder(&m, responder));
  Message reply;
  // Reads once without waiting. That works because QueryText runs its callback before it returns,
  // so the reply was sent during AcceptWithResponder.
  ASSERT_EQ(Message::ReadFrom(far, &reply, nullptr), core::kOk);
  EXPECT_EQ(reply.method_id(), kTextRequestHost_QueryTextId);
  const uint32_t answer = Target(reply, kParams + 8);
  ASSERT_NE(answer, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + answer + 8), Get<uint32_t>(reply, answer + 4)),
            "answer: abc");
  // A text past the message: ordinal 3 for QueryText, ordinal 1 for the one-way BindTextReceiver.
  Message refused(kTextRequestHost_QueryTextId, kMessageExpectsResponse);
  NewStruct(refused, 16);
  Put<uint64_t>(refused, kParams + 8, 1u << 20);
  ReportWatch watch;
  EXPECT_FALSE(stub.AcceptWithResponder(&refused, responder));
  EXPECT_TRUE(ReportedOnce(watch, 3));
  Message bind(kTextRequestHost_BindTextReceiverId, 0);
  NewStruct(bind, 24);
  Put<uint64_t>(bind, kParams + 8, 1u << 20);
  // Marks the receiver as absent, so that the text pointer is the field at fault here and not a
  // handle index of 0 without a handle.
  Put<uint32_t>(bind, kParams + 16, 0xFFFFFFFFu);
  // A second watch, as the first already holds the report of the refused query and ReportedOnce
  // wants exactly one.
  ReportWatch bind_watch;
  EXPECT_FALSE(stub.Accept(&bind));
  EXPECT_TRUE(ReportedOnce(bind_watch, 1));
  // Neither refused message reached the implementation; the one text recorded is that of the
  // accepted query.
  EXPECT_EQ(impl.asked, std::vector<std::string>{"abc"});
  responder.reset();
  core::Close(far);
}

struct HandleTexts : HandleTextHost {
  void OpenHandleChannel() override {}
  void SendThreeHandles(IpcHandle, uint32_t, IpcHandle, uint32_t, std::optional<std::string>, int64_t, IpcHandle,
                        int64_t) override {}
  // Keeps the raw handle without closing it, so whoever uses this recorder has to close what it
  // collected.
  void SendHandleWithText(IpcHandle handle, uint32_t word, std::optional<std::string> text, bool flag) override {
    handles.push_back(handle);
    words.push_back(word);
    texts.push_back(text);
    flags.push_back(flag);
  }
  std::vector<IpcHandle> handles;
  std::vector<uint32_t> words;
  std::vector<std::optional<std::string>> texts;
  std::vector<bool> flags;
};

TEST_F(CaptureInterfacesTest, HandleWithTextCarriesItsHandleWordTextAndFlag) {
  testing::ProxyPipe pipe(HandleTextHostInfo());
  IpcHandle near = 0, far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  HandleTextHostProxy(pipe.endpoint).SendHandleWithText(near, 42, std::string("https://a.example/"), true);
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kHandleTextHost_SendHandleWithTextId);
  EXPECT_EQ(Get<uint32_t>(m, kParams), 32u);
  // The parameters lie as follows: handle index at +8, word at +12, text pointer at +16 and flag
  // at +24, in a struct of 32 bytes.
  EXPECT_EQ(Get<uint32_t>(m, kParams + 8), 0u);
  EXPECT_EQ(Get<uint32_t>(m, kParams + 12), 42u);
  EXPECT_NE(Target(m, kParams + 16), 0u);
  EXPECT_EQ(Get<uint8_t>(m, kParams + 24), 1);
  ASSERT_TRUE(HandleTextHostMessageValidator(&m));
  HandleTexts impl;
  HandleTextHostStub stub(&impl);
  ASSERT_TRUE(stub.Accept(&m));
  ASSERT_EQ(impl.handles.size(), 1u);
  // The stub has turned the index 0 into a real handle, so the implementation gets a nonzero
  // value.
  EXPECT_NE(impl.handles[0], 0u);
  EXPECT_EQ(impl.words[0], 42u);
  EXPECT_EQ(impl.texts[0], "https://a.example/");
  EXPECT_TRUE(impl.flags[0]);
  // The delivered handle now belongs to the implementation. The recorder only stores it, so the
  // test closes it here.
  core::Close(impl.handles[0]);
  // A text struct past the message is refused with ordinal 2.
  Message refused(kHandleTextHost_SendHandleWithTextId, 0);
  NewStruct(refused, 32);
  Put<uint32_t>(refused, kParams + 8, 0xFFFFFFFFu);
  Put<uint64_t>(refused, kParams + 16, 1u << 20);
  ReportWatch watch;
  EXPECT_FALSE(stub.Accept(&refused));
  EXPECT_TRUE(ReportedOnce(watch, 2));
  EXPECT_EQ(impl.handles.size(), 1u);
  core::Close(far);
}

struct TextRecords : CaptureTextRecordSink {
  void SendTextRecord(int64_t id, std::optional<std::string> text, WordAndListsRecord record, bool flag) override {
    ids.push_back(id);
    texts.push_back(text);
    records.push_back(record);
    flags.push_back(flag);
  }
  // The letter in front tells which method was called, as both take the same type and share one
  // vector.
  void SendValueA(uint64_t value) override { values.push_back("A " + std::to_string(value)); }
  void SendValueB(uint64_t value) override { values.push_back("B " + std::to_string(value)); }
  void SendElsewhere() override { values.push_back("elsewhere"); }
  std::vector<int64_t> ids;
  std::vector<std::optional<std::string>> texts;
  std::vector<WordAndListsRecord> records;
  std::vector<bool> flags;
  std::vector<std::string> values;
};

TEST_F(CaptureInterfacesTest, TextRecordsCarryTheirIdTextRecordAndFlagAndNullsReadAsEmpty) {
  testing::ProxyPipe pipe(CaptureTextRecordSinkInfo());
  // Holds a list with elements, an empty list and a text list, so the comparison after the round
  // trip covers filled and empty lists alike.
  WordAndListsRecord record{9, {1, 2}, {}, {"n"}};
  CaptureTextRecordSinkProxy(pipe.endpoint).SendTextRecord(-5, std::string("https://t.example/"), record, true);
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kCaptureTextRecordSink_SendTextRecordId);
  EXPECT_EQ(m.flags(), 0u);
  // 8 bytes of header, then 8 each for the id, the text pointer, the record pointer and the flag:
  // 40.
  EXPECT_EQ(Get<uint32_t>(m, kParams), 40u);
  EXPECT_EQ(Get<int64_t>(m, kParams + 8), -5);
  // +16 the text struct {16, 0; +8 text}.
  const uint32_t text_struct = Target(m, kParams + 16);
  ASSERT_NE(text_struct, 0u);
  // The text takes two hops: the parameter points to a small struct, and that struct's field at +8
  // points to the characters.
  const uint32_t text = Target(m, text_struct + 8);
  ASSERT_NE(text, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + text + 8), Get<uint32_t>(m, text + 4)),
            "https://t.example/");
  // +24 the record {40, 0; +8 word, +16 and +24 i32 arrays, +32 text array}.
  const uint32_t written = Target(m, kParams + 24);
  ASSERT_NE(written, 0u);
  EXPECT_EQ(Get<uint32_t>(m, written), 40u);
  EXPECT_EQ(Get<uint32_t>(m, written + 8), 9u);
  const uint32_t first = Target(m, written + 16);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(Get<uint32_t>(m, first + 4), 2u);
  // The elements start at +8 and take 4 bytes each, so the second one is at +12.
  EXPECT_EQ(Get<int32_t>(m, first + 12), 2);
  // The flag is bit 0 of its byte, so the other bits are masked off before the comparison.
  EXPECT_EQ(Get<uint8_t>(m, kParams + 32) & 1, 1);
  ASSERT_TRUE(CaptureTextRecordSinkMessageValidator(&m));
  TextRecords impl;
  CaptureTextRecordSinkStub stub(&impl);
  ASSERT_TRUE(stub.Accept(&m));
  EXPECT_EQ(impl.ids, std::vector<int64_t>{-5});
  EXPECT_EQ(impl.texts[0], "https://t.example/");
  EXPECT_EQ(impl.records[0], record);
  EXPECT_TRUE(impl.flags[0]);

  // A null text is no text and a null record the default record.
  Message nulls(kCaptureTextRecordSink_SendTextRecordId, 0);
  SerializeCaptureTextRecordSink_SendTextRecord_Params(&nulls, 3, std::nullopt, record, false);
  // Cuts the link to a record that was properly written. Its bytes stay in the message but are out
  // of reach, so what arrives must be the default record and not the 9 that was sent.
  Put<uint64_t>(nulls, kParams + 24, 0);
  ASSERT_TRUE(stub.Accept(&nulls));
  EXPECT_EQ(impl.texts[1], std::nullopt);
  EXPECT_EQ(impl.records[1], WordAndListsRecord{});
  EXPECT_FALSE(impl.flags[1]);

  // The text or the record past the message: refused with ordinal 0, the sink not called.
  for (const uint32_t field : {16u, 24u}) {
    Message refused(kCaptureTextRecordSink_SendTextRecordId, 0);
    // Starts from a complete message, so the field overwritten next is the one reason for the
    // refusal.
    SerializeCaptureTextRecordSink_SendTextRecord_Params(&refused, 3, std::string("t"), record, false);
    Put<uint64_t>(refused, kParams + field, 1u << 20);
    ReportWatch watch;
    EXPECT_FALSE(stub.Accept(&refused)) << field;
    EXPECT_TRUE(ReportedOnce(watch, 0)) << field;
  }
  // Two from the accepted messages above, none from the two refused ones.
  EXPECT_EQ(impl.ids.size(), 2u);

  // The two values land in their own slots; the method handled elsewhere is not dispatched here.
  CaptureTextRecordSinkProxy proxy(pipe.endpoint);
  proxy.SendValueA(7);
  // The largest 64-bit value: handled as a signed number it would come out as -1 in the text
  // compared at the end.
  proxy.SendValueB(0xFFFFFFFFFFFFFFFFu);
  proxy.SendElsewhere();
  // Messages leave the pipe in the order they were sent, so the ids are listed in the order of the
  // calls above.
  for (const uint32_t id : {kCaptureTextRecordSink_SendValueAId, kCaptureTextRecordSink_SendValueBId}) {
    Message value = pipe.Next();
    EXPECT_EQ(value.method_id(), id);
    EXPECT_EQ(Get<uint32_t>(value, kParams), 16u);
    EXPECT_TRUE(stub.Accept(&value));
  }
  Message elsewhere = pipe.Next();
  EXPECT_EQ(elsewhere.method_id(), kCaptureTextRecordSink_SendElsewhereId);
  // The proxy can send this method, but the stub does not dispatch it, so the recorder's elsewhere
  // must not appear in the list below.
  EXPECT_FALSE(stub.Accept(&elsewhere));
  EXPECT_EQ(impl.values, (std::vector<std::string>{"A 7", "B 18446744073709551615"}));
}

TEST_F(CaptureInterfacesTest, KeyedTextRequestsRefuseIdThree) {
  TextKeyedRequestHostDefaults host;
  TextKeyedRequestHostStub stub(&host);
  RawReplyPipe pipe;
  // Marked as expecting a reply and given to the matching dispatcher, so that the id itself is
  // what remains to be refused.
  Message m(3, kMessageExpectsResponse);
  NewStruct(m, 16);
  EXPECT_FALSE(TextKeyedRequestHostMessageValidator(&m));
  EXPECT_FALSE(stub.AcceptWithResponder(&m, pipe.MakeResponder(TextKeyedRequestHostInfo())));
}

// A plain TEST, so the fixture's SetUp does not run for it. It holds whole inputs to the same rule
// as ReportedOnce above: one bad input may not produce more than one report.
TEST(CaptureCorpusTest, EveryInputIsHandledOrRefusedOnce) {
  testing::ExpectEveryCorpusFileRefusedAtMostOnce("BRONTILE_CAPTURE_BINDINGS_CORPUS", testing::FeedCaptureInput);
}

}  // namespace
}  // namespace ipc::bindings
