/*
 * Turns one entry point of a shader module into HLSL and then into bytecode through FXC, with a
 * blob cache in front. CompileD3DShaderStage is the top of the path: LoadOrCompileHlslShader
 * builds a key from the request, tries the cache, and otherwise calls CompileHlslShader, which
 * gets its text from GenerateHlslForRequest. The optional dump, the store and the hand-over to the
 * caller follow. Keys and stored values are byte strings built with the Put helpers, and
 * ByteReader reads the values back. A new request field that changes the output must also go into
 * ComputeHlslCacheKey, or old entries will answer for it.
 */
#include "webgpu/d3d/hlsl_compile.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "absl/strings/str_format.h"
#include "base/strings/utf.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/hlsl/generate_hlsl.h"
#include "shader_compiler/transforms/binding_remapping.h"
#include "shader_compiler/transforms/identifier_renaming.h"
#include "shader_compiler/transforms/index_offsets.h"
#include "shader_compiler/transforms/num_workgroups_from_uniform.h"
#include "shader_compiler/transforms/out_of_bounds_guard.h"
#include "shader_compiler/transforms/override_to_constant.h"
#include "shader_compiler/transforms/runtime_length_from_uniform.h"
#include "shader_compiler/transforms/single_entry_point.h"
#include "webgpu/core/webgpu_trace.h"

