// The parsing service's client against the service in another process (the test child with
// --parser), the parsers' reply reading, and the container parser's replies.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/container_and_choice_values.h"
#include "ipc/bindings/second_block/parsing_client.h"
#include "ipc/bindings/second_block/validators.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/tests/tree_value_json.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

// The service child and a client bound to it on a thread of its own.
class ParsingClientTest : public ::testing::Test {
 protected:
  // The child is launched first because its pipe end is what the client connects to. RunOn returns
  // once its task has run, as the tests read what such tasks wrote straight afterwards, so the
  // client is connected before a test body begins.
  void SetUp() override {
    testing::EnsureTestSetUp();
    IpcHandle pipe = 0;
    ASSERT_TRUE(testing::LaunchChildWithPipes(SECOND_BLOCK_TEST_CHILD_PATH, {"--parser"}, 1, &pipe, &child_));
    ASSERT_TRUE(thread_.Start());
    testing::RunOn(thread_, [&] {
      client_ = CreateParsingServiceClient(thread_.task_runner());
      ASSERT_TRUE(client_->Connect(UnboundRemote(pipe)));
    });
  }
  void TearDown() override {
    // The client goes away on the thread that made it, and before the wait. Nothing else here
    // tells the child to stop, so it has to exit by itself once its peer is gone. The code starts
    // at -1, so a value that was never filled in cannot pass for a clean exit.
    testing::RunOn(thread_, [&] { client_.reset(); });
    int code = -1;
    ASSERT_TRUE(child_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
    EXPECT_EQ(code, 0);
  }

  // Turns the asynchronous parse into a blocking call: the request starts on the client's thread,
  // and the callback stores the result and then signals. The locals are captured by reference,
  // which holds because Wait does not return before the signal. Calling this from thread_ itself
  // would block the thread that has to run the callback.
  TreeParseResult ParseTree(const std::string& text, uint32_t options = 0) {
    TreeParseResult result;
    base::WaitableEvent done;
    testing::RunOn(thread_, [&] {
      StartTreeParse(client_.get(), text, options, base::BindOnce([&](TreeParseResult r) {
        result = std::move(r);
        done.Signal();
      }));
    });
    done.Wait();
    return result;
  }

  // The same handshake for the item parses. `start` receives the finished callback and picks the
  // call, so that parses with different arguments can share the waiting code.
  template <typename Start>
  ItemParseResult ParseItem(Start start) {
    ItemParseResult result;
    base::WaitableEvent done;
    testing::RunOn(thread_, [&] {
      start(base::BindOnce([&](ItemParseResult r) {
        result = std::move(r);
        done.Signal();
      }));
    });
    done.Wait();
    return result;
  }

  // The span borrows from the string. With a literal, as in Bytes("[7]"), the temporary string
  // dies at the end of the calling expression, so the view must not be used after the start
  // function has returned.
  static std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }

  base::Process child_;
  base::Thread thread_{"parse client"};
  std::unique_ptr<ParsingServiceClient> client_;
};

TEST_F(ParsingClientTest, TreesAndErrorTextsComeBackFromTheService) {
  EXPECT_EQ(client_->idle_timeout_microseconds(), kDefaultParsingIdleTimeoutMicroseconds);
  TreeParseResult tree = ParseTree(R"({"a": [1, 2.5, "x", null, true], "b": {}})");
  // Index 0 is the parsed value and index 1 the error text. The streamed get<1> is evaluated only
  // when the assertion fails, so it does not throw on a successful result.
  ASSERT_EQ(tree.index(), 0u) << std::get<1>(tree);
  EXPECT_EQ(testing::TreeValueToJson(std::get<0>(tree)), R"({"a":[1,2.5,"x",null,true],"b":{}})");

  // The reader's error text arrives as the service wrote it.
  for (const char* bad : {"{", "[1,", "{\"a\":1} // trailing"}) {
    SCOPED_TRACE(bad);
    base::VariantValue unused;
    // The expected text is made in this process by running the same input with the same option.
    // The test therefore pins that both sides agree, not a particular wording.
    std::string expected;
    ASSERT_FALSE(testing::ParseTreeValue(bad, testing::kStrictJsonOption, &unused, &expected));
    TreeParseResult error = ParseTree(bad, testing::kStrictJsonOption);
    ASSERT_EQ(error.index(), 1u);
    EXPECT_EQ(std::get<1>(error), expected);
  }
}

