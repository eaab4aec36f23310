// The hand-written values of the content transfer host (defs/second_block/content_transfer_host.toml):
//
// - ContentTextMap: texts by name, held as a vector sorted by name; on the wire a map struct
//   {24, 0; +8 array of key strings, +16 array of pointers to text-value structs {16, 0; +8 UTF-8
//   bytes}} whose key n belongs to value n. Reading fills it in wire order through
//   InsertContentText (sorted, the first of repeated names kept); a null value pointer gives an
//   empty text, a null map an empty map; key and value arrays of different counts refuse the read
//   (whatever validation ran before).
// - ContentUnionValue: the union value at an inline union; a size word of 0 is the empty value and
//   the union is not read further.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_CONTENT_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_CONTENT_VALUES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {

using ContentTextMap = std::vector<std::pair<std::string, std::string>>;
// Inserts at the place the sorted order gives; a name already present keeps its text.
void InsertContentText(ContentTextMap* map, std::string name, std::string text);
bool ReadContentTextMap(const PayloadReader& r, uint64_t field, ContentTextMap* out);
void WriteContentTextMap(const ContentTextMap& map, Message* m, uint32_t field);

using ContentUnionValue = UnionValue;
bool ReadContentUnionValue(const PayloadReader& r, uint64_t at, ContentUnionValue* out);
void WriteContentUnionValue(const ContentUnionValue& value, Message* m, uint32_t at);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_CONTENT_VALUES_H_
