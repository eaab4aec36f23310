// The parsing service's client against the service in another process (the test child with
// --parser), the parsers' reply reading, and the container parser's replies.
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/parsing_client.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/tree_value_json.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

// The service child and a client bound to it on a thread of its own.
class ParsingClientTest : public ::testing::Test {
 protected:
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
    testing::RunOn(thread_, [&] { client_.reset(); });
    int code = -1;
    ASSERT_TRUE(child_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
    EXPECT_EQ(code, 0);
  }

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
  ASSERT_EQ(tree.index(), 0u) << std::get<1>(tree);
  EXPECT_EQ(testing::TreeValueToJson(std::get<0>(tree)), R"({"a":[1,2.5,"x",null,true],"b":{}})");

  // The reader's error text arrives as the service wrote it.
  for (const char* bad : {"{", "[1,", "{\"a\":1} // trailing"}) {
    SCOPED_TRACE(bad);
    base::VariantValue unused;
    std::string expected;
    ASSERT_FALSE(testing::ParseTreeValue(bad, testing::kStrictJsonOption, &unused, &expected));
    TreeParseResult error = ParseTree(bad, testing::kStrictJsonOption);
    ASSERT_EQ(error.index(), 1u);
    EXPECT_EQ(std::get<1>(error), expected);
  }
}

TEST_F(ParsingClientTest, AnItemReplyWithoutAValueGivesTheUnknownErrorText) {
  ItemParseResult item = ParseItem([&](ItemParseCallback callback) {
    StartItemParseB(client_.get(), Bytes("[7]"), 0xabcd, std::move(callback));
  });
  ASSERT_EQ(item.index(), 0u);
  EXPECT_EQ(std::get<0>(item), (ParsedItemRecord{7, 0xabcd, "[7]"}));  // kind 7: a list
  for (auto start : {&StartItemParseA, &StartItemParseC}) {
    ItemParseResult empty = ParseItem([&](ItemParseCallback callback) {
      start(client_.get(), Bytes("not json"), std::move(callback));
    });
    ASSERT_EQ(empty.index(), 1u);
    EXPECT_EQ(std::get<1>(empty), "unknown error");
  }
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
  EXPECT_EQ(std::get<0>(list), (std::vector<ParsedItemRecord>{{2, 0, "1"}, {4, 0, "\"two\""}}));
}

TEST_F(ParsingClientTest, RepliesAfterCancellationRunNoCallbackAndAreStillFreed) {
  bool ran = false;
  testing::RunOn(thread_, [&] {
    // A large reply, so that a value that is not freed shows under the address sanitizer.
    std::string text = "[";
    for (int i = 0; i < 2000; ++i) text += "\"item number " + std::to_string(i) + "\",";
    text += "0]";
    StartTreeParse(client_.get(), text, 0, base::BindOnce([&](TreeParseResult) { ran = true; }));
    client_->Cancel();
  });
  // The request holds the flag's second reference until its reply has been read and dropped.
  bool released = false;
  for (int i = 0; i < 100000 && !released; ++i) {
    testing::RunOn(thread_, [&] { released = client_->cancel_flag()->HasOneRef(); });
  }
  EXPECT_TRUE(released);
  EXPECT_FALSE(ran);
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
  CompleteTreeParse(request, std::nullopt, std::nullopt);
  CompleteTreeParse(request, std::nullopt, std::string("second"));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(last, "unknown error");
}

TEST(ParsingRequestTest, WithoutAConnectionTheCallbackGetsTheUnknownErrorText) {
  testing::EnsureTestSetUp();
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
  const uint32_t at = m.Allocate(32);
  InitStructHeader(m.data() + at, 32);
  if (value) {
    PayloadFragment f{&m, at + 8};
    SerializeValueUnion(base::VariantValue(5), &f, true);
  }
  if (error) {
    PayloadFragment f{&m};
    SerializeStringAsByteArray(error, &f);
    LinkPointer(&m, at + 24, f);
  }
  return m;
}

TEST(TextParserReplyTest, TheUnionAndTheErrorTextAreReadEachOnItsOwn) {
  testing::EnsureTestSetUp();
  struct Case {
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
  const uint64_t past = 0x1000;
  std::memcpy(m.data() + at + 8, &past, 8);
  testing::RawReplyPipe pipe;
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

}  // namespace
}  // namespace ipc::bindings
