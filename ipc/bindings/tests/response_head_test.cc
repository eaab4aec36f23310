// The URL response head and its detail record (golden bytes, a full round trip through the
// validator), the loader-client and loader stubs (refusals reported once with their ordinal,
// parameters that read as defaults), and the shared element readers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/records.h"
#include "ipc/bindings/response_block.h"
#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/tests/response_samples.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

using testing::Follow;
using testing::Put32;
using testing::U32;
using testing::U64;
using testing::Written;

// The row's error code, with its text as a failure when it refuses.
int32_t Validate(const Message& m, bool (*validator)(const void*, ValidationContext*)) {
  const int32_t error = testing::Validate(m, validator);
  if (error != 0) {
    ValidationContext context(m.data(), m.size(), m.handle_count());
    context.claimed_end = context.data_begin() + 32;
    validator(m.data() + 32, &context);
    ADD_FAILURE() << context.error_text();
  }
  return error;
}

bool IsZero(const Message& m, uint64_t at, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (m.data()[at + i] != 0) return false;
  }
  return true;
}

TEST(ResponseHeadTest, FreshHeadGoldenBytes) {
  UrlResponseHead fresh;
  Message m = Written(fresh, SerializeUrlResponseHead);
  const uint64_t s = 32;
  EXPECT_EQ(U64(m, s + 64), ~uint64_t{0});
  EXPECT_EQ(U64(m, s + 72), ~uint64_t{0});
  EXPECT_EQ(U32(m, s + 120), 3u);
  EXPECT_EQ(U32(m, s + 124), 3u);
  EXPECT_EQ(U32(m, s + 152), 2u);
  EXPECT_EQ(m.data()[s + 60], 0);
  EXPECT_EQ(m.data()[s + 61], 0);
  EXPECT_EQ(m.data()[s + 62], 1 << 2);
  // No detail record, and none of the optional members.
  for (uint64_t field : {80, 176, 192, 216, 224}) EXPECT_EQ(U64(m, s + field), 0u) << field;
  EXPECT_EQ(Validate(m, ValidateUrlResponseHead), 0);
  PayloadReader reader(&m);
  std::unique_ptr<UrlResponseHead> read;
  ASSERT_TRUE(DeserializeUrlResponseHead(reader, s, &read));
  EXPECT_FALSE(read->details);
  EXPECT_FALSE(read->optional_value || read->native_record || read->record_45 || read->token);
  EXPECT_EQ(*read, fresh);
  Owned<ResponseHeadDetails> details(std::make_unique<ResponseHeadDetails>());
  ASSERT_TRUE(ReadOptionalResponseHeadDetails(reader, s + 216, &details));
  EXPECT_FALSE(details);
}

TEST(ResponseHeadTest, DetailUnionsGoldenBytes) {
  ResponseHeadDetails none;
  Message m = Written(none, SerializeResponseHeadDetails);
  for (uint64_t at : {16, 88, 136}) EXPECT_TRUE(IsZero(m, 32 + at, 16)) << at;
  EXPECT_EQ(Validate(m, ValidateStruct152JA), 0);
  PayloadReader reader(&m);
  ResponseHeadDetails read = testing::FullDetails();
  ASSERT_TRUE(ReadResponseHeadDetails(reader, 32, &read));
  EXPECT_FALSE(read.first_union || read.second_union || read.third_union);
  EXPECT_FALSE(read.first_enums || read.string_map || read.times || read.strings);

  // Union 11: tag 1 with value 1 is {16, 1, data byte 1}; tag 0 with an empty list stays tag 0.
  for (int tag : {1, 0}) {
    SCOPED_TRACE(tag);
    ResponseHeadDetails d;
    d.second_union = Owned<StringListOrFlagUnion>(InitZeroWordAndVector());
    if (tag == 1) SetStringListOrFlagUnionFlag(d.second_union.get(), 1);
    Message u = Written(d, SerializeResponseHeadDetails);
    EXPECT_EQ(U32(u, 32 + 88), 16u);
    EXPECT_EQ(U32(u, 32 + 92), static_cast<uint32_t>(tag));
    if (tag == 1) { EXPECT_EQ(U64(u, 32 + 96), 1u); }
    EXPECT_EQ(Validate(u, ValidateStruct152JA), 0);
    PayloadReader r(&u);
    ResponseHeadDetails back;
    ASSERT_TRUE(ReadResponseHeadDetails(r, 32, &back));
    ASSERT_TRUE(back.second_union);
    EXPECT_EQ(*back.second_union, *d.second_union);
  }

  // An absent enum list is null at 56; a present empty one round-trips present and empty.
  ResponseHeadDetails lists;
  lists.second_enums.emplace();
  Message l = Written(lists, SerializeResponseHeadDetails);
  EXPECT_EQ(U64(l, 32 + 56), 0u);
  PayloadReader lr(&l);
  ResponseHeadDetails back;
  ASSERT_TRUE(ReadResponseHeadDetails(lr, 32, &back));
  EXPECT_FALSE(back.first_enums);
  ASSERT_TRUE(back.second_enums);
  EXPECT_TRUE(back.second_enums->empty());
}