TEST_F(ParsingClientTest, AnItemReplyWithoutAValueGivesTheUnknownErrorText) {
  ItemParseResult item = ParseItem([&](ItemParseCallback callback) {
    // The number passed in comes back as the second field of the record, next to the kind and the
    // item's JSON text.
    StartItemParseB(client_.get(), Bytes("[7]"), 0xabcd, std::move(callback));
  });
  ASSERT_EQ(item.index(), 0u);
  EXPECT_EQ(std::get<0>(item), (ParsedItemRecord{7, 0xabcd, "[7]"}));  // kind 7: a list
  // Both functions share one signature, so a single loop covers them. Input that is not JSON
  // yields neither a value nor a specific message, which the client turns into index 1 with the
  // fixed text.
  for (auto start : {&StartItemParseA, &StartItemParseC}) {
    ItemParseResult empty = ParseItem([&](ItemParseCallback callback) {
      start(client_.get(), Bytes("not json"), std::move(callback));
    });
    ASSERT_EQ(empty.index(), 1u);
    EXPECT_EQ(std::get<1>(empty), "unknown error");
  }
  // ParseItem fits only the item result type, so the wait is written out here.
  ListParseResult list;
  base::WaitableEvent done;
  testing::RunOn(thread_, [&] {
    StartListParse(client_.get(), Bytes(R"([1, "two"])"), base::BindOnce([&](ListParseResult r) {
      list = std::move(r);
      done.Signal();
    }));
  });
  done.Wait();
  ASSERT_EQ(list.index(), 0u);
  // A record per element, in list order. The text is the element's own JSON, so the string keeps
  // its quotes, and the middle field is 0 for both.
  EXPECT_EQ(std::get<0>(list), (std::vector<ParsedItemRecord>{{2, 0, "1"}, {4, 0, "\"two\""}}));
}

TEST_F(ParsingClientTest, RepliesAfterCancellationRunNoCallbackAndAreStillFreed) {
  bool ran = false;
  testing::RunOn(thread_, [&] {
    // A large reply, so that a value that is not freed shows under the address sanitizer.
    std::string text = "[";
    for (int i = 0; i < 2000; ++i) text += "\"item number " + std::to_string(i) + "\",";
    // The closing 0 follows the last comma, which makes the text a valid list of 2001 elements.
    text += "0]";
    StartTreeParse(client_.get(), text, 0, base::BindOnce([&](TreeParseResult) { ran = true; }));
    // Cancel runs in the same task as the start, so no reply can be handled on this thread between
    // the two. Were it posted separately, the callback might run first and set the flag.
    client_->Cancel();
  });
  // The request holds the flag's second reference until its reply has been read and dropped.
  bool released = false;
  // Each check is a task on the client's thread, so replies waiting there get their turn between
  // checks. The loop is bounded so that a reference which is never dropped fails the test instead
  // of hanging it.
  for (int i = 0; i < 100000 && !released; ++i) {
    testing::RunOn(thread_, [&] { released = client_->cancel_flag()->HasOneRef(); });
  }
  EXPECT_TRUE(released);
  EXPECT_FALSE(ran);
}

TEST(ParsingRequestTest, AnIdleClientLetsItsConnectionGoAndConnectsAgain) {
  testing::EnsureTestSetUp();
  base::Thread thread("idle client");
  ASSERT_TRUE(thread.Start());
  std::vector<IpcHandle> services;
  std::unique_ptr<ParsingServiceClient> client;
  testing::RunOn(thread, [&] {
    // The idle timeout is in microseconds, so 1000 is one millisecond.
    client = CreateParsingServiceClient(thread.task_runner(), 1000);
    // The connector stands in for the real service: it makes a new pipe per connection and keeps
    // the far end for the test, so the size of `services` counts the connections. The exchange
    // leaves 0 in the receiver, which makes the vector the holder of the handle. `services` is
    // bound by address and declared before the client, so it outlives it.
    client->SetConnector(base::BindRepeating([](std::vector<IpcHandle>* far_ends) {
      UnboundRemote remote;
      UnboundReceiver receiver;
      EXPECT_TRUE(CreateMessagePipe(&remote, &receiver));
      far_ends->push_back(std::exchange(receiver.handle, 0));
      return remote;
    }, &services));
    // The test never writes a reply, so this callback must not run, not even when the parser's
    // pipe is closed further down.
    StartTreeParse(client.get(), "1", 0, base::BindOnce([](TreeParseResult) { ADD_FAILURE() << "no reply came"; }));
  });
  ASSERT_EQ(services.size(), 1u);
  // The parser's receiver, from the service's Bind message.
  Message bind = testing::ReadWhenThere(services[0]);
  ASSERT_EQ(bind.method_id(), kParsingService_BindTextParserAId);
  ASSERT_EQ(bind.handle_count(), 1u);
  // Taking the handle out of the message makes the test responsible for closing it, and that close
  // is what ends the pending request.
  const IpcHandle parser = bind.TakeHandle(0);
  // A pending request keeps the connection past the timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bool connected = false;
  testing::RunOn(thread, [&] { connected = client->connected(); });
  EXPECT_TRUE(connected);
  // Once the parser is gone the request ends, and the idle connection goes.
  core::Close(parser);
  // Polls for up to 2000 rounds of at least 1 ms, since the close is noticed on the other thread
  // at a time the test cannot know. It leaves as soon as the connection is gone.
  for (int i = 0; i < 2000 && connected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    testing::RunOn(thread, [&] { connected = client->connected(); });
  }
  EXPECT_FALSE(connected);
  testing::RunOn(thread, [&] {
    // A client stays usable after both the idle disconnect and a Cancel. The next start calls the
    // connector again within the same task, which is why connected() holds at once and `services`
    // grows to two.
    client->Cancel();
    StartTreeParse(client.get(), "2", 0, base::BindOnce([](TreeParseResult) {}));
    EXPECT_TRUE(client->connected());
  });
  EXPECT_EQ(services.size(), 2u);
  testing::RunOn(thread, [&] { client.reset(); });
  for (IpcHandle far_end : services) core::Close(far_end);
}

