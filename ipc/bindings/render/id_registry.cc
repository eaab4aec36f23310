// The id registry's reading rule beyond its fields: a pair id of 0 (both halves 0) names nothing.
#include "ipc/bindings/render/bindings.h"

namespace ipc::bindings {

bool PairIdIsNonZero(const PairId& id) { return id.first != 0 || id.second != 0; }

}  // namespace ipc::bindings
