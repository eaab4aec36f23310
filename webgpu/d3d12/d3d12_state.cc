/*
 * Tracks the Direct3D 12 state of each texture subresource and emits the barriers a pass needs.
 * PrepareTexturePassBarriers walks the pass's usages beside the texture's stored states at the
 * coarsest level where both are uniform (aspect, layer, then single level), converts each usage
 * with D3D12StateOfUsage and lets TransitionTextureRange choose between a barrier and none.
 * Implicit promotion and decay are followed through serials, so passes must be prepared in the
 * order they will execute.
 */
#include "webgpu/d3d12/d3d12_state.h"

#include <bit>

namespace webgpu {

// Lists a heap once per serial: with last use 5, another call for 5 adds nothing, while 6 records
// it again. Serials must not go backwards, or the use is dropped.
void NoteHeapUse(D3D12RecordingContext& context, D3D12HeapUse& heap, uint64_t serial) {
  if (heap.last_usage_serial >= serial) return;
  heap.last_usage_serial = serial;
  context.heaps.push_back(heap.heap);
}

D3D12TextureStates::D3D12TextureStates(uint64_t resource, uint32_t format, uint8_t aspects, uint16_t layers,
                                       uint8_t levels, uint32_t resource_flags, bool external)
    : resource_(resource),
      format_(format),
      aspects_(aspects),
      layers_(layers),
      levels_(levels),
      resource_flags_(resource_flags),
      external_(external),
      heap_{resource, 0},
      states_(aspects, layers, levels) {}

// Direct3D numbers levels first, then layers, then planes. Stencil (4) is plane 1 only when the
// texture also has depth (2); alone it is plane 0. With 3 levels and 2 layers, level 1 of layer 1
// in the stencil plane of a depth-stencil texture is 1 + 3 + 6 = 10.
uint32_t D3D12TextureStates::SubresourceIndex(uint32_t level, uint32_t layer, uint8_t aspect) const {
  const uint32_t plane = aspect == 4 && (aspects_ & 2) ? 1 : 0;
  return level + layer * levels_ + plane * levels_ * layers_;
}

// Forgets all tracked states and decay serials by starting a new store of the same shape.
void D3D12TextureStates::ResetStates() { states_ = PerSubresourceStore<TextureStateRecord>(aspects_, layers_, levels_); }

void TransitionTextureRange(const D3D12TextureStates& texture, std::vector<D3D12ResourceBarrier>& barriers,
                            const D3D12SubresourceRange& range, TextureStateRecord& record, uint32_t new_state,
                            uint64_t pending_serial) {
  const uint32_t last = record.last_state;
  // Equal states normally need nothing, but successive unordered accesses may write, so a UAV
  // barrier orders them. This test must stay ahead of the equality return.
  if (new_state == kD3D12StateUnorderedAccess && last == kD3D12StateUnorderedAccess) {
    barriers.push_back({kD3D12BarrierUav, 0, texture.resource(), 0, 0, 0});
    return;
  }
  if (new_state == last) return;
  uint32_t before = last;
  // An implicitly promoted texture falls back to COMMON once its submission finishes. A state
  // promoted at serial 4 counts as COMMON at serial 5, but within serial 4 it is still the
  // `before` state.
  const bool decayed = record.valid_to_decay && record.last_decay_serial < pending_serial;
  record.last_state = new_state;
  if (decayed) before = kD3D12StateCommon;
  if (before == kD3D12StateCommon) {
    // From COMMON these states are entered by the access itself, so no barrier is pushed; the
    // serial is kept to detect the later decay.
    if ((new_state & ~kD3D12DecayingPromotionStates) == 0 || texture.simultaneous_access()) {
      record.valid_to_decay = true;
      record.last_decay_serial = pending_serial;
      return;
    }
    // Promotion to COPY_DEST is also implicit, but it does not decay, so the next different use
    // must transition from COPY_DEST explicitly.
    if (new_state == kD3D12StateCopyDest) {
      record.valid_to_decay = false;
      record.last_decay_serial = 0;
      return;
    }
  }
  // One barrier for all subresources replaces the list only when the range covers every layer,
  // level and aspect. Otherwise 2 layers of 3 levels take 6 barriers per aspect.
  const bool whole = range.base_layer == 0 && range.layer_count == texture.layers() && range.base_level == 0 &&
                     range.level_count == texture.levels() && range.aspects == texture.aspects() &&
                     texture.format() != kStencil8Format;
  if (whole) {
    barriers.push_back({kD3D12BarrierTransition, 0, texture.resource(), kD3D12AllSubresources, before, new_state});
  } else {
    for (uint8_t aspect = 1; aspect <= 4; aspect <<= 1) {
      if (!(range.aspects & aspect)) continue;
      for (uint32_t layer = 0; layer < range.layer_count; ++layer)
        for (uint32_t level = 0; level < range.level_count; ++level)
          barriers.push_back({kD3D12BarrierTransition, 0, texture.resource(),
                              texture.SubresourceIndex(range.base_level + level, range.base_layer + layer, aspect),
                              before, new_state});
    }
  }
  // The decay serial means nothing once the state cannot decay; cleared, equal records fold back
  // into one per layer or aspect.
  record.valid_to_decay = false;
  record.last_decay_serial = 0;
}

// Usages combine, so 0x05 gives copy source plus both shader-resource states. Bits not tested here
// add nothing, and no usage gives 0, the COMMON state.
uint32_t D3D12StateOfUsage(uint32_t usage, bool depth_or_stencil) {
  uint32_t state = 0;
  if (usage & 0x01) state |= kD3D12StateCopySource;
  if (usage & 0x02) state |= kD3D12StateCopyDest;
  if (usage & 0x04) state |= kD3D12StateNonPixelShaderResource | kD3D12StatePixelShaderResource;
  if (usage & 0x08) state |= kD3D12StateUnorderedAccess;
  if (usage & 0x10) state |= depth_or_stencil ? kD3D12StateDepthWrite : kD3D12StateRenderTarget;
  if (usage & 0x20000000) state |= kD3D12StateDepthRead;
  return state;
}

void PrepareTexturePassBarriers(D3D12TextureStates& texture, D3D12RecordingContext& context,
                                std::vector<D3D12ResourceBarrier>& barriers,
                                const PerSubresourceStore<uint32_t>& usages, uint64_t pending_serial) {
  if (texture.external()) {
    context.external_textures.push_back(texture.resource());
  } else {
    NoteHeapUse(context, texture.heap(), pending_serial);
  }
  PerSubresourceStore<TextureStateRecord>& states = texture.states();
  const bool depth_or_stencil = (texture.aspects() & 6) != 0;
  const uint32_t layers = texture.layers();
  const uint32_t levels = texture.levels();
  uint32_t index = 0;
  for (uint8_t aspect = 1; aspect <= 4; aspect <<= 1) {
    if (!(texture.aspects() & aspect)) continue;
    // Stores number only the aspects present: for a depth-stencil texture 2 maps to 0 and 4 to 1,
    // while stencil alone maps to 0.
    const uint32_t a = index++;
    // Works on a copy of the record and returns it updated, because one stored record may stand
    // for many subresources; the caller writes it back over exactly the range it transitioned.
    auto transition = [&](TextureStateRecord record, uint32_t usage, const D3D12SubresourceRange& range) {
      TransitionTextureRange(texture, barriers, range, record, D3D12StateOfUsage(usage, depth_or_stencil),
                             pending_serial);
      return record;
    };
    if (usages.AspectUniform(a) && states.AspectUniform(a)) {
      const uint32_t usage = usages.AspectValue(a);
      // Usage 0 means the pass does not touch this range, so its state must stay as it is rather
      // than move to COMMON.
      if (usage == 0) continue;
      const TextureStateRecord record = transition(states.AspectValue(a), usage, {aspect, 0, layers, 0, levels});
      states.Update(a, 0, layers, 0, levels, [&](TextureStateRecord& r) { r = record; });
      continue;
    }
    for (uint32_t layer = 0; layer < layers; ++layer) {
      if (usages.LayerUniform(a, layer) && states.LayerUniform(a, layer)) {
        const uint32_t usage = usages.Get(a, layer, 0);
        if (usage == 0) continue;
        const TextureStateRecord record = transition(states.Get(a, layer, 0), usage, {aspect, layer, 1, 0, levels});
        states.Update(a, layer, 1, 0, levels, [&](TextureStateRecord& r) { r = record; });
        continue;
      }
      for (uint32_t level = 0; level < levels; ++level) {
        const uint32_t usage = usages.Get(a, layer, level);
        if (usage == 0) continue;
        states.Set(a, layer, level, transition(states.Get(a, layer, level), usage, {aspect, layer, 1, level, 1}));
      }
    }
    // Per-layer and per-level writes can leave equal neighbours stored separately; folding them
    // lets later passes take the uniform paths above.
    states.Recompress(a);
  }
}

}  // namespace webgpu