namespace webgpu {

namespace {

// Leads each cache key, so changing this text turns all earlier entries into misses.
inline constexpr char kHlslCacheKeyType[] = "HlslCompileRequest";
inline constexpr char kCorruptedShaderBlob[] = "The cached compiled shader is damaged";

// Integers are appended as their raw in-memory bytes, so the byte order is the host's. The reader
// copies them back the same way.
void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void PutU64(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
// The 8-byte length in front keeps neighbouring fields apart: "ab" then "c" and "a" then "bc"
// would otherwise give the same bytes, and two different requests could share a key.
void PutBytes(std::string& out, const void* data, size_t size) {
  PutU64(out, size);
  out.append(static_cast<const char*>(data), size);
}
void PutText(std::string& out, const std::string& text) { PutBytes(out, text.data(), text.size()); }
void PutPoint(std::string& out, const ResourceBindingPoint& p) {
  PutU32(out, p.group);
  PutU32(out, p.binding);
}

// Reads what the Put helpers wrote; any shortfall marks the reader failed.
struct ByteReader {
  // A reference, not a copy: the string must outlive the reader.
  const std::string& bytes;
  size_t at = 0;
  bool failed = false;
  // Copies the next size bytes to out and moves on. After one failure each later call fails too,
  // so a caller can do several reads and test failed once at the end.
  bool Take(void* out, size_t size) {
    // at never passes bytes.size(), so the subtraction cannot wrap. The odd return sets failed and
    // yields false in one step.
    if (failed || bytes.size() - at < size) return !(failed = true);
    std::memcpy(out, bytes.data() + at, size);
    at += size;
    return true;
  }
  // Reads one PutBytes field: the length, then that many bytes. The length comes from the blob, so
  // it is compared with what is left before substr: a length of 100 with 10 bytes remaining fails
  // and gives an empty string.
  std::string Text() {
    uint64_t size = 0;
    if (!Take(&size, 8) || bytes.size() - at < size) {
      failed = true;
      return {};
    }
    std::string text = bytes.substr(at, size);
    at += size;
    return text;
  }
};

// Looks the name up in the symbol table first, since a name without a symbol cannot belong to a
// function. The match is then by symbol over all functions of the module, without looking at their
// stage.
bool HasEntryPoint(const shc::ShaderProgram& program, const std::string& name) {
  const shc::Symbol symbol = program.Symbols().Find(name);
  if (!symbol.IsValid()) return false;
  for (const shc::AstFunction* function : program.Module().functions())
    if (function->name()->symbol() == symbol) return true;
  return false;
}

// FXC may leave the error blob null, so the failure message gets a fixed text in that case.
std::string BlobText(D3DComBlob* blob) {
  if (!blob) return "no error text";
  return D3DComBlobBytes(blob);
}

}  // namespace

ScopedDeferredCall MakeOwnedBytecode(std::string bytes) {
  // The string lives on the heap so that its data pointer stays the same when the deferred call is
  // moved around. A short string held by value keeps its characters inside the object, and they
  // would move with it. The lambda is the one owner and deletes it.
  auto* owned = new std::string(std::move(bytes));
  return ScopedDeferredCall(owned->data(), owned->size(), [owned] { delete owned; });
}

GpuErrorPtr Utf8ToWide(std::string_view text, std::u16string& out) {
  // Cleared before any check, so out is empty after a failure and for empty input, which counts as
  // success.
  out.clear();
  if (text.empty()) return nullptr;
  if (!base::IsValidUtf8(text)) return GPU_ERROR(GpuErrorKind::Internal, kInvalidUtf8, kCheckHlslUtf8);
  out = base::Utf8ToUtf16(text);
  return nullptr;
}

std::vector<std::u16string> BuildDxcArguments(uint32_t flags, const std::u16string& target_profile,
                                              const std::u16string& entry_point, bool use_16bit_types) {
  std::vector<std::u16string> args = {u"-T", target_profile, u"-E", entry_point};
  if (flags & kD3DCompileBackwardsCompatibility) args.push_back(u"-Gec");
  if (flags & kD3DCompileIeeeStrictness) args.push_back(u"-Gis");
  // Level 2 has both optimization bits set, so it doubles as the mask for the two-bit field. Level
  // 1 is the value with neither bit set; it reaches the default case and adds no argument, which
  // leaves the choice to the compiler's own default.
  switch (flags & kD3DCompileOptimizationLevel2) {
    case kD3DCompileOptimizationLevel0: args.push_back(u"-O0"); break;
    case kD3DCompileOptimizationLevel2: args.push_back(u"-O2"); break;
    case kD3DCompileOptimizationLevel3: args.push_back(u"-O3"); break;
    default: break;
  }
  if (flags & kD3DCompileDebug) args.push_back(u"-Zi");
  if (flags & kD3DCompilePackMatrixRowMajor) args.push_back(u"-Zpr");
  if (flags & kD3DCompilePackMatrixColumnMajor) args.push_back(u"-Zpc");
  if (flags & kD3DCompileAvoidFlowControl) args.push_back(u"-Gfa");
  if (flags & kD3DCompilePreferFlowControl) args.push_back(u"-Gfp");
  if (flags & kD3DCompileResourcesMayAlias) args.push_back(u"-res_may_alias");
  if (use_16bit_types) args.push_back(u"-enable-16bit-types");
  args.push_back(u"-HV");
  args.push_back(kHlslLanguageYear);
  return args;
}

void AppendRenamingTransform(shc::TransformManager& manager) { shc::AddTransform<shc::IdentifierRenaming>(manager); }
void AppendVertexIndexOffsetTransform(shc::TransformManager& manager) {
  shc::AddTransform<shc::IndexOffsetRewrite>(manager);
}

// Builds a list of passes with a matching set of inputs, runs them on the module's program, then
// reads their output records to settle the entry point name and the index flags before the writer
// runs. Passes run on a result of their own, and the module's program stays the input. The order
// in which passes are added matters, because later ones rely on names and bindings the earlier
// ones left.
GpuErrorPtr GenerateHlslForRequest(const HlslCompileRequest& request, GeneratedHlsl& out) {
  CHECK(request.module && request.module->program());
  // 1. The transforms and their inputs.
  shc::TransformManager manager;
  shc::TransformDataSet inputs;
  // Goes first because it is configured with the name the request carries, and so that the later
  // passes work on this entry point alone.
  shc::AddTransform<shc::SingleEntryPointSelection>(manager);
  inputs.Emplace<shc::EntryPointSelectionConfig>(request.entry_point);
  AppendRenamingTransform(manager);
  // The renaming pass is on the list either way, since step 3 needs its output record. This input
  // only changes which names it touches.
  if (request.disable_symbol_renaming) inputs.Emplace<shc::RenameConfig>(shc::kKeywordTable2);
  // The offsets buffer exists for the vertex stage only; step 4 reads this pass's output under the
  // same condition.
  if (request.stage == 0) {
    AppendVertexIndexOffsetTransform(manager);
    inputs.Emplace<shc::IndexOffsetBinding>(request.vertex_index_offset_register, request.vertex_index_offset_space);
  }
  // Tests for presence, not for content: an empty map still runs the pass, which then has no
  // values to substitute and falls back on the initializers.
  if (request.overrides) {
    shc::AddTransform<shc::OverrideToConstant>(manager);
    inputs.Emplace<shc::OverrideValueMap>(
        std::unordered_map<uint16_t, double>(request.overrides->begin(), request.overrides->end()));
  }
  // The writer takes no binding tables: what the request's tables and options ask of it runs as
  // passes before it. The moved points and access changes first, after the index offsets so that
  // their buffer moves too.
  if (!request.tables.binding_points.empty() || !request.tables.access.empty()) {
    std::unordered_map<shc::ResourceBinding, shc::ResourceBinding, shc::ResourceBindingHash> points;
    // Group becomes the register space and binding the register. With the default request, {4, 0}
    // maps to {0, 13}, so the offsets buffer ends at register 13 of space 0.
    for (const auto& [from, to] : request.tables.binding_points) points[{from.group, from.binding}] = {to.group, to.binding};
    std::unordered_map<shc::ResourceBinding, shc::Access, shc::ResourceBindingHash> access;
    // Only the value 2 is turned into an access change; an entry with another value adds nothing
    // to the map.
    for (const auto& [at, value] : request.tables.access)
      if (value == 2) access[{at.group, at.binding}] = shc::Access::kRead;
    shc::AddTransform<shc::BindingRemapping>(manager);
    inputs.Emplace<shc::BindingRemappingConfig>(std::move(points), std::move(access), false);
  }
  // The buffers the back end binds itself come after the remapping, at their final places: the
  // storage-buffer lengths (a table keyed by the shader's points, which have moved by now) and the
  // internal constant buffer that answers num_workgroups.
  if (!request.tables.array_lengths.empty()) {
    std::unordered_map<shc::ResourceBinding, uint32_t, shc::ResourceBindingHash> indices;
    for (const auto& [at, offset] : request.tables.array_lengths) {
      // The lengths table still uses the shader's own points, so each is sent through the same
      // remapping. If {0, 1} was moved to {0, 5}, its offset must be filed under {0, 5}, or the
      // pass would not find the buffer. A point that was not moved keeps its place.
      const auto moved = request.tables.binding_points.find(at);
      const ResourceBindingPoint p = moved == request.tables.binding_points.end() ? at : moved->second;
      indices[{p.group, p.binding}] = offset;
    }
    // Unpacks the 64-bit location: 0x0000000200000005 gives register 5 in space 2. ResourceBinding
    // takes the space first.
    const uint32_t length_register = static_cast<uint32_t>(request.tables.storage_lengths_location);
    const uint32_t length_space = static_cast<uint32_t>(request.tables.storage_lengths_location >> 32);
    shc::AddTransform<shc::RuntimeLengthFromUniform>(manager);
    inputs.Emplace<shc::RuntimeLengthFromUniformConfig>(shc::ResourceBinding{length_space, length_register},
                                                        std::move(indices));
  }
  if (request.internal_constant_buffer) {
    shc::AddTransform<shc::NumWorkgroupsFromUniform>(manager);
    // Space comes before register here, the reverse of the IndexOffsetBinding arguments above.
    // Both are plain integers, so a swap would compile without a warning.
    inputs.Emplace<shc::NumWorkgroupsBinding>(request.internal_constant_buffer_space,
                                              request.internal_constant_buffer_register);
  }
  // Robust access: every index and texel access kept inside its object.
  if (request.robustness) {
    shc::AddTransform<shc::OutOfBoundsGuard>(manager);
    inputs.Emplace<shc::OutOfBoundsGuardConfig>();
  }

  // 2. Run them.
  shc::TransformDataSet outputs;
  GpuTransformResult transformed = [&] {
    WebGpuTraceScope scope("RunShaderTransforms");
    return RunShaderTransforms(manager, *request.module->program(), inputs, &outputs, nullptr);
  }();
  if (transformed.error) return GPU_PASS_ERROR(std::move(transformed.error), kCheckHlslTransforms);
  // Refers into transformed when the passes produced a new program, so transformed has to stay
  // alive until the writer is done.
  const shc::ShaderProgram& program = transformed.program ? *transformed.program : *request.module->program();

  // 3. The final entry point name.
  const auto* renamed = outputs.Get<shc::RenameData>();
  if (!renamed) return GPU_ERROR(GpuErrorKind::Validation, kRenameDataMissing, kCheckHlslRenameData);
  // The renaming keeps entry point names as they are; a name it did not list is the program's own
  // when the program still has that entry point.
  std::string entry_point = request.entry_point;
  // Three cases: a listed name takes its new form; an unlisted one is kept if renaming was
  // disabled or the program has a function of that name; otherwise the request fails here rather
  // than inside the platform compiler.
  if (auto found = renamed->remappings.find(request.entry_point); found != renamed->remappings.end()) {
    entry_point = found->second;
  } else if (!request.disable_symbol_renaming && !HasEntryPoint(program, request.entry_point)) {
    return GPU_ERROR(GpuErrorKind::Validation, kEntryPointNotRenamed, kCheckHlslEntryPoint);
  }

  // 4. Per stage.
  out.uses_vertex_index = out.uses_instance_index = false;
  if (request.stage == 2) {
    // Checked on the transformed program, where override constants already have their values,
    // because a workgroup size may be written in terms of them.
    GpuWorkgroupSizeResult size = ValidateComputeWorkgroupSize(program, entry_point.c_str(), request.compute_limits);
    if (size.error) return GPU_PASS_ERROR(std::move(size.error), kCheckHlslWorkgroup);
  } else if (request.stage == 0) {
    const auto* usage = outputs.Get<shc::IndexOffsetUsage>();
    if (!usage) return GPU_ERROR(GpuErrorKind::Validation, kIndexOffsetDataMissing, kCheckHlslIndexOffsets);
    out.uses_vertex_index = usage->vertex_index_used;
    out.uses_instance_index = usage->instance_index_used;
  }

  // 5. The writer. The vertex-stage value is the set of locations the fragment stage reads.
  shc::HlslOptions options;
  // Zero leaves the option unset, so the writer gets no location filter. Otherwise each set bit
  // becomes a location: the value 5 (binary 101) gives locations 0 and 2.
  if (request.stage == 0 && request.vertex_stage_value != 0) {
    options.interstage_locations.emplace();
    for (uint32_t i = 0; i < 64; ++i)
      if (request.vertex_stage_value >> i & 1) options.interstage_locations->insert(i);
  }
  shc::HlslResult result;
  {
    WebGpuTraceScope scope("GenerateHlsl");
    shc::GenerateHlsl(result, program, options);
  }
  // Tag 1 is the alternative that holds a value; value() may be read only after this test.
  if (result.tag() != 1) {
    const std::string text = result.diagnostics() ? shc::FormatDiagnostics(*result.diagnostics()) : "no diagnostics";
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat(kHlslWriterFailedFormat, text), kCheckHlslWriter);
  }
  out.hlsl = std::move(result.value()->hlsl);
  // The writer replaces a name HLSL reserves; its record of the one entry point is the final name.
  if (result.value()->entry_points.size() == 1) entry_point = result.value()->entry_points[0].name;
  out.entry_point = std::move(entry_point);
  return nullptr;
}

// Assumes the caller supplies d3d_compile before compiling: it stays null here, which is enough
// for generating HLSL text but not for FXC.
HlslCompileRequest MakeDefaultHlslRequest(const GpuShaderModule& module, const std::string& entry_point,
                                          uint32_t stage, const GpuComputeLimits& limits) {
  HlslCompileRequest r;
  r.module = &module;
  r.entry_point = entry_point;
  r.stage = stage;
  r.shader_model = 50;
  r.vertex_index_offset_register = 0;
  r.vertex_index_offset_space = 4;
  // The offsets buffer is first declared at register 0 of space 4 and then moved by this entry.
  // Shader model 5.0 has no register spaces, so its final place has to be in space 0.
  r.tables.binding_points[{4, 0}] = {0, 13};
  r.compute_limits = limits;
  r.compiler = kHlslCompilerFxc;
  r.compiler_version = 47;
  // Any stage other than 0 and 1 gets the compute profile.
  r.fxc_target_profile = stage == 0 ? "vs_5_0" : stage == 1 ? "ps_5_0" : "cs_5_0";
  // num_workgroups comes from the internal constant buffer, register 13 of space 0.
  if (auto entry = module.entry_points().find(entry_point); entry != module.entry_points().end())
    r.internal_constant_buffer = entry->second->uses_num_workgroups;
  r.internal_constant_buffer_register = 13;
  r.internal_constant_buffer_space = 0;
  // A program with overridable constants takes their initializers.
  for (const auto& [name, reflection] : module.entry_points())
    if (!reflection->overridable_constants.empty()) r.overrides.emplace();
  return r;
}

// Generates the HLSL, hands it to the chosen compiler and collects the result in a local, so out
// is untouched when any step fails.
GpuErrorPtr CompileHlslShader(HlslCompileRequest request_in, CompiledHlslShader& out) {
  const HlslCompileRequest request = std::move(request_in);
  GeneratedHlsl generated;
  if (GpuErrorPtr error = GenerateHlslForRequest(request, generated)) return GPU_PASS_ERROR(std::move(error), kCheckHlslGenerate);
  CompiledHlslShader compiled;
  switch (request.compiler) {
    case kHlslCompilerFxc: {
      WebGpuTraceScope scope("CompileShaderFxc");
      if (!request.d3d_compile) return GPU_ERROR(GpuErrorKind::Internal, kFxcNotLoaded, kCheckHlslFxc);
      D3DComBlob* code = nullptr;
      D3DComBlob* errors = nullptr;
      const HResult hr = request.d3d_compile(generated.hlsl.data(), generated.hlsl.size(), nullptr, nullptr, nullptr,
                                             generated.entry_point.c_str(), request.fxc_target_profile.c_str(),
                                             request.compile_flags, 0, &code, &errors);
      // The text is copied into a string before the error blob is released, since the failure
      // message below still needs it.
      const std::string error_text = BlobText(errors);
      ReleaseD3DComBlob(errors);
      // A negative HRESULT means failure. A success code without a code blob is treated the same
      // way, because the lines below read through the pointer.
      if (hr < 0 || !code) {
        ReleaseD3DComBlob(code);
        return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat(kHlslCompileFailedFormat, error_text),
                         kCheckHlslFxc);
      }
      // The platform blob backs the bytes until the deferred call releases it.
      compiled.bytecode = ScopedDeferredCall(code->vtbl->GetBufferPointer(code), code->vtbl->GetBufferSize(code),
                                             [code] { ReleaseD3DComBlob(code); });
      break;
    }
    case kHlslCompilerDxc: {
      WebGpuTraceScope scope("CompileShaderDxc");
      std::u16string entry;
      if (GpuErrorPtr error = Utf8ToWide(generated.entry_point, entry)) return GPU_PASS_ERROR(std::move(error), kCheckHlslDxc);
      const std::vector<std::u16string> arguments =
          BuildDxcArguments(request.compile_flags, request.dxc_target_profile, entry, request.use_16bit_types);
      (void)arguments;
      // The DirectX shader compiler has no provider on this platform.
      return GPU_ERROR(GpuErrorKind::Internal, kDxcUnavailable, kCheckHlslDxc);
    }
    default:
      return GPU_ERROR(GpuErrorKind::Internal, absl::StrFormat(kUnknownCompilerFormat, request.compiler),
                       kCheckHlslCompiler);
  }
  // The text is moved only now, after the compiler has read it. keep_hlsl is part of the cache
  // key, so an entry stored without text never answers a request that wants it.
  if (request.keep_hlsl) compiled.hlsl = std::move(generated.hlsl);
  compiled.uses_vertex_index = generated.uses_vertex_index;
  compiled.uses_instance_index = generated.uses_instance_index;
  out = std::move(compiled);
  return nullptr;
}

