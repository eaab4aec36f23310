// The far process of the second block's cross-process test: accepts the invitation on the socket
// named on its command line and calls the parent's blob references over three pipes.
// Slot 0: BindWithHeaders with the receiving end of a fresh pipe, a text, no headers and a remote.
// Slots 1 and 2: the remotes of two blob entries of one script message, which it copies: each
//   entry's remote is sent CloneReference on a fresh pipe. Through each copied entry's remote it
//   then sends one CloneReference of its own, so the parent sees the fresh pipes work.
// Then waits for the parent's word on slot 0 before it exits. Exit code 0 when the source entries kept their remotes (the same handles, still valid) and the
// copied ones hold new ones.
// With --parser it is the parsing service instead (parsing_service_host.h).
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "base/command_line.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/second_block/messaging/bindings.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/parsing_service_host.h"
#include "ipc/core/core.h"
#include "render_common/messaging/serialized_value_message.h"

using namespace ipc;
using namespace ipc::bindings;

namespace {

// A proxy over the remote `pipe`, bound without starting (nothing here waits for replies).
std::unique_ptr<BlobReferenceProxy> ProxyOn(UnboundRemote* remote) {
  return std::make_unique<BlobReferenceProxy>(BindRemoteEndpoint(remote, BlobReferenceInfo(), nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  if (!core::InitializeIpcCore()) return 2;
  core::IpcSupport support;
  if (base::CommandLine::ForCurrentProcess()->HasSwitch("parser")) return testing::RunParsingService();
  IpcHandle pipes[3] = {0, 0, 0};
  if (const int failed = testing::AcceptInvitationPipes(3, pipes)) return failed;
  int failures = 0;

  // Slot 0; its pipe comes back for the parent's word that everything arrived.
  UnboundRemote host(pipes[0]);
  {
    std::shared_ptr<Endpoint> bound = BindRemoteEndpoint(&host, BlobReferenceInfo(), nullptr);
    auto proxy = std::make_unique<BlobReferenceProxy>(bound);
    UnboundRemote near, remote;
    UnboundReceiver receiver, unused;
    if (!CreateMessagePipe(&near, &receiver) || !CreateMessagePipe(&remote, &unused)) return 5;
    remote.version = 3;
    proxy->BindWithHeaders(std::move(receiver), "bound", {}, std::move(remote));
    if (receiver.is_valid() || remote.is_valid()) ++failures;
    proxy.reset();
    host = UnbindRemoteEndpoint(&bound, 0);
    if (!host.is_valid()) return 8;
  }

  // Slots 1 and 2: a message of two blob entries, copied.
  render_common::SerializedValueMessage source;
  source.owned_encoded_message = {0xFF, 0x0F, 'b'};
  source.ViewOwnedBytes();
  for (uint32_t slot = 1; slot < 3; ++slot) {
    source.blobs.push_back(std::make_unique<render_common::BlobEntryRecord>(
        "blob-" + std::to_string(slot), "text/plain", slot * 100, UnboundRemote(pipes[slot], 1)));
  }
  render_common::SerializedValueMessage copy;
  render_common::ShallowCloneSerializedValueMessage(&source, &copy);
  if (copy.blobs.size() != 2) return 6;
  for (uint32_t i = 0; i < 2; ++i) {
    if (source.blobs[i]->remote.handle != pipes[i + 1]) ++failures;
    if (!copy.blobs[i]->remote.is_valid() || copy.blobs[i]->remote.handle == pipes[i + 1]) ++failures;
    if (copy.blobs[i]->identifier != source.blobs[i]->identifier || copy.blobs[i]->size != source.blobs[i]->size)
      ++failures;
  }
  for (uint32_t i = 0; i < 2; ++i) {
    std::unique_ptr<BlobReferenceProxy> proxy = ProxyOn(&copy.blobs[i]->remote);
    UnboundRemote near;
    UnboundReceiver receiver;
    if (!CreateMessagePipe(&near, &receiver)) return 7;
    proxy->CloneReference(std::move(receiver));
  }
  // Exiting before the parent read everything could lose what is still on its way.
  for (;;) {
    Message done;
    const uint32_t result = Message::ReadFrom(host.handle, &done, nullptr);
    if (result == core::kOk || (result != core::kShouldWait)) break;
    usleep(1000);
  }
  return failures == 0 ? 0 : 10 + failures;
}
