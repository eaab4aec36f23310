// The per-script text map of the settings record: script codes (byte strings) to 16-bit texts, in
// ascending key order. On the wire a 24-byte struct {24, 0; +8 array of pointers to the keys'
// byte arrays, +16 array of pointers to the values' 16-bit text structs}, the i-th value the i-th
// key's; an empty map is two arrays {8, 0}.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SETTINGS_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SETTINGS_VALUES_H_

#include <cstdint>
#include <map>
#include <string>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

using ScriptTextMap = std::map<std::string, std::u16string>;

// A map of 0x1fffffff entries or more ends the sending process.
void SerializeScriptTextMap(const ScriptTextMap& map, PayloadFragment* fragment);
// The map behind the pointer field at `field` (null reads as empty). False when the two arrays'
// counts differ, an element cannot be read, or a key repeats.
bool ReadScriptTextMap(const PayloadReader& r, uint64_t field, ScriptTextMap* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SETTINGS_VALUES_H_