TEST(ResponseHeadTest, FullHeadGoesThroughValidatorAndReaderEqual) {
  UrlResponseHead full = testing::FullHead();
  const UrlResponseHead expected = full;
  Message m = Written(full, SerializeUrlResponseHead);
  EXPECT_EQ(Validate(m, ValidateUrlResponseHead), 0);
  PayloadReader reader(&m);
  UrlResponseHead read;
  ASSERT_TRUE(ReadUrlResponseHead(reader, 32, &read));
  EXPECT_EQ(read, expected);
  // The orders the writer was given, not sorted ones.
  EXPECT_EQ(read.url_list.front(), "https://c.test/");
  EXPECT_EQ(read.raw_headers.front().first, "z");
  EXPECT_EQ(read.string_pairs.front().first, "k2");
  ASSERT_TRUE(read.details);
  EXPECT_EQ(read.details->string_map->front().first, "b");
  EXPECT_EQ(read.details->times->front(), 30);
  // A clone of the details is a record of its own, equal to them.
  std::unique_ptr<ResponseHeadDetails> clone;
  CloneResponseDetails(*read.details, &clone);
  ASSERT_TRUE(clone);
  EXPECT_NE(clone.get(), read.details.get());
  EXPECT_EQ(*clone, *read.details);

  // An empty entry of member 4 and a null keyed-lists record are null elements, which the
  // validator refuses; the reader alone reads them back as an empty entry and an empty slot.
  UrlResponseHead holes = testing::FullHead();
  holes.raw_headers.insert(holes.raw_headers.begin() + 1, StringPairEntry{});
  holes.details->keyed_lists.push_back(std::nullopt);
  const UrlResponseHead holes_expected = holes;
  Message h = Written(holes, SerializeUrlResponseHead);
  EXPECT_EQ(Follow(h, Follow(h, 32 + 32) + 8 + 8), 0u);
  PayloadReader hr(&h);
  UrlResponseHead holes_read;
  ASSERT_TRUE(ReadUrlResponseHead(hr, 32, &holes_read));
  EXPECT_EQ(holes_read, holes_expected);
  EXPECT_EQ(holes_read.raw_headers[1].validity, 0u);

  // The detail record alone passes its own row too.
  ResponseHeadDetails details = testing::FullDetails();
  Message d = Written(details, SerializeResponseHeadDetails);
  EXPECT_EQ(Validate(d, ValidateStruct152JA), 0);
}

// --- the stubs -----------------------------------------------------------------------------------

