// Reading rules of the network-service records beyond what their fields say.
#include "ipc/bindings/records.h"

namespace ipc::bindings {

// The time-and-duration pair of a content rule is set together: both zero or both set, and the
// duration never negative.
bool CheckContentRuleMetadata(const ContentRuleMetadata& record) {
  if (record.pair_duration < 0) return false;
  return (record.pair_time == 0) == (record.pair_duration == 0);
}

}  // namespace ipc::bindings
