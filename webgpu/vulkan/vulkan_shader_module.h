// Shader modules as SPIR-V: one entry point of a module, for one pipeline layout and one set of
// override constants, is compiled by the shader compiler (entry-point selection, renaming, override
// substitution and the layout's dense binding indices, then the SPIR-V writer), validated and made a
// VkShaderModule. Results are kept in the module's in-memory cache and the device's blob cache.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_SHADER_MODULE_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_SHADER_MODULE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webgpu/core/automatic_layout.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/core/shader_module.h"
#include "webgpu/vulkan/vulkan_device.h"

namespace webgpu {

// The key of a module's in-memory cache. It holds its layout: a layout that went away cannot leave
// its address behind for a later layout to match.
struct TransformedModuleKey {
  GpuRef<GpuPipelineLayout> layout;
  std::string entry_point;
  std::map<std::string, double> constants;
};
// The same layout object, byte-equal entry points, and constant maps of one size whose names and
// values (as doubles) match in order.
bool EqualTransformedModuleKeys(const TransformedModuleKey& a, const TransformedModuleKey& b);

struct CompiledShaderModuleView {
  VkShaderModule module = VK_NULL_HANDLE;
  const uint32_t* words = nullptr;
  uint64_t word_count = 0;
  const char* entry_point = nullptr;
};

// What the blob cache holds: the words and the entry point's name in them.
struct CompiledSpirv {
  std::vector<uint32_t> words;
  std::string entry_point;
};
// Little-endian: the word count (8 bytes), the words, the name's length (4 bytes), the name.
std::string SerializeCompiledSpirv(const CompiledSpirv& value);
// An Internal error when the bytes are not one whole record.
GpuErrorPtr DeserializeCompiledSpirv(const void* data, size_t size, CompiledSpirv& out);

struct CachedCompiledSpirv {
  std::string key;
  CompiledSpirv value;
  bool is_cached = false;
  GpuErrorPtr error;
};
CachedCompiledSpirv MakeCachedCompiledSpirv(std::string key, CompiledSpirv value, bool is_cached);

// The module's compiled entry points, behind its own lock.
class VulkanShaderModule : public GpuBackendPart {
 public:
  explicit VulkanShaderModule(VulkanDevice* device) : device_(device) {}
  // The VkShaderModules go with the module.
  ~VulkanShaderModule() override;

  struct Entry {
    TransformedModuleKey key;
    VkShaderModule module = VK_NULL_HANDLE;
    std::vector<uint32_t> words;
    std::string entry_point;
  };
  // The entry of an equal key; null on a miss. Under the lock.
  const Entry* Find(const TransformedModuleKey& key);
  // Keeps the entry unless an equal key is there already; returns the entry in the cache and
  // whether it was the one given.
  const Entry* Insert(std::unique_ptr<Entry> entry, bool* inserted);
  size_t size();

 private:
  VulkanDevice* device_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// The SPIR-V of one programmable stage for `layout`: from the module's cache, else loaded from the
// blob cache or compiled, then validated and made a VkShaderModule. `caller_option` is passed to the
// writer's options as the pipeline asks.
GpuErrorPtr GetShaderModuleAndSpirv(VulkanDevice& device, GpuShaderModule& module, GpuShaderStage stage,
                                    const PipelineStageSlot& programmable, GpuPipelineLayout* layout,
                                    bool caller_option, CompiledShaderModuleView& out);

// The blob cache's key of one compilation's inputs; equal inputs give equal bytes.
struct SpirvCompileInputs;
std::string SpirvCompileCacheKey(const SpirvCompileInputs& inputs);

inline constexpr int32_t kCheckVulkanShaderTransforms = 1441;
inline constexpr int32_t kCheckVulkanShaderWorkgroup = 1442;
inline constexpr int32_t kCheckVulkanShaderWriter = 1443;
inline constexpr int32_t kCheckVulkanShaderValidate = 1444;
inline constexpr int32_t kCheckVulkanShaderCreate = 1445;
inline constexpr int32_t kCheckVulkanShaderBlob = 1446;
inline constexpr int32_t kCheckVulkanShaderProgram = 1447;

// The time from the request to its words, by where they came from.
inline constexpr char kSpirvCompileHistogram[] = "GPU.WebGPU.SpirvCompileTime";
static_assert(sizeof(kSpirvCompileHistogram) - 1 == 27);
inline constexpr char kSpirvCompileHistogramCacheHit[] = ".CacheHit";
inline constexpr char kSpirvCompileHistogramCompile[] = ".Compile";

// Trace scopes ("webgpu" category): the call, and inside a compilation the transforms, the writer and
// the module's creation.
inline constexpr char kVulkanShaderModuleTrace[] = "GetShaderModuleAndSpirv";
inline constexpr char kVulkanShaderTransformsTrace[] = "RunShaderTransforms";
inline constexpr char kVulkanSpirvWriterTrace[] = "GenerateSpirv";
inline constexpr char kVulkanShaderCreateTrace[] = "vkCreateShaderModule";

// The writer failure's message: a fixed text with the writer's diagnostics after it.
inline constexpr char kSpirvWriterFailureFormat[] = "Failed to generate SPIR-V for the entry point: %s";

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_SHADER_MODULE_H_
