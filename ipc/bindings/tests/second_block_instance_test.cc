// The instance host factory, the instance launch sink and the named endpoint provider across a
// real process boundary (the child is second_block_instance_child.cc): reply flags, the twenty
// launch arguments, refused tokens and ids, and the forwarding of named endpoints.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/named_endpoint_forwarding.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/second_block_shared_wire.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

using shared_test::Get;
using testing::ReportWatch;

// A child process holds the far ends of four pipes while this side reads raw messages and feeds
// them to stubs whose implementations record what arrived. Slots 1 to 3 come first, since the
// child writes them unasked; slot 0 comes last, because its final call makes the child exit. Slot
// 0 carries two hand-written requests before an endpoint takes it over for the proxy. The
// forwarder test needs no child: it keeps the receiving ends of its own pipes and reads there
// which remote each name took.
constexpr uint32_t kPayload = kMessageHeaderSize;

// What one launch call delivered. The flags and validity fields start as the opposite of what the
// child sends, for example `pair` true where null is expected, so an argument that was not stored
// shows up as a failure.
struct LaunchSeen {
  std::string launch, second_record, text, brand;
  Token token_value;
  bool first_flag = true, second_flag = false;
  std::optional<Token> token;
  int32_t mode_a = -1;
  bool key_first_party = false;
  bool receiver = false, remote = false, second_remote = true, second_receiver = false, third_remote = false;
  uint32_t third_version = 0;
  bool pair = true, container = true, owned_handles = true;
  int32_t part_kind = 0;
  int64_t value = 0;
  int calls = 0;
};

class LaunchImpl : public InstanceLaunchSink {
 public:
  // Keeps plain values and validity bits, not the handles or owned objects, so the result can be
  // examined after the arguments are gone.
  void LaunchInstance(OwnedTextRecord launch, const Token& token_value, PartitionKeyValue key, bool first_flag,
                      std::string text, MetadataValue metadata, bool second_flag, std::optional<Token> token,
                      RendererSettingsValue settings, UnboundReceiver receiver, UnboundRemote remote,
                      OwnedRemoteAndHandle pair, OwnedTextRecord second_record,
                      std::unique_ptr<render_common::PolymorphicPart> part, OwnedContainerState container,
                      OwnedHandleValue owned_handles, UnboundRemote second_remote, UnboundReceiver second_receiver,
                      UnboundRemote third_remote, int64_t value) override {
    // A null record is stored as an empty text. The two stay distinguishable from success because
    // the child sends non-empty texts in both records.
    seen.launch = launch ? launch->text : "";
    seen.token_value = token_value;
    // The key is compared on arrival with one built here from the same origin, and only the
    // outcome is kept.
    seen.key_first_party = render_common::StoragePartitionKeysEqual(
        key, render_common::MakeFirstPartyKey(net::Origin::Create("https://a.example")));
    seen.first_flag = first_flag;
    seen.text = text;
    seen.brand = metadata.text_1;
    seen.second_flag = second_flag;
    seen.token = token;
    seen.mode_a = settings.mode_a;
    seen.receiver = receiver.is_valid();
    seen.remote = remote.is_valid();
    seen.pair = pair != nullptr;
    seen.second_record = second_record ? second_record->text : "";
    // Kind 0 stands for a missing part; the child sends kind 9.
    seen.part_kind = part ? part->kind() : 0;
    seen.container = container != nullptr;
    seen.owned_handles = owned_handles != nullptr;
    seen.second_remote = second_remote.is_valid();
    seen.second_receiver = second_receiver.is_valid();
    seen.third_remote = third_remote.is_valid();
    seen.third_version = third_remote.version;
    seen.value = value;
    ++seen.calls;
  }
  LaunchSeen seen;
};

class NamedImpl : public NamedEndpointProvider {
 public:
  void BindNamedEndpoint(std::string name, EndpointHandleValue endpoint) override {
    // Name and endpoint validity are joined into one string, so a single comparison covers both
    // along with the order of calls.
    names.push_back(name + (endpoint.is_valid() ? " with endpoint" : " without endpoint"));
  }
  std::vector<std::string> names;
};

