// The hand-written values of the mode settings sink and the notice sink (the `conv`, `harr?` and
// `hval?` parameters of mode_settings_and_notice_sinks.toml). Readers take the pointer field at
// `field` and bound every offset themselves; writers write behind a new block and link the field.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SINK_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SINK_VALUES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/interface_values.h"
#include "ipc/bindings/second_block/struct_readers.h"

namespace ipc::bindings {

// The sink's mode: the wire value when below 9, else 1. Every wire value reads.
uint32_t SettingsModeToWire(int32_t mode);
bool SettingsModeFromWire(uint32_t wire, int32_t* out);

// Bundles behind a nullable array of nullable pointers: null reads as an empty list, a null
// element as an empty owner. Always written.
using StringListBundleList = std::vector<std::unique_ptr<StringListBundle>>;
bool ReadStringListBundleList(const PayloadReader& r, uint64_t field, StringListBundleList* out);
void WriteStringListBundleList(StringListBundleList& bundles, Message* m, uint64_t field);

// The notice record, shared between the call and whoever keeps it; the last reference frees it.
struct NoticeRecord {
  std::string text;
};
using SharedNoticeRecord = std::shared_ptr<NoticeRecord>;
// A null pointer reads as an empty reference (and an empty reference is written as null).
bool ReadSharedNoticeRecord(const PayloadReader& r, uint64_t field, SharedNoticeRecord* out);
void WriteSharedNoticeRecord(SharedNoticeRecord& record, Message* m, uint64_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SINK_VALUES_H_