class RecordingClient : public LoaderClient {
 public:
  void EarlyResponse(EarlyResponseData) override { ++calls; }
  void ResponseHeadAndBody(UrlResponseHead head, IpcHandle, std::optional<ValidateStringUnionVariant> cached) override {
    ++calls;
    last_head = std::move(head);
    had_cached = cached.has_value();
  }
  void RedirectWithHead(RedirectRecord redirect, UrlResponseHead head) override {
    ++calls;
    last_redirect = std::move(redirect);
    last_head = std::move(head);
  }
  void UploadProgress(int64_t, int64_t, UploadProgressCallback) override { ++calls; }
  void TransferSizeUpdated(int32_t value) override {
    ++calls;
    last_value = value;
  }
  void LoadComplete(LoadCompletionStatus status) override {
    ++calls;
    last_status = std::move(status);
  }
  int calls = 0;
  UrlResponseHead last_head;
  RedirectRecord last_redirect;
  bool had_cached = true;
  int32_t last_value = 0;
  LoadCompletionStatus last_status;
};

class RecordingLoader : public Loader {
 public:
  void ContinueAfterRedirect(std::vector<std::string> names, std::vector<HeaderPair> headers,
                             std::vector<HeaderPair> second, std::optional<std::string> url) override {
    slots.push_back(1);
    removed = std::move(names);
    first = std::move(headers);
    second_headers = std::move(second);
    new_url = std::move(url);
  }
  void SetPriority(int32_t priority, int32_t value) override {
    slots.push_back(2);
    last = {priority, value};
  }
  void PauseReadingBody() override { slots.push_back(3); }
  void ResumeReadingBody() override { slots.push_back(4); }
  std::vector<int> slots;
  std::vector<std::string> removed = {"stale"};
  std::vector<HeaderPair> first = {{"stale", "1"}};
  std::vector<HeaderPair> second_headers;
  std::optional<std::string> new_url = "stale";
  std::pair<int32_t, int32_t> last;
};

Message HeadMessage() {
  UrlResponseHead head = testing::FullHead();
  std::optional<ValidateStringUnionVariant> none;
  Message m(kLoaderClient_ResponseHeadAndBodyId, 0);
  SerializeLoaderClient_ResponseHeadAndBody_Params(&m, head, 0, none);
  return m;
}

uint64_t HeadAt(const Message& m) { return Follow(m, 32 + 8); }
uint64_t DetailsAt(const Message& m) { return Follow(m, HeadAt(m) + 216); }

TEST(ResponseHeadTest, NullableHeadReaderDestroysOnNullAndReadsAPresentOne) {
  // A 16-byte struct at 32 whose field at +8 points to the head, or holds null.
  auto holder = [](UrlResponseHead* head) {
    Message m(0x1234, 0);
    const uint32_t at = m.Allocate(16);
    Put32(&m, at, 16);
    if (head != nullptr) {
      PayloadFragment f{&m};
      SerializeUrlResponseHead(*head, &f);
      LinkPointer(&m, at + 8, f);
    }
    return m;
  };
  UrlResponseHead full = testing::FullHead();
  const UrlResponseHead expected = full;
  Message present = holder(&full);
  PayloadReader pr(&present);
  std::unique_ptr<UrlResponseHead> out;
  ASSERT_TRUE(ReadNullableUrlResponseHead(pr, 32 + 8, &out));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, expected);

  // A null pointer succeeds and leaves no head behind (asan sees the old one freed).
  Message absent = holder(nullptr);
  PayloadReader ar(&absent);
  ASSERT_TRUE(ReadNullableUrlResponseHead(ar, 32 + 8, &out));
  EXPECT_FALSE(out);

  // A pointer past the message's end is refused.
  Message broken = holder(nullptr);
  testing::WirePut<uint64_t>(broken, 32 + 8, 0x1000);
  PayloadReader br(&broken);
  EXPECT_FALSE(ReadNullableUrlResponseHead(br, 32 + 8, &out));
}

