// The instance report, page service, wide query, result query, query reply, object container,
// tagged object and entry list interfaces in one process (dispatch tables, what failed reads report
// and release, what proxies and reply writers put on the wire), and the writers of the document
// load structs: the text pair map checked against the system's `sort`, the text cut, the remote
// bundle and the partition key.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/runtime/recorded_dispatch.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/instance_and_query_values.h"
#include "ipc/bindings/second_block/load_struct_writers.h"
#include "ipc/bindings/second_block/mode_and_tree_records.h"
#include "ipc/bindings/second_block/object_container_records.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/tests/second_block_shared_wire.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

using shared_test::Get;
using shared_test::Linked;
using shared_test::LinkBytes;
using shared_test::Put;
using shared_test::Request;
using testing::ReportWatch;

// Payload positions in the tests count from here. The payload opens with its own 8-byte header, so
// the first field sits at kPayload + 8 and a method without parameters has a payload of 8 bytes.
constexpr uint32_t kPayload = kMessageHeaderSize;

// Turns a pointer field into the position it leads to. The tests take a result of 0 as a null
// pointer, so compare with 0 before reading through it where null is possible.
uint64_t Follow(const Message& m, uint64_t field) { return shared_test::Deref(m, field); }

// An array starts with its byte size at 0 and its element count at 4, with the elements from 8 on;
// for text the count is the length in bytes. There is no null check, so the caller must pass a
// position that a pointer really led to.
std::string BytesAt(const Message& m, uint64_t array) {
  return std::string(reinterpret_cast<const char*>(m.data() + array + 8), Get<uint32_t>(m, array + 4));
}

// Both ends of a pipe: an endpoint on the near one (a proxy's, or a stub's responder), the far
// one read raw.
using PipePair = testing::ProxyPipe;

// --- instance report, page service, query reply -------------------------------------------------

class ReportImpl : public InstanceReportHost {
 public:
  // The callback is dropped without being run. The table sends this ordinal without the reply flag
  // and expects a refusal, so a logged "query" there means that a bad request got through.
  void QueryInstance(uint32_t, QueryInstanceCallback) override { calls.push_back("query"); }
  void SetValue(uint32_t value) override { calls.push_back("value " + std::to_string(value)); }
  // One mark per endpoint, remote first: "r" for a valid one and "-" for an empty one, so two
  // empty endpoints give "bind --".
  void BindEndpoints(UnboundRemote remote, UnboundReceiver receiver) override {
    calls.push_back(std::string("bind ") + (remote.is_valid() ? "r" : "-") + (receiver.is_valid() ? "r" : "-"));
  }
  void Started() override { calls.push_back("started"); }
  void Stopped() override { calls.push_back("stopped"); }
  // The two booleans become adjacent letters, so a swap of their bits shows: first false and
  // second true reads "ft". A null record is logged as "-" and is not dereferenced.
  void ReportValues(uint32_t first, uint32_t second, bool a, bool b, uint32_t third, OwnedTextRecord record) override {
    calls.push_back("values " + std::to_string(first) + " " + std::to_string(second) + " " + (a ? "t" : "f") +
                    (b ? "t" : "f") + " " + std::to_string(third) + " " + (record ? record->text : "-"));
  }
  // The quotes keep an empty text visible: null text and URL on the wire are expected as "text ''
  // 0 0 ''".
  void ReportTextAndUrl(TextStructField text, uint32_t first, uint32_t second, UrlValueField url) override {
    calls.push_back("text '" + text + "' " + std::to_string(first) + " " + std::to_string(second) + " '" +
                    url.text() + "'");
  }
  // The three numbers are left out of the log. The table sends this ordinal with a text that
  // cannot be read, so no entry is expected from here.
  void ReportValuesTextAndUrl(uint32_t, uint32_t, TextStructField text, uint32_t, UrlValueField url) override {
    calls.push_back("values text '" + text + "' '" + url.text() + "'");
  }
  void Finished() override { calls.push_back("finished"); }
  // Compared as a whole vector after the dispatch, so a second call or a wrong order of arguments
  // fails the case just as a missing call does.
  std::vector<std::string> calls;
};

// Methods with a callback log their name and let the callback go unrun; these cases check what
// reaches the implementation, not what it answers.
class PageImpl : public PageServiceHost {
 public:
  void OpenUrlWithValue(UrlValueField url, BoxedU64Value value) override {
    calls.push_back("open " + url.text() + " " + std::to_string(value));
  }
  void OpenUrl(UrlValueField url) override { calls.push_back("open " + url.text()); }
  void CheckRecord(OwnedTextRecord, CheckRecordCallback) override { calls.push_back("record"); }
  void CheckText(std::string, CheckTextCallback) override { calls.push_back("text"); }
  void TitleForUrl(UrlValueField, TitleForUrlCallback) override { calls.push_back("title"); }
  void CheckUrl(UrlValueField, CheckUrlCallback) override { calls.push_back("url"); }
  // Logs whether the owner holds an object. The table relies on this to show that a null message
  // pointer on the wire still arrives as an object.
  void PostMessage(std::string text, std::unique_ptr<render_common::ValueMessage> message) override {
    calls.push_back("post " + text + (message ? " with message" : " without message"));
  }
  void LookUpName(std::string, LookUpNameCallback) override { calls.push_back("name"); }
  // The URL is accepted but not logged, so a case for this method proves the text alone.
  void CheckTextAndUrl(std::string text, UrlValueField, CheckTextAndUrlCallback) override { calls.push_back("text and url " + text); }
  void CurrentState(CurrentStateCallback) override { calls.push_back("state"); }
  void CurrentCount(CurrentCountCallback) override { calls.push_back("count"); }
  void CheckSecondRecord(OwnedTextRecord, CheckSecondRecordCallback) override { calls.push_back("second"); }
  std::vector<std::string> calls;
};

class QueryReplyImpl : public QueryReplyHost {
 public:
  // A null record is logged as "-"; otherwise the URL inside it is, which shows that the nested
  // pointers were followed.
  void Submit(OwnedQueryRequest request, SubmitCallback) override {
    calls.push_back("submit " + (request ? request->url.text() : std::string("-")));
  }
  void Status(StatusCallback) override { calls.push_back("status"); }
  // Logs the decoded boolean, which lets the table tell a test of bit 0 from a test for a nonzero
  // byte.
  void SetFlag(bool flag, SetFlagCallback) override { calls.push_back(flag ? "flag true" : "flag false"); }
  void Count(CountCallback) override { calls.push_back("count"); }
  void Lookup(std::string text, LookupCallback) override { calls.push_back("lookup " + text); }
  std::vector<std::string> calls;
};

// One request handed to a stub: through the validator first unless `raw`, then to Accept or
// AcceptWithResponder by the message's flags.
struct DispatchCase {
  const char* name;
  // Run inside the loop, so the message is built fresh for its case, after the report watch of
  // that case exists.
  std::function<Message()> build;
  // True skips the validator. Cases that are to be refused by the stub or by a reader set it,
  // because the validator could refuse the message first and hide what the case is about.
  bool raw;
  // The joint verdict: false if either the validator or the stub refuses.
  bool accepted;
  std::string call;        // the implementation's record of it; empty: nothing called
  int report_ordinal;      // -1: nothing reported
};

