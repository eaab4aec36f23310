// The hand-written members of the application description record
// (defs/second_block/app_description_source.toml): the icons' purpose list (an array of u32) and
// the translations map, texts keyed by name:
//   map {24, 0; +8 array of key strings, +16 array of pointers to text triples {32, 0; +8, +16,
//   +24 byte arrays?}}
// held as a vector sorted by key (the first of repeated keys kept). Reading clears the map first;
// a null triple pointer gives an empty triple; key and value arrays of different counts refuse the
// read whatever validation ran before.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_APP_DESCRIPTION_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_APP_DESCRIPTION_VALUES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

using AppPurposeList = std::vector<uint32_t>;
// The pointer field at `field`; null reads as an empty list.
bool ReadAppPurposeList(const PayloadReader& r, uint64_t field, AppPurposeList* out);
void SerializeAppPurposeList(const AppPurposeList& list, PayloadFragment* fragment);

struct TextTriple {
  std::optional<std::string> first;
  std::optional<std::string> second;
  std::optional<std::string> third;
  bool operator==(const TextTriple&) const = default;
};
using TextTripleMap = std::vector<std::pair<std::string, TextTriple>>;
// Inserts at the place the sorted order gives: the later entries move up one place; a key already
// present keeps its triple.
void InsertTextTriple(TextTripleMap* map, std::string key, const TextTriple& value);
bool ReadTextTripleMap(const PayloadReader& r, uint64_t field, TextTripleMap* out);
void SerializeTextTripleMap(const TextTripleMap& map, PayloadFragment* fragment);

struct AppDescriptionRecord;
// A new record read from the struct at `at`, installed in `owner` whether or not every member
// was read (the previous record destroyed); the reader's verdict.
bool ReadAppDescriptionRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<AppDescriptionRecord>* owner);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_APP_DESCRIPTION_VALUES_H_
