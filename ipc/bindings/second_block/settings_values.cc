#include "ipc/bindings/second_block/settings_values.h"

#include <utility>
#include <vector>

#include "base/logging.h"
#include "ipc/bindings/render/record_values.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/wire_writing.h"

namespace ipc::bindings {

void SerializeScriptTextMap(const ScriptTextMap& map, PayloadFragment* fragment) {
  CHECK(map.size() < 0x1fffffff) << "too many entries for one script text map";
  Message* m = fragment->message;
  const uint32_t at = second_block::NewStruct(m, 24);
  const uint32_t keys = devices::NewArray(m, map.size(), 8);
  size_t i = 0;
  for (const auto& [key, value] : map) {
    PayloadFragment f{m};
    SerializeStringAsByteArray(key, &f);
    LinkPointer(m, static_cast<uint32_t>(keys + 8 + i++ * 8), f);
  }
  const uint32_t values = devices::NewArray(m, map.size(), 8);
  i = 0;
  for (const auto& [key, value] : map) {
    PayloadFragment f{m};
    SerializeString16(value, &f);
    LinkPointer(m, static_cast<uint32_t>(values + 8 + i++ * 8), f);
  }
  LinkPointer(m, at + 8, PayloadFragment{m, keys});
  LinkPointer(m, at + 16, PayloadFragment{m, values});
  fragment->offset = at;
}

bool ReadScriptTextMap(const PayloadReader& r, uint64_t field, ScriptTextMap* out) {
  FontFamilyMapWire wire;
  if (!ReadFontFamilyMapWire(r, field, &wire)) return false;
  ScriptTextMap map;
  if (wire) {
    for (auto& [key, value] : *wire)
      if (!map.emplace(std::move(key), std::move(value)).second) return false;
  }
  *out = std::move(map);
  return true;
}

}  // namespace ipc::bindings
