/*
 * Sends OpenWithText with its two flags and receives it again by the version the sender wrote. On
 * the way out, SendOpenWithText fills the params struct, stamps the version and leaves a forwarder
 * to wait for the reply. On the way in, the stub decodes the params itself, turns version and byte
 * into flags, and gives the implementation a callback that writes the reply. Calls with another
 * method id go on to the generated stub.
 */
#include "ipc/bindings/second_block/device_group_host.h"

#include <cstring>

#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {

namespace {

class OpenWithTextForwarder : public MessageResponder {
 public:
  explicit OpenWithTextForwarder(DeviceGroupHost::OpenWithTextCallback callback) : callback_(std::move(callback)) {}
  bool Accept(Message* message) override {
    PayloadReader r(message);
    DeviceGroupHost_OpenWithText_ResponseParams values;
    if (!ReadDeviceGroupHost_OpenWithText_ResponseParams(r, &values)) {
      ReportDeserializationError(message, 17, kDeviceGroupHostName, 2, true);
      // A malformed reply never runs the callback; it is dropped together with this responder.
      return false;
    }
    if (callback_) std::move(callback_).Run(values.opened);
    return true;
  }

 private:
  DeviceGroupHost::OpenWithTextCallback callback_;
};

}  // namespace

void SendOpenWithText(DeviceGroupHostProxy* proxy, const std::string& device, UnboundRemote first,
                      UnboundRemote second, bool first_flag, bool second_flag,
                      DeviceGroupHost::OpenWithTextCallback callback) {
  Message message(kDeviceGroupHost_OpenWithTextId, 1);
  const uint32_t s = SerializeDeviceGroupHost_OpenWithText_Params(
      &message, device, first, second, static_cast<uint8_t>((first_flag ? 1 : 0) | (second_flag ? 2 : 0)));
  const uint32_t version = 2;
  // The version goes in after serializing, over the one the serializer wrote. Without it the stub
  // would drop the flags: with only second_flag set the byte is 2, which version 2 reads as 2 and
  // version 0 as 0.
  std::memcpy(message.data() + s + 4, &version, 4);
  proxy->endpoint()->SendWithResponder(std::move(message),
                                       std::make_unique<OpenWithTextForwarder>(std::move(callback)));
}

// Versions above 2 are read like 2, so byte 7 gives 3 there, while version 1 gives 1.
uint8_t DeviceGroupOpenFlags(uint32_t version, uint8_t byte) {
  if (version == 0) return 0;
  if (version == 1) return byte & 1;
  return byte & 3;
}

bool DeviceGroupHostVersionedStub::Accept(Message* message) { return generated_.Accept(message); }

bool DeviceGroupHostVersionedStub::AcceptWithResponder(Message* message, std::shared_ptr<Endpoint> responder) {
  if (impl_ == nullptr) return false;
  if (message->method_id() != kDeviceGroupHost_OpenWithTextId)
    return generated_.AcceptWithResponder(message, std::move(responder));
  PayloadReader r(message);
  const uint64_t s = kMessageHeaderSize;
  std::string device;
  // The text first: when it fails, nothing has been taken out of the message.
  if (!r.Struct(s, 32) || !DeserializeString(r, s + 8, &device)) {
    ReportDeserializationError(message, 17, kDeviceGroupHostName, 2, false);
    return false;
  }
  UnboundRemote first, second;
  if (!ReadRemoteWithVersion(r, s + 16, &first, true) || !ReadRemoteWithVersion(r, s + 24, &second, true)) {
    ReportDeserializationError(message, 17, kDeviceGroupHostName, 2, false);
    return false;
  }
  const uint32_t version = r.Get<uint32_t>(s + 4);
  // The version alone is not enough to touch offset 32: the struct must also pass the 40-byte
  // check. If it does not, the flags read as 0 and the call still goes through.
  const uint8_t byte = version >= 1 && r.Struct(s, 40) ? r.Get<uint8_t>(s + 32) : 0;
  // What the reply needs from the request is taken now, so the implementation may run the callback
  // after this method has returned.
  auto state = std::make_unique<ResponderState>(message->request_id(), message->trace_id(), message->is_sync(),
                                                std::move(responder));
  DeviceGroupHost::OpenWithTextCallback callback = base::BindOnce(
      [](std::unique_ptr<ResponderState> state, bool opened) {
        Message reply(kDeviceGroupHost_OpenWithTextId, kMessageIsResponse);
        SerializeDeviceGroupHost_OpenWithText_ResponseParams(&reply, opened);
        state->SendReply(std::move(reply));
      },
      std::move(state));
  impl_->OpenWithText(std::move(device), std::move(first), std::move(second), DeviceGroupOpenFlags(version, byte),
                      std::move(callback));
  return true;
}

}  // namespace ipc::bindings
