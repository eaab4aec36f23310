// Direct3D 12 texture state tracking: the state of each subresource, implicit promotion out of
// the common state and decay back into it, the barriers a new state needs, a render pass's
// barriers per texture, and the heaps pending work uses.
#ifndef BRONTILE_WEBGPU_D3D12_D3D12_STATE_H_
#define BRONTILE_WEBGPU_D3D12_D3D12_STATE_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "webgpu/core/sync_scope.h"

namespace webgpu {

inline constexpr uint32_t kD3D12StateCommon = 0;
inline constexpr uint32_t kD3D12StateRenderTarget = 0x4;
inline constexpr uint32_t kD3D12StateUnorderedAccess = 0x8;
inline constexpr uint32_t kD3D12StateDepthWrite = 0x10;
inline constexpr uint32_t kD3D12StateDepthRead = 0x20;
inline constexpr uint32_t kD3D12StateNonPixelShaderResource = 0x40;
inline constexpr uint32_t kD3D12StatePixelShaderResource = 0x80;
inline constexpr uint32_t kD3D12StateCopyDest = 0x400;
inline constexpr uint32_t kD3D12StateCopySource = 0x800;
// The states a common-state resource is promoted to without a barrier (and decays from).
inline constexpr uint32_t kD3D12DecayingPromotionStates = 0x8C0;
inline constexpr uint32_t kD3D12ResourceFlagSimultaneousAccess = 0x20;
inline constexpr uint32_t kD3D12AllSubresources = 0xFFFFFFFF;
inline constexpr uint32_t kD3D12BarrierTransition = 0;
inline constexpr uint32_t kD3D12BarrierUav = 2;
inline constexpr uint32_t kStencil8Format = 0x26;

struct TextureStateRecord {
  uint32_t last_state = kD3D12StateCommon;
  uint64_t last_decay_serial = 0;
  bool valid_to_decay = false;
  bool operator==(const TextureStateRecord&) const = default;
};

struct D3D12ResourceBarrier {
  uint32_t type = kD3D12BarrierTransition;
  uint32_t flags = 0;
  uint64_t resource = 0;
  uint32_t subresource = 0;
  uint32_t before = 0;
  uint32_t after = 0;
  bool operator==(const D3D12ResourceBarrier&) const = default;
};

// Aspect bits: 1 colour, 2 depth, 4 stencil (the stencil is plane 1 of a depth-stencil resource).
struct D3D12SubresourceRange {
  uint8_t aspects = 1;
  uint32_t base_layer = 0;
  uint32_t layer_count = 1;
  uint32_t base_level = 0;
  uint32_t level_count = 1;
};

struct D3D12HeapUse {
  uint64_t heap = 0;
  uint64_t last_usage_serial = 0;
};
struct D3D12RecordingContext {
  std::vector<uint64_t> heaps;  // used by pending work, once per serial
  std::vector<uint64_t> external_textures;
};
void NoteHeapUse(D3D12RecordingContext& context, D3D12HeapUse& heap, uint64_t serial);

class D3D12TextureStates {
 public:
  D3D12TextureStates(uint64_t resource, uint32_t format, uint8_t aspects, uint16_t layers, uint8_t levels,
                     uint32_t resource_flags = 0, bool external = false);
  uint64_t resource() const { return resource_; }
  uint32_t format() const { return format_; }
  uint8_t aspects() const { return aspects_; }
  uint32_t layers() const { return layers_; }
  uint32_t levels() const { return levels_; }
  bool simultaneous_access() const { return (resource_flags_ & kD3D12ResourceFlagSimultaneousAccess) != 0; }
  bool external() const { return external_; }
  D3D12HeapUse& heap() { return heap_; }
  PerSubresourceStore<TextureStateRecord>& states() { return states_; }
  // The subresource index of (level, layer, aspect) in the resource.
  uint32_t SubresourceIndex(uint32_t level, uint32_t layer, uint8_t aspect) const;
  // A fresh store: every subresource common again.
  void ResetStates();

 private:
  uint64_t resource_;
  uint32_t format_;
  uint8_t aspects_;
  uint16_t layers_;
  uint8_t levels_;
  uint32_t resource_flags_;
  bool external_;
  D3D12HeapUse heap_;
  PerSubresourceStore<TextureStateRecord> states_;
};

// Updates `record` (standing for every subresource of `range`) to `new_state`, appending the
// barriers that takes.
void TransitionTextureRange(const D3D12TextureStates& texture, std::vector<D3D12ResourceBarrier>& barriers,
                            const D3D12SubresourceRange& range, TextureStateRecord& record, uint32_t new_state,
                            uint64_t pending_serial);

// The state of a WebGPU texture usage set (the core's bits; 0x20000000 a read-only attachment).
uint32_t D3D12StateOfUsage(uint32_t usage, bool depth_or_stencil);

// One texture of a render pass: its heap noted (or the texture listed as external), then each
// region of its usage store transitioned as coarsely as both stores allow.
void PrepareTexturePassBarriers(D3D12TextureStates& texture, D3D12RecordingContext& context,
                                std::vector<D3D12ResourceBarrier>& barriers,
                                const PerSubresourceStore<uint32_t>& usages, uint64_t pending_serial);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D12_D3D12_STATE_H_
