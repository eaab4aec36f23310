// The request record and named request hosts and the request description's wire form.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"

#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/request_description_wire.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/second_block_host_checks.h"

namespace ipc::bindings {
namespace {

constexpr uint64_t kPayload = testing::kHostPayload;
using testing::ExpectRefused;
using testing::Follow;
using testing::WireGet;
using testing::WirePut;

OwnedRequestDescription FullDescription() {
  auto d = std::make_unique<RequestDescription>();
  d->kind = 4;
  d->flag = true;
  d->flags[1] = true;
  d->mode = 2;
  d->priority = 3;
  d->url = net::Url::Parse("https://a.example/path");
  d->method = "POST";
  d->headers = {{"Accept", "text/plain"}, {"X-Two", "2"}};
  d->credentials = std::make_unique<std::pair<std::string, std::string>>("user", "secret");
  d->body = new SharedRequestBody();
  d->body->bytes = {1, 2, 3};
  d->initiator = net::Origin::Create("https://b.example");
  d->redirects = {net::Url::Parse("https://c.example/"), net::Url::Parse("https://d.example/")};
  d->referrer = std::make_unique<net::Url>(net::Url::Parse("https://e.example/"));
  d->values[0] = 7, d->values[2] = 9;
  d->integrity = "sha256-x";
  d->destination = 5;
  d->first_token = Token{1, 2};
  d->devtools_id = "id";
  d->options = std::make_unique<ValueWithOptionals>(ValueWithOptionals{"t", {"a", "b"}, std::nullopt});
  d->redirect_mode = 1;
  d->credentials_mode = 2;
  return d;
}

void ExpectSameDescription(const RequestDescription& a, const RequestDescription& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_EQ(std::vector<bool>(a.flags, a.flags + 3), std::vector<bool>(b.flags, b.flags + 3));
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.priority, b.priority);
  EXPECT_EQ(a.url.text(), b.url.text());
  EXPECT_EQ(a.method, b.method);
  EXPECT_EQ(a.headers, b.headers);
  ASSERT_EQ(a.credentials != nullptr, b.credentials != nullptr);
  if (a.credentials) { EXPECT_EQ(*a.credentials, *b.credentials); }
  ASSERT_EQ(a.body != nullptr, b.body != nullptr);
  if (a.body) { EXPECT_EQ(a.body->bytes, b.body->bytes); }
  EXPECT_EQ(a.initiator.has_value(), b.initiator.has_value());
  if (a.initiator) { EXPECT_EQ(a.initiator->Serialize(), b.initiator->Serialize()); }
  ASSERT_EQ(a.redirects.size(), b.redirects.size());
  for (size_t i = 0; i < a.redirects.size(); ++i) EXPECT_EQ(a.redirects[i].text(), b.redirects[i].text());
  ASSERT_EQ(a.referrer != nullptr, b.referrer != nullptr);
  if (a.referrer) { EXPECT_EQ(a.referrer->text(), b.referrer->text()); }
  EXPECT_EQ(std::vector<uint32_t>(a.values, a.values + 3), std::vector<uint32_t>(b.values, b.values + 3));
  EXPECT_EQ(a.integrity, b.integrity);
  EXPECT_EQ(a.destination, b.destination);
  EXPECT_EQ(a.first_token, b.first_token);
  EXPECT_EQ(a.devtools_id, b.devtools_id);
  ASSERT_EQ(a.options != nullptr, b.options != nullptr);
  if (a.options) {
    EXPECT_EQ(a.options->text, b.options->text);
    EXPECT_EQ(a.options->list, b.options->list);
    EXPECT_EQ(a.options->last, b.options->last);
  }
  EXPECT_EQ(a.redirect_mode, b.redirect_mode);
  EXPECT_EQ(a.credentials_mode, b.credentials_mode);
  EXPECT_EQ(a.second_token, b.second_token);
}

TEST(RequestDescriptionWireTest, EveryMemberTravelsAndAnUnreadableOneFailsTheRead) {
  OwnedRequestDescription full = FullDescription();
  const RequestDescription empty_description;
  for (const RequestDescription* d : {static_cast<const RequestDescription*>(full.get()), &empty_description}) {
    Message m = testing::HostRequest(0, 16, 0);
    PayloadFragment fragment{&m};
    WriteRequestDescription(*d, &fragment);
    LinkPointer(&m, kPayload + 8, fragment);
    PayloadReader r(&m);
    OwnedRequestDescription read;
    ASSERT_TRUE(ReadOwnedRequestDescription(r, kPayload + 8, &read));
    ASSERT_NE(read, nullptr);
    ExpectSameDescription(*read, *d);
  }
  // A redirect URL that is not a URL fails the read; the new record is still installed.
  Message m = testing::HostRequest(0, 16, 0);
  PayloadFragment fragment{&m};
  WriteRequestDescription(*full, &fragment);
  LinkPointer(&m, kPayload + 8, fragment);
  const uint64_t redirects = Follow(m, Follow(m, kPayload + 8) + 72);
  WirePut<uint64_t>(m, redirects + 8, 0x7ffff000);
  PayloadReader r(&m);
  OwnedRequestDescription read;
  EXPECT_FALSE(ReadOwnedRequestDescription(r, kPayload + 8, &read));
  EXPECT_NE(read, nullptr);
}

class RecordHost : public RequestRecordHostDefaults {
 public:
  void StartRequest(OwnedRequestDescription description, OptionalFlagTriple flags, bool first, bool second, uint64_t,
                    StartRequestCallback callback) override {
    this->description = std::move(description);
    this->flags = flags, this->bits = {first, second};
    std::move(callback).Run();
  }
  void ListForRequest(OwnedRequestDescription, OptionalFlagTriple, uint64_t, ListForRequestCallback callback) override {
    std::move(callback).Run(std::move(result));
  }
  OwnedRequestDescription description;
  OptionalFlagTriple flags{true, true, true, 5};
  std::vector<bool> bits;
  CodeOrRecordList result;
};

TEST(RequestRecordHostTest, TheTwoBitsOfByte24AndAnAbsentFlagTriple) {
  testing::EnsureTestSetUp();
  RecordHost host;
  RequestRecordHostStub stub(&host);
  OwnedRequestDescription description = FullDescription();
  OptionalFlagTriple none;
  Message m(kRequestRecordHost_StartRequestId, kMessageExpectsResponse);
  SerializeRequestRecordHost_StartRequest_Params(&m, description, none, false, false, 1);
  WirePut<uint8_t>(m, kPayload + 24, 0x03);
  ASSERT_TRUE(RequestRecordHostMessageValidator(&m));
  testing::RawReplyPipe pipe;
  ASSERT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(RequestRecordHostInfo())));
  EXPECT_EQ(host.bits, (std::vector<bool>{true, true}));
  EXPECT_EQ(host.flags, OptionalFlagTriple());
  ASSERT_NE(host.description, nullptr);
  ExpectSameDescription(*host.description, *FullDescription());

  // A description whose method text lies past the message refuses ordinal 0 without a reply.
  OwnedRequestDescription second = FullDescription();
  OptionalFlagTriple set{false, true, false, 1};
  Message bad(kRequestRecordHost_StartRequestId, kMessageExpectsResponse);
  SerializeRequestRecordHost_StartRequest_Params(&bad, second, set, true, false, 1);
  WirePut<uint64_t>(bad, Follow(bad, kPayload + 8) + 32, 0x7ffff000);
  testing::RawReplyPipe bad_pipe;
  ExpectRefused([&] { return stub.AcceptWithResponder(&bad, bad_pipe.MakeResponder(RequestRecordHostInfo())); },
                kRequestRecordHostName, 0);

  // Id 6 is no method: the dispatch refuses it and the lookup has none.
  Message six = testing::HostRequest(6, 16, kMessageExpectsResponse);
  testing::RawReplyPipe six_pipe;
  EXPECT_FALSE(stub.AcceptWithResponder(&six, six_pipe.MakeResponder(RequestRecordHostInfo())));
  EXPECT_EQ(RequestRecordHostMethodInfo(six), nullptr);
  EXPECT_EQ(RequestRecordHostMethodInfo(testing::HostRequest(3, 32, 0)), &RequestRecordHost_ListForRequest_StableHash);
}

