// One entry point of a shader module as HLSL and then as Direct3D bytecode, shared by both
// Direct3D back ends: the request that decides the result, the generation path (entry point
// selection, renaming, the vertex-index offsets, constants, binding remapping, the HLSL writer),
// the DXC argument list, and the compiled-shader cache over the device's blob cache.
#ifndef BRONTILE_WEBGPU_D3D_HLSL_COMPILE_H_
#define BRONTILE_WEBGPU_D3D_HLSL_COMPILE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shader_compiler/transforms/transform_manager.h"
#include "webgpu/core/deferred_call.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/shader_module.h"
#include "webgpu/d3d/d3d_shared.h"

namespace webgpu {

struct ResourceBindingPoint {
  uint32_t group = 0;
  uint32_t binding = 0;
  auto operator<=>(const ResourceBindingPoint&) const = default;
};

// The binding tables a back end computes for one entry point and pipeline layout. Ordered maps,
// so that the cache key lists them in one order.
struct HlslBindingTables {
  // The core's table of the layout (external-texture plane points).
  std::map<ResourceBindingPoint, ResourceBindingPoint> layout_table;
  // Where the dynamic storage lengths live: register in the low 32 bits, space in the high ones.
  uint64_t storage_lengths_location = 0;
  // {group, binding} of a storage buffer -> the 32-bit constant offset of its length.
  std::map<ResourceBindingPoint, uint32_t> array_lengths;
  // Binding points moved elsewhere.
  std::map<ResourceBindingPoint, ResourceBindingPoint> binding_points;
  // Access changes (2: read-only).
  std::map<ResourceBindingPoint, uint32_t> access;
};

inline constexpr uint32_t kHlslCompilerFxc = 0;
inline constexpr uint32_t kHlslCompilerDxc = 1;

// D3DCompile as the D3D compiler library exports it.
using D3DCompileFunction = HResult(BRONTILE_D3D_CALL*)(const void* source, size_t size, const char* source_name,
                                                       const void* defines, void* include, const char* entry,
                                                       const char* target, uint32_t flags1, uint32_t flags2,
                                                       D3DComBlob** code, D3DComBlob** errors);

// What decides a compiled shader; every field takes part in the cache key.
struct HlslCompileRequest {
  const GpuShaderModule* module = nullptr;  // its program; keyed by its source
  std::string entry_point;
  uint32_t stage = 0;  // 0 vertex, 1 fragment, 2 compute
  uint32_t shader_model = 50;
  uint32_t vertex_index_offset_register = 0;
  uint32_t vertex_index_offset_space = 4;
  bool internal_constant_buffer = false;
  uint32_t internal_constant_buffer_register = 13;
  uint32_t internal_constant_buffer_space = 0;
  HlslBindingTables tables;
  std::optional<std::map<uint16_t, double>> overrides;
  uint64_t vertex_stage_value = 0;
  GpuComputeLimits compute_limits{};
  bool disable_symbol_renaming = false;
  bool robustness = true;
  bool toggle32_option = false;
  bool writer_option = false;
  bool keep_hlsl = false;
  std::vector<ResourceBindingPoint> writer_list;
  bool use_16bit_types = false;
  uint32_t compile_flags = 0;
  uint32_t compiler = kHlslCompilerFxc;
  uint64_t compiler_version = 47;
  std::u16string dxc_target_profile;
  std::string fxc_target_profile;
  D3DCompileFunction d3d_compile = nullptr;
};

struct CompiledHlslShader {
  ScopedDeferredCall bytecode;
  std::string hlsl;
  bool uses_vertex_index = false;
  bool uses_instance_index = false;
};

// What generation gives before the platform compiler: the text and the final entry point name.
struct GeneratedHlsl {
  std::string hlsl;
  std::string entry_point;
  bool uses_vertex_index = false;
  bool uses_instance_index = false;
};

inline constexpr char kRenameDataMissing[] = "Missing the output data of the renamer";
inline constexpr char kEntryPointNotRenamed[] = "The entry point wasn't found in renaming data";
inline constexpr char kIndexOffsetDataMissing[] = "Missing the output data of the vertex index pass.";
inline constexpr char kHlslWriterFailedFormat[] = "An error occurred while generating HLSL:\n%s";
inline constexpr char kHlslCompileFailedFormat[] = "HLSL compilation failed:\n%s";
inline constexpr char kUnknownCompilerFormat[] = "Unknown HLSL compiler %u (0 is FXC, 1 is DXC)";
inline constexpr char kFxcNotLoaded[] = "D3DCompile is not loaded";
inline constexpr char kDxcUnavailable[] = "The DirectX shader compiler is not available";
inline constexpr char kInvalidUtf8[] = "Failed to convert UTF-8 text to UTF-16.";
static_assert(sizeof(kRenameDataMissing) - 1 == 38 && sizeof(kEntryPointNotRenamed) - 1 == 45);
static_assert(sizeof(kIndexOffsetDataMissing) - 1 == 49 && sizeof(kInvalidUtf8) - 1 == 39);
static_assert(sizeof(kHlslWriterFailedFormat) - 1 == 43 && sizeof(kHlslCompileFailedFormat) - 1 == 27);

// Transform-list helpers: each puts one pass of its kind on the list (the entry-point selection
// and override substitution helpers are the GL back end's).
// Its output record maps the names before renaming to the new ones.
void AppendRenamingTransform(shc::TransformManager& manager);
// Configured with the offsets buffer's binding; its output says whether the two indices are read.
void AppendVertexIndexOffsetTransform(shc::TransformManager& manager);

// Steps 1 to 7 of compilation: the transforms, the final entry point name, the workgroup check,
// the writer. Takes the request by reference; nothing of it is moved.
GpuErrorPtr GenerateHlslForRequest(const HlslCompileRequest& request, GeneratedHlsl& out);

// A request with the Direct3D 11 binding model and an empty layout: shader model 5.0, the vertex
// index offsets at register 13, FXC's profile for the stage. What `webgpu_tool hlsl` prints.
HlslCompileRequest MakeDefaultHlslRequest(const GpuShaderModule& module, const std::string& entry_point,
                                          uint32_t stage, const GpuComputeLimits& limits);

// The whole routine: generation, then FXC or DXC. A compiler other than those two is an error.
GpuErrorPtr CompileHlslShader(HlslCompileRequest request, CompiledHlslShader& out);

// UTF-8 to UTF-16; an invalid sequence is an Internal error.
GpuErrorPtr Utf8ToWide(std::string_view text, std::u16string& out);

// "-T", the profile, "-E", the entry point, the flag arguments, "-HV", the language year.
inline constexpr char16_t kHlslLanguageYear[] = u"2018";
std::vector<std::u16string> BuildDxcArguments(uint32_t compile_flags, const std::u16string& target_profile,
                                              const std::u16string& entry_point, bool use_16bit_types);

// ---- The compiled-shader cache

// The device's persistent blob cache, as this layer uses it.
class D3DBlobCache {
 public:
  virtual ~D3DBlobCache() = default;
  // Empty: a miss.
  virtual std::string Load(const std::string& key) = 0;
  virtual void Store(const std::string& key, const std::string& value) = 0;
};

struct CachedCompiledShader {
  std::string key;
  CompiledHlslShader value;
  bool is_cached = false;
  bool has_value = false;
};

// The request's contents (never its pointers): the module's source, every scalar, every table in
// key order, the profiles. Equal requests give equal bytes in every process.
std::string ComputeHlslCacheKey(const HlslCompileRequest& request);
// Bytecode, HLSL text, the two flags.
std::string SerializeCompiledHlslShader(const CompiledHlslShader& shader);
GpuErrorPtr DeserializeCompiledHlslShader(const std::string& blob, CompiledHlslShader& out);
CachedCompiledShader MakeCachedCompiledShader(std::string key, CompiledHlslShader value, bool is_cached);

using HlslLoader = GpuErrorPtr (*)(const std::string& blob, CompiledHlslShader& out);
using HlslCompiler = GpuErrorPtr (*)(HlslCompileRequest request, CompiledHlslShader& out);
// Where the elapsed times of loads and compilations go (the device's platform): a name and
// milliseconds. Empty: nothing is recorded.
using HlslTimingSink = std::function<void(const std::string& name, double milliseconds)>;
// The suffixes of the two timing records: a value read from the cache, a value compiled.
inline constexpr char kHlslTimingCacheHit[] = ".CacheHit";
inline constexpr char kHlslTimingCacheMiss[] = ".CacheMiss";
static_assert(sizeof(kHlslTimingCacheHit) - 1 == 9);
// A damaged entry is logged (once) and the shader is compiled again. `cache` may be null. With a
// name that is not empty, the time of a good load is recorded under the name and the hit suffix,
// the time of a compilation that succeeded under the name and the miss suffix; a failed one
// records nothing.
GpuErrorPtr LoadOrCompileHlslShader(CachedCompiledShader& result, D3DBlobCache* cache, HlslCompileRequest request,
                                    HlslLoader loader, HlslCompiler compiler, const std::string& name = {},
                                    const HlslTimingSink& timings = {});
// Stores a freshly compiled value; one read from the cache is not stored again.
void StoreCachedCompiledShader(D3DBlobCache* cache, const CachedCompiledShader& shader);

// ---- Dumps and the stage compilation both back ends share

using D3DDisassembleFunction = HResult(BRONTILE_D3D_CALL*)(const void* data, size_t size, uint32_t flags,
                                                           const char* comments, D3DComBlob** disassembly);
inline constexpr uint32_t kD3DDisasmPrintHexLiterals = 0x80;
inline constexpr char kDumpHlslHeading[] = "/* Dumped generated HLSL */";
inline constexpr char kDumpFlagsHeading[] = "/* Compile flags used */";
inline constexpr char kDumpDisassemblyHeading[] = "/* Dumped disassembled DXBC */";
inline constexpr char kDumpDisassemblyFailed[] = "D3D disassemble failed";
static_assert(sizeof(kDumpHlslHeading) - 1 == 27 && sizeof(kDumpFlagsHeading) - 1 == 24);
static_assert(sizeof(kDumpDisassemblyHeading) - 1 == 30 && sizeof(kDumpDisassemblyFailed) - 1 == 22);
// The HLSL text (when kept), the flags and the disassembly (when there is bytecode); empty when
// there is neither. Without a disassembler the failure line stands for the disassembly.
std::string BuildCompiledHlslDump(const CompiledHlslShader& shader, uint32_t compile_flags,
                                  D3DDisassembleFunction disassemble);
// Hands the dump to the device's log at level 1 when it is not empty.
void DumpCompiledHlslShader(const std::function<void(uint32_t, const std::string&)>& log,
                            const CompiledHlslShader& shader, uint32_t compile_flags,
                            D3DDisassembleFunction disassemble);

// A stage through the cache: load or compile, dump when asked (a cached value too), store a fresh
// value. `log` may be empty.
GpuErrorPtr CompileD3DShaderStage(D3DBlobCache* cache, HlslCompileRequest request, bool dump,
                                  const std::function<void(uint32_t, const std::string&)>& log,
                                  D3DDisassembleFunction disassemble, CompiledHlslShader& out);

// ---- What the pipelines of both back ends give their stages

// The override-substitution configuration of a stage: the stage's constants by override id (a
// constant named in the reflection, or a number), when the module's program declares overridable
// constants; none otherwise.
std::optional<std::map<uint16_t, double>> BuildHlslOverrideSubstitution(const GpuShaderModule& module,
                                                                        const EntryPointReflection& reflection,
                                                                        const std::map<std::string, double>& constants);
// The vertex-stage value a render pipeline compiles its stages with: one bit per inter-stage
// location its fragment entry point reads (the vertex stage keeps only those outputs).
uint64_t DeriveHlslVertexStageValue(const EntryPointReflection& fragment);

// What a stage compilation takes of its device besides toggles, features and limits.
struct D3DStageServices {
  D3DBlobCache* cache = nullptr;
  std::function<void(uint32_t, const std::string&)> log;
  D3DDisassembleFunction disassemble = nullptr;
  D3DCompileFunction d3d_compile = nullptr;
  HlslTimingSink timings;
};
// The FXC entry points the platform table loaded (null when it loaded none).
void UseLoadedFxc(const D3DPlatformLibraries& libraries, D3DStageServices& services);
// A stage through the cache with the device's services, timed under `name`: load or compile,
// dump when asked (a cached value too), store a fresh value.
GpuErrorPtr CompileD3DShaderStage(const D3DStageServices& services, const std::string& name,
                                  HlslCompileRequest request, bool dump, CompiledHlslShader& out);

// Bytes owned by the deferred call (for fakes and the cache's read-back).
ScopedDeferredCall MakeOwnedBytecode(std::string bytes);

enum HlslCompileCheck : int32_t {
  kCheckHlslTransforms = 7201,
  kCheckHlslRenameData = 7202,
  kCheckHlslEntryPoint = 7203,
  kCheckHlslWorkgroup = 7204,
  kCheckHlslIndexOffsets = 7205,
  kCheckHlslWriter = 7206,
  kCheckHlslFxc = 7207,
  kCheckHlslDxc = 7208,
  kCheckHlslCompiler = 7209,
  kCheckHlslUtf8 = 7210,
  kCheckHlslCacheRead = 7211,
  kCheckHlslCompile = 7212,
  kCheckHlslGenerate = 7213,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D_HLSL_COMPILE_H_