// Appends the fields in a fixed order, with a count before each table and a length before each
// string, so the end of one field cannot pass for the start of the next. Changing the order or a
// width changes every key and so abandons the stored entries.
std::string ComputeHlslCacheKey(const HlslCompileRequest& r) {
  std::string key;
  PutText(key, kHlslCacheKeyType);
  CHECK(r.module);
  // The source kind goes in before the source, so SPIR-V bytes and WGSL text that happen to match
  // still give different keys.
  PutU32(key, static_cast<uint32_t>(r.module->source_kind()));
  if (r.module->source_kind() == ShaderSourceKind::kSpirv) {
    // Sizes are in bytes: a SPIR-V module is a list of 4-byte words, so 10 words are 40 bytes. The
    // UTF-16 profile further down is doubled for the same reason.
    PutBytes(key, r.module->spirv().data(), r.module->spirv().size() * 4);
  } else {
    PutText(key, r.module->wgsl());
  }
  PutText(key, r.entry_point);
  for (uint32_t v : {r.stage, r.shader_model, r.vertex_index_offset_register, r.vertex_index_offset_space,
                     static_cast<uint32_t>(r.internal_constant_buffer), r.internal_constant_buffer_register,
                     r.internal_constant_buffer_space})
    PutU32(key, v);
  PutU64(key, r.tables.layout_table.size());
  for (const auto& [from, to] : r.tables.layout_table) PutPoint(key, from), PutPoint(key, to);
  PutU64(key, r.tables.storage_lengths_location);
  PutU64(key, r.tables.array_lengths.size());
  for (const auto& [at, offset] : r.tables.array_lengths) PutPoint(key, at), PutU32(key, offset);
  PutU64(key, r.tables.binding_points.size());
  for (const auto& [from, to] : r.tables.binding_points) PutPoint(key, from), PutPoint(key, to);
  PutU64(key, r.tables.access.size());
  for (const auto& [at, value] : r.tables.access) PutPoint(key, at), PutU32(key, value);
  // Records whether the map is present apart from its size, because an absent map skips the
  // override pass while an empty one runs it.
  PutU32(key, r.overrides ? 1 : 0);
  if (r.overrides) {
    PutU64(key, r.overrides->size());
    for (const auto& [id, value] : *r.overrides) {
      PutU32(key, id);
      key.append(reinterpret_cast<const char*>(&value), 8);
    }
  }
  PutU64(key, r.vertex_stage_value);
  for (uint32_t v : {r.compute_limits.max_x, r.compute_limits.max_y, r.compute_limits.max_z,
                     r.compute_limits.max_invocations, r.compute_limits.max_storage_size})
    PutU32(key, v);
  for (bool b : {r.disable_symbol_renaming, r.robustness, r.toggle32_option, r.writer_option, r.keep_hlsl})
    PutU32(key, b ? 1 : 0);
  PutU64(key, r.writer_list.size());
  for (const ResourceBindingPoint& p : r.writer_list) PutPoint(key, p);
  PutU32(key, r.use_16bit_types ? 1 : 0);
  PutU32(key, r.compile_flags);
  PutU32(key, r.compiler);
  PutU64(key, r.compiler_version);
  PutBytes(key, r.dxc_target_profile.data(), r.dxc_target_profile.size() * 2);
  PutText(key, r.fxc_target_profile);
  return key;
}

