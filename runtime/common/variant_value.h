// The generic tree value lives in base/ (messages between processes carry it too); the runtime
// names it as before.
#ifndef BRONTILE_RUNTIME_COMMON_VARIANT_VALUE_H_
#define BRONTILE_RUNTIME_COMMON_VARIANT_VALUE_H_

#include "base/values/variant_value.h"

namespace runtime {

using VariantValue = base::VariantValue;
using VariantValueView = base::VariantValueView;

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_VARIANT_VALUE_H_
