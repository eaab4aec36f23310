/*
 * Stores properties through the shared keyed-value helpers; setting a key again replaces its value
 * without changing its position.
 */
#include "platform/media/platform_cdm.h"

#include "platform/media/keyed_values.h"

namespace platform {

int32_t PropertyStore::SetValue(const PropertyKey& key, PropertyValue value) {
  SetKeyedValue(values_, key, std::move(value));
  return kPlatformOk;
}

const PropertyValue* PropertyStore::GetValue(const PropertyKey& key) const { return FindKeyedValue(values_, key); }

}  // namespace platform