// Two length-prefixed fields and two flag bytes, with no version number. For 4 bytes of bytecode
// and no HLSL that is 12 + 8 + 2 = 22 bytes. DeserializeCompiledHlslShader must change along with
// it.
std::string SerializeCompiledHlslShader(const CompiledHlslShader& shader) {
  std::string out;
  PutBytes(out, shader.bytecode.data(), shader.bytecode.size());
  PutText(out, shader.hlsl);
  out += static_cast<char>(shader.uses_vertex_index);
  out += static_cast<char>(shader.uses_instance_index);
  return out;
}

GpuErrorPtr DeserializeCompiledHlslShader(const std::string& blob, CompiledHlslShader& out) {
  ByteReader reader{blob};
  std::string bytecode = reader.Text();
  std::string hlsl = reader.Text();
  uint8_t flags[2] = {};
  reader.Take(flags, 2);
  // One test covers all three reads. Trailing bytes and flag values above 1 also count as damage,
  // as the writer above never produces them. out is filled only after this point.
  if (reader.failed || reader.at != blob.size() || flags[0] > 1 || flags[1] > 1)
    return GPU_ERROR(GpuErrorKind::Internal, kCorruptedShaderBlob, kCheckHlslCacheRead);
  out.bytecode = MakeOwnedBytecode(std::move(bytecode));
  out.hlsl = std::move(hlsl);
  out.uses_vertex_index = flags[0] != 0;
  out.uses_instance_index = flags[1] != 0;
  return nullptr;
}