TEST(RequestRecordHostTest, ReplyUnionsAndTheStatusText) {
  testing::EnsureTestSetUp();
  RecordHost host;
  RequestRecordHostStub stub(&host);
  auto ask = [&](Message* reply) {
    OwnedRequestDescription description = FullDescription();
    OptionalFlagTriple none;
    Message m(kRequestRecordHost_ListForRequestId, kMessageExpectsResponse);
    SerializeRequestRecordHost_ListForRequest_Params(&m, description, none, 1);
    testing::RawReplyPipe pipe;
    ASSERT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(RequestRecordHostInfo())));
    ASSERT_EQ(Message::ReadFrom(pipe.far_end, reply, nullptr), core::kOk);
  };
  Message empty;
  ask(&empty);
  EXPECT_EQ(WireGet<uint32_t>(empty, kPayload), 24u);
  for (uint64_t at = kPayload + 8; at < kPayload + 24; at += 8) EXPECT_EQ(WireGet<uint64_t>(empty, at), 0u);

  RequestRecordList records;
  records.push_back(std::make_unique<RequestRecord>(RequestRecord{"r", 4}));
  records.push_back(nullptr);
  MakeRecordListResult(&host.result, &records);
  EXPECT_TRUE(records.empty());
  Message listed;
  ask(&listed);
  EXPECT_TRUE(RequestRecordHostReplyValidator(&listed));
  PayloadReader r(&listed);
  CodeOrRecordList read;
  ASSERT_TRUE(ReadCodeOrRecordList(r, kPayload + 8, &read));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->tag, 1u);
  ASSERT_EQ(read->records.size(), 2u);
  EXPECT_EQ(*read->records[0], (RequestRecord{"r", 4}));
  EXPECT_EQ(read->records[1], nullptr);

  // A method-4 reply whose status pointer is 0 reads as {0, none, 0}; a present one has state 1.
  Message reply = testing::HostRequest(kRequestRecordHost_SubmitRecordsId, 16, kMessageIsResponse);
  PayloadReader none_reader(&reply);
  RequestRecordHost_SubmitRecords_ResponseParams params;
  params.status.state = 9;
  ASSERT_TRUE(ReadRequestRecordHost_SubmitRecords_ResponseParams(none_reader, &params));
  EXPECT_EQ(params.status, StatusText());
  StatusText status{3, "why", 0};
  Message written(kRequestRecordHost_SubmitRecordsId, kMessageIsResponse);
  SerializeRequestRecordHost_SubmitRecords_ResponseParams(&written, status);
  PayloadReader written_reader(&written);
  ASSERT_TRUE(ReadRequestRecordHost_SubmitRecords_ResponseParams(written_reader, &params));
  EXPECT_EQ(params.status, (StatusText{3, "why", 1}));
}