// Impl logs the calls and Stub turns messages into calls on it. Both are built anew for each case,
// so no log entry or report carries over from the row before.
template <typename Impl, typename Stub>
void RunDispatchCases(const std::vector<DispatchCase>& cases, bool (*validator)(Message*), const InterfaceInfo* info) {
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Impl impl;
    Stub stub(&impl);
    // Must exist before the message is handled, since the reports compared below are the ones it
    // collects during this case.
    ReportWatch watch;
    // Its near endpoint serves as the responder. The test keeps one reference to it, which makes
    // the reference count below meaningful.
    PipePair responder(info);
    Message m = c.build();
    // A raw message counts as accepted up to this point; otherwise a refusal by the validator
    // leaves the flag false and the stub is not run at all.
    bool accepted = c.raw || validator(&m);
    if (accepted) {
      // A second reference for the stub to use. It has to be gone before the count is checked, or
      // a refused request would show 2 instead of 1.
      std::shared_ptr<Endpoint> held = responder.endpoint;
      accepted = m.expects_response() ? stub.AcceptWithResponder(&m, held) : stub.Accept(&m);
      held.reset();
    }
    EXPECT_EQ(accepted, c.accepted);
    if (c.call.empty()) {
      EXPECT_TRUE(impl.calls.empty());
      // A refused request keeps no responder: the test's is the only reference left.
      EXPECT_EQ(responder.endpoint.use_count(), 1);
    } else {
      // Equality with a one-element vector demands exactly one call, with exactly this text.
      EXPECT_EQ(impl.calls, std::vector<std::string>{c.call});
    }
    const auto reports = watch.reports();
    if (c.report_ordinal < 0) {
      EXPECT_TRUE(reports.empty());
    } else {
      // An assertion, because the next lines index the first report. On failure it returns from
      // this helper, so the remaining rows of the table are not run.
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].code, 17);
      // The ordinal ties the report to the method whose parameters failed to read. Ordinal 0 is a
      // real value here, which is why "no report" is written as -1 in the table.
      EXPECT_EQ(reports[0].ordinal, static_cast<uint32_t>(c.report_ordinal));
    }
  }
}

// A string field whose pointer leads past the message: only a reader can refuse it.
void PutBrokenString(Message* m, uint64_t field) { Put<uint64_t>(m, field, 0x1000); }

TEST(InstanceReportHostTest, DispatchTable) {
  std::vector<DispatchCase> cases = {
      {"ordinal 5: both flag bits, bits 2 to 7 ignored",
       [] {
         // The 32 bytes hold the 8-byte header, two numbers at 8 and 12, the flag byte at 16, the
         // third number at 20 and the record pointer at 24. That pointer stays 0, hence the "-" at
         // the end of the expected call.
         Message m = Request(kInstanceReportHost_ReportValuesId, 32);
         Put<uint32_t>(&m, kPayload + 8, 1);
         Put<uint32_t>(&m, kPayload + 12, 2);
         Put<uint8_t>(&m, kPayload + 16, 0xff);
         Put<uint32_t>(&m, kPayload + 20, 3);
         return m;
       },
       false, true, "values 1 2 tt 3 -", -1},
      {"ordinal 5: bit 1 alone",
       [] {
         Message m = Request(kInstanceReportHost_ReportValuesId, 32);
         // 0x02 has bit 0 clear and bit 1 set, so the first boolean must be false and the second
         // true: "ft".
         Put<uint8_t>(&m, kPayload + 16, 0x02);
         // Two steps of linking: the pointer at 24 gets a 16-byte record struct, and the field at
         // 8 of that struct gets the text bytes.
         LinkBytes(&m, Linked(&m, kPayload + 24, 16) + 8, "rec");
         return m;
       },
       false, true, "values 0 0 ft 0 rec", -1},
      {"ordinal 6: null text and URL", [] { return Request(kInstanceReportHost_ReportTextAndUrlId, 32); }, false,
       true, "text '' 0 0 ''", -1},
      {"ordinal 7: an unreadable text",
       [] {
         // The two numbers take 8 and 12, so the text pointer is at 16. The row is raw, which
         // leaves the refusal and the report with ordinal 7 to the reader.
         Message m = Request(kInstanceReportHost_ReportValuesTextAndUrlId, 40);
         PutBrokenString(&m, kPayload + 16);
         return m;
       },
       true, false, "", 7},
      {"ordinal 2 with empty endpoints", [] { return Request(kInstanceReportHost_BindEndpointsId, 24); }, false, true,
       "bind --", -1},
      {"ordinal 8", [] { return Request(kInstanceReportHost_FinishedId, 8); }, false, true, "finished", -1},
      {"ordinal 0 without a reply expected", [] { return Request(kInstanceReportHost_QueryInstanceId, 16); }, true,
       false, "", -1},
      {"an unknown id", [] { return Request(0x1234, 8); }, true, false, "", -1},
  };
  // Empty interface fields hold 0xFFFFFFFF.
  cases[4].build = [] {
    // Index 4 is the row for ordinal 2 with empty endpoints. The index is counted by hand, so it
    // has to move along when a row is added or removed above that one.
    Message m = Request(kInstanceReportHost_BindEndpointsId, 24);
    // An endpoint field holds the number that AppendHandle returned for an attached handle, so
    // leaving it at 0 would not mean "none"; the empty marker has to be written for both the
    // remote and the receiver.
    Put<uint32_t>(&m, kPayload + 8, 0xffffffffu);
    Put<uint32_t>(&m, kPayload + 16, 0xffffffffu);
    return m;
  };
  RunDispatchCases<ReportImpl, InstanceReportHostStub>(cases, InstanceReportHostMessageValidator, InstanceReportHostInfo());
  // Compares addresses, so the lookup must lead to the entry of this very method and not merely to
  // one that exists.
  EXPECT_EQ(InstanceReportHostMethodInfo(Message(kInstanceReportHost_SetValueId, 0)), &InstanceReportHost_SetValue_StableHash);
}

TEST(InstanceReportHostTest, TheProxyOfOrdinalOneWritesItsValue) {
  PipePair pipe(InstanceReportHostInfo());
  InstanceReportHostProxy proxy(pipe.endpoint);
  proxy.SetValue(77);
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kInstanceReportHost_SetValueId);
  // Zero flags mean a one-way message: neither a reply nor a request that expects one.
  EXPECT_EQ(m.flags(), 0u);
  // 8 bytes of header and 4 of value, rounded up to a multiple of 8, make 16.
  EXPECT_EQ(m.size(), kPayload + 16);
  EXPECT_EQ(Get<uint32_t>(m, kPayload + 8), 77u);
}

