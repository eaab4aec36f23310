// The id registry's list helpers: record lists written as arrays of record pointers, and arrays of
// id structs or boxed values read into vectors of 64-bit values; the wrapped word-pair writer.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_ID_REGISTRY_H_
#define BRONTILE_IPC_BINDINGS_RENDER_ID_REGISTRY_H_

#include <cstdint>
#include <vector>

#include "ipc/bindings/render/bindings.h"

namespace ipc::bindings::render {

// An array {8 + 8 x count, count} of pointers to the entries' structs; an element whose struct
// stays empty is a null pointer.
void WriteRecordPointerArray32(std::vector<RegistryListEntry>& entries, PayloadFragment* fragment);

// The array of pointers to id structs {16, 0; +8 u64} at `array` (its own address; 0 reads as an
// empty list): the vector is resized to the wire count, a null element keeps its value, a present
// one is copied and fails the read when it is 0.
bool ReadNonZeroIdArray(const PayloadReader& r, uint64_t array, std::vector<uint64_t>* out);

// The array of pointers to boxed values {16, 0; +8 u64} at `array`, read as above; a value may be 0.
bool ReadValuePointerArray(const PayloadReader& r, uint64_t array, std::vector<uint64_t>* out);

// A struct {16, 0; +8 pointer} whose pointer leads to {24, 0; +8 first, +16 second}.
void WriteWrappedWordPair(uint64_t first, uint64_t second, PayloadFragment* fragment);

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_ID_REGISTRY_H_
