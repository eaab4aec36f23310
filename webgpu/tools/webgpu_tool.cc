// webgpu_tool formats [--feature <number>]... [--compatibility]
//   Prints the texture-format table of a device with those features as a JSON array.
// webgpu_tool adapters
//   Prints the adapter report's lines and the adapters the instance offers as JSON.
// webgpu_tool module FILE
//   Creates a shader module from FILE (SPIR-V by its magic number, else WGSL) on the single-adapter
//   device and prints its compilation messages and each entry point's reflection as JSON; the
//   messages go to standard error too, as FILE:LINE:COLUMN: error: ... Exits with 1 exactly when
//   creation reports a Validation error.
// webgpu_tool layout FILE ENTRY...
//   Prints the automatic layout of those entry points of FILE (no pipeline is validated) as JSON:
//   `groups`, one array per group up to the last used one, of entries with `binding`, `kind`,
//   `visibility` (stage bits) and `min_size`. Exits with 1 when the layout cannot be made.
// webgpu_tool hlsl FILE.wgsl ENTRY
//   Prints the HLSL that the Direct3D back ends generate for ENTRY (the Direct3D 11 binding model
//   with an empty layout), its first line "// entry: NAME" with the entry point's final name.
//   Errors go to standard error; exits with 1 when no HLSL can be written.
// webgpu_tool draw --backend=vulkan FILE OUT
//   Draws 3 vertices of FILE's entry points `vs` and `fs` (no vertex buffers) into a 64x64 RGBA8
//   texture cleared to 0 on Mesa's CPU Vulkan driver and writes its texels to OUT (rows of 256
//   bytes, top row first). Exits with 1 when anything on the way fails.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "absl/strings/str_format.h"
#include "platform/gpu/gpu_preferences.h"
#include "webgpu/core/adapter_report.h"
#include "webgpu/core/automatic_layout.h"
#include "webgpu/core/format_table.h"
#include "webgpu/core/instance.h"
#include "webgpu/core/shader_module.h"
#include "webgpu/d3d/hlsl_compile.h"
#include "webgpu/single_adapter/single_adapter.h"
#include "webgpu/tools/webgpu_tool_draw.h"
#include "webgpu/vulkan/vulkan_instance.h"

