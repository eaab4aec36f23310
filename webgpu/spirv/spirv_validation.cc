/*
 * Validates SPIR-V words with SPIRV-Tools and writes what it finds to the device log. One context
 * serves both validation and disassembly, and the verdict is kept aside so that a failed
 * disassembly cannot change the result. The caller gets null for valid words, even when a dump was
 * requested.
 */
#include "webgpu/spirv/spirv_validation.h"

#include <spirv-tools/libspirv.h>

#include <string>

#include "absl/strings/str_format.h"

namespace webgpu {

GpuErrorPtr CheckSpirvWords(GpuDevice& device, const uint32_t* words, size_t word_count, bool dump) {
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
  spv_diagnostic diagnostic = nullptr;
  spv_const_binary_t binary{words, word_count};
  const bool valid = spvValidate(context, &binary, &diagnostic) == SPV_SUCCESS;
  if (diagnostic) {
    // The C interface reports the first message, at error level.
    device.EmitLog(kGpuLogError, absl::StrFormat("%s%u: %s\n", kSpirvMessagePrefix, diagnostic->position.index,
                                                 diagnostic->error ? diagnostic->error : ""));
    spvDiagnosticDestroy(diagnostic);
    // The disassembler takes the same pointer, and it is destroyed again below; left as it was, it
    // would be freed twice.
    diagnostic = nullptr;
  }
  if (!valid || dump) {
    std::string text;
    spv_text disassembly = nullptr;
    if (spvBinaryToText(context, words, word_count,
                        SPV_BINARY_TO_TEXT_OPTION_INDENT | SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES, &disassembly,
                        &diagnostic) == SPV_SUCCESS &&
        disassembly) {
      text = std::string(kSpirvDumpHeader) + "\n";
      std::string_view body(disassembly->str, disassembly->length);
      // Exactly 65536 bytes are logged whole; one more and the text is cut and marked.
      if (body.size() > kSpirvDumpLimit) {
        text.append(body.substr(0, kSpirvDumpLimit));
        text += kSpirvDumpTruncated;
      } else {
        text.append(body);
      }
    } else {
      text = kSpirvDisassemblyFailed;
    }
    // Both destroy functions accept null, so this also covers a failed disassembly.
    spvTextDestroy(disassembly);
    spvDiagnosticDestroy(diagnostic);
    device.EmitLog(kGpuLogInfo, text);
  }
  spvContextDestroy(context);
  if (!valid) return GPU_ERROR(GpuErrorKind::Validation, kSpirvValidationFailed, kCheckSpirvValid);
  return nullptr;
}

}  // namespace webgpu