// Only counts calls and never runs the callback. That suffices because the requests sent to it
// must be refused before they reach it.
class FactoryImpl : public InstanceHostFactory {
 public:
  void CreateInstanceHost(const Token&, UrlValueField, UnboundReceiver, UnboundReceiver,
                          CreateInstanceHostCallback) override {
    ++calls;
  }
  void DropInstanceHost() override {}
  int calls = 0;
};

// The next message of `pipe` handed to `stub` after `validator` (none: unchecked), a responder
// endpoint on `responder` for one expecting a reply.
template <typename Stub>
bool Serve(Stub* stub, bool (*validator)(Message*), IpcHandle pipe, std::shared_ptr<Endpoint> responder = nullptr) {
  Message m = testing::ReadWhenThere(pipe);
  EXPECT_TRUE(m.has_header());
  // A message the validator rejects never reaches the stub, so a false result can come from either
  // stage. Passing no validator leaves the stub as the only one that can refuse.
  if (validator && !validator(&m)) return false;
  // The message's own flag chooses the entry point. The responder is moved on only when a reply is
  // expected; otherwise it is released when this function returns.
  return m.expects_response() ? stub->AcceptWithResponder(&m, std::move(responder)) : stub->Accept(&m);
}

TEST(InstanceInterfacesCrossProcessTest, FactoryLaunchAndNamedEndpoints) {
  testing::EnsureTestSetUp();
  base::Process child;
  IpcHandle pipes[4] = {0, 0, 0, 0};
  ASSERT_TRUE(testing::LaunchChildWithPipes(SECOND_BLOCK_INSTANCE_CHILD_PATH, 4, pipes, &child));

  // Slot 1: the twenty launch arguments.
  {
    LaunchImpl impl;
    InstanceLaunchSinkStub stub(&impl);
    ASSERT_TRUE(Serve(&stub, InstanceLaunchSinkMessageValidator, pipes[1]));
    const LaunchSeen& s = impl.seen;
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.launch, "launch");
    EXPECT_EQ(s.token_value, (Token{3, 4}));
    EXPECT_TRUE(s.key_first_party);
    EXPECT_FALSE(s.first_flag);
    EXPECT_EQ(s.text, "text");
    EXPECT_EQ(s.brand, "brand");
    EXPECT_TRUE(s.second_flag);
    EXPECT_EQ(s.token, (Token{5, 6}));
    EXPECT_EQ(s.mode_a, 3);
    EXPECT_TRUE(s.receiver);
    EXPECT_TRUE(s.remote);
    EXPECT_FALSE(s.pair);
    EXPECT_EQ(s.second_record, "second");
    EXPECT_EQ(s.part_kind, 9);
    EXPECT_FALSE(s.container);
    EXPECT_FALSE(s.owned_handles);
    // The child sends a default remote here, between valid handles, so an invalid one must neither
    // shift nor invalidate its neighbours.
    EXPECT_FALSE(s.second_remote);
    EXPECT_TRUE(s.second_receiver);
    EXPECT_TRUE(s.third_remote);
    // The version travels with the remote: the child sets 2 on this one and 0 on the first.
    EXPECT_EQ(s.third_version, 2u);
    EXPECT_EQ(s.value, -77);
  }

  // Slot 2: the proxy's message; an invalid endpoint reaches the implementation as an empty holder.
  NamedImpl named;
  // Declared outside a block because the unknown id from slot 3 goes to the same stub later, and
  // the recorded names must not grow then.
  NamedEndpointProviderStub named_stub(&named);
  ASSERT_TRUE(Serve(&named_stub, NamedEndpointProviderMessageValidator, pipes[2]));
  EXPECT_EQ(named.names, std::vector<std::string>{"front without endpoint"});

  // Slot 3: id 1 is refused by the validator and the dispatch; a zero token, or a holder without
  // its token, is refused by the reader and the responder released without a reply.
  {
    Message unknown = testing::ReadWhenThere(pipes[3]);
    EXPECT_FALSE(NamedEndpointProviderMessageValidator(&unknown));
    // The stub is called although the validator has already said no, to show that the dispatch
    // rejects the id by itself.
    EXPECT_FALSE(named_stub.Accept(&unknown));
    EXPECT_EQ(NamedEndpointProviderMethodInfo(unknown), nullptr);
    // Still the one name from slot 2, so the unknown message did not reach the implementation.
    EXPECT_EQ(named.names.size(), 1u);
    FactoryImpl factory;
    InstanceHostFactoryStub factory_stub(&factory);
    IpcHandle near = 0, far = 0;
    ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
    std::shared_ptr<Endpoint> responder = Endpoint::Create(near, InstanceHostFactoryInfo(), nullptr);
    // The order follows the child's writes: first a token of two zero words, then a holder whose
    // token pointer is null.
    for (const char* kind : {"zero token", "no token struct"}) {
      SCOPED_TRACE(kind);
      // A new watch for each message, so exactly one report must come from each refusal.
      ReportWatch watch;
      EXPECT_FALSE(Serve(&factory_stub, static_cast<bool (*)(Message*)>(nullptr), pipes[3], responder));
      // Serve got a copy of the pointer. A count of 1 shows that the copy was released after the
      // refusal; a callback still holding it would make the count 2.
      EXPECT_EQ(responder.use_count(), 1);
      ASSERT_EQ(watch.reports().size(), 1u);
      EXPECT_EQ(watch.reports()[0].ordinal, 0u);
      EXPECT_FALSE(watch.reports()[0].is_response);
    }
    EXPECT_EQ(factory.calls, 0);
    responder.reset();
    core::Close(far);
  }

  // Slot 0: a synchronous request's reply carries flags 6, an asynchronous one's 2; the reply
  // reads back as the child wrote it.
  for (uint32_t flags : {kMessageExpectsResponse | kMessageIsSync, kMessageExpectsResponse}) {
    SCOPED_TRACE(flags);
    Message request(kInstanceHostFactory_CreateInstanceHostId, flags);
    // The id depends on the flags, so the two rounds use different ids and each reply can be
    // matched to its own request.
    request.set_request_id(40 + flags);
    UrlValueField url = net::Url::Parse("https://example.com/i");
    // Both receivers are left empty; the child ignores them and answers all the same.
    UnboundReceiver first, second;
    SerializeInstanceHostFactory_CreateInstanceHost_Params(&request, Token{1, 2}, url, first, second);
    ASSERT_TRUE(request.WriteTo(pipes[0]));
    Message reply = testing::ReadWhenThere(pipes[0]);
    // The reply repeats the request's synchronous bit: 2 marks a response, and the synchronous bit
    // adds 4, which gives 6.
    EXPECT_EQ(reply.flags(), (flags & kMessageIsSync) ? 6u : 2u);
    EXPECT_EQ(reply.request_id(), 40u + flags);
    ASSERT_TRUE(InstanceHostFactoryReplyValidator(&reply));
    PayloadReader r(&reply);
    InstanceHostFactory_CreateInstanceHost_ResponseParams values;
    ASSERT_TRUE(ReadInstanceHostFactory_CreateInstanceHost_ResponseParams(r, &values));
    EXPECT_EQ(values.record, (TwoValueTextRecord{21, "host", 2, std::nullopt}));
    EXPECT_TRUE(values.remote.is_valid());
    EXPECT_EQ(values.remote.version, 3u);
  }
  // The result is compared by address, so it must be this very method's entry; an unknown id gave
  // nullptr above.
  EXPECT_EQ(InstanceHostFactoryMethodInfo(Message(kInstanceHostFactory_CreateInstanceHostId, 0)), &InstanceHostFactory_CreateInstanceHost_StableHash);
  // The proxy, over a real endpoint: its reply reaches the callback.
  base::Thread thread("parent caller");
  ASSERT_TRUE(thread.Start());
  std::shared_ptr<Endpoint> caller;
  TwoValueTextRecord record;
  // The endpoint is bound to this thread's task runner, so it is created, used and later released
  // there.
  testing::RunOn(thread, [&] {
    // The endpoint takes over slot 0 only now, after both raw replies have been read, so that it
    // does not compete with direct reads for them.
    caller = Endpoint::Create(pipes[0], InstanceHostFactoryInfo(), thread.task_runner());
    caller->Start(nullptr);
    InstanceHostFactoryProxy proxy(caller);
    UnboundRemote remote;
    // This form fills the two results before it returns, so `record` can be checked as soon as the
    // task is done.
    proxy.CreateInstanceHost(Token{7, 8}, net::Url::Parse("https://a.example/"), UnboundReceiver(), UnboundReceiver(),
                             &record, &remote);
    // Must follow the answered call, because the child exits on it. Its exit code is 0 if it
    // counted no failures and 20 plus their number otherwise.
    proxy.DropInstanceHost();
  });
  EXPECT_EQ(record.first, 18);
  EXPECT_EQ(record.first_text, "host");
  int exit_code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &exit_code));
  EXPECT_EQ(exit_code, 0);
  // Released only after the child has exited: if the pipe closed before the child handled the
  // drop, its close handler would end it with code 7 instead.
  testing::RunOn(thread, [&] { caller.reset(); });
  // Starts at 1 because slot 0 was handed to the endpoint.
  for (int slot = 1; slot < 4; ++slot) core::Close(pipes[slot]);
}