namespace {

// Returns 2, the exit status for a wrong command line. The shader commands also return 2 when the
// file cannot be read or no device can be made, and keep 1 for failures of the module or its entry
// points.
int Usage() {
  std::fprintf(stderr,
               "usage: webgpu_tool formats [--feature <number>]... [--compatibility]\n"
               "       webgpu_tool adapters [--json]\n"
               "       webgpu_tool module FILE\n"
               "       webgpu_tool layout FILE ENTRY...\n"
               "       webgpu_tool hlsl FILE.wgsl ENTRY\n"
               "       webgpu_tool draw --backend=gl FILE.wgsl OUT\n"
               "       webgpu_tool draw --backend=vulkan FILE OUT\n");
  return 2;
}

// Adds quotes without escaping, so it suits fixed names that contain no quotes or backslashes.
// Other text goes through JsonString.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Lists the set bits in the order of kNames as a JSON array: depth with stencil gives
// ["depth","stencil"], and no bits give [].
std::string Aspects(uint8_t aspects) {
  static constexpr std::pair<uint8_t, const char*> kNames[] = {{webgpu::kGpuAspectColor, "color"},
                                                               {webgpu::kGpuAspectDepth, "depth"},
                                                               {webgpu::kGpuAspectStencil, "stencil"},
                                                               {webgpu::kGpuAspectPlane0, "plane0"},
                                                               {webgpu::kGpuAspectPlane1, "plane1"}};
  std::string out = "[";
  for (auto [bit, name] : kNames) {
    if (!(aspects & bit)) continue;
    // The text starts as a single bracket, so a length above 1 means that a name has already been
    // written and a comma is due.
    if (out.size() > 1) out += ",";
    out += Quoted(name);
  }
  return out + "]";
}

// Joins the sample types of the record's aspects into one list, so a type that two aspects share
// appears once, and the result does not tell which aspect it came from.
std::string SampleTypes(const webgpu::GpuFormatRecord& record) {
  uint8_t bits = 0;
  for (const auto& info : record.aspectInfo) bits |= info.supportedSampleTypes;
  static constexpr std::pair<uint8_t, const char*> kNames[] = {{webgpu::kGpuSampleFloat, "float"},
                                                               {webgpu::kGpuSampleUnfilterableFloat, "unfilterable-float"},
                                                               {webgpu::kGpuSampleDepth, "depth"},
                                                               {webgpu::kGpuSampleSint, "sint"},
                                                               {webgpu::kGpuSampleUint, "uint"}};
  std::string out = "[";
  for (auto [bit, name] : kNames) {
    if (!(bits & bit)) continue;
    if (out.size() > 1) out += ",";
    out += Quoted(name);
  }
  return out + "]";
}

int PrintFormats(const webgpu::GpuFormatTableInputs& inputs) {
  webgpu::GpuFormatTable table;
  webgpu::BuildGpuFormatTable(table, inputs);
  std::string out = "[\n";
  // Format numbers start at 1, as 0 is the undefined format, and the last one is kGpuFormatCount
  // itself.
  for (uint32_t format = 1; format <= webgpu::kGpuFormatCount; ++format) {
    const webgpu::GpuFormatRecord& r = table.Get(format);
    // The block width, height and bytes printed for a format come from its first aspect slot; the
    // sizes per aspect are listed separately.
    const webgpu::GpuAspectInfo& first = r.aspectInfo[0];
    std::string aspect_bytes = "[";
    for (int slot = 0; slot < 2; ++slot) {
      // A zero block size marks a slot without data. Stencil8 has one aspect, so its second slot
      // is left out even if it is filled in; otherwise the list would show two sizes.
      if (r.aspectInfo[slot].blockByteSize == 0 || (slot == 1 && format == WGPUTextureFormat_Stencil8)) continue;
      if (aspect_bytes.size() > 1) aspect_bytes += ",";
      aspect_bytes += std::to_string(r.aspectInfo[slot].blockByteSize);
    }
    aspect_bytes += "]";
    out += "  {\"name\": " + Quoted(webgpu::GpuFormatName(format)) + ", \"number\": " + std::to_string(format) +
           ", \"block_width\": " + std::to_string(first.blockWidth) +
           ", \"block_height\": " + std::to_string(first.blockHeight) +
           ", \"block_bytes\": " + std::to_string(first.blockByteSize) + ", \"aspect_block_bytes\": " + aspect_bytes +
           ", \"aspects\": " + Aspects(r.aspects) + ", \"sample_types\": " + SampleTypes(r) +
           ", \"renderable\": " + (r.isRenderable ? "true" : "false") +
           ", \"storage\": " + (r.supportsStorageUsage ? "true" : "false") +
           ", \"available\": " + (r.unsupportedReason.kind == webgpu::kGpuFormatAvailable ? "true" : "false") + "}";
    // JSON allows no comma after the last element.
    out += format < webgpu::kGpuFormatCount ? ",\n" : "\n";
  }
  out += "]\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned so that the bytes of multi-byte UTF-8 characters are 0x80 or more and are
  // copied unchanged. As signed values they would be negative and fall under the control-character
  // test.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20)
          out += absl::StrFormat("\\u%04x", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Shared by both adapter listings; a type other than the three named ones prints as unknown.
const char* AdapterTypeName(WGPUAdapterType type) {
  switch (type) {
    case WGPUAdapterType_DiscreteGPU: return "discrete-gpu";
    case WGPUAdapterType_IntegratedGPU: return "integrated-gpu";
    case WGPUAdapterType_CPU: return "cpu";
    default: return "unknown";
  }
}

// Writes nothing to standard output until the whole text is built, so a failing instance leaves
// just the error on standard error and status 1.
int PrintAdapters() {
  // Registered before the report and the instance look for adapters.
  webgpu::RegisterSingleAdapterBackend();
  std::vector<std::string> lines;
  webgpu::CollectWebGpuAdapterReport(gpu::GpuPreferences{}, false, lines);
  auto instance = webgpu::GpuRef<webgpu::GpuInstance>::Adopt(new webgpu::GpuInstance());
  if (webgpu::GpuErrorPtr error = webgpu::InitializeGpuInstance(*instance, nullptr)) {
    std::fprintf(stderr, "%s\n", webgpu::FormatGpuErrorMessage(*error).c_str());
    return 1;
  }
  std::vector<webgpu::GpuRef<webgpu::GpuAdapter>> adapters = webgpu::EnumerateGpuAdapters(*instance, nullptr);
  // The JSON lists the adapters in the order this sort leaves them, not in the order they were
  // found.
  webgpu::SortGpuAdapters(adapters, WGPUPowerPreference_Undefined);
  std::string out = "{\n  \"report\": [";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? ", " : "") + JsonString(lines[i]);
  out += "],\n  \"adapters\": [";
  for (size_t i = 0; i < adapters.size(); ++i) {
    const webgpu::GpuPhysicalDevice& physical = *adapters[i]->physical_device();
    webgpu::GpuAdapterProperties properties = webgpu::GetGpuAdapterProperties(*adapters[i]);
    // The comma is wrapped in a std::string because two C string literals cannot be added
    // together.
    out += std::string(i ? "," : "") + "\n    {\"name\": " + JsonString(physical.info().name) +
           ", \"type\": " + JsonString(AdapterTypeName(physical.adapter_type())) +
           ", \"backend\": " + std::to_string(physical.backend_type()) +
           ", \"blocklisted\": " + (webgpu::IsWebGpuAdapterBlocklisted(properties) ? "true" : "false") + "}";
  }
  // An empty list closes right after its opening bracket; otherwise the bracket goes on a line of
  // its own.
  out += adapters.empty() ? "]\n}\n" : "\n  ]\n}\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

const char* StageName(webgpu::GpuShaderStage stage) {
  switch (stage) {
    case webgpu::GpuShaderStage::kVertex: return "vertex";
    case webgpu::GpuShaderStage::kFragment: return "fragment";
    default: return "compute";
  }
}

// Builds one JSON object from an entry point's reflection. The bindings are kept per group, but
// are written as one flat list in which each element names its group.
std::string EntryPointJson(const std::string& name, const webgpu::EntryPointReflection& e) {
  std::string out = "{\"name\": " + JsonString(name) + ", \"stage\": " + JsonString(StageName(e.stage));
  out += ", \"messages\": [";
  for (size_t i = 0; i < e.messages.size(); ++i) out += (i ? ", " : "") + JsonString(e.messages[i]);
  out += "], \"bindings\": [";
  // Lives outside the group loop, since the comma depends on whether an earlier group has already
  // written a binding.
  bool first = true;
  for (uint32_t group = 0; group < e.bindings.size(); ++group) {
    for (const auto& [binding, d] : e.bindings[group]) {
      out += std::string(first ? "" : ", ") + "{\"group\": " + std::to_string(group) +
             ", \"binding\": " + std::to_string(binding) + ", \"kind\": " + std::to_string(static_cast<uint32_t>(d.kind)) + "}";
      first = false;
    }
  }
  // Used inputs and outputs are printed as a bit mask in decimal: locations 0 and 2 give 1 + 4 =
  // 5.
  out += "], \"vertex_inputs\": " + std::to_string(e.used_vertex_inputs.to_ulong());
  out += ", \"fragment_outputs\": " + std::to_string(e.used_fragment_outputs.to_ulong());
  out += ", \"inter_stage_components\": " + std::to_string(e.inter_stage_component_count);
  // The keys are copied and sorted so that the output does not depend on the order in which the
  // container yields them.
  std::vector<std::string> keys;
  for (const auto& [key, constant] : e.overridable_constants) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  out += ", \"constants\": [";
  for (size_t i = 0; i < keys.size(); ++i) {
    // The key was taken from this same map, so at() finds it.
    const webgpu::OverridableConstantDescription& c = e.overridable_constants.at(keys[i]);
    out += (i ? ", " : "") + std::string("{\"key\": ") + JsonString(keys[i]) + ", \"id\": " + std::to_string(c.id) +
           ", \"has_default\": " + (c.has_default ? "true" : "false") + "}";
  }
  return out + "]}";
}

// A single-adapter device that allows every extension the compiler knows, so a module fails only
// on its own faults.
webgpu::GpuRef<webgpu::GpuDevice> MakeToolDevice() {
  webgpu::RegisterSingleAdapterBackend();
  auto instance = webgpu::GpuRef<webgpu::GpuInstance>::Adopt(new webgpu::GpuInstance());
  (void)webgpu::InitializeGpuInstance(*instance, nullptr);
  // Limits the enumeration to the single-adapter back end, so adapters of other back ends are not
  // picked up.
  WGPURequestAdapterOptions options{};
  options.backendType = webgpu::kSingleAdapterBackendType;
  std::vector<webgpu::GpuRef<webgpu::GpuAdapter>> adapters = webgpu::EnumerateGpuAdapters(*instance, &options);
  // A null result tells callers that there is no device. Nothing is printed in this case, whereas
  // a failed CreateDevice reports its error first.
  if (adapters.empty()) return nullptr;
  webgpu::GpuDeviceDescriptor descriptor;
  for (int feature : {webgpu::kDeviceFeatureShaderF16, webgpu::kDeviceFeatureSubgroups, webgpu::kDeviceFeatureSubgroupsF16,
                      webgpu::kDeviceFeatureDualSourceBlending, webgpu::kDeviceFeatureFramebufferFetch,
                      webgpu::kDeviceFeaturePixelLocalStorageCoherent, webgpu::kDeviceFeatureBgra8UnormStorage})
    descriptor.features.set(feature);
  webgpu::GpuRef<webgpu::GpuDevice> device;
  if (webgpu::GpuErrorPtr error = adapters[0]->CreateDevice(descriptor, device)) {
    std::fprintf(stderr, "%s\n", webgpu::FormatGpuErrorMessage(*error).c_str());
    return nullptr;
  }
  return device;
}

// Replaces the contents of bytes with the whole file. An empty file counts as read; one that
// cannot be opened is reported and gives false.
bool ReadFile(const char* path, std::string& bytes) {
  // Binary mode keeps line endings and SPIR-V words exactly as they are on disk, which the byte
  // offsets and the magic number depend on.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: error: cannot read the file\n", path);
    return false;
  }
  bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return true;
}

// Prints the JSON report even when creation fails, because the messages are what the user needs
// then. Standard output gets the report and standard error the same messages as one-line
// diagnostics.
int PrintModule(const char* path) {
  std::string bytes;
  if (!ReadFile(path, bytes)) return 2;
  webgpu::GpuRef<webgpu::GpuDevice> device = MakeToolDevice();
  if (!device) return 2;
  std::vector<std::string> log;
  device->SetLogSink([&log](uint32_t, std::string_view text) { log.emplace_back(text); });
  webgpu::GpuRef<webgpu::GpuShaderModule> module;
  // The error is kept and not returned at once: it decides which parts of the report are written,
  // and the exit status at the end.
  webgpu::GpuErrorPtr error = webgpu::CreateShaderModuleFromBytes(
      *device, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), module);
  std::string out = "{\n  \"messages\": [";
  // A failed creation may leave no module, and a module may have no message list; both cases print
  // an empty array.
  const webgpu::CompilationMessageList* messages = module ? module->compilation_messages() : nullptr;
  if (messages) {
    for (size_t i = 0; i < messages->messages().size(); ++i) {
      // The message records and their texts are parallel lists matched by index.
      const webgpu::GpuCompilationMessage& m = messages->messages()[i];
      static constexpr const char* kTypes[] = {"error", "warning", "info"};
      // Positions in the JSON count UTF-16 units, while the diagnostics further down count bytes.
      // After one "é" earlier in the line, the byte column is one higher than the UTF-16 one.
      out += std::string(i ? "," : "") + "\n    {\"message\": " + JsonString(messages->message_texts()[i]) +
             ", \"type\": " + JsonString(kTypes[m.type < 3 ? m.type : 0]) + ", \"lineNum\": " + std::to_string(m.lineNum) +
             ", \"linePos\": " + std::to_string(m.utf16LinePos) + ", \"offset\": " + std::to_string(m.utf16Offset) +
             ", \"length\": " + std::to_string(m.utf16Length) + "}";
    }
    if (!messages->messages().empty()) out += "\n  ";
  }
  out += "],\n  \"entry_points\": [";
  // Entry points are read just from a module that was created without error; otherwise the array
  // stays empty.
  if (!error && module) {
    std::vector<std::string> names;
    for (const auto& [name, reflection] : module->entry_points()) names.push_back(name);
    // Sorted by name so that equal modules give equal output.
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); ++i)
      out += std::string(i ? "," : "") + "\n    " + EntryPointJson(names[i], *module->FindEntryPoint(names[i]));
    if (!names.empty()) out += "\n  ";
  }
  out += "]";
  // The error member exists just on failure. Kinds other than Validation are all written as
  // internal.
  if (error) out += ",\n  \"error\": {\"type\": " + JsonString(error->kind == webgpu::GpuErrorKind::Validation ? "validation" : "internal") +
                    ", \"message\": " + JsonString(error->message) + "}";
  out += "\n}\n";
  std::fputs(out.c_str(), stdout);
  // The messages again as diagnostics, FILE:LINE:COLUMN (in bytes) where they have a place.
  bool placed_error = false;
  if (messages) {
    for (size_t i = 0; i < messages->messages().size(); ++i) {
      const webgpu::GpuCompilationMessage& m = messages->messages()[i];
      static constexpr const char* kSeverities[] = {"error", "warning", "note"};
      // Type numbers index the table, and one outside it is shown as an error instead of reading
      // past the end.
      const char* severity = kSeverities[m.type < 3 ? m.type : 0];
      const std::string& text = messages->message_texts()[i];
      if (m.lineNum > 0)
        std::fprintf(stderr, "%s:%u:%u: %s: %s\n", path, static_cast<unsigned>(m.lineNum),
                     static_cast<unsigned>(m.linePos), severity, text.c_str());
      else
        std::fprintf(stderr, "%s: %s: %s\n", path, severity, text.c_str());
      // Records whether some message of type error was printed; warnings and notes do not count.
      placed_error = placed_error || m.type == 0;
    }
  }
  // Without an error among the messages the reason for the failure would be lost, so the error's
  // own text is printed. A module that fails with nothing but warnings reaches this line.
  if (error && !placed_error) std::fprintf(stderr, "%s: error: %s\n", path, error->message.c_str());
  // An internal error still shows in the JSON and on standard error, but the status is 0; 1 is
  // kept for Validation errors.
  return error && error->kind == webgpu::GpuErrorKind::Validation ? 1 : 0;
}

}  // namespace

