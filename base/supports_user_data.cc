#include "base/supports_user_data.h"

#include <utility>

namespace base {

SupportsUserData::SupportsUserData() = default;

SupportsUserData::~SupportsUserData() { ClearAllUserData(); }

SupportsUserData::Data* SupportsUserData::GetUserData(const void* key) const {
  auto it = user_data_.find(key);
  return it == user_data_.end() ? nullptr : it->second.get();
}

void SupportsUserData::SetUserData(const void* key, std::unique_ptr<Data> data) {
  if (!data) {
    RemoveUserData(key);
    return;
  }
  std::unique_ptr<Data> old = std::exchange(user_data_[key], std::move(data));
  // `old` is deleted here, with the new entry already in place.
}

void SupportsUserData::RemoveUserData(const void* key) { std::unique_ptr<Data> old = TakeUserData(key); }

std::unique_ptr<SupportsUserData::Data> SupportsUserData::TakeUserData(const void* key) {
  auto it = user_data_.find(key);
  if (it == user_data_.end()) return nullptr;
  std::unique_ptr<Data> data = std::move(it->second);
  user_data_.erase(it);
  return data;
}

void SupportsUserData::ClearAllUserData() {
  // Entries whose destructors touch the holder see an empty map, not a half-destroyed one.
  absl::flat_hash_map<const void*, std::unique_ptr<Data>> entries = std::move(user_data_);
  user_data_.clear();
  entries.clear();
}

}  // namespace base