TEST(PageServiceHostTest, DispatchTable) {
  // The last two rows set the flag against the kind of method: a reply method without it goes to
  // Accept, a one-way method with it goes to AcceptWithResponder. Both must be refused with no
  // call and no report.
  const std::vector<DispatchCase> cases = {
      {"ordinal 6 with a null value message",
       [] {
         // The text pointer is at 8 and the message pointer at 16. The latter is left 0, and the
         // implementation must still receive an object.
         Message m = Request(kPageServiceHost_PostMessageId, 24);
         LinkBytes(&m, kPayload + 8, "hi");
         return m;
       },
       false, true, "post hi with message", -1},
      {"ordinal 0: a URL and its value",
       [] {
         // Both parameters are pointers to 16-byte structs: the URL struct points on to its text
         // from offset 8, while the value struct holds the 64-bit number itself there.
         Message m = Request(kPageServiceHost_OpenUrlWithValueId, 24);
         LinkBytes(&m, Linked(&m, kPayload + 8, 16) + 8, "https://example.com/");
         Put<uint64_t>(&m, Linked(&m, kPayload + 16, 16) + 8, 99);
         return m;
       },
       false, true, "open https://example.com/ 99", -1},
      {"ordinal 8 with an unreadable string",
       [] {
         // The reply flag is needed even for a message that will be refused: without it the stub's
         // Accept would run, and the reader that should report ordinal 8 belongs to the other
         // path.
         Message m = Request(kPageServiceHost_CheckTextAndUrlId, 24, kMessageExpectsResponse);
         PutBrokenString(&m, kPayload + 8);
         return m;
       },
       true, false, "", 8},
      {"ordinal 8 read", [] {
         Message m = Request(kPageServiceHost_CheckTextAndUrlId, 24, kMessageExpectsResponse);
         LinkBytes(&m, kPayload + 8, "t");
         return m;
       },
       false, true, "text and url t", -1},
      {"ordinal 9 cannot fail", [] { return Request(kPageServiceHost_CurrentStateId, 8, kMessageExpectsResponse); },
       false, true, "state", -1},
      {"a reply method without a reply expected", [] { return Request(kPageServiceHost_CurrentStateId, 8); }, true,
       false, "", -1},
      {"a one-way method expecting a reply", [] { return Request(kPageServiceHost_OpenUrlId, 16, kMessageExpectsResponse); },
       true, false, "", -1},
  };
  RunDispatchCases<PageImpl, PageServiceHostStub>(cases, PageServiceHostMessageValidator, PageServiceHostInfo());
  EXPECT_EQ(PageServiceHostMethodInfo(Message(kPageServiceHost_OpenUrlWithValueId, 0)), &PageServiceHost_OpenUrlWithValue_StableHash);
}

TEST(QueryReplyHostTest, DispatchTable) {
  const std::vector<DispatchCase> cases = {
      {"byte 8 of 0xfe is false",
       [] {
         // 0xfe has every bit set but bit 0, so a reader that tested the byte for nonzero would
         // log "flag true".
         Message m = Request(kQueryReplyHost_SetFlagId, 16, kMessageExpectsResponse);
         Put<uint8_t>(&m, kPayload + 8, 0xfe);
         return m;
       },
       false, true, "flag false", -1},
      {"a request record with its URL",
       [] {
         // The record struct is 24 bytes with its URL pointer at 16; the URL struct in turn has
         // its text pointer at 8. The call text shows the URL only if both levels were followed.
         Message m = Request(kQueryReplyHost_SubmitId, 16, kMessageExpectsResponse);
         const uint32_t record = Linked(&m, kPayload + 8, 24);
         LinkBytes(&m, Linked(&m, record + 16, 16) + 8, "https://a.example/");
         return m;
       },
       false, true, "submit https://a.example/", -1},
      {"ordinal 4 with an unreadable string",
       [] {
         Message m = Request(kQueryReplyHost_LookupId, 16, kMessageExpectsResponse);
         PutBrokenString(&m, kPayload + 8);
         return m;
       },
       true, false, "", 4},
  };
  RunDispatchCases<QueryReplyImpl, QueryReplyHostStub>(cases, QueryReplyHostMessageValidator, QueryReplyHostInfo());
}

// --- replies through the forwarders ----------------------------------------------------------------

const RecordedMethod& Method(const char* interface_name, uint32_t ordinal) {
  // The pair of name and ordinal must be in the recorded table, because the result is dereferenced
  // on return. A fatal assertion cannot be used here, as those need a function that returns void.
  const RecordedMethod* method = FindRecordedMethod(SecondBlockMethods(), interface_name, ordinal);
  EXPECT_NE(method, nullptr);
  return *method;
}

// Drives the reply side: a hand-built reply goes into the recorded method, which reads it, counts
// the run of the callback in `calls` and writes the received values out again into `rewritten`.
// Reading that second message shows what the callback was given.
TEST(QueryRepliesTest, TheWideQuerysLastReplyAndTheResultQueryReplies) {
  testing::EnsureTestSetUp();
  ReportWatch watch;
  // Wide query 25: a zero union and a null text give the none value and no text.
  {
    // The union takes the 16 bytes from 8 to 23 and the text pointer follows at 24, which fills
    // the 32 bytes with the header. All of them stay 0 here.
    Message reply = Request(kWideQueryHost_Ordinal25Id, 32, kMessageIsResponse);
    // A placeholder that the forwarder replaces. Its contents mean something only after `reply`
    // has returned true.
    Message rewritten(0, 0);
    int calls = 0;
    ASSERT_TRUE(Method("WideQueryHost", 25).reply(&reply, &calls, &rewritten));
    EXPECT_EQ(calls, 1);
    PayloadReader r(&rewritten);
    WideQueryHost_Ordinal25_ResponseParams values;
    ASSERT_TRUE(ReadWideQueryHost_Ordinal25_ResponseParams(r, &values));
    EXPECT_TRUE(values.value.is_none());
    EXPECT_FALSE(values.text.has_value());
    // The raw fields are checked besides the decoded values: a none value and an absent text must
    // go out as zeros again, not as a pointer to an empty text.
    EXPECT_EQ(Get<uint32_t>(rewritten, kPayload + 8), 0u);
    EXPECT_EQ(Get<uint64_t>(rewritten, kPayload + 24), 0u);
  }
  // Result query 2 with a null value: the optional stays absent.
  {
    Message reply = Request(kResultQueryHost_QueryCountId, 32, kMessageIsResponse);
    // The status is at 8 and is set, while the count's pointer is left 0. A status of 4 beside an
    // absent count shows that the two are read independently.
    Put<uint32_t>(&reply, kPayload + 8, 4);
    Message rewritten(0, 0);
    int calls = 0;
    ASSERT_TRUE(Method("ResultQueryHost", 2).reply(&reply, &calls, &rewritten));
    PayloadReader r(&rewritten);
    ResultQueryHost_QueryCount_ResponseParams values;
    ASSERT_TRUE(ReadResultQueryHost_QueryCount_ResponseParams(r, &values));
    EXPECT_EQ(values.status, 4u);
    EXPECT_FALSE(values.count.has_value());
  }
  // Placed before the loop because the replies there do produce reports.
  EXPECT_TRUE(watch.reports().empty());
  // Wide query 25 and result query 1 with an unreadable text: reported with their ordinal, as a
  // reply, and the callback does not run.
  for (const auto& [name, ordinal, id] : std::vector<std::tuple<const char*, uint32_t, uint32_t>>{
           {"WideQueryHost", 25, kWideQueryHost_Ordinal25Id}, {"ResultQueryHost", 1, kResultQueryHost_QuerySecondId}}) {
    SCOPED_TRACE(name);
    // A watch for each iteration, so that the single report expected below is the one this reply
    // caused.
    ReportWatch bad;
    Message reply = Request(id, 32, kMessageIsResponse);
    // The text pointer follows a 16-byte union in the wide query's reply, hence 24, and the status
    // at 8 in the result query's, hence 16.
    PutBrokenString(&reply, kPayload + (ordinal == 25 ? 24 : 16));
    Message rewritten(0, 0);
    int calls = 0;
    EXPECT_FALSE(Method(name, ordinal).reply(&reply, &calls, &rewritten));
    EXPECT_EQ(calls, 0);
    // Fatal, since the following two lines read the first report.
    ASSERT_EQ(bad.reports().size(), 1u);
    EXPECT_EQ(bad.reports()[0].ordinal, ordinal);
    EXPECT_TRUE(bad.reports()[0].is_response);
  }
  EXPECT_NE(WideQueryHostMethodInfo(Message(kWideQueryHost_Ordinal24Id, 0)), nullptr);
  // An id that the interface does not know gives a null info, so callers of the lookup have to be
  // ready for null.
  EXPECT_EQ(WideQueryHostMethodInfo(Message(0x129f3d98, 0)), nullptr);
}

