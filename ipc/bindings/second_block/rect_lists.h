// Rectangle lists: arrays of pointers to rectangle structs {24, 0; +8 x, +12 y, +16 width,
// +20 height} over the runtime's Rect. A negative width or height fails the read; the far edges
// saturate at the i32 limits (x 0x7ffffff0 with width 0x100 reads as width 0xf).
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_RECT_LISTS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_RECT_LISTS_H_

#include <vector>

#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

using IntRect = Rect;

// The array at `array`: `out` takes the wire count (a vector of another size is replaced by
// zeroed rectangles), a null element leaves its rectangle as it is. False at the first rectangle
// that fails.
bool ReadRectList(const PayloadReader& r, uint64_t array, std::vector<IntRect>* out);
// The same, where `array` 0 (no list) empties `out`.
bool ReadOptionalRectList(const PayloadReader& r, uint64_t array, std::vector<IntRect>* out);
// An array of 0x1ffffffe rectangles or more ends the sending process.
void WriteRectList(const std::vector<IntRect>& rects, PayloadFragment* fragment);
// Each rectangle into a struct of its own, linked from its slot of the array at `array`.
void WriteRectListElements(const std::vector<IntRect>& rects, PayloadFragment* array);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_RECT_LISTS_H_