// The forwarder sends each name through its owning provider: registered names and, while the
// primary is unbound, every name through the secondary.
TEST(NamedEndpointForwarderTest, NamesGoToTheirOwningRemote) {
  testing::EnsureTestSetUp();
  // Takes the next message from a receiving end, requires it to pass both validator and reader,
  // and returns the name it carries.
  const auto read_name = [](UnboundReceiver* receiver) {
    Message m = testing::ReadWhenThere(receiver->handle);
    PayloadReader r(&m);
    NamedEndpointProvider_BindNamedEndpoint_Params values;
    EXPECT_TRUE(NamedEndpointProviderMessageValidator(&m));
    EXPECT_TRUE(ReadNamedEndpointProvider_BindNamedEndpoint_Params(r, &values));
    return values.name;
  };
  UnboundRemote primary, secondary;
  UnboundReceiver primary_end, secondary_end;
  ASSERT_TRUE(CreateMessagePipe(&primary, &primary_end));
  ASSERT_TRUE(CreateMessagePipe(&secondary, &secondary_end));
  {
    // "local" is the one registered name and belongs to the secondary; "remote" is not registered
    // and takes the primary. The forwarder is gone before the pipes are read, so the messages must
    // already have been written.
    NamedEndpointForwarder forwarder(std::move(primary), std::move(secondary), {"local"}, nullptr);
    EXPECT_TRUE(forwarder.ForwardToOwningRemote("remote", EndpointHandleValue()));
    EXPECT_TRUE(forwarder.ForwardToOwningRemote("local", EndpointHandleValue()));
  }
  EXPECT_EQ(read_name(&primary_end), "remote");
  EXPECT_EQ(read_name(&secondary_end), "local");
  UnboundRemote only_secondary;
  UnboundReceiver only_end;
  ASSERT_TRUE(CreateMessagePipe(&only_secondary, &only_end));
  // No names are registered here, so it is the missing primary alone that sends "anything" to the
  // secondary.
  NamedEndpointForwarder unbound(UnboundRemote(), std::move(only_secondary), {}, nullptr);
  EXPECT_TRUE(unbound.ForwardToOwningRemote("anything", EndpointHandleValue()));
  EXPECT_EQ(read_name(&only_end), "anything");
  // With neither remote bound there is nowhere to send the name, and the forwarder reports that by
  // returning false.
  NamedEndpointForwarder none(UnboundRemote(), UnboundRemote(), {}, nullptr);
  EXPECT_FALSE(none.ForwardToOwningRemote("anything", EndpointHandleValue()));
}

}  // namespace
}  // namespace ipc::bindings