// The methods with a callback are empty and drop it; only the one-way methods write to the log,
// and they are what the test dispatches.
class ResultQueryImpl : public ResultQueryHost {
 public:
  void QueryFirst(std::string, QueryFirstCallback) override {}
  void QuerySecond(std::string, QuerySecondCallback) override {}
  void QueryCount(std::string, QueryCountCallback) override {}
  void QueryReady(QueryReadyCallback) override {}
  void BindWithValue(UnboundReceiver receiver, uint32_t value) override {
    calls.push_back("bind " + std::string(receiver.is_valid() ? "r " : "- ") + std::to_string(value));
  }
  void Bind(UnboundReceiver receiver) override { calls.push_back(receiver.is_valid() ? "bind r" : "bind -"); }
  void Reset() override { calls.push_back("reset"); }
  void QueryState(QueryStateCallback) override {}
  void Ping() override { calls.push_back("ping"); }
  std::vector<std::string> calls;
};

TEST(ResultQueryHostTest, ReceiversReachTheirSlotsAndThePingCarriesNothing) {
  testing::EnsureTestSetUp();
  ResultQueryImpl impl;
  ResultQueryHostStub stub(&impl);
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  // The receiver needs a real handle to count as valid but no partner to talk to, so the other end
  // is closed at once.
  core::Close(b);
  Message bind = Request(kResultQueryHost_BindId, 16);
  // The handle is attached to the message, and the field stores the index that comes back, not the
  // handle. From here on the test does not close `a` itself.
  Put<uint32_t>(&bind, kPayload + 8, bind.AppendHandle(a));
  // The && keeps the stub from seeing a message that the validator refused.
  ASSERT_TRUE(ResultQueryHostMessageValidator(&bind) && stub.Accept(&bind));
  Message ping = Request(kResultQueryHost_PingId, 8);
  ASSERT_TRUE(ResultQueryHostMessageValidator(&ping) && stub.Accept(&ping));
  EXPECT_EQ(impl.calls, (std::vector<std::string>{"bind r", "ping"}));
  // The proxy of ordinal 8: flags 0 and the header alone.
  PipePair pipe(ResultQueryHostInfo());
  ResultQueryHostProxy(pipe.endpoint).Ping();
  Message sent = pipe.Next();
  EXPECT_EQ(sent.flags(), 0u);
  // 8 bytes of payload are the struct header, with no field after it.
  EXPECT_EQ(sent.size(), kPayload + 8);
  EXPECT_EQ(ResultQueryHostMethodInfo(sent), &ResultQueryHost_Ping_StableHash);
  EXPECT_EQ(ResultQueryHostMethodInfo(Message(kResultQueryHost_QueryReadyId, 0)), &ResultQueryHost_QueryReady_StableHash);
  // The result value list reader: a count unlike the vector's gives new owners; nulls empty them.
  Message list = Request(1, 16);
  // 8 bytes of array header and two 8-byte pointers. The sum, 24, is the size written into the
  // header below, next to the count of 2.
  const uint32_t array = list.Allocate(8 + 16);
  Put<uint32_t>(&list, array, 24);
  Put<uint32_t>(&list, array + 4, 2);
  LinkPointer(&list, kPayload + 8, PayloadFragment{&list, array});
  // Fills element 0, whose pointer is at array + 8. Element 1 at array + 16 stays 0 and stands for
  // a null record.
  LinkBytes(&list, Linked(&list, array + 8, 16) + 8, "first");
  // Starts with five null owners, so the reader has to bring the vector to the two elements of the
  // wire and cannot pass by filling what is there.
  std::vector<OwnedTextRecord> values(5);
  PayloadReader r(&list);
  ASSERT_TRUE(ReadTextRecordList(r, kPayload + 8, &values));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0]->text, "first");
  // A null element keeps its place as an empty owner; it is not skipped, so positions on the wire
  // and in the vector agree.
  EXPECT_EQ(values[1], nullptr);
}

// --- object containers ----------------------------------------------------------------------------

class ContainerImpl : public ObjectContainerSink {
 public:
  // Shows a null state as "no state" instead of reading its name. The boolean is logged in both
  // cases, as it does not depend on the record.
  void SetContainerState(OwnedContainerState state, bool flag) override {
    calls.push_back(std::string(state ? "state " + state->name : "no state") + (flag ? " true" : " false"));
  }
  // Reports the two owners separately, because null is treated differently for them: a null object
  // arrives as an empty owner, a null message as an object.
  void DeliverObjectMessage(OwnedRemoteObject object, std::unique_ptr<render_common::ValueMessage> message) override {
    calls.push_back(std::string(object ? "object" : "no object") + (message ? " message" : " no message"));
  }
  void ReportNumber(uint32_t number) override { calls.push_back("number " + std::to_string(number)); }
  std::vector<std::string> calls;
};

TEST(ObjectContainerSinkTest, NullRecordsAndMessagesArriveEmpty) {
  const std::vector<DispatchCase> cases = {
      {"ordinal 0 with a null record",
       [] {
         Message m = Request(kObjectContainerSink_SetContainerStateId, 24);
         // Bit 0 gives true; bit 1 is set as well and must make no difference.
         Put<uint8_t>(&m, kPayload + 16, 0x03);
         return m;
       },
       false, true, "no state true", -1},
      {"ordinal 1 with a null message", [] { return Request(kObjectContainerSink_DeliverObjectMessageId, 24); }, false,
       true, "no object message", -1},
      {"ordinal 0 with a broken record",
       [] {
         Message m = Request(kObjectContainerSink_SetContainerStateId, 24);
         // The state struct is 80 bytes, and the string at 48 is broken inside it. The failure
         // happens one level below the parameters but is still reported under the method's
         // ordinal, 0.
         const uint32_t state = Linked(&m, kPayload + 8, 80);
         PutBrokenString(&m, state + 48);
         return m;
       },
       true, false, "", 0},
      {"ordinal 2", [] {
         Message m = Request(kObjectContainerSink_ReportNumberId, 16);
         Put<uint32_t>(&m, kPayload + 8, 12);
         return m;
       },
       false, true, "number 12", -1},
  };
  RunDispatchCases<ContainerImpl, ObjectContainerSinkStub>(cases, ObjectContainerSinkMessageValidator,
                                                           ObjectContainerSinkInfo());
  EXPECT_EQ(ObjectContainerSinkMethodInfo(Message(kObjectContainerSink_SetContainerStateId, 0)), &ObjectContainerSink_SetContainerState_StableHash);
}

