// The browser's reader of a frame's draggable-region list (renderer bytes): a list it accepts is
// written back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/common/framework_interfaces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  engine::PayloadReader reader(bytes);
  std::vector<runtime::DragRegionRecord> regions;
  if (!runtime::ReadDragRegionRecords(&reader, &regions)) return 0;
  engine::PayloadWriter writer;
  runtime::WriteDragRegionRecords(regions, &writer);
  // Booleans read any non-zero byte as true: compare what the records mean.
  engine::PayloadReader again(writer.bytes());
  std::vector<runtime::DragRegionRecord> reread;
  if (!runtime::ReadDragRegionRecords(&again, &reread) || reread != regions) __builtin_trap();
  return 0;
}
