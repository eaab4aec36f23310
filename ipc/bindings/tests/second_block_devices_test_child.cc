// The far process of the second block's device-interface test: accepts the invitation on the
// socket named on its command line and calls the parent over five pipes.
// Slot 0: PowerHoldContext.GetHold (type 0, reason 2, an empty description) with the receiving
//   end of a fresh pipe, then RequestHold and CancelHold through the hold's remote.
// Slot 1: UsbDeviceAccess.OpenDevice with its byte-array pointer cleared (null).
// Slot 2: DeviceGroupHost.OpenWithText at versions 0 and 1, each with both flag bits set.
// Slot 3: ThreeValueSource.GetThreeValues; the reply is read raw here.
// Slot 4: RectQueryHost.GetRectsForRemote; the reply is read here through the generated reader.
// Then waits for the parent's word on slot 0. Exit code 0 when its own checks held: the receiver
// and the remote it handed over are empty afterwards, the three values are the default record's
// and the rectangle arrived with its width cut at the i32 limit.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "base/command_line.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/core/core.h"

using namespace ipc;
using namespace ipc::bindings;
using ipc::bindings::testing::WireGet;
using ipc::bindings::testing::WirePut;

namespace {

// The next message on `pipe`, waited for.
Message WaitFor(IpcHandle pipe) {
  for (;;) {
    Message m;
    const uint32_t result = Message::ReadFrom(pipe, &m, nullptr);
    if (result == core::kOk) return m;
    if (result != core::kShouldWait) return Message();
    usleep(1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  if (!core::InitializeIpcCore()) return 2;
  core::IpcSupport support;
  constexpr uint32_t kSlots = 5;
  IpcHandle pipes[kSlots] = {};
  if (const int failed = ipc::bindings::testing::AcceptInvitationPipes(kSlots, pipes)) return failed;
  int failures = 0;

  // Slot 0: a hold from the context, then two calls on the hold.
  UnboundRemote context_remote(pipes[0]);
  std::shared_ptr<Endpoint> context = BindRemoteEndpoint(&context_remote, PowerHoldContextInfo(), nullptr);
  {
    PowerHoldContextProxy proxy(context);
    UnboundRemote hold_remote;
    UnboundReceiver hold_receiver;
    if (!CreateMessagePipe(&hold_remote, &hold_receiver)) return 5;
    proxy.GetHold(0, 2, "", std::move(hold_receiver));
    if (hold_receiver.is_valid()) ++failures;
    PowerHoldProxy hold(BindRemoteEndpoint(&hold_remote, PowerHoldInfo(), nullptr));
    hold.RequestHold();
    hold.CancelHold();
  }
  context_remote = UnbindRemoteEndpoint(&context, 0);
  if (!context_remote.is_valid()) return 9;

  // Slot 1: OpenDevice whose byte array travels as null.
  {
    UnboundRemote device_near, client;
    UnboundReceiver device_receiver, client_far;
    if (!CreateMessagePipe(&device_near, &device_receiver) || !CreateMessagePipe(&client, &client_far)) return 6;
    Message m(kUsbDeviceAccess_OpenDeviceId, 0);
    const uint32_t s = SerializeUsbDeviceAccess_OpenDevice_Params(&m, "usb-1", {}, device_receiver, client);
    WirePut<uint64_t>(m, s + 16, 0);
    if (!m.WriteTo(pipes[1])) ++failures;
    if (device_receiver.is_valid() || client.is_valid()) ++failures;
  }

  // Slot 2: OpenWithText at versions 0 (a 32-byte struct) and 1, both flag bits set.
  {
    for (uint32_t version = 0; version < 2; ++version) {
      UnboundRemote first, second;
      UnboundReceiver first_far, second_far;
      if (!CreateMessagePipe(&first, &first_far) || !CreateMessagePipe(&second, &second_far)) return 7;
      Message m(kDeviceGroupHost_OpenWithTextId, kMessageExpectsResponse);
      const uint32_t s = SerializeDeviceGroupHost_OpenWithText_Params(&m, "group-" + std::to_string(version), first,
                                                                      second, 3);
      WirePut<uint32_t>(m, s, version == 0 ? 32 : 40);
      WirePut<uint32_t>(m, s + 4, version);
      m.set_request_id(100 + version);
      if (!m.WriteTo(pipes[2])) ++failures;
    }
  }

  // Slot 3: the three values, raw.
  {
    Message m(kThreeValueSource_GetThreeValuesId, kMessageExpectsResponse);
    SerializeThreeValueSource_GetThreeValues_Params(&m);
    m.set_request_id(7);
    if (!m.WriteTo(pipes[3])) ++failures;
    Message reply = WaitFor(pipes[3]);
    const uint64_t s = kMessageHeaderSize;
    const uint64_t record = s + 8 + WireGet<uint64_t>(reply, s + 8);
    if (reply.request_id() != 7 || WireGet<uint64_t>(reply, s + 8) == 0) {
      ++failures;
    } else {
      if (WireGet<uint8_t>(reply, record + 8) != 1) ++failures;
      if (WireGet<double>(reply, record + 16) != 0.0) ++failures;
      if (WireGet<uint64_t>(reply, record + 24) != 0x7ff0000000000000ull) ++failures;
      if (WireGet<uint64_t>(reply, record + 32) != 0x3ff0000000000000ull) ++failures;
    }
  }

  // Slot 4: a rectangle whose right edge passes the i32 limit.
  {
    UnboundRemote handed, unused;
    UnboundReceiver handed_far, unused_far;
    if (!CreateMessagePipe(&handed, &handed_far)) return 8;
    Message m(kRectQueryHost_GetRectsForRemoteId, kMessageExpectsResponse);
    SerializeRectQueryHost_GetRectsForRemote_Params(&m, handed);
    m.set_request_id(9);
    if (!m.WriteTo(pipes[4])) ++failures;
    Message reply = WaitFor(pipes[4]);
    PayloadReader r(&reply);
    RectQueryHost_GetRectsForRemote_ResponseParams values;
    if (!ReadRectQueryHost_GetRectsForRemote_ResponseParams(r, &values) || values.rects.size() != 1 ||
        values.rects[0].x != 0x7ffffff0 || values.rects[0].width != 0xf || values.rects[0].height != 4)
      ++failures;
  }

  // Exiting before the parent read everything could lose what is still on its way.
  WaitFor(context_remote.handle);
  for (uint32_t slot = 1; slot < kSlots; ++slot) core::Close(pipes[slot]);
  return failures == 0 ? 0 : 10 + failures;
}
