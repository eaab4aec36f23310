// The far process of the forwarder test (second_block_forwarders_test.cc). It accepts the
// invitation on the socket its command line names and serves InterfaceRequestForwarder on slot 0:
// on every receiver that arrives it writes back, on that receiver's own pipe, a TextSink message
// carrying the interface name it came with. When the parent closes the forwarder it exits: 0 when
// exactly the two allowed names came, in order; 8 otherwise.
#include <unistd.h>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/forwarder_values.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/core/core.h"

using namespace ipc;
using namespace ipc::bindings;

namespace {

std::vector<std::string> names;

class ChildForwarder : public InterfaceRequestForwarder {
 public:
  void ForwardReceiver(NamedPendingReceiver receiver) override {
    names.push_back(receiver.name.value_or("(none)"));
    if (!receiver.is_valid()) return;
    auto endpoint = Endpoint::Create(receiver.receiver.release(), TextSinkInfo(), nullptr);
    TextSinkProxy(endpoint).PutText(names.back());
  }
};

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  if (!core::InitializeIpcCore()) return 2;
  core::IpcSupport support;
  IpcHandle pipes[1] = {0};
  if (const int failed = testing::AcceptInvitationPipes(1, pipes)) return failed;
  base::Thread thread("child forwarder");
  if (!thread.Start()) return 5;
  ChildForwarder forwarder;
  InterfaceRequestForwarderStub stub(&forwarder);
  std::shared_ptr<Endpoint> endpoint;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    endpoint = Endpoint::Create(pipes[0], InterfaceRequestForwarderInfo(), thread.task_runner());
    endpoint->set_close_handler([] {
      const std::vector<std::string> expected = {"brontile.test.Allowed", "brontile.test.Last"};
      ::_exit(names == expected ? 0 : 8);
    });
    endpoint->Start(&stub);
  }));
  base::WaitableEvent never;
  never.Wait();
  return 6;
}
