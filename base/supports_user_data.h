// User data attached to a holder under a key (usually the address of a static of the attaching
// class). The holder owns the data and deletes it with itself. Use from one sequence.
#ifndef BRONTILE_BASE_SUPPORTS_USER_DATA_H_
#define BRONTILE_BASE_SUPPORTS_USER_DATA_H_

#include <memory>

#include "absl/container/flat_hash_map.h"

namespace base {

class SupportsUserData {
 public:
  class Data {
   public:
    virtual ~Data() = default;
  };

  SupportsUserData();
  SupportsUserData(const SupportsUserData&) = delete;
  SupportsUserData& operator=(const SupportsUserData&) = delete;
  virtual ~SupportsUserData();

  // Null when nothing is attached under `key`.
  Data* GetUserData(const void* key) const;
  // Attaches `data` under `key`; an older entry under the key is replaced and deleted (after the
  // new one is in place, so its destructor sees the new state). Null data removes the entry.
  void SetUserData(const void* key, std::unique_ptr<Data> data);
  void RemoveUserData(const void* key);
  // Detaches and returns the entry without deleting it.
  std::unique_ptr<Data> TakeUserData(const void* key);

 protected:
  // Deletes every entry now (the destructor does this too).
  void ClearAllUserData();

 private:
  absl::flat_hash_map<const void*, std::unique_ptr<Data>> user_data_;
};

}  // namespace base

#endif  // BRONTILE_BASE_SUPPORTS_USER_DATA_H_