TEST(ObjectContainerSinkTest, RecordsRoundTripAndTheRegistrationProxyWritesNullsForEmptyOwners) {
  PipePair pipe(ObjectRegistrationSinkInfo());
  ObjectRegistrationSinkProxy proxy(pipe.endpoint);
  // An empty mask holder and a default record: a null mask, id -1 and state 0.
  proxy.ChangeObjects(std::nullopt, std::make_unique<RemoteObjectRecord>(), nullptr, nullptr);
  Message m = pipe.Next();
  // The header and four pointers at 8, 16, 24 and 32 make 40 bytes. The comparison is "at least"
  // because the structs behind those pointers follow in the same message.
  EXPECT_EQ(m.size() >= kPayload + 40, true);
  EXPECT_EQ(Get<uint64_t>(m, kPayload + 8), 0u);
  const uint64_t object = Follow(m, kPayload + 16);
  ASSERT_NE(object, 0u);
  // A default record is not the same as a null one: the pointer is set, and the struct behind it
  // carries the default id of -1.
  EXPECT_EQ(Get<int64_t>(m, object + 8), -1);
  EXPECT_EQ(Get<uint32_t>(m, object + 16), 0u);
  EXPECT_EQ(Get<uint32_t>(m, object + 20), 0xffffffffu);  // no associated endpoint
  EXPECT_EQ(Get<uint64_t>(m, kPayload + 24), 0u);
  EXPECT_EQ(Get<uint64_t>(m, kPayload + 32), 0u);
  proxy.ChangeObjects(ChangeMask{true, false, true}, nullptr, nullptr, nullptr);
  Message masked = pipe.Next();
  // The booleans become bits 0, 1 and 2 in order, so true, false, true gives 1 + 4 = 0x05.
  EXPECT_EQ(Get<uint8_t>(masked, Follow(masked, kPayload + 8) + 8), 0x05);

  // A container state written and read back.
  testing::EnsureTestSetUp();
  // Each member is given a value unlike its default, nested records included, so that a field lost
  // or swapped on the way shows after reading.
  auto state = std::make_unique<ContainerStateRecord>();
  state->values[2] = 7;
  state->label = "label";
  state->name = "name";
  state->token = Token{1, 2};
  state->numbers = {3, 4};
  state->link = std::make_unique<ContainerLinkRecord>();
  state->link->nested = "nested";
  state->link->number = -9;
  state->object = std::make_unique<RemoteObjectRecord>();
  state->object->id = 42;
  state->object->url = net::Url::Parse("https://example.com/o");
  // Merely a buffer to write into; this message is not dispatched. The writer adds the struct
  // behind the payload and leaves its position in the fragment's offset.
  Message written = Request(1, 16);
  PayloadFragment f{&written};
  WriteContainerStateRecord(state, &f);
  PayloadReader r(&written);
  std::unique_ptr<ContainerStateRecord> read;
  // Reads straight from the struct's position, as no pointer field leads to it.
  ASSERT_TRUE(ReadContainerStateRecord(r, static_cast<uint64_t>(f.offset), &read));
  EXPECT_EQ(read->values[2], 7u);
  EXPECT_EQ(read->label, "label");
  EXPECT_EQ(read->name, "name");
  EXPECT_EQ(read->token, (Token{1, 2}));
  EXPECT_EQ(read->numbers, (std::vector<uint32_t>{3, 4}));
  ASSERT_NE(read->link, nullptr);
  EXPECT_EQ(read->link->nested, "nested");
  EXPECT_EQ(read->link->number, -9);
  ASSERT_NE(read->object, nullptr);
  EXPECT_EQ(read->object->id, 42);
  EXPECT_EQ(read->object->url.text(), "https://example.com/o");
  // Position 0 stands for null. The nullable reader succeeds and must also clear `read`, which
  // still owns the record from above.
  EXPECT_TRUE(ReadNullableContainerStateRecord(r, 0, &read));
  EXPECT_EQ(read, nullptr);
}

// --- tagged objects and entry lists ---------------------------------------------------------------

class TaggedImpl : public TaggedObjectHost {
 public:
  // The first five methods are empty because the table does not dispatch them.
  void Ordinal0() override {}
  void Ordinal1() override {}
  void Ordinal2() override {}
  void Ordinal3() override {}
  void Ordinal4() override {}
  // The remote is accepted but not logged. The text distinguishes three states: "none" for a null
  // record, and a tag followed by "object" or "no object" for a present one.
  void AttachObject(OwnedTaggedObject record, int32_t number, UnboundRemote) override {
    calls.push_back("attach " + std::string(record ? std::to_string(record->tag) + (record->object ? " object" : " no object") : "none") +
                    " " + std::to_string(number));
  }
  void LabelObject(OwnedTaggedObject record, std::string text, bool flag) override {
    calls.push_back("label " + std::string(record ? "record" : "none") + " " + text + (flag ? " true" : " false"));
  }
  std::vector<std::string> calls;
};

TEST(TaggedObjectHostTest, DispatchTable) {
  const std::vector<DispatchCase> cases = {
      {"method 5 with a record whose object pointer is 0",
       [] {
         // This interface's ids are its plain ordinals, so 5 selects AttachObject.
         Message m = Request(5, 32);
         // The tag is at 8 in the 24-byte record and the object pointer at 16 is left 0. The
         // negative tag also shows that the value is read as signed.
         Put<int64_t>(&m, Linked(&m, kPayload + 8, 24) + 8, -4);
         Put<int32_t>(&m, kPayload + 16, 3);
         Put<uint32_t>(&m, kPayload + 20, 0xffffffffu);
         return m;
       },
       false, true, "attach -4 no object 3", -1},
      {"method 6 with a null record",
       [] {
         Message m = Request(6, 32);
         LinkBytes(&m, kPayload + 16, "x");
         Put<uint8_t>(&m, kPayload + 24, 1);
         return m;
       },
       false, true, "label none x true", -1},
      {"method 6 with a broken object",
       [] {
         Message m = Request(6, 32);
         // The broken string is two levels down, in the object inside the record. The whole
         // request must be refused, and the report names method 6, not the nested struct.
         const uint32_t record = Linked(&m, kPayload + 8, 24);
         PutBrokenString(&m, Linked(&m, record + 16, 16) + 8);
         return m;
       },
       true, false, "", 6},
      {"id 7", [] { return Request(7, 8); }, true, false, "", -1},
  };
  RunDispatchCases<TaggedImpl, TaggedObjectHostStub>(cases, TaggedObjectHostMessageValidator, TaggedObjectHostInfo());
  EXPECT_EQ(TaggedObjectHostMethodInfo(Message(5, 0)), &TaggedObjectHost_AttachObject_StableHash);
}

class EntryListImpl : public EntryListProvider {
 public:
  // Runs the callback before returning. The test depends on this: it reads the reply from the far
  // end right after the dispatch, without waiting.
  void ListEntries(bool all, ListEntriesCallback callback) override {
    ListedEntryList entries;
    if (all) {
      auto entry = std::make_unique<ListedEntryRecord>();
      entry->name = "n";
      entry->title.assign(1, u'T');
      entry->number = 5;
      entry->flag = true;
      entry->details.push_back(std::make_unique<EntryDetailRecord>(EntryDetailRecord{"a", "b", {"c", "d"}}));
      entries.push_back(std::move(entry));
      // A null entry behind a filled one, to show that the writer keeps it as a 0 pointer in its
      // place.
      entries.push_back(nullptr);
    }
    // The callback is used up by running it, and the list with its owned entries is handed over.
    std::move(callback).Run(std::move(entries));
  }
};