TEST(LoaderClientStubTest, UnreadableParametersAreReportedOnceWithTheirOrdinal) {
  testing::EnsureTestSetUp();
  struct Case {
    const char* name;
    std::function<Message()> make;
    const char* interface_name;
    uint32_t ordinal;
  };
  const Case cases[] = {
      {"pickled enum 7 the reader refuses",
       [] {
         Message m = HeadMessage();
         Put32(&m, HeadAt(m) + 56, 9);
         return m;
       },
       kLoaderClientName, 1},
      {"pickled enum 17 of a redirect's head",
       [] {
         UrlResponseHead head = testing::FullHead();
         Message m(kLoaderClient_RedirectWithHeadId, 0);
         SerializeLoaderClient_RedirectWithHead_Params(&m, RedirectRecord{302, "GET", "https://n.test/"}, head);
         Put32(&m, Follow(m, 32 + 16) + 96, 7);
         return m;
       },
       kLoaderClientName, 2},
      {"head enum at 120 out of its range",
       [] {
         Message m = HeadMessage();
         Put32(&m, HeadAt(m) + 120, 4);
         return m;
       },
       kLoaderClientName, 1},
      {"union tag 2 at 88",
       [] {
         Message m = HeadMessage();
         Put32(&m, DetailsAt(m) + 88 + 4, 2);
         return m;
       },
       kLoaderClientName, 1},
      {"union tag 2 at 136",
       [] {
         Message m = HeadMessage();
         Put32(&m, DetailsAt(m) + 136 + 4, 2);
         return m;
       },
       kLoaderClientName, 1},
      {"loader priority outside its enumeration",
       [] {
         Message m(kLoader_SetPriorityId, 0);
         SerializeLoader_SetPriority_Params(&m, 1, 0);
         Put32(&m, 32 + 8, 6);
         return m;
       },
       kLoaderName, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ReportWatch watch;
    RecordingClient client;
    RecordingLoader loader;
    LoaderClientStub client_stub(&client);
    LoaderStub loader_stub(&loader);
    Message m = c.make();
    MessageReceiver* stub = std::string(c.interface_name) == kLoaderName
                                ? static_cast<MessageReceiver*>(&loader_stub)
                                : &client_stub;
    EXPECT_FALSE(stub->Accept(&m));
    EXPECT_EQ(client.calls, 0);
    EXPECT_TRUE(loader.slots.empty());
    const std::vector<BadMessageReport> reports = watch.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, kErrorDeserialization);
    EXPECT_EQ(reports[0].interface_name, c.interface_name);
    EXPECT_EQ(reports[0].ordinal, c.ordinal);
    EXPECT_FALSE(reports[0].is_response);
  }
}

TEST(LoaderClientStubTest, NullRecordsReadAsDefaultsAndUnknownIdsAreNotHandled) {
  testing::EnsureTestSetUp();
  testing::ReportWatch watch;
  RecordingClient client;
  LoaderClientStub stub(&client);

  // A completion with a null status reaches slot 6 with a fresh one.
  client.last_status.error_code = -3;
  Message complete(kLoaderClient_LoadCompleteId, 0);
  complete.Allocate(16);
  Put32(&complete, 32, 16);
  ASSERT_TRUE(stub.Accept(&complete));
  EXPECT_EQ(client.last_status, LoadCompletionStatus{});

  // A head with no cached union reaches slot 2 with an empty optional and the head read whole.
  Message head = HeadMessage();
  ASSERT_TRUE(stub.Accept(&head));
  EXPECT_FALSE(client.had_cached);
  EXPECT_EQ(client.last_head, testing::FullHead());

  Message value(kLoaderClient_TransferSizeUpdatedId, 0);
  SerializeLoaderClient_TransferSizeUpdated_Params(&value, -77);
  ASSERT_TRUE(stub.Accept(&value));
  EXPECT_EQ(client.last_value, -77);

  Message unknown(0x0badf00d, 0);
  unknown.Allocate(8);
  Put32(&unknown, 32, 8);
  EXPECT_FALSE(DispatchLoaderClientMessage(&client, &unknown));
  EXPECT_EQ(client.calls, 3);
  EXPECT_TRUE(watch.reports().empty());
}

