// Heap snapshots of an isolate, written in the engine's JSON snapshot format into an open file.
#ifndef BRONTILE_RUNTIME_RENDERER_HEAP_SNAPSHOT_H_
#define BRONTILE_RUNTIME_RENDERER_HEAP_SNAPSHOT_H_

#include <v8.h>

namespace runtime {

// `fd` is written from its current position; it is neither truncated nor closed. False for an
// invalid descriptor (the heap is not touched), when no snapshot is made, or when a write falls
// short (the serialisation stops there).
bool TakeHeapSnapshotToFile(v8::Isolate* isolate, int fd);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_HEAP_SNAPSHOT_H_