TEST(ParsingRequestTest, ASecondReplyFindsTheCallbackEmpty) {
  auto flag = base::MakeRefCounted<RequestCancelFlag>();
  int runs = 0;
  std::string last;
  auto request = base::MakeRefCounted<TreeParseRequest>(base::BindOnce([&](TreeParseResult r) {
                                                          ++runs;
                                                          last = std::get<1>(r);
                                                        }),
                                                        flag);
  // Neither a value nor an error is given, so the callback gets the fixed text. The second
  // completion does carry an error, and `last` would become "second" if the callback were run
  // again.
  CompleteTreeParse(request, std::nullopt, std::nullopt);
  CompleteTreeParse(request, std::nullopt, std::string("second"));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(last, "unknown error");
}

TEST(ParsingRequestTest, WithoutAConnectionTheCallbackGetsTheUnknownErrorText) {
  testing::EnsureTestSetUp();
  // There is no task runner and Connect refuses the default-built remote, so nothing could deliver
  // a result later. The callback has to run inside StartTreeParse, and the error is therefore
  // checked straight after it without a wait.
  auto client = CreateParsingServiceClient(nullptr, 7);
  EXPECT_EQ(client->idle_timeout_microseconds(), 7);
  EXPECT_FALSE(client->Connect(UnboundRemote()));
  std::string error;
  StartTreeParse(client.get(), "1", 0, base::BindOnce([&](TreeParseResult r) { error = std::get<1>(r); }));
  EXPECT_EQ(error, "unknown error");
}

// --- the value reply as the parsers' reply readers take it ----------------------------------------

// A value reply {32, 0; +8 union, +24 error text}: `value` writes the union, `error` the text.
Message ValueReply(bool value, const char* error) {
  Message m(kTextParserA_ParseTextId, kMessageIsResponse);
  // The struct is held as an offset and data() is asked for anew at each use, so the position
  // stays right if a later allocation moves the buffer. The 32 bytes are 8 of header, 16 of union
  // and 8 for the text pointer.
  const uint32_t at = m.Allocate(32);
  InitStructHeader(m.data() + at, 32);
  if (value) {
    PayloadFragment f{&m, at + 8};
    SerializeValueUnion(base::VariantValue(5), &f, true);
  }
  if (error) {
    // The text gets a block of its own behind the struct, and only then is the pointer at +24 set
    // to it. Without an error the pointer stays zero, which reads as absent.
    PayloadFragment f{&m};
    SerializeStringAsByteArray(error, &f);
    LinkPointer(&m, at + 24, f);
  }
  return m;
}

TEST(TextParserReplyTest, TheUnionAndTheErrorTextAreReadEachOnItsOwn) {
  testing::EnsureTestSetUp();
  struct Case {
    // The four cases cover each combination, including a value together with an error. Neither
    // field may hide the other or be treated as its alternative.
    bool value;
    const char* error;
  } cases[] = {{false, nullptr}, {false, "bad"}, {true, nullptr}, {true, "both"}};
  for (const Case& c : cases) {
    Message m = ValueReply(c.value, c.error);
    ASSERT_TRUE(TextParserAReplyValidator(&m));
    PayloadReader r(&m);
    TextParserA_ParseText_ResponseParams out;
    ASSERT_TRUE(ReadTextParserA_ParseText_ResponseParams(r, &out));
    EXPECT_EQ(out.result.has_value(), c.value);
    if (c.value) {
      EXPECT_EQ(*out.result, base::VariantValue(5));
    }
    EXPECT_EQ(out.error.has_value(), c.error != nullptr);
    if (c.error) {
      EXPECT_EQ(*out.error, c.error);
    }
  }
}

TEST(TextParserReplyTest, ARequestWhoseTextCannotBeReadIsReportedAndNotDispatched) {
  testing::EnsureTestSetUp();
  struct Parser : TextParserA {
    void ParseText(std::string, uint32_t, ParseTextCallback) override { ++calls; }
    int calls = 0;
  } parser;
  TextParserAStub stub(&parser);
  Message m(kTextParserA_ParseTextId, kMessageExpectsResponse);
  const uint32_t at = m.Allocate(24);
  InitStructHeader(m.data() + at, 24);
  // The offset counts from the pointer field itself, so 0x1000 leads far beyond this small
  // message. The struct header is well formed, which leaves the text as the part that fails.
  const uint64_t past = 0x1000;
  std::memcpy(m.data() + at + 8, &past, 8);
  testing::RawReplyPipe pipe;
  // The watch exists before the stub is called so that it can collect the report made during that
  // call.
  testing::ReportWatch watch;
  EXPECT_FALSE(stub.AcceptWithResponder(&m, pipe.MakeResponder(TextParserAInfo())));
  EXPECT_EQ(parser.calls, 0);
  const std::vector<BadMessageReport> reports = watch.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 17);
  EXPECT_EQ(reports[0].ordinal, 0u);
  EXPECT_EQ(reports[0].interface_name, kTextParserAName);
  // No reply was sent.
  Message none;
  EXPECT_NE(Message::ReadFrom(pipe.far_end, &none, nullptr), core::kOk);
}


