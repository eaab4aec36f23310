// Device toggles: numbered workarounds and behaviour switches, known to clients by name. The table
// is in toggle-number order; 83 is also the width of a device's toggle bit sets.
#ifndef BRONTILE_WEBGPU_CORE_TOGGLES_H_
#define BRONTILE_WEBGPU_CORE_TOGGLES_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace webgpu {

inline constexpr int32_t kGpuToggleCount = 83;

struct GpuToggleInfo {
  const char* name;
  const char* description;
};

struct GpuToggleEntry {
  int32_t toggle;
  GpuToggleInfo info;
};

// Entry i describes toggle i.
extern const std::array<GpuToggleEntry, kGpuToggleCount> kGpuToggleTable;

// Toggle numbers the core and the back ends refer to.
enum GpuToggle : int32_t {
  kToggleSkipValidation = 0,
  kToggleNonzeroClearResourcesOnCreation = 1,
  kToggleLazyClearThroughRenderAttachment = 2,
  // Render passes resolve into level 0 and layer 0 only (through a temporary texture and a copy).
  kToggleResolveIntoLevelZeroLayerZero = 2,
  kToggleLazyClearBufferBeforeCopy = 3,
  kToggleDisableBaseVertex = 9,
  kToggleDisableBaseInstance = 10,
  kToggleUseDxc = 23,
  kToggleAllowUnsafeApis = 26,
  kToggleDisallowSpirv = 30,
  kToggleDumpShaders = 31,
  kToggleUsePlaceholderFragmentInVertexOnlyPipeline = 35,
  kToggleClearColorWithDraw = 39,
  kToggleApplyClearBigIntegerColorValueWithDraw = 42,
  kToggleUseBlitForBufferToDepthTextureCopy = 59,
  kToggleUseBlitForBufferToStencilTextureCopy = 60,
  kToggleUseBlitForDepthTextureCopies = 61,
  kToggleUseBlitForDepth16UnormTextureToBufferCopy = 62,
  kToggleUseBlitForDepth32FloatTextureToBufferCopy = 63,
  kToggleUseBlitForStencilTextureToBufferCopy = 64,
  kToggleUseBlitForSnormTextureToBufferCopy = 65,
  kToggleUseBlitForBgra8UnormTextureToBufferCopy = 66,
  kToggleUseBlitForRgb9e5UfloatTextureToBufferCopy = 67,
  kToggleResolveMultipleAttachmentsInSeparatePasses = 75,
};

// Name to toggle number through an index filled on first use (under a once-guard, so first calls
// may race).
class ToggleRegistry {
 public:
  // kGpuToggleCount when no toggle has that (case-sensitive) name.
  int32_t ToggleNumberForName(const char* name);
  // Null when no toggle has that name.
  const GpuToggleInfo* ToggleInfoForName(const char* name);

  bool built() const { return built_.load(std::memory_order_acquire); }

 private:
  void EnsureBuilt();
  // The table index of `name`, or -1.
  int32_t Find(const char* name);

  std::once_flag once_;
  std::atomic<bool> built_{false};
  std::unordered_map<std::string, int32_t> index_;
};

// The process's registry.
ToggleRegistry& GetToggleRegistry();

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_TOGGLES_H_
