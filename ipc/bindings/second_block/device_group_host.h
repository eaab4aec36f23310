// The stub of the device group host. OpenWithText's flags came with later versions of its params
// struct: version 0 has none, version 1 the first (bit 0 of the byte at 32), version 2 both (bit
// 1 the second). This stub reads them by the version the sender wrote, so the implementation sees
// the flags a sender did not know as false (its `flags` argument carries bit 0 and bit 1), and
// hands the other two methods to the generated stub.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICE_GROUP_HOST_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICE_GROUP_HOST_H_

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/bindings/second_block/bindings.h"

namespace ipc::bindings {

// The flags of an OpenWithText params struct of `version` whose flag byte is `byte`.
uint8_t DeviceGroupOpenFlags(uint32_t version, uint8_t byte);

// Sends OpenWithText at version 2 (the generated proxy method writes version 0, which drops both
// flags on the way in).
void SendOpenWithText(DeviceGroupHostProxy* proxy, const std::string& device, UnboundRemote first,
                      UnboundRemote second, bool first_flag, bool second_flag,
                      DeviceGroupHost::OpenWithTextCallback callback);

class DeviceGroupHostVersionedStub : public MessageReceiver {
 public:
  explicit DeviceGroupHostVersionedStub(DeviceGroupHost* impl) : impl_(impl), generated_(impl) {}
  bool Accept(Message* message) override;
  bool AcceptWithResponder(Message* message, std::shared_ptr<Endpoint> responder) override;

 private:
  DeviceGroupHost* impl_;
  DeviceGroupHostStub generated_;
};

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICE_GROUP_HOST_H_