TEST(EntryListProviderTest, TheReplyWriterWritesTheListAndOnlyBitZeroOfTheFlagByte) {
  testing::EnsureTestSetUp();
  IpcHandle near = 0, far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  // The endpoint is built on the near end; the far end stays a bare handle that the test reads
  // from and closes itself.
  std::shared_ptr<Endpoint> responder = Endpoint::Create(near, EntryListProviderInfo(), nullptr);
  EntryListImpl impl;
  EntryListProviderStub stub(&impl);
  for (bool all : {false, true}) {
    Message request = Request(0, 16, kMessageExpectsResponse);
    // Different ids for the two rounds, so the check on the reply proves that it carries the id of
    // its own request.
    request.set_request_id(all ? 8 : 7);
    Put<uint8_t>(&request, kPayload + 8, all ? 1 : 0);
    ASSERT_TRUE(EntryListProviderMessageValidator(&request) && stub.AcceptWithResponder(&request, responder));
    Message reply;
    ASSERT_EQ(Message::ReadFrom(far, &reply, nullptr), core::kOk);
    EXPECT_EQ(reply.flags() & kMessageIsResponse, kMessageIsResponse);
    EXPECT_EQ(reply.request_id(), all ? 8u : 7u);
    EXPECT_EQ(reply.method_id(), 0u);
    const uint64_t array = Follow(reply, kPayload + 8);
    ASSERT_NE(array, 0u);
    if (!all) {
      // An empty list is written as a real array of just its 8-byte header with count 0, not as a
      // null pointer.
      EXPECT_EQ(Get<uint32_t>(reply, array), 8u);
      EXPECT_EQ(Get<uint32_t>(reply, array + 4), 0u);
      continue;
    }
    EXPECT_EQ(Get<uint32_t>(reply, array + 4), 2u);
    const uint64_t entry = Follow(reply, array + 8);
    // The entry struct takes 48 bytes, with the number at 32 and the flag byte at 36. Comparing
    // that byte with exactly 1 also proves that its other seven bits are clear.
    EXPECT_EQ(Get<uint32_t>(reply, entry), 48u);
    EXPECT_EQ(Get<uint8_t>(reply, entry + 36), 0x01);
    EXPECT_EQ(Get<int32_t>(reply, entry + 32), 5);
    // The second element's pointer is at array + 8 + 8 = array + 16.
    EXPECT_EQ(Get<uint64_t>(reply, array + 16), 0u);
    // The reply also has to pass the interface's own validator before the reader is tried on it.
    ASSERT_TRUE(EntryListProviderReplyValidator(&reply));
    PayloadReader r(&reply);
    EntryListProvider_ListEntries_ResponseParams values;
    ASSERT_TRUE(ReadEntryListProvider_ListEntries_ResponseParams(r, &values));
    ASSERT_EQ(values.entries.size(), 2u);
    EXPECT_EQ(values.entries[0]->title, u"T");
    ASSERT_EQ(values.entries[0]->details.size(), 1u);
    EXPECT_EQ(*values.entries[0]->details[0], (EntryDetailRecord{"a", "b", {"c", "d"}}));
    EXPECT_EQ(values.entries[1], nullptr);
  }
  responder.reset();
  core::Close(far);
  EXPECT_EQ(EntryListProviderMethodInfo(Message(0, 0)), &EntryListProvider_ListEntries_StableHash);
}

// --- document load struct writers --------------------------------------------------------------

// The keys and values of the text map struct behind the pointer at `field`.
std::vector<std::pair<std::string, std::string>> MapPairs(const Message& m, uint64_t map) {
  // The map is two parallel arrays, keys behind offset 8 and values behind offset 16; the same
  // index in both makes a pair.
  const uint64_t keys = Follow(m, map + 8), values = Follow(m, map + 16);
  std::vector<std::pair<std::string, std::string>> out;
  for (uint32_t i = 0; i < Get<uint32_t>(m, keys + 4); ++i) {
    // Element i's pointer is at 8 + 8 * i, so the third one, i = 2, is at 24.
    out.emplace_back(BytesAt(m, Follow(m, keys + 8 + 8 * i)), BytesAt(m, Follow(m, values + 8 + 8 * i)));
  }
  // The loop goes by the number of keys, so the number of values needs this check of its own.
  EXPECT_EQ(Get<uint32_t>(m, keys + 4), Get<uint32_t>(m, values + 4));
  return out;
}

// Writes the source into a fresh message and decodes it by raw positions, so a matching mistake in
// a reader could not hide one in the writer.
std::vector<std::pair<std::string, std::string>> WrittenTextPairs(const TextPairMapSource& source) {
  Message m = Request(1, 16);
  PayloadFragment f{&m};
  WriteTextPairMapStruct(source, &f);
  const uint64_t at = static_cast<uint64_t>(f.offset);
  // The outer struct is its header and one pointer, at 8, to the map.
  EXPECT_EQ(Get<uint32_t>(m, at), 16u);
  return MapPairs(m, Follow(m, at + 8));
}

// What `LC_ALL=C sort -s -u -k1,1` keeps of "key value" lines.
std::vector<std::pair<std::string, std::string>> SortedBySystemSort(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // A writable array, because mkstemp puts the chosen name in place of the X's.
  char path[] = "/tmp/text_pairs_XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  ::close(fd);
  {
    // The inner block ends the stream's life, which flushes and closes the file before the sort
    // reads it.
    std::ofstream out(path);
    // Blank and newline are the separators, so keys and values must contain neither and must not
    // be empty.
    for (const auto& [key, value] : pairs) out << key << ' ' << value << '\n';
  }
  // LC_ALL=C compares bytes, -k1,1 looks at the key alone, -u keeps one line for each key and -s
  // makes it the first in input order. Without the locale setting the order could follow the
  // machine's language rules.
  const std::string command = std::string("LC_ALL=C sort -s -u -k1,1 ") + path;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::vector<std::pair<std::string, std::string>> sorted;
  // Ample for the lines here: a key of up to 3 letters, a blank and a number of up to 3 digits.
  char line[256];
  while (pipe && std::fgets(line, sizeof(line), pipe)) {
    std::istringstream in(line);
    std::string key, value;
    in >> key >> value;
    sorted.emplace_back(key, value);
  }
  // Waits for the command and checks its exit status; a failed sort could otherwise pass for a
  // short result.
  if (pipe) { EXPECT_EQ(::pclose(pipe), 0); }
  ::unlink(path);
  return sorted;
}

TEST(TextPairMapWriterTest, AgreesWithAStableUniqueSortOfTheKeys) {
  // Of the two pairs with key "b" the earlier one, with value 1, is kept, and "a" moves ahead of
  // it.
  EXPECT_EQ(WrittenTextPairs({0, {{"b", "1"}, {"a", "2"}, {"b", "3"}}}),
            (std::vector<std::pair<std::string, std::string>>{{"a", "2"}, {"b", "1"}}));
  // A key that is a prefix of another sorts first, so "ab" comes before "abc".
  EXPECT_EQ(WrittenTextPairs({0, {{"abc", "1"}, {"ab", "2"}}}),
            (std::vector<std::pair<std::string, std::string>>{{"ab", "2"}, {"abc", "1"}}));
  EXPECT_TRUE(WrittenTextPairs({}).empty());
  // The fixed seed gives the same keys in each run, which makes a failing round repeatable.
  std::mt19937 random(287);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // 0 to 199 pairs, so an empty round is possible too.
    const int n = static_cast<int>(random() % 200);
    for (int i = 0; i < n; ++i) {
      // One to three letters out of four allow 4 + 16 + 64 = 84 different keys, so the larger
      // rounds are bound to contain duplicates.
      std::string key(1 + random() % 3, 'a');
      // In byte order 'B' comes before 'a' and '~' after 'c', so a comparison that ignored case
      // would disagree with the sort.
      for (char& c : key) c = static_cast<char>("aBc~"[random() % 4]);
      // The value is the pair's index, which reveals which of several equal keys was kept.
      pairs.emplace_back(key, std::to_string(i));
    }
    SCOPED_TRACE(round);
    EXPECT_EQ(WrittenTextPairs({1, pairs}), SortedBySystemSort(pairs));
  }
}