CachedCompiledShader MakeCachedCompiledShader(std::string key, CompiledHlslShader value, bool is_cached) {
  CachedCompiledShader shader;
  shader.key = std::move(key);
  shader.value = std::move(value);
  shader.is_cached = is_cached;
  // Sets the value apart from a default-constructed one, which StoreCachedCompiledShader skips.
  shader.has_value = true;
  return shader;
}

GpuErrorPtr LoadOrCompileHlslShader(CachedCompiledShader& result, D3DBlobCache* cache, HlslCompileRequest request,
                                    HlslLoader loader, HlslCompiler compiler, const std::string& name,
                                    const HlslTimingSink& timings) {
  // The key must be taken before the request is moved into the compiler below.
  std::string key = ComputeHlslCacheKey(request);
  auto started = std::chrono::steady_clock::now();
  // Captures started by reference, so the reset before the compilation applies to the miss record
  // too.
  auto record = [&](const char* suffix) {
    if (name.empty() || !timings) return;
    timings(name + suffix,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  };
  if (cache) {
    const std::string blob = cache->Load(key);
    if (!blob.empty()) {
      CompiledHlslShader value;
      GpuErrorPtr error = loader(blob, value);
      if (!error) {
        record(kHlslTimingCacheHit);
        result = MakeCachedCompiledShader(std::move(key), std::move(value), true);
        return nullptr;
      }
      // A damaged entry is not an error for the caller: it is logged and control falls through to
      // the compiler. The result is then marked as not cached, so the later store writes a good
      // value under the same key.
      AppendGpuErrorBacktrace(*error, __FILE__, __func__, kCheckHlslCacheRead);
      ConsumeAndLogGpuError(error);
    }
  }
  // Restarted so that the time of a compilation leaves out the cache lookup before it.
  started = std::chrono::steady_clock::now();
  CompiledHlslShader value;
  if (GpuErrorPtr error = compiler(std::move(request), value)) return error;
  record(kHlslTimingCacheMiss);
  result = MakeCachedCompiledShader(std::move(key), std::move(value), false);
  return nullptr;
}

std::optional<std::map<uint16_t, double>> BuildHlslOverrideSubstitution(const GpuShaderModule& module,
                                                                        const EntryPointReflection& reflection,
                                                                        const std::map<std::string, double>& constants) {
  bool declares = false;
  // Looks at every entry point of the module, not just this stage's. A stage without constants in
  // a module that declares some gets an empty map, which still makes the override pass run.
  for (const auto& [name, entry] : module.entry_points()) declares = declares || !entry->overridable_constants.empty();
  if (!declares) return std::nullopt;
  std::map<uint16_t, double> values;
  for (const auto& [name, value] : constants) {
    // A name known to the reflection wins over reading the key as a number.
    if (auto found = reflection.overridable_constants.find(name); found != reflection.overridable_constants.end()) {
      values[found->second.id] = value;
      continue;
    }
    uint32_t id = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    // The whole key must be a decimal number that fits 16 bits: "7" sets id 7, while "7a", "-1"
    // and "65536" are skipped. If a name and a number lead to the same id, the one later in the
    // map's order replaces the other.
    if (error == std::errc() && end == name.data() + name.size() && id <= 0xFFFF) values[static_cast<uint16_t>(id)] = value;
  }
  return values;
}

uint64_t DeriveHlslVertexStageValue(const EntryPointReflection& fragment) {
  uint64_t value = 0;
  // Stops at 64 locations, the width of the result; shifting by 64 or more is undefined. Locations
  // 0 and 2 in use give 1 + 4 = 5, the form GenerateHlslForRequest unpacks.
  for (size_t i = 0; i < fragment.used_inter_stage_locations.size() && i < 64; ++i)
    if (fragment.used_inter_stage_locations[i]) value |= uint64_t{1} << i;
  return value;
}

void StoreCachedCompiledShader(D3DBlobCache* cache, const CachedCompiledShader& shader) {
  if (!cache || shader.is_cached || !shader.has_value) return;
  cache->Store(shader.key, SerializeCompiledHlslShader(shader.value));
}

}  // namespace webgpu