TEST(LoaderStubTest, ContinueAfterRedirectAndTheParameterlessRequests) {
  testing::EnsureTestSetUp();
  RecordingLoader loader;
  LoaderStub stub(&loader);
  // Empty arrays and no URL: empty names and collections, an absent URL.
  Message empty(kLoader_ContinueAfterRedirectId, 0);
  SerializeLoader_ContinueAfterRedirect_Params(&empty, {}, {}, {}, std::nullopt);
  EXPECT_EQ(U64(empty, 32 + 32), 0u);
  EXPECT_EQ(Validate(empty, ValidateContinueAfterRedirectParams), 0);
  ASSERT_TRUE(stub.Accept(&empty));
  EXPECT_TRUE(loader.removed.empty() && loader.first.empty() && loader.second_headers.empty());
  EXPECT_FALSE(loader.new_url);

  Message full(kLoader_ContinueAfterRedirectId, 0);
  SerializeLoader_ContinueAfterRedirect_Params(&full, {"cookie", "authorization"}, {{"b", "2"}, {"a", "1"}},
                                               {{"c", "3"}}, std::string("https://next.test/"));
  EXPECT_EQ(Validate(full, ValidateContinueAfterRedirectParams), 0);
  ASSERT_TRUE(stub.Accept(&full));
  EXPECT_EQ(loader.removed, (std::vector<std::string>{"cookie", "authorization"}));
  EXPECT_EQ(loader.first, (std::vector<HeaderPair>{{"b", "2"}, {"a", "1"}}));
  EXPECT_EQ(loader.new_url, "https://next.test/");

  Message priority(kLoader_SetPriorityId, 0);
  SerializeLoader_SetPriority_Params(&priority, 5, -2);
  ASSERT_TRUE(stub.Accept(&priority));
  EXPECT_EQ(loader.last, (std::pair<int32_t, int32_t>{5, -2}));
  for (uint32_t id : {kLoader_PauseReadingBodyId, kLoader_ResumeReadingBodyId}) {
    Message bare(id, 0);
    bare.Allocate(8);
    Put32(&bare, 32, 8);
    ASSERT_TRUE(stub.Accept(&bare));
  }
  EXPECT_EQ(loader.slots, (std::vector<int>{1, 1, 2, 3, 4}));
}

// --- element readers -----------------------------------------------------------------------------

// A message whose payload is one pointer field at 32 to an array built by `build`.
template <typename Build>
Message ArrayMessage(Build build) {
  Message m(0, 0);
  const uint32_t field = m.Allocate(16);
  Put32(&m, field, 16);
  PayloadFragment f{&m};
  build(&f);
  LinkPointer(&m, field + 8, f);
  return m;
}