TEST(TextCutTest, TextsAreCutAtTheLastWholeCharacterBefore4096Bytes) {
  const std::string plain(5000, 'x');
  EXPECT_EQ(CutTextForWriting(plain).size(), 4096u);
  // Exactly at the limit nothing is cut.
  EXPECT_EQ(CutTextForWriting(std::string(4096, 'x')).size(), 4096u);
  EXPECT_EQ(CutTextForWriting("short"), "short");
  // A three-byte character at bytes 4094 to 4096: byte 4096 falls inside it, so it goes whole.
  const std::string split = std::string(4094, 'x') + "\xe2\x82\xac" + "tail";
  EXPECT_EQ(CutTextForWriting(split).size(), 4094u);
  // One that ends at byte 4095 stays.
  const std::string whole = std::string(4093, 'x') + "\xe2\x82\xac" + "tail";
  // 4093 bytes and the 3 of the character make 4096, so the cut falls right behind it and takes
  // away just the tail.
  EXPECT_EQ(CutTextForWriting(whole).size(), 4096u);
}

TEST(RecordCopiesTest, FourTextListsCopyInOrderAndACountPastTheLimitEndsTheProcess) {
  const std::vector<FourTextRecord> source = {{1, "a", "b", "c", "d", 10}, {2, "e", "", "g", "h", -1}};
  // Starts with an unrelated record, so a copy that appended instead of replacing would fail.
  std::vector<FourTextRecord> copy = {{9, "old", "", "", "", 0}};
  CopyFourTextRecordList(&copy, source.data(), source.data() + source.size(), source.size());
  EXPECT_EQ(copy, source);
  // An empty range with count 0 clears the target instead of leaving the earlier records.
  CopyFourTextRecordList(&copy, source.data(), source.data(), 0);
  EXPECT_TRUE(copy.empty());
  // The count alone is out of bounds here, while the range holds one real record. The statement
  // runs in a child process, which must die with a message containing the given text.
  EXPECT_DEATH(CopyFourTextRecordList(&copy, source.data(), source.data() + 1, copy.max_size() + 1),
               "four-text records");
}

// The parameter type is dictated by the state's bound value, a pointer to a const vector. Casting
// the const away is valid because the vector in the test is not itself const.
void RecordNumberText(const std::vector<NumberTextRecord>* const& calls, uint32_t, void*, NumberTextRecord record) {
  const_cast<std::vector<NumberTextRecord>*>(calls)->push_back(std::move(record));
}

TEST(RecordCopiesTest, TheNumberTextCallbackTakesTheCallersRecordAndLeavesItsDefault) {
  NumberTextRecord a{3, "three", 30};
  NumberTextRecord b{4, "four", 40};
  // After the swap `a` holds the record with 4, which is therefore the one the callback must
  // receive further down.
  SwapNumberTextRecords(&a, &b);
  EXPECT_EQ(a, (NumberTextRecord{4, "four", 40}));
  EXPECT_EQ(b, (NumberTextRecord{3, "three", 30}));
  std::vector<NumberTextRecord> calls;
  NumberTextCallbackState<const std::vector<NumberTextRecord>*> state{RecordNumberText, &calls};
  // The 7 and the null pointer are passed through to the function, which ignores them; the record
  // is taken out of `a`.
  RunNumberTextCallback(state, 7, nullptr, &a);
  // The caller's object survives the call but is back to its default value, so its contents must
  // not be used afterwards.
  EXPECT_EQ(a, NumberTextRecord());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (NumberTextRecord{4, "four", 40}));
}

// A converter that can refuse: 4 gives 2 and -2 gives -1, while an odd number returns false and
// leaves the output untouched.
bool EvenToHalf(int32_t wire, int32_t* out) {
  if (wire % 2 != 0) return false;
  *out = wire / 2;
  return true;
}

TEST(ConvertedArrayTest, EachValueGoesThroughTheConverterUntilTheFirstRefusal) {
  Message m = Request(1, 16);
  // Builds an array by hand: size, count, then 4 bytes per value. For {4, -2, 0} the size is 8 +
  // 12 = 20 and the count 3.
  auto array_of = [&](std::vector<int32_t> values) {
    const uint32_t at = m.Allocate(static_cast<uint32_t>(8 + 4 * values.size()));
    Put<uint32_t>(&m, at, static_cast<uint32_t>(8 + 4 * values.size()));
    Put<uint32_t>(&m, at + 4, static_cast<uint32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) Put<int32_t>(&m, at + 8 + 4 * i, values[i]);
    return at;
  };
  const uint32_t even = array_of({4, -2, 0});
  const uint32_t odd = array_of({6, 3, 8});
  const uint32_t empty = array_of({});
  PayloadReader r(&m);
  // Five filler values, more than any array here holds, so leftovers would show up in the
  // comparisons.
  std::vector<int32_t> out(5, 99);
  ASSERT_TRUE(ReadConvertedInt32Array<int32_t>(r, even, EvenToHalf, &out));
  EXPECT_EQ(out, (std::vector<int32_t>{2, -1, 0}));
  EXPECT_FALSE(ReadConvertedInt32Array<int32_t>(r, odd, EvenToHalf, &out));
  // 6 has been converted to 3 before the odd second value stops the read. The output is thus
  // partly written after a failure, and callers must not take it for a result.
  EXPECT_EQ(out[0], 3);
  ASSERT_TRUE(ReadConvertedInt32Array<int32_t>(r, empty, EvenToHalf, &out));
  EXPECT_TRUE(out.empty());
}

TEST(RecordDestroyersTest, TheUrlPairRemoteRecordReleasesEveryMemberAndClosesItsRemote) {
  testing::EnsureTestSetUp();
  IpcHandle near = 0, far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  UrlPairRemoteRecord record;
  record.first_url = net::Url::Parse("https://a.example/");
  record.second_url = net::Url::Parse("https://b.example/");
  record.text = "text";
  record.kind = 2;
  record.count = 5;
  record.note = "note";
  record.record = std::make_unique<TextFlagValueRecord>();
  record.second_text = "second";
  // The record's remote takes over the near end, so the test closes only the far one.
  record.remote = UnboundRemote(near, 3);
  // Clears the members in place without ending the object's life, which is why they can still be
  // inspected below.
  DestroyUrlPairRemoteRecord(&record);
  EXPECT_FALSE(record.remote.is_valid());
  EXPECT_TRUE(record.first_url.text().empty() && record.second_url.text().empty());
  EXPECT_TRUE(record.text.empty() && record.second_text.empty());
  EXPECT_FALSE(record.note || record.record);
  EXPECT_EQ(record.kind, 0);
  EXPECT_EQ(record.count, 0u);
  // The peer sees the remote's pipe closed.
  core::HandleSignalsState signals{};
  ASSERT_EQ(core::QueryHandleSignals(far, &signals), core::kOk);
  // Looked at from the other end of the pipe: an invalid remote alone would not prove that its
  // handle was closed and not just forgotten.
  EXPECT_NE(signals.satisfied & core::kSignalPeerClosed, 0u);
  core::Close(far);
}