class NamedHost : public NamedRequestHostDefaults {
 public:
  void StartNamed(OwnedRequestDescription, OwnedOptionalTextRecord note, bool first, bool second, uint64_t,
                  StartNamedCallback callback) override {
    this->note = std::move(note), bits = {first, second};
    std::move(callback).Run();
  }
  OwnedOptionalTextRecord note = std::make_unique<OptionalTextRecord>();
  std::vector<bool> bits;
};

TEST(NamedRequestHostTest, Byte24AndANullTextRecordAndTheRemoteResult) {
  testing::EnsureTestSetUp();
  NamedHost host;
  NamedRequestHostStub stub(&host);
  OwnedRequestDescription description = FullDescription();
  OwnedOptionalTextRecord note;
  Message m(kNamedRequestHost_StartNamedId, kMessageExpectsResponse);
  SerializeNamedRequestHost_StartNamed_Params(&m, description, note, false, true, 0);
  EXPECT_EQ(WireGet<uint8_t>(m, kPayload + 24), 0x02);
  testing::RawReplyPipe pipe;
  ASSERT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(NamedRequestHostInfo())));
  EXPECT_EQ(host.note, nullptr);
  EXPECT_EQ(host.bits, (std::vector<bool>{false, true}));

  // The remote result: one associated endpoint in the message's list, the version in the last word.
  CodeOrRemote result;
  MakeRemoteResult(&result, EndpointHandleValue(PendingAssociated(std::weak_ptr<Endpoint>(), 7)), 3);
  Message reply(kNamedRequestHost_ResolveId, kMessageIsResponse);
  SerializeNamedRequestHost_Resolve_ResponseParams(&reply, result);
  EXPECT_EQ(reply.associated_count(), 1u);
  EXPECT_EQ(reply.associated()[0], 7u);
  EXPECT_EQ(WireGet<uint32_t>(reply, kPayload + 8), 16u);
  EXPECT_EQ(WireGet<uint32_t>(reply, kPayload + 12), 1u);
  EXPECT_EQ(WireGet<uint32_t>(reply, kPayload + 16), 0u);
  EXPECT_EQ(WireGet<uint32_t>(reply, kPayload + 20), 3u);
  CodeOrRemote nothing;
  Message zero(kNamedRequestHost_ResolveId, kMessageIsResponse);
  SerializeNamedRequestHost_Resolve_ResponseParams(&zero, nothing);
  for (uint64_t at = kPayload + 8; at < kPayload + 24; at += 8) EXPECT_EQ(WireGet<uint64_t>(zero, at), 0u);
  EXPECT_EQ(NamedRequestHostMethodInfo(testing::HostRequest(4, 24, 0)), &NamedRequestHost_Resolve_StableHash);
  EXPECT_EQ(NamedRequestHostMethodInfo(testing::HostRequest(5, 24, 0)), nullptr);
}