TEST(ElementReadersTest, NullElementsAndRefusedValues) {
  // Null byte array: absent; an empty one: present and empty.
  Message null_bytes = ArrayMessage([](PayloadFragment*) {});
  PayloadReader nr(&null_bytes);
  std::optional<std::vector<uint8_t>> bytes = std::vector<uint8_t>{1};
  ASSERT_TRUE(ReadOptionalByteArray(nr, 40, &bytes));
  EXPECT_FALSE(bytes);
  Message empty_bytes = ArrayMessage([](PayloadFragment* f) { SerializeByteArray({}, f); });
  PayloadReader er(&empty_bytes);
  ASSERT_TRUE(ReadOptionalByteArray(er, 40, &bytes));
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->empty());

  // Converted enums: the first refused value fails the read, the ones before it are kept.
  Message enums = ArrayMessage([](PayloadFragment* f) { SerializeInt32Array({1, 2, 9, 3}, f); });
  PayloadReader enr(&enums);
  std::vector<int32_t> converted;
  EXPECT_FALSE(ReadConvertedEnumArray<int32_t>(enr, 40, &converted, [](int32_t wire, int32_t* out) {
    if (wire >= 5) return false;
    *out = wire * 10;
    return true;
  }));
  EXPECT_EQ(converted, (std::vector<int32_t>{10, 20, 0, 0}));

  // String pairs with a null element: the entry reads empty, validity 0; an equal count keeps the
  // vector and overwrites it.
  Message pairs = ArrayMessage([](PayloadFragment* f) {
    Message* m = f->message;
    const uint32_t array = AllocateElementArray(m, 2, 8);
    PayloadFragment element{m};
    SerializeStringPair({"name", "value"}, &element);
    LinkPointer(m, array + 8, element);
    f->offset = array;
  });
  PayloadReader pr(&pairs);
  std::vector<StringPairRecord> records = {{"old", "old", 1}, {"old", "old", 1}};
  ASSERT_TRUE(ReadStringPairRecordArray(pr, 40, &records));
  EXPECT_EQ(records[0], (StringPairRecord{"name", "value", 1}));
  EXPECT_EQ(records[1], StringPairRecord{});
  // Origins keep their default for a null element.
  Message texts = ArrayMessage([](PayloadFragment* f) {
    Message* m = f->message;
    const uint32_t array = AllocateElementArray(m, 2, 8);
    PayloadFragment element{m};
    SerializeTextStruct("https://o.test", &element);
    LinkPointer(m, array + 16, element);
    f->offset = array;
  });
  PayloadReader tr(&texts);
  std::vector<std::string> origins = {"kept", "kept"};
  ASSERT_TRUE(ReadOriginArray(tr, 40, &origins));
  EXPECT_EQ(origins, (std::vector<std::string>{"kept", "https://o.test"}));
}

TEST(ElementReadersTest, ValueTraceTextIsDepthFirstAndEscaped) {
  base::VariantValue::Dict dict;
  dict["b"] = base::VariantValue(base::VariantValue::List{base::VariantValue(1), base::VariantValue(true),
                                                            base::VariantValue()});
  dict["a\"q"] = base::VariantValue(std::string("x\\y"));
  dict["c"] = base::VariantValue(base::VariantValue::Blob{1, 2, 3});
  EXPECT_EQ(ValueTraceText(base::VariantValue(std::move(dict))),
            "{\"a\\\"q\": \"x\\\\y\", \"b\": [1, true, null], \"c\": <3 bytes>}");
  EXPECT_EQ(ValueTraceText(base::VariantValue(0.5)), "0.5");
}

// Writes the corpus payloads of the head and the continue-after-redirect parameters (run with
// --gtest_also_run_disabled_tests and BRONTILE_WRITE_CORPUS=<dir>).
TEST(ResponseHeadTest, DISABLED_WriteCorpus) {
  const auto write = testing::WriteCorpusFile;
  UrlResponseHead fresh;
  write("fresh.ValidateUrlResponseHead.e0", Written(fresh, SerializeUrlResponseHead));
  UrlResponseHead full = testing::FullHead();
  write("full.ValidateUrlResponseHead.e0", Written(full, SerializeUrlResponseHead));
  UrlResponseHead again = testing::FullHead();
  Message bad = Written(again, SerializeUrlResponseHead);
  Put32(&bad, 32 + 152, 6);
  write("enum152.ValidateUrlResponseHead.e16", bad);
  Message empty(0, 0);
  SerializeLoader_ContinueAfterRedirect_Params(&empty, {}, {}, {}, std::nullopt);
  write("empty.ValidateContinueAfterRedirectParams.e0", empty);
  Message redirect(0, 0);
  SerializeLoader_ContinueAfterRedirect_Params(&redirect, {"cookie", "range"}, {{"b", "2"}, {"a", "1"}},
                                               {{"c", "3"}}, std::string("https://next.test/"));
  write("full.ValidateContinueAfterRedirectParams.e0", redirect);
}

}  // namespace
}  // namespace ipc::bindings