TEST(LoadStructWritersTest, RemoteBundlesWriteTheirKeysAscending) {
  testing::EnsureTestSetUp();
  std::unique_ptr<RemoteBundleRecord> empty;
  Message nothing = Request(1, 16);
  PayloadFragment none{&nothing};
  WriteRemoteBundle(empty, &none);
  // A null owner leaves the offset at -1, and the size check shows that nothing was added to the
  // message.
  EXPECT_EQ(none.offset, -1);
  EXPECT_EQ(nothing.size(), kPayload + 16u);

  auto bundle = std::make_unique<RemoteBundleRecord>();
  // Inserted out of order on purpose of the check below, which expects alpha, mid, zeta on the
  // wire.
  for (const char* name : {"zeta", "alpha", "mid"}) bundle->by_name.emplace(name, UnboundRemote());
  bundle->by_origin.emplace(net::Origin::Create("https://b.example"), UnboundRemote());
  bundle->by_origin.emplace(net::Origin::Create("https://a.example"), UnboundRemote());
  bundle->flag = true;
  Message m = Request(1, 16);
  PayloadFragment f{&m};
  WriteRemoteBundle(bundle, &f);
  const uint64_t at = static_cast<uint64_t>(f.offset);
  // 40 bytes: names behind 16, origins behind 24 and the flag at 32.
  EXPECT_EQ(Get<uint32_t>(m, at), 40u);
  EXPECT_EQ(Get<uint8_t>(m, at + 32), 1);
  const uint64_t names = Follow(m, at + 16);
  const uint64_t keys = Follow(m, names + 8);
  std::vector<std::string> order;
  for (uint32_t i = 0; i < Get<uint32_t>(m, keys + 4); ++i) order.push_back(BytesAt(m, Follow(m, keys + 8 + 8 * i)));
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "mid", "zeta"}));
  const uint64_t origins = Follow(m, at + 24);
  const uint64_t origin_keys = Follow(m, origins + 8);
  ASSERT_EQ(Get<uint32_t>(m, origin_keys + 4), 2u);
  // One more step than for the names: the key's pointer leads to an origin struct, whose field at
  // 8 leads to the text. The origin inserted second comes out first.
  EXPECT_EQ(BytesAt(m, Follow(m, Follow(m, origin_keys + 8) + 8)), "https://a.example");
  // Writing empties the source map, so a bundle can be written only once with its contents.
  EXPECT_TRUE(bundle->by_name.empty());
}

TEST(LoadStructWritersTest, EntryAndResponseHeadListsAndTheValueHolder) {
  Message m = Request(1, 16);
  PayloadFragment entries{&m};
  WriteEntryList({{"a", 1}, {"b", -2}}, &entries);
  const uint64_t array = static_cast<uint64_t>(entries.offset);
  ASSERT_EQ(Get<uint32_t>(m, array + 4), 2u);
  // The array holds pointers to the entries, so the second one is found through array + 16; each
  // entry has its text pointer at 8 and its number at 16.
  const uint64_t second = Follow(m, array + 16);
  EXPECT_EQ(BytesAt(m, Follow(m, second + 8)), "b");
  EXPECT_EQ(Get<int64_t>(m, second + 16), -2);

  std::vector<std::unique_ptr<UrlResponseHead>> heads;
  heads.push_back(std::make_unique<UrlResponseHead>());
  heads.push_back(nullptr);
  PayloadFragment list{&m};
  WriteResponseHeadList(heads, &list);
  const uint64_t head_array = static_cast<uint64_t>(list.offset);
  ASSERT_EQ(Get<uint32_t>(m, head_array + 4), 2u);
  // The null head keeps its slot as a 0 pointer, so the count stays 2.
  EXPECT_EQ(Get<uint64_t>(m, head_array + 16), 0u);
  PayloadReader r(&m);
  std::unique_ptr<UrlResponseHead> head;
  EXPECT_TRUE(DeserializeUrlResponseHead(r, Follow(m, head_array + 8), &head));

  std::unique_ptr<ValueHolderRecord> none;
  PayloadFragment nothing{&m};
  WriteValueHolder(none, &nothing);
  // As with the bundle, a null holder writes no struct and the offset remains -1.
  EXPECT_EQ(nothing.offset, -1);
  auto holder = std::make_unique<ValueHolderRecord>();
  holder->inner = std::make_unique<ValueHolderInner>();
  holder->inner->text = {1, "x", 2, std::nullopt};
  holder->inner->first = 5;
  holder->inner->c = true;
  holder->inner->elements.push_back(std::make_unique<DocumentElement>(DocumentElement{4, "e"}));
  holder->inner->third = 6;
  PayloadFragment written{&m};
  WriteValueHolder(holder, &written);
  const uint64_t at = static_cast<uint64_t>(written.offset);
  // The endpoint field of the holder was left unset and must carry the empty marker, not 0.
  EXPECT_EQ(Get<uint32_t>(m, at + 16), 0xffffffffu);
  const uint64_t inner = Follow(m, at + 8);
  EXPECT_EQ(Get<uint32_t>(m, inner + 16), 5u);
  // The boolean `c` is bit 2 of the flag byte, and with the other bits clear the byte is 0x04.
  EXPECT_EQ(Get<uint8_t>(m, inner + 20), 0x04);
  EXPECT_EQ(Get<uint32_t>(m, inner + 36), 6u);
  TwoValueTextRecord text;
  // This reader is given the position of the pointer field, not of the struct, unlike the record
  // readers used above with an offset.
  ASSERT_TRUE(ReadTwoValueTextRecord(r, inner + 8, &text));
  EXPECT_EQ(text, (TwoValueTextRecord{1, "x", 2, std::nullopt}));
  // The inner Follow finds the element array, the outer one its first element.
  const uint64_t element = Follow(m, Follow(m, inner + 24) + 8);
  EXPECT_EQ(Get<int32_t>(m, element + 8), 4);
}

TEST(LoadStructWritersTest, PartitionKeysWriteTheirPartitionedFormAndReadBack) {
  const net::Origin origin = net::Origin::Create("https://a.example");
  const net::SchemefulSite other(net::Origin::Create("https://b.example"));
  render_common::StoragePartitionKey key;
  // The first key has a partitioned top-level site and ancestor bit that differ from the plain
  // ones, so writing the wrong one of either pair would show.
  ASSERT_TRUE(render_common::MakeStoragePartitionKey(origin, net::SchemefulSite(origin), other, std::nullopt,
                                                     render_common::kSameSiteAncestors,
                                                     render_common::kCrossSiteAncestors, &key));
  // The first round uses the key built above; the second replaces it with one that carries a
  // nonce, so the order of the two values matters.
  for (bool with_nonce : {false, true}) {
    SCOPED_TRACE(with_nonce);
    if (with_nonce) {
      ASSERT_TRUE(render_common::MakeStoragePartitionKey(origin, net::SchemefulSite(origin), net::SchemefulSite(origin), render_common::PartitionNonce{5, 6},
                                                         render_common::kCrossSiteAncestors,
                                                         render_common::kCrossSiteAncestors, &key));
    }
    Message m = Request(1, 16);
    PayloadFragment f{&m};
    WriteStoragePartitionKey(key, &f);
    const uint64_t at = static_cast<uint64_t>(f.offset);
    EXPECT_EQ(Get<uint32_t>(m, at), 48u);
    // The nonce pointer at 24 must be null exactly when the key has no nonce.
    EXPECT_EQ(Get<uint64_t>(m, at + 24) == 0, !with_nonce);
    EXPECT_EQ(Get<uint32_t>(m, at + 32), static_cast<uint32_t>(key.ancestor_bit));
    EXPECT_EQ(Get<uint32_t>(m, at + 36), static_cast<uint32_t>(key.ancestor_bit_if_partitioned));
    PayloadReader r(&m);
    render_common::StoragePartitionKey read;
    ASSERT_TRUE(ReadStoragePartitionKeyStruct(r, at, &read));
    EXPECT_TRUE(render_common::StoragePartitionKeysEqual(read, key));
    // Checked by itself in addition to the equality function, so the test does not depend on that
    // function covering this member.
    EXPECT_EQ(read.top_level_site_if_partitioned, key.top_level_site_if_partitioned);
  }
}

}  // namespace
}  // namespace ipc::bindings