// Across processes: the child's tag-1 reply hands over an associated sink on the same pipe, whose
// calls arrive before the next call on the pipe's own interface; a code and no value arrive as such.
TEST(NamedRequestHostCrossProcessTest, ARemoteResultCarriesAWorkingAssociatedEndpoint) {
  testing::EnsureTestSetUp();
  base::Process child;
  IpcHandle pipe = 0;
  ASSERT_TRUE(testing::LaunchChildWithPipes(SECOND_BLOCK_TEST_CHILD_PATH, {"--named-request"}, 1, &pipe, &child));
  base::Thread thread("named request caller");
  ASSERT_TRUE(thread.Start());
  std::shared_ptr<Endpoint> endpoint, sink_end;
  std::unique_ptr<NamedRequestHostProxy> proxy;
  uint32_t tag = 99, version = 0, code = 0, count = 0;
  bool valid = false, null_result = false;
  base::WaitableEvent finished;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    UnboundRemote remote(pipe);
    endpoint = BindRemoteEndpoint(&remote, NamedRequestHostInfo(), thread.task_runner());
    endpoint->Start(nullptr);  // for the replies
    proxy = std::make_unique<NamedRequestHostProxy>(endpoint);
    proxy->Resolve("remote", 3, base::BindOnce([&](CodeOrRemote result) {
      if (!result || !result->remote) {
        finished.Signal();
        return;
      }
      tag = result->tag, version = result->remote->version, valid = result->remote->endpoint.is_valid();
      sink_end = result->remote->endpoint.release().Bind(EntryListSinkInfo(), nullptr);
      EntryListSinkProxy(sink_end).SetValue(41);
      proxy->Count("sink", 0, base::BindOnce([&](uint32_t value) {
        count = value;
        proxy->Resolve("code", 0, base::BindOnce([&](CodeOrRemote coded) {
          if (coded) code = coded->code;
          proxy->Resolve("none", 0, base::BindOnce([&](CodeOrRemote none) {
            null_result = none == nullptr;
            finished.Signal();
          }));
        }));
      }));
    }));
  }));
  ASSERT_TRUE(finished.TimedWait(base::TimeDelta::FromSeconds(30)));
  EXPECT_EQ(tag, 1u);
  EXPECT_EQ(version, 3u);
  EXPECT_TRUE(valid);
  EXPECT_EQ(count, 41u);
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(null_result);
  base::WaitableEvent closed;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    sink_end.reset();
    proxy.reset();
    endpoint.reset();
    closed.Signal();
  }));
  closed.Wait();
  int exit_code = -1;
  ASSERT_TRUE(child.WaitForExit(&exit_code));
  EXPECT_EQ(exit_code, 0);
}

}  // namespace
}  // namespace ipc::bindings