// --- the container parser's replies --------------------------------------------------------------


TEST(TextParserReplyTest, ATreeRecordIsWrittenOnlyWhenThereIsOne) {
  testing::EnsureTestSetUp();
  Message m(1, 0);
  const uint32_t field = m.Allocate(8);
  // Size and field are compared before and after, since a null record must neither allocate
  // anything nor touch the pointer, which Allocate left at zero.
  const size_t before = m.size();
  WriteTreeValueRecord(nullptr, &m, field);
  EXPECT_EQ(m.size(), before);
  EXPECT_EQ(testing::WireGet<uint64_t>(m, field), 0u);
  TreeValueRecord record{{"doc.json", 4, 10, 1}, base::VariantValue(std::string("tree"))};
  WriteTreeValueRecord(&record, &m, field);
  // Wire pointers are relative to their own position: a stored 8 would mean the block directly
  // behind this 8-byte field.
  const uint64_t at = field + testing::WireGet<uint64_t>(m, field);
  PayloadReader r(&m);
  TreeValueRecord out;
  ASSERT_TRUE(ReadTreeValueRecord(r, at, &out));
  EXPECT_EQ(out, record);
}

TEST(ContainerParserTest, RepliesCarryTheResultAndTheErrorRecordEachWhenPresent) {
  testing::EnsureTestSetUp();
  // The three methods answer in three ways: a result, nothing, and an error. The loop below relies
  // on this order, with index 0 expecting the result and index 2 the error record.
  struct Parser : ContainerParser {
    void ParseBlock0(std::vector<uint8_t> block, ParseBlock0Callback callback) override {
      std::move(callback).Run(BlockResult0{block.size(), {{1, "one"}, {2, "two"}}}, std::nullopt);
    }
    void ParseBlock1(std::vector<uint8_t>, ParseBlock1Callback callback) override {
      std::move(callback).Run(std::nullopt, std::nullopt);
    }
    void ParseBlock2(std::vector<uint8_t>, ParseBlock2Callback callback) override {
      std::move(callback).Run(std::nullopt, ParseErrorRecord{3, "truncated block"});
    }
  } parser;
  ContainerParserStub stub(&parser);
  const uint32_t ids[] = {kContainerParser_ParseBlock0Id, kContainerParser_ParseBlock1Id,
                          kContainerParser_ParseBlock2Id};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    testing::RawReplyPipe pipe;
    Message request(ids[i], kMessageExpectsResponse);
    // The first method's serializer writes the body for all three requests, as each takes a single
    // byte array. Only the method id in the header tells them apart.
    SerializeContainerParser_ParseBlock0_Params(&request, {1, 2, 3});
    // The ids 40, 41 and 42 differ per round, so a reply that did not copy its request's id would
    // show.
    request.set_request_id(40 + i);
    ASSERT_TRUE(ContainerParserMessageValidator(&request));
    ASSERT_TRUE(stub.AcceptWithResponder(&request, pipe.MakeResponder(ContainerParserInfo())));
    Message reply = testing::ReadWhenThere(pipe.far_end);
    ASSERT_TRUE(reply.has_header());
    EXPECT_EQ(reply.method_id(), ids[i]);
    EXPECT_EQ(reply.request_id(), 40u + i);
    ASSERT_TRUE(ContainerParserReplyValidator(&reply));
    // The reply struct begins directly behind the message header: its size of 24 at +0, the result
    // pointer at +8 and the error pointer at +16. A zero pointer means absent, so round 1 has two
    // zeros and is still a valid reply.
    const uint64_t s = kMessageHeaderSize;
    EXPECT_EQ(testing::WireGet<uint32_t>(reply, s), 24u);
    EXPECT_EQ(testing::WireGet<uint64_t>(reply, s + 8) != 0, i == 0);
    EXPECT_EQ(testing::WireGet<uint64_t>(reply, s + 16) != 0, i == 2);
    PayloadReader r(&reply);
    if (i == 0) {
      ContainerParser_ParseBlock0_ResponseParams out;
      ASSERT_TRUE(ReadContainerParser_ParseBlock0_ResponseParams(r, &out));
      EXPECT_EQ(out.result, (BlockResult0{3, {{1, "one"}, {2, "two"}}}));
      EXPECT_FALSE(out.error);
    } else if (i == 1) {
      ContainerParser_ParseBlock1_ResponseParams out;
      ASSERT_TRUE(ReadContainerParser_ParseBlock1_ResponseParams(r, &out));
      EXPECT_FALSE(out.result);
      EXPECT_FALSE(out.error);
    } else {
      ContainerParser_ParseBlock2_ResponseParams out;
      ASSERT_TRUE(ReadContainerParser_ParseBlock2_ResponseParams(r, &out));
      EXPECT_FALSE(out.result);
      EXPECT_EQ(out.error, (ParseErrorRecord{3, "truncated block"}));
    }
  }
}

