// Validates any bytes as the payload of a diagnostics tree node and reads what passes; the reader
// also runs on what fails, as its own bounds checks must hold on payloads never validated.
#include <cstdint>
#include <cstring>

#include "base/logging.h"
#include "gpu/config/diagnostics_tree.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

using ipc::bindings::kMessageHeaderSize;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ipc::bindings::Message message(1, 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size != 0) std::memcpy(message.data() + at, data, size);
  ipc::bindings::ValidationContext context(message.payload(), message.size() - kMessageHeaderSize);
  const bool valid = ipc::bindings::ValidateDiagnosticsTreeNode(message.payload(), &context);
  gpu::DiagnosticsTreeNode node;
  const bool read = gpu::ReadDiagnosticsTreeNode(ipc::bindings::PayloadReader(&message), kMessageHeaderSize, &node);
  // A validated node always reads: the validation's nesting limit stops far above the reader's.
  if (valid) CHECK(read);
  if (read) {
    gpu::DiagnosticsTreeNode copy;
    gpu::CopyDiagnosticsTreeNode(&copy, node);
    CHECK(copy == node);
  }
  return 0;
}
