#include "runtime/utility/utility_client.h"

#include <memory>

#include "engine/common/frame_channel.h"
#include "engine/common/utility_start_params.h"
#include "runtime/utility/parent_port.h"
#include "runtime/utility/utility_script_service.h"

namespace runtime {

UtilityClient::UtilityClient() { RegisterParentPortModule(); }

void UtilityClient::RegisterMainThreadServices(engine::InterfaceRegistry* services) {
  services->AddInterface(engine::kUtilityScriptServiceName, base::BindRepeating([] {
                           return std::unique_ptr<engine::ChannelReceiver>(new UtilityScriptService());
                         }));
}

}  // namespace runtime