TEST(ContainerParserTest, ReplyWhoseErrorTextLiesOutsideTheMessageIsRefused) {
  testing::EnsureTestSetUp();
  Message m(kContainerParser_ParseBlock2Id, kMessageIsResponse);
  std::optional<BlockResult2> none;
  std::optional<ParseErrorRecord> error_record = ParseErrorRecord{1, "x"};
  SerializeContainerParser_ParseBlock2_ResponseParams(&m, none, error_record);
  // Follows the error pointer by hand: the position of the field at +16 plus the offset stored
  // there gives the error struct. Its own text pointer is at +16 again, and that one is
  // overwritten. The validator is not run, so the refusal has to come from the reader.
  const uint64_t error = kMessageHeaderSize + 16 + testing::WireGet<uint64_t>(m, kMessageHeaderSize + 16);
  const uint64_t past = 0x10000;
  std::memcpy(m.data() + error + 16, &past, 8);
  PayloadReader r(&m);
  ContainerParser_ParseBlock2_ResponseParams out;
  EXPECT_FALSE(ReadContainerParser_ParseBlock2_ResponseParams(r, &out));
}

TEST(FixedBytesTest, OnlyTheExactLengthMakesARecord) {
  // One byte more than the longer record, so a length that is one too large can be tried for both.
  // Multiplying by 7 gives 65 different byte values, so a shifted or repeated copy would not
  // compare equal.
  std::vector<uint8_t> bytes(65);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  // One below and one above the length, nothing at all, and the length of the other record type.
  // The error text must name both the wanted and the given length.
  for (size_t n : {0, 31, 33, 64}) {
    auto key = MakeFixedKey32(std::span(bytes).first(n));
    ASSERT_EQ(key.index(), 1u) << n;
    EXPECT_NE(std::get<1>(key).find("32"), std::string::npos);
    EXPECT_NE(std::get<1>(key).find(std::to_string(n)), std::string::npos);
  }
  auto key = MakeFixedKey32(std::span(bytes).first(32));
  ASSERT_EQ(key.index(), 0u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 32, std::get<0>(key).bytes.begin()));
  EXPECT_EQ(MakeFixedSignature64(std::span(bytes).first(63)).index(), 1u);
  EXPECT_EQ(MakeFixedSignature64(bytes).index(), 1u);
  auto signature = MakeFixedSignature64(std::span(bytes).first(64));
  ASSERT_EQ(signature.index(), 0u);
  EXPECT_TRUE(std::get<0>(signature).filled);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 64, std::get<0>(signature).bytes.begin()));
}

// --- the integer-keyed text map --------------------------------------------------------------

// An IntTextMapRecord struct whose map has exactly these keys and values, in this order.
Message IntTextMapMessage(const std::vector<int32_t>& keys, const std::vector<std::string>& values) {
  Message m(1, 0);
  // Two nested structs: the outer one has the map pointer at +8, and the map has its keys at +8
  // and its values at +16. The counts of the two arrays are written as given and not compared, so
  // that tests can build maps that do not match.
  const uint32_t s = m.Allocate(16);
  InitStructHeader(m.data() + s, 16);
  const uint32_t map = m.Allocate(24);
  InitStructHeader(m.data() + map, 24);
  // An array is an 8-byte header of byte size and count, then the elements. Three keys take 8 + 4
  // * 3 = 20 bytes and get the header {20, 3}.
  const uint32_t key_array = m.Allocate(8 + 4 * static_cast<uint32_t>(keys.size()));
  const uint32_t header[2] = {8 + 4 * static_cast<uint32_t>(keys.size()), static_cast<uint32_t>(keys.size())};
  std::memcpy(m.data() + key_array, header, 8);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!keys.empty()) std::memcpy(m.data() + key_array + 8, keys.data(), 4 * keys.size());
  LinkPointer(&m, map + 8, PayloadFragment{&m, key_array});
  PayloadFragment value_array{&m};
  SerializeStringArray(values, &value_array);
  LinkPointer(&m, map + 16, value_array);
  LinkPointer(&m, s + 8, PayloadFragment{&m, map});
  return m;
}

bool ValidateIntTextMap(Message* m, ValidationContext* context) {
  // The outer struct is the first allocation in these messages, so it starts where the header
  // ends.
  return ValidateIntTextMapStruct(m->data() + kMessageHeaderSize, context);
}

