// Validation of SPIR-V words (the client's modules and what the back ends generate) for the
// Vulkan 1.1 environment, with the validator's messages and, on failure or on request, the
// disassembly written to the device log.
#ifndef BRONTILE_WEBGPU_SPIRV_SPIRV_VALIDATION_H_
#define BRONTILE_WEBGPU_SPIRV_SPIRV_VALIDATION_H_

#include <cstddef>
#include <cstdint>

#include "webgpu/core/device.h"
#include "webgpu/core/gpu_error.h"

namespace webgpu {

inline constexpr uint32_t kSpirvMagicNumber = 0x07230203;
// The disassembly logged is cut after this many bytes.
inline constexpr size_t kSpirvDumpLimit = 64 * 1024;

inline constexpr char kSpirvDumpHeader[] = "Dumping the SPIR-V code of the module:";
inline constexpr char kSpirvDisassemblyFailed[] = "The SPIR-V code could not be disassembled.";
inline constexpr char kSpirvValidationFailed[] = "The SPIR-V code of the module failed validation (see the device log).";
inline constexpr char kSpirvMessagePrefix[] = "SPIR-V at word ";
inline constexpr char kSpirvDumpTruncated[] = "\n[disassembly cut at 64 KiB]";

// Writes the validator's messages (errors as type 3), then the disassembly (type 1) when the words
// fail or `dump` is set; a Validation error when they fail.
GpuErrorPtr CheckSpirvWords(GpuDevice& device, const uint32_t* words, size_t word_count, bool dump);

enum GpuSpirvCheck : int32_t {
  kCheckSpirvValid = 2601,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_SPIRV_SPIRV_VALIDATION_H_
