// The far process of the instance interfaces' test (second_block_instance_test.cc). It accepts the
// invitation on the socket its command line names and takes four pipes:
// Slot 0: serves InstanceHostFactory. CreateInstanceHost answers {URL length, "host", 2, none}
//   and the calling end of a fresh pipe with version 3; DropInstanceHost ends the process (exit
//   code 0 when everything before went as expected).
// Slot 1: sends one LaunchInstance through the proxy: the launch record "launch", token value
//   {3, 4}, the first-party key of https://a.example, flags false and true, text "text", metadata
//   whose first text is "brand", token {5, 6}, settings with mode A 3, a receiver, a remote, no
//   pair, the record "second", part kind 9, no container, no owned handles, no second remote, a
//   receiver, a remote of version 2 and -77.
// Slot 2: sends BindNamedEndpoint("front", no endpoint) through the proxy.
// Slot 3: writes raw requests: NamedEndpointProvider id 1; CreateInstanceHost expecting a reply
//   with a token of two zero words; the same with a token holder whose token pointer is null.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/second_block_shared_wire.h"
#include "ipc/core/core.h"

using namespace ipc;
using namespace ipc::bindings;
using shared_test::Linked;
using shared_test::Put;
using shared_test::Request;

namespace {

int failures = 0;

UnboundRemote NewRemote(uint32_t version) {
  UnboundRemote remote;
  UnboundReceiver receiver;
  if (!CreateMessagePipe(&remote, &receiver)) ++failures;
  remote.version = version;
  return remote;
}

UnboundReceiver NewReceiver() {
  UnboundRemote remote;
  UnboundReceiver receiver;
  if (!CreateMessagePipe(&remote, &receiver)) ++failures;
  return receiver;
}

class ChildFactory : public InstanceHostFactory {
 public:
  void CreateInstanceHost(const Token&, UrlValueField url, UnboundReceiver, UnboundReceiver,
                          CreateInstanceHostCallback callback) override {
    TwoValueTextRecord record{static_cast<int32_t>(url.text().size()), "host", 2, std::nullopt};
    std::move(callback).Run(std::move(record), NewRemote(3));
  }
  void DropInstanceHost() override { ::_exit(failures == 0 ? 0 : 20 + failures); }
};

void SendLaunch(IpcHandle pipe) {
  std::shared_ptr<Endpoint> endpoint = Endpoint::Create(pipe, InstanceLaunchSinkInfo(), nullptr);
  InstanceLaunchSinkProxy proxy(endpoint);
  render_common::UserAgentMetadata metadata;
  metadata.text_1 = "brand";
  metadata.pair_list_1.push_back({"a", "1"});
  render_common::RendererSettingsRecord settings;
  settings.mode_a = 3;
  proxy.LaunchInstance(std::make_unique<TextRecordValue>(TextRecordValue{"launch"}), Token{3, 4},
                       render_common::MakeFirstPartyKey(net::Origin::Create("https://a.example")), false, "text",
                       metadata, true, Token{5, 6}, settings, NewReceiver(), NewRemote(0), nullptr,
                       std::make_unique<TextRecordValue>(TextRecordValue{"second"}),
                       std::make_unique<render_common::PolymorphicPart>(9), nullptr, nullptr, UnboundRemote(),
                       NewReceiver(), NewRemote(2), -77);
}

void SendNamed(IpcHandle pipe) {
  std::shared_ptr<Endpoint> endpoint = Endpoint::Create(pipe, NamedEndpointProviderInfo(), nullptr);
  NamedEndpointProviderProxy(endpoint).BindNamedEndpoint("front", EndpointHandleValue());
}

void WriteRawRequests(IpcHandle pipe) {
  Message unknown = Request(1, 24);
  if (!unknown.WriteTo(pipe)) ++failures;
  for (bool with_token_struct : {true, false}) {
    Message m = Request(kInstanceHostFactory_CreateInstanceHostId, 32, kMessageExpectsResponse);
    const uint32_t holder = Linked(&m, 32 + 8, 16);
    if (with_token_struct) Linked(&m, holder + 8, 24);  // {0, 0}
    Put<uint32_t>(&m, 32 + 24, 0xffffffffu);
    Put<uint32_t>(&m, 32 + 28, 0xffffffffu);
    if (!m.WriteTo(pipe)) ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  if (!core::InitializeIpcCore()) return 2;
  core::IpcSupport support;
  IpcHandle pipes[4] = {0, 0, 0, 0};
  if (const int failed = testing::AcceptInvitationPipes(4, pipes)) return failed;

  base::Thread thread("child server");
  if (!thread.Start()) return 5;
  ChildFactory factory;
  InstanceHostFactoryStub stub(&factory);
  std::shared_ptr<Endpoint> endpoint;
  base::WaitableEvent started;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    endpoint = Endpoint::Create(pipes[0], InstanceHostFactoryInfo(), thread.task_runner());
    endpoint->set_close_handler([] { ::_exit(7); });
    endpoint->Start(&stub);
    started.Signal();
  }));
  started.Wait();
  SendLaunch(pipes[1]);
  SendNamed(pipes[2]);
  WriteRawRequests(pipes[3]);
  base::WaitableEvent never;
  never.Wait();
  return 6;
}