TEST(IntTextMapTest, TheFirstOfRepeatedKeysIsKeptAndTheMapIsSortedByKey) {
  // Key 3 appears twice. Its first value "x" stays, "z" is dropped, and sorting puts key 1 in
  // front.
  Message m = IntTextMapMessage({3, 1, 3}, {"x", "y", "z"});
  ValidationContext context(m.data(), m.size());
  context.claimed_end = kMessageHeaderSize;
  ASSERT_TRUE(ValidateIntTextMap(&m, &context));
  PayloadReader r(&m);
  std::unique_ptr<IntTextMapRecord> owner = std::make_unique<IntTextMapRecord>();
  // The old entry must be gone after the read, which shows that the map is replaced and not
  // merged.
  owner->map = {{9, "old"}};
  ASSERT_TRUE(ReadIntTextMapRecord(r, kMessageHeaderSize, &owner));
  EXPECT_EQ(owner->map, (IntTextMap{{1, "y"}, {3, "x"}}));
  // An empty map replaces what the owner held.
  Message empty = IntTextMapMessage({}, {});
  PayloadReader e(&empty);
  ASSERT_TRUE(ReadIntTextMapRecord(e, kMessageHeaderSize, &owner));
  EXPECT_TRUE(owner->map.empty());
}

TEST(IntTextMapTest, RandomMapsReadAsAStableUniqueNumericSortKeepsThem) {
  std::mt19937 rng(0x3a9);
  for (int round = 0; round < 5; ++round) {
    std::vector<int32_t> keys;
    std::vector<std::string> values;
    std::string lines;
    for (int i = 0; i < 300; ++i) {
      // Keys run from -100 to 99. With 300 draws from 200 possible keys at least 100 are repeats,
      // and the negative ones would expose an unsigned comparison.
      keys.push_back(static_cast<int32_t>(rng() % 200) - 100);
      std::string value;
      // The bound is drawn again on each pass. The first pass always runs, as 0 is below any
      // bound, and eight letters are the most. A value must not be empty, or the scan below would
      // take the next line's key for it.
      for (int j = 0; j < 1 + static_cast<int>(rng() % 8); ++j) value += static_cast<char>('a' + rng() % 26);
      values.push_back(value);
      lines += std::to_string(keys.back()) + " " + value + "\n";
    }
    // An array and not a pointer to a literal, because mkstemp writes the chosen name into it.
    char path[] = "/tmp/int_text_map_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(fd);
    // An independent reference for the expected map: numeric order on the first field, one line
    // per key, and the stable order making that line the first in the input. The C locale keeps
    // the user's settings out of it.
    FILE* sorted = ::popen(("LC_ALL=C sort -s -u -n -k1,1 " + std::string(path)).c_str(), "r");
    ASSERT_NE(sorted, nullptr);
    IntTextMap expected;
    int key = 0;
    char word[64];
    while (std::fscanf(sorted, "%d %63s", &key, word) == 2) expected.push_back({key, word});
    EXPECT_EQ(::pclose(sorted), 0);
    ::unlink(path);

    Message m = IntTextMapMessage(keys, values);
    PayloadReader r(&m);
    std::unique_ptr<IntTextMapRecord> owner;
    ASSERT_TRUE(ReadIntTextMapRecord(r, kMessageHeaderSize, &owner));
    EXPECT_EQ(owner->map, expected);
  }
}

TEST(IntTextMapTest, UnequalCountsFailTheReadInsteadOfEndingTheProcess) {
  testing::EnsureTestSetUp();
  // Both directions are tried, more keys than values and the reverse. The validator and the reader
  // are checked separately, since the reader must refuse the map even when no validation came
  // before it.
  for (auto [keys, values] : {std::pair<std::vector<int32_t>, std::vector<std::string>>{{1, 2}, {"a"}},
                              {{1}, {"a", "b"}}}) {
    Message m = IntTextMapMessage(keys, values);
    ValidationContext context(m.data(), m.size());
    context.claimed_end = kMessageHeaderSize;
    EXPECT_FALSE(ValidateIntTextMap(&m, &context));
    EXPECT_EQ(context.error(), kErrorMapCountMismatch);
    PayloadReader r(&m);
    // The owner starts out null, so a caller cannot take a non-null owner as a sign that the read
    // succeeded.
    std::unique_ptr<IntTextMapRecord> owner;
    EXPECT_FALSE(ReadIntTextMapRecord(r, kMessageHeaderSize, &owner));
    EXPECT_NE(owner, nullptr);  // installed even so
  }
}

