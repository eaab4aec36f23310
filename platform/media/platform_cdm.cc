#include "platform/media/platform_cdm.h"

namespace platform {

int32_t PropertyStore::SetValue(const PropertyKey& key, PropertyValue value) {
  for (auto& [stored, existing] : values_) {
    if (stored == key) {
      existing = std::move(value);
      return kPlatformOk;
    }
  }
  values_.emplace_back(key, std::move(value));
  return kPlatformOk;
}

const PropertyValue* PropertyStore::GetValue(const PropertyKey& key) const {
  for (const auto& [stored, value] : values_)
    if (stored == key) return &value;
  return nullptr;
}

}  // namespace platform
