// One preference file's bytes through the store's reader: a dictionary or nothing; what is read
// writes out as text that reads back as the same dictionary. Shared by the fuzzer and the corpus
// test.
#ifndef BRONTILE_FUZZ_PREFS_PREF_FILE_INPUT_H_
#define BRONTILE_FUZZ_PREFS_PREF_FILE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/browser/prefs/json_pref_store.h"
#include "engine/browser/prefs/proxy_prefs.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedPrefFile(const uint8_t* data, size_t size) {
  std::optional<Json::Value> read =
      engine::JsonPrefStore::ParsePrefs(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return;
  FUZZ_ASSERT(read->isObject());
  std::optional<Json::Value> again = engine::JsonPrefStore::ParsePrefs(engine::JsonPrefStore::SerializePrefs(*read));
  FUZZ_ASSERT(again && *again == *read);
  // The proxy entry, whatever it holds, reads as a configuration or as none.
  if (const Json::Value* proxy = read->find("proxy", "proxy" + 5)) (void)engine::ProxyConfigFromPrefValue(*proxy);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_PREFS_PREF_FILE_INPUT_H_