// The Vulkan back end's adapters with their limits as it computes them (before any tiering).
int PrintVulkanAdapters() {
  webgpu::VulkanBackendConnection connection(webgpu::VulkanInstanceOptions{});
  std::string out = "[";
  bool first = true;
  // The connection is a local that outlives this loop, so it is still there while the adapters are
  // examined.
  for (const auto& adapter : connection.DiscoverVulkanAdapters(false)) {
    webgpu::GpuLimits limits;
    webgpu::GpuSubgroupSizeLimits subgroups;
    // An adapter whose limits cannot be computed is named on standard error and skipped, and the
    // others are still listed. Since first changes after this point, a skipped adapter leaves no
    // stray comma.
    if (webgpu::GpuErrorPtr error = webgpu::ComputeVulkanAdapterLimits(*adapter, limits, subgroups)) {
      std::fprintf(stderr, "%s: %s\n", adapter->name.c_str(), error->message.c_str());
      continue;
    }
    out += std::string(first ? "" : ",") + "\n  {\"backend\": \"vulkan\", \"name\": " + JsonString(adapter->name) +
           ", \"type\": " + JsonString(AdapterTypeName(adapter->type)) + ", \"limits\": {";
    first = false;
    bool first_limit = true;
    // Takes 64 bits so that 32-bit and 64-bit limits go through the same path.
    auto add = [&](const char* name, uint64_t value) {
      out += std::string(first_limit ? "" : ", ") + "\"" + name + "\": " + std::to_string(value);
      first_limit = false;
    };
// Turns the member's name into the JSON key, so the two cannot drift apart. A limit added to
// GpuLimits appears in the output after it is added to this list.
#define LIMIT(name) add(#name, limits.name);
    LIMIT(maxTextureDimension1D) LIMIT(maxTextureDimension2D) LIMIT(maxTextureDimension3D)
    LIMIT(maxTextureArrayLayers) LIMIT(maxBindGroups) LIMIT(maxBindGroupsPlusVertexBuffers)
    LIMIT(maxBindingsPerBindGroup) LIMIT(maxDynamicUniformBuffersPerPipelineLayout)
    LIMIT(maxDynamicStorageBuffersPerPipelineLayout) LIMIT(maxSampledTexturesPerShaderStage)
    LIMIT(maxSamplersPerShaderStage) LIMIT(maxStorageBuffersPerShaderStage) LIMIT(maxStorageTexturesPerShaderStage)
    LIMIT(maxUniformBuffersPerShaderStage) LIMIT(maxUniformBufferBindingSize) LIMIT(maxStorageBufferBindingSize)
    LIMIT(minUniformBufferOffsetAlignment) LIMIT(minStorageBufferOffsetAlignment) LIMIT(maxVertexBuffers)
    LIMIT(maxBufferSize) LIMIT(maxVertexAttributes) LIMIT(maxVertexBufferArrayStride)
    LIMIT(maxInterStageShaderComponents) LIMIT(maxInterStageShaderVariables) LIMIT(maxColorAttachments)
    LIMIT(maxColorAttachmentBytesPerSample) LIMIT(maxComputeWorkgroupStorageSize)
    LIMIT(maxComputeInvocationsPerWorkgroup) LIMIT(maxComputeWorkgroupSizeX) LIMIT(maxComputeWorkgroupSizeY)
    LIMIT(maxComputeWorkgroupSizeZ) LIMIT(maxComputeWorkgroupsPerDimension)
#undef LIMIT
    add("minSubgroupSize", subgroups.minSubgroupSize);
    add("maxSubgroupSize", subgroups.maxSubgroupSize);
    out += "}}";
  }
  out += "\n]\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

// Tells the kind of a layout entry by which of its members is filled in, relying on 0 being the
// undefined value of those enumerations. A chained structure is tested first and stands for an
// external texture, and whatever matches none of the tests is a texture.
const char* EntryKind(const WGPUBindGroupLayoutEntry& entry) {
  if (entry.nextInChain) return "external_texture";
  if (entry.buffer.type) return "buffer";
  if (entry.sampler.type) return "sampler";
  if (entry.storageTexture.access) return "storage_texture";
  return "texture";
}

// Reads FILE and makes its module on a tool device whose log is dropped; false when the file or
// the device is missing (the error, if any, is the module's).
bool MakeQuietModule(const char* path, webgpu::GpuRef<webgpu::GpuDevice>& device,
                     webgpu::GpuRef<webgpu::GpuShaderModule>& module, webgpu::GpuErrorPtr& error) {
  std::string bytes;
  if (!ReadFile(path, bytes)) return false;
  device = MakeToolDevice();
  if (!device) return false;
  device->SetLogSink([](uint32_t, std::string_view) {});
  error = webgpu::CreateShaderModuleFromBytes(*device, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                              module);
  // True means that creation was attempted, not that it worked, so callers must look at error
  // before they use the module.
  return true;
}

// Status 2 means that no module could be attempted, and 1 that the module, an entry point or the
// layout itself failed. Failures with status 1 are printed as a JSON object on standard output, so
// a reader gets JSON either way.
int PrintLayout(const char* path, int count, char** names) {
  webgpu::GpuRef<webgpu::GpuDevice> device;
  webgpu::GpuRef<webgpu::GpuShaderModule> module;
  webgpu::GpuErrorPtr error;
  if (!MakeQuietModule(path, device, module, error)) return 2;
  std::vector<webgpu::GpuStageRecord> stages;
  // The loop does not start if the module already failed, so names are looked up in a good module
  // only.
  for (int i = 0; !error && i < count; ++i) {
    const webgpu::EntryPointReflection* entry = module->FindEntryPoint(names[i]);
    if (!entry) {
      // A missing name becomes an error of the same type as the others and leaves through the same
      // exit below.
      error = GPU_ERROR(webgpu::GpuErrorKind::Validation,
                        absl::StrFormat("Entry point \"%s\" doesn't exist in the module.", names[i]), 0);
      break;
    }
    // The stage comes from the reflection, so the command line need not say which stage an entry
    // point belongs to.
    stages.push_back({module.get(), names[i], entry->stage});
  }
  webgpu::GpuInferredGroups groups;
  if (!error) error = webgpu::InferPipelineLayoutEntries(stages, groups);
  if (error) {
    std::printf("{\"error\": %s}\n", JsonString(webgpu::FormatGpuErrorMessage(*error)).c_str());
    return 1;
  }
  // Ends as one past the last group with entries. With entries in groups 0 and 2 it is 3, and
  // group 1 is printed as an empty array so that positions still equal group numbers.
  size_t used = 0;
  for (size_t i = 0; i < groups.size(); ++i)
    if (!groups[i].empty()) used = i + 1;
  std::string out = "{\n  \"groups\": [";
  for (size_t i = 0; i < used; ++i) {
    out += std::string(i ? "," : "") + "\n    [";
    bool first = true;
    for (const auto& [binding, entry] : groups[i]) {
      // absl::StrFormat goes by the argument's real type, so %u prints the 64-bit minimum size in
      // full without a length modifier.
      out += absl::StrFormat("%s\n      {\"binding\": %u, \"kind\": \"%s\", \"visibility\": %u, \"min_size\": %u}",
                             first ? "" : ",", binding, EntryKind(entry), entry.visibility,
                             entry.buffer.minBindingSize);
      first = false;
    }
    out += groups[i].empty() ? "]" : "\n    ]";
  }
  out += used ? "\n  ]\n}\n" : "]\n}\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

// The HLSL the Direct3D back ends would compile for one entry point, after "// entry: NAME".
int PrintHlsl(const char* path, const char* entry) {
  webgpu::GpuRef<webgpu::GpuDevice> device;
  webgpu::GpuRef<webgpu::GpuShaderModule> module;
  webgpu::GpuErrorPtr error;
  if (!MakeQuietModule(path, device, module, error)) return 2;
  // Skipped after a module error, which leaves reflection null; the test below therefore checks
  // error as well, to tell a missing entry point from a failed module.
  const webgpu::EntryPointReflection* reflection = error ? nullptr : module->FindEntryPoint(entry);
  if (!error && !reflection) {
    std::fprintf(stderr, "%s: error: no entry point \"%s\"\n", path, entry);
    return 1;
  }
  webgpu::GeneratedHlsl generated;
  if (!error) {
    // The stage is passed as its number and the limits come from the tool device, so the generated
    // text reflects that device and not the machine's graphics card.
    error = webgpu::GenerateHlslForRequest(
        webgpu::MakeDefaultHlslRequest(*module, entry, static_cast<uint32_t>(reflection->stage),
                                       webgpu::ComputeLimitsOf(device->limits())),
        generated);
  }
  // Catches both a module that failed and a generation that failed, as either one leaves its
  // reason in error.
  if (error) {
    std::fprintf(stderr, "%s: error: %s\n", path, webgpu::FormatGpuErrorMessage(*error).c_str());
    return 1;
  }
  // Names the entry point as the generator returned it, which may differ from the name given on
  // the command line. The HLSL follows unchanged, with no line break added at its end.
  std::printf("// entry: %s\n%s", generated.entry_point.c_str(), generated.hlsl.c_str());
  return 0;
}

// Tries the commands in turn, checking the argument count before reading an argument. A known
// command with the wrong count matches no branch and ends at the usage text: "hlsl FILE" without
// an entry point has argc 3, so it returns 2.
int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "hlsl") return PrintHlsl(argv[2], argv[3]);
  if (argc == 3 && std::string_view(argv[1]) == "adapters" && std::string_view(argv[2]) == "--json")
    return PrintVulkanAdapters();
  if (argc == 2 && std::string_view(argv[1]) == "adapters") return PrintAdapters();
  if (argc == 3 && std::string_view(argv[1]) == "module") return PrintModule(argv[2]);
  // Needs at least one entry point. For "layout a.wgsl vs fs" argc is 5, so 2 names are passed,
  // starting at the fourth argument.
  if (argc >= 4 && std::string_view(argv[1]) == "layout") return PrintLayout(argv[2], argc - 3, argv + 3);
  if (argc == 5 && std::string_view(argv[1]) == "draw" && std::string_view(argv[2]) == "--backend=gl")
    return DrawWithGl(argv[3], argv[4]);
  if (argc == 5 && std::string_view(argv[1]) == "draw" && std::string_view(argv[2]) == "--backend=vulkan")
    return DrawWithVulkan(argv[3], argv[4]);
  // Everything past this point belongs to the formats command.
  if (argc < 2 || std::string_view(argv[1]) != "formats") return Usage();
  webgpu::GpuFormatTableInputs inputs;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--compatibility") {
      inputs.compatibility_mode = true;
    } else if (arg == "--feature" && i + 1 < argc) {
      char* end = nullptr;
      // The increment consumes the number, so the loop does not see it again as an option.
      unsigned long feature = std::strtoul(argv[++i], &end, 10);
      // Parsing must reach the end of the argument: "12x" stops at the x and is refused instead of
      // being taken as 12.
      if (!end || *end != '\0') return Usage();
      inputs.features.insert(static_cast<uint32_t>(feature));
    } else {
      return Usage();
    }
  }
  return PrintFormats(inputs);
}