TEST(IntTextMapTest, ANullMapAndAThirdEnumValueAreRefused) {
  testing::EnsureTestSetUp();
  Message m(1, 0);
  const uint32_t s = m.Allocate(16);
  InitStructHeader(m.data() + s, 16);
  ValidationContext context(m.data(), m.size());
  context.claimed_end = kMessageHeaderSize;
  EXPECT_FALSE(ValidateIntTextMap(&m, &context));
  EXPECT_EQ(context.error(), kErrorUnexpectedNull);
  EXPECT_EQ(context.error_field(), 1);

  for (int32_t value : {0, 1}) {
    ValidationContext ok(m.data(), m.size());
    EXPECT_TRUE(ValidateTwoValueEnum(value, &ok));
  }
  // The nearest values on either side of the range. The -1 would slip through a check of the upper
  // bound alone.
  for (int32_t value : {2, -1}) {
    ValidationContext bad(m.data(), m.size());
    EXPECT_FALSE(ValidateTwoValueEnum(value, &bad));
    EXPECT_EQ(bad.error(), kErrorUnknownEnumValue);
  }
}

// --- the choice value ------------------------------------------------------------------------

TEST(ChoiceValueTest, BothAlternativesRoundTripAndOtherTagsLeaveTheValue) {
  Message m(1, 0);
  // Room for three 16-byte unions, of which the first two are written. In each the tag is at +4
  // and the pointer to the record at +8.
  const uint32_t at = m.Allocate(48);
  auto pair = MakeChoiceFromTextPair(ChoiceTextPairRecord{7, "first", "second", 1});
  WriteChoiceValue(pair, &m, at);
  auto plain = std::make_unique<ChoiceValue>(std::make_unique<ChoicePlainRecord>(ChoicePlainRecord{99}));
  WriteChoiceValue(plain, &m, at + 16);
  ValidationContext context(m.data(), m.size());
  context.claimed_end = at + 48;
  EXPECT_TRUE(ValidateChoiceValueUnion(m.data() + at, &context, true));

  PayloadReader r(&m);
  std::unique_ptr<ChoiceValue> value;
  ASSERT_TRUE(ReadChoiceValue(r, at, &value));
  ASSERT_NE(value->text_pair(), nullptr);
  EXPECT_EQ(*value->text_pair(), (ChoiceTextPairRecord{7, "first", "second", 1}));
  // Reading into an owner that already holds a value switches it from the text pair to the plain
  // record.
  ASSERT_TRUE(ReadChoiceValue(r, at + 16, &value));
  ASSERT_NE(value->plain(), nullptr);
  EXPECT_EQ(value->plain()->value, 99u);

  // Tag 2, and a tag-0 value whose struct lies outside the message: false, the value kept.
  const ChoiceValue* before = value.get();
  const uint32_t tag2 = 2;
  std::memcpy(m.data() + at + 4, &tag2, 4);
  EXPECT_FALSE(ReadChoiceValue(r, at, &value));
  const uint64_t past = 0x10000;
  std::memcpy(m.data() + at + 16 + 8, &past, 8);
  EXPECT_FALSE(ReadChoiceValue(r, at + 16, &value));
  // Comparing the address as well as the content shows that the failed reads neither replaced the
  // object nor changed it.
  EXPECT_EQ(value.get(), before);
  EXPECT_EQ(value->plain()->value, 99u);
}

TEST(ChoiceValueTest, ATextPairWhoseSecondTextIsUnreadableKeepsTheFirst) {
  Message m(1, 0);
  const uint32_t s = m.Allocate(32);
  InitStructHeader(m.data() + s, 32);
  const uint32_t code = 5;
  std::memcpy(m.data() + s + 8, &code, 4);
  PayloadFragment first{&m};
  SerializeStringAsByteArray("kept", &first);
  LinkPointer(&m, s + 16, first);
  const uint64_t past = 0x10000;
  std::memcpy(m.data() + s + 24, &past, 8);
  PayloadReader r(&m);
  // Each field starts with a value the message does not contain, so the comparison shows what the
  // failed read touched. The number and the first text are taken over, the second text is emptied
  // instead of keeping "b", and the last field goes from 0 to 1.
  ChoiceTextPairRecord out{1, "a", "b", 0};
  EXPECT_FALSE(ReadChoiceTextPairRecord(r, s, &out));
  EXPECT_EQ(out, (ChoiceTextPairRecord{5, "kept", "", 1}));
}

// --- the capture structs' array and pointer validators ------------------------------------------

// An aligned buffer written at byte offsets.
struct Buffer {
  // Rounds up to whole 8-byte words, which start as zero and give the alignment. size() reports
  // the rounded size, so 9 bytes would count as 16.
  explicit Buffer(size_t bytes) : words((bytes + 7) / 8) {}
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
  size_t size() const { return words.size() * 8; }
  template <typename T>
  void Put(size_t at, T value) { std::memcpy(data() + at, &value, sizeof(T)); }
  // A relative pointer at `at` to `target`.
  void Point(size_t at, size_t target) { Put<uint64_t>(at, target - at); }
  std::vector<uint64_t> words;
};