namespace webgpu {

std::string BuildCompiledHlslDump(const CompiledHlslShader& shader, uint32_t compile_flags,
                                  D3DDisassembleFunction disassemble) {
  std::string dump;
  if (!shader.hlsl.empty()) {
    dump += kDumpHlslHeading;
    dump += "\n" + shader.hlsl + "\n";
  }
  if (shader.bytecode.size() != 0) {
    dump += kDumpFlagsHeading;
    dump += "\n" + DescribeD3DCompileFlags(compile_flags) + "\n";
    dump += kDumpDisassemblyHeading;
    dump += "\n";
    // Starts as null so that a missing disassembler, or one that fails without setting it, ends in
    // the failure line.
    D3DComBlob* text = nullptr;
    const HResult hr = disassemble ? disassemble(shader.bytecode.data(), shader.bytecode.size(),
                                                 kD3DDisasmPrintHexLiterals, nullptr, &text)
                                   : kEFail;
    if (hr < 0 || !text) {
      dump += kDumpDisassemblyFailed;
      dump += "\n";
    } else {
      dump += D3DComBlobBytes(text);
    }
    ReleaseD3DComBlob(text);
  }
  return dump;
}

void DumpCompiledHlslShader(const std::function<void(uint32_t, const std::string&)>& log,
                            const CompiledHlslShader& shader, uint32_t compile_flags,
                            D3DDisassembleFunction disassemble) {
  const std::string dump = BuildCompiledHlslDump(shader, compile_flags, disassemble);
  if (!dump.empty() && log) log(1, dump);
}

// The table holds untyped entry points, so the casts must name the exact signature and calling
// convention. FXC itself is called through the request's own d3d_compile, which the caller has to
// fill in separately.
void UseLoadedFxc(const D3DPlatformLibraries& libraries, D3DStageServices& services) {
  services.d3d_compile = reinterpret_cast<D3DCompileFunction>(libraries.d3d_compile);
  services.disassemble = reinterpret_cast<D3DDisassembleFunction>(libraries.d3d_disassemble);
}

GpuErrorPtr CompileD3DShaderStage(const D3DStageServices& services, const std::string& name,
                                  HlslCompileRequest request, bool dump, CompiledHlslShader& out) {
  // Copied out first because the request is moved into the next call, and the dump still needs the
  // flags.
  const uint32_t flags = request.compile_flags;
  CachedCompiledShader cached;
  if (GpuErrorPtr error = LoadOrCompileHlslShader(cached, services.cache, std::move(request),
                                                  DeserializeCompiledHlslShader, CompileHlslShader, name,
                                                  services.timings))
    return GPU_PASS_ERROR(std::move(error), kCheckHlslCompile);
  if (dump) DumpCompiledHlslShader(services.log, cached.value, flags, services.disassemble);
  // Dump and store both read cached.value, so the move into out has to come last.
  StoreCachedCompiledShader(services.cache, cached);
  out = std::move(cached.value);
  return nullptr;
}

// The same sequence for callers without a D3DStageServices. With no name and no timing sink passed
// on, nothing is timed.
GpuErrorPtr CompileD3DShaderStage(D3DBlobCache* cache, HlslCompileRequest request, bool dump,
                                  const std::function<void(uint32_t, const std::string&)>& log,
                                  D3DDisassembleFunction disassemble, CompiledHlslShader& out) {
  const uint32_t flags = request.compile_flags;
  CachedCompiledShader cached;
  if (GpuErrorPtr error = LoadOrCompileHlslShader(cached, cache, std::move(request), DeserializeCompiledHlslShader,
                                                  CompileHlslShader))
    return GPU_PASS_ERROR(std::move(error), kCheckHlslCompile);
  if (dump) DumpCompiledHlslShader(log, cached.value, flags, disassemble);
  StoreCachedCompiledShader(cache, cached);
  out = std::move(cached.value);
  return nullptr;
}

}  // namespace webgpu
