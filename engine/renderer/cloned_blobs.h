// How a blob or a file is written among cloned values (page values and a worker's values read
// and write the same records): the record's kind, then the type and bytes as lengths and raw bytes
// (a file then its name and its time as a double).
#ifndef BRONTILE_ENGINE_RENDERER_CLONED_BLOBS_H_
#define BRONTILE_ENGINE_RENDERER_CLONED_BLOBS_H_

#include <v8.h>

#include <cstdint>

namespace engine {

inline constexpr uint32_t kClonedBlobRecord = 1;
inline constexpr uint32_t kClonedFileRecord = 2;
// What one cloned blob may hold, as what a page may build; its type and a file's name become
// script strings, which hold no more than the engine's longest.
inline constexpr uint64_t kMaxClonedBlobBytes = uint64_t{1} << 31;
inline constexpr uint64_t kMaxClonedTextBytes = v8::String::kMaxLength;

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_CLONED_BLOBS_H_