TEST(CaptureValidatorsTest, ArrayHeadersCountsAndNullElements) {
  testing::EnsureTestSetUp();
  // The first member is the expected count, with 0 accepting any, and the second says whether null
  // elements are allowed.
  const ArrayValidateParams any{0, 0, nullptr, nullptr, nullptr};
  {
    // A count past 0x1ffffffe is refused with 4 whatever the byte size says.
    Buffer b(16);
    // With 8 bytes per element and 8 of header, 0x1ffffffe elements need 0xfffffff8 bytes, the
    // last size of this form that fits 32 bits. One element more would need 2^32 and wrap to 0, so
    // the count itself has to be limited.
    b.Put<uint32_t>(0, 0xfffffff8u);
    b.Put<uint32_t>(4, 0x1fffffffu);
    ValidationContext context(b.data(), b.size());
    EXPECT_FALSE(ValidateCaptureElementArray(b.data(), &context, &any));
    EXPECT_EQ(context.error(), kErrorArrayHeader);
  }
  // Two elements: a null one and one element struct {16, 0; +8 text}.
  Buffer b(64);
  // The array fills 0 to 23, with slot 8 left null and slot 16 holding the offset 8 to the struct
  // at 24. The struct's text pointer at 32 leads to 40, where the text has 8 + 1 = 9 bytes.
  // Rounded up, the data ends at 56.
  b.Put<uint32_t>(0, 24);
  b.Put<uint32_t>(4, 2);
  b.Point(16, 24);
  b.Put<uint32_t>(24, 16);
  b.Point(32, 40);
  b.Put<uint32_t>(40, 9);
  b.Put<uint32_t>(44, 1);
  b.Put<uint8_t>(48, 'x');
  const ArrayValidateParams nullable{0, 1, nullptr, nullptr, nullptr};
  const ArrayValidateParams two{2, 1, nullptr, nullptr, nullptr};
  const ArrayValidateParams three{3, 1, nullptr, nullptr, nullptr};
  struct Case {
    const ArrayValidateParams* params;
    int32_t error;
  } cases[] = {{&nullable, kValidationOk}, {&two, kValidationOk}, {&any, kErrorUnexpectedNull},
               {&three, kErrorArrayHeader}};
  for (const Case& c : cases) {
    // A fresh context per case, because it keeps the error of the check it was used for. Its range
    // stops at 56 although the buffer has 64 bytes.
    ValidationContext context(b.data(), 56);
    EXPECT_EQ(ValidateCaptureElementArray(b.data(), &context, c.params), c.error == kValidationOk);
    EXPECT_EQ(context.error(), c.error);
  }
  // The non-null element still goes through its validator: its text pointing away fails it.
  b.Point(32, 56);
  // Offset 56 is the first byte outside the given range, though still inside the buffer, so the
  // failure comes from the context's bounds.
  ValidationContext context(b.data(), 56);
  EXPECT_FALSE(ValidateCaptureElementArray(b.data(), &context, &nullable));
  EXPECT_EQ(context.error(), kErrorIllegalRange);
  // Count 0 and byte size 8 passes; with an expected count of 2 it is a header fault.
  Buffer empty(8);
  empty.Put<uint32_t>(0, 8);
  ValidationContext zero(empty.data(), empty.size());
  EXPECT_TRUE(ValidateRecordPointerArray1(empty.data(), &zero, &any));
  ValidationContext expected(empty.data(), empty.size());
  EXPECT_FALSE(ValidateRecordPointerArray1(empty.data(), &expected, &two));
  EXPECT_EQ(expected.error(), kErrorArrayHeader);
}

TEST(CaptureValidatorsTest, PointerFieldsGuardTheDepthAndRestoreIt) {
  testing::EnsureTestSetUp();
  // A pointer field at 0 to a 32-byte struct whose required members are all null.
  Buffer b(40);
  b.Point(0, 8);
  b.Put<uint32_t>(8, 32);
  for (auto check : {&ValidateCaptureAssociatedPairStructRef, &ValidateCaptureLargeStructRef}) {
    // 199 is the last depth let through, and the null member is then found. From 200 on the
    // recursion error comes first, before the members are looked at. The depth must be as it was
    // afterwards even though the check failed, or sibling fields would start out too deep.
    for (int32_t depth : {0, 199, 200, 250}) {
      SCOPED_TRACE(depth);
      ValidationContext context(b.data(), b.size());
      context.depth = depth;
      EXPECT_FALSE(check(b.data(), &context));
      EXPECT_EQ(context.error(), depth >= 200 ? kErrorMaxRecursion : kErrorUnexpectedNull);
      if (depth < 200) {
        EXPECT_EQ(context.error_field(), 1);
      }
      EXPECT_EQ(context.depth, depth);
    }
  }
  // An offset of 2^32 or more is an illegal pointer.
  Buffer far(16);
  // Cut to its low 32 bits this offset would be 0 and look like a null pointer, so the full 64-bit
  // value has to be tested.
  far.Put<uint64_t>(0, uint64_t{1} << 32);
  ValidationContext context(far.data(), far.size());
  EXPECT_FALSE(ValidateCaptureLargeStructRef(far.data(), &context));
  EXPECT_EQ(context.error(), kErrorIllegalPointer);
}

}  // namespace
}  // namespace ipc::bindings
