/*
 * Converts the sinks' mode, bundle lists and notice text between native values and message fields,
 * leaving bundle layouts and string encoding to shared helpers. The writers link from a pointer
 * field that the caller must already have allocated.
 */
#include "ipc/bindings/second_block/sink_values.h"

#include <cstring>

#include "ipc/bindings/second_block/mode_and_tree_records.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {

uint32_t SettingsModeToWire(int32_t mode) { return static_cast<uint32_t>(mode); }

bool SettingsModeFromWire(uint32_t wire, int32_t* out) {
  *out = ModeFromWire(wire);
  return true;
}

bool ReadStringListBundleList(const PayloadReader& r, uint64_t field, StringListBundleList* out) {
  return ReadStringListBundleArray(r, field, out);
}

void WriteStringListBundleList(StringListBundleList& bundles, Message* m, uint64_t field) {
  const uint32_t n = static_cast<uint32_t>(bundles.size());
  const uint32_t array = m->Allocate(8 + 8 * n);
  const uint32_t header[2] = {8 + 8 * n, n};
  std::memcpy(m->data() + array, header, 8);
  // Linking before the elements are written works because the array's offset is already fixed;
  // elements are appended behind it.
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, array});
  for (uint32_t i = 0; i < n; ++i) {
    PayloadFragment element{m};
    // For an empty owner the link below still runs, with a fragment nothing was written to.
    if (bundles[i]) SerializeStringListBundle(*bundles[i], &element);
    LinkPointer(m, array + 8 + i * 8, element);
  }
}

bool ReadSharedNoticeRecord(const PayloadReader& r, uint64_t field, SharedNoticeRecord* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  // The new record is handed over only after a full read, so a failure keeps the previous
  // reference, whereas a null pointer empties it.
  auto record = std::make_shared<NoticeRecord>();
  if (!r.Struct(at, 16) || !r.String(at + 8, &record->text)) return false;
  *out = std::move(record);
  return true;
}

void WriteSharedNoticeRecord(SharedNoticeRecord& record, Message* m, uint64_t field) {
  if (!record) return;
  const uint32_t at = m->Allocate(16);
  InitStructHeader(m->data() + at, 16);
  PayloadFragment text{m};
  SerializeStringAsByteArray(record->text, &text);
  LinkPointer(m, at + 8, text);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at});
}

}  // namespace ipc::bindings
