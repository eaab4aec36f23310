#include "ipc/bindings/second_block/rect_lists.h"

#include "base/logging.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/second_block/wire_writing.h"

namespace ipc::bindings {

bool ReadRectList(const PayloadReader& r, uint64_t array, std::vector<IntRect>* out) {
  uint32_t count = 0;
  if (array == 0 || !r.Array(array, 8, &count)) return false;
  if (out->size() != count) *out = std::vector<IntRect>(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t at = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &at)) return false;
    if (at != 0 && !ReadRect(r, at, &(*out)[i])) return false;
  }
  return true;
}

bool ReadOptionalRectList(const PayloadReader& r, uint64_t array, std::vector<IntRect>* out) {
  if (array == 0) {
    out->clear();
    return true;
  }
  return ReadRectList(r, array, out);
}

void WriteRectList(const std::vector<IntRect>& rects, PayloadFragment* fragment) {
  CHECK_LT(rects.size(), size_t{0x1ffffffe}) << "rectangle list too long for a message";
  fragment->offset = devices::NewArray(fragment->message, rects.size(), 8);
  WriteRectListElements(rects, fragment);
}

void WriteRectListElements(const std::vector<IntRect>& rects, PayloadFragment* array) {
  Message* m = array->message;
  for (size_t i = 0; i < rects.size(); ++i) {
    PayloadFragment element{m};
    SerializeRect(rects[i], &element);
    LinkPointer(m, static_cast<uint32_t>(array->offset + 8 + i * 8), element);
  }
}

}  // namespace ipc::bindings
