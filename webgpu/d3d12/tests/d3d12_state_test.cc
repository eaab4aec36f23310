// Texture state tracking: barriers per transition, promotion and decay, whole-texture and
// per-subresource barriers, a pass's barriers over per-subresource usages, heap use.
#include "webgpu/d3d12/d3d12_state.h"

#include <gtest/gtest.h>

namespace webgpu {
namespace {

// The values for one fake texture: the tests compare barriers as plain records, so no device is
// needed and the handle only has to come back unchanged.
constexpr uint64_t kResource = 0x1234;
constexpr uint32_t kRgba8 = 0x12;
// Sampling asks for both shader-read states at once, so a barrier out of a sampled state has to
// name the pair as its before state.
constexpr uint32_t kSampled = kD3D12StateNonPixelShaderResource | kD3D12StatePixelShaderResource;

// Builds an expected barrier for exact comparison. Before and after are state bits, so
// Transition(3, 0, 4) moves subresource 3 from common to render target.
D3D12ResourceBarrier Transition(uint32_t subresource, uint32_t before, uint32_t after) {
  return {kD3D12BarrierTransition, 0, kResource, subresource, before, after};
}
// A UAV barrier orders two storage accesses without a state change, so subresource and both states
// are expected as zero.
D3D12ResourceBarrier Uav() { return {kD3D12BarrierUav, 0, kResource, 0, 0, 0}; }

// Each step: a new state at a pending serial, the barriers it gives, the record afterwards.
struct Step {
  uint32_t state;
  // Serials never fall within a case. A higher one than the step before lets a decayable state
  // return to common; an equal one keeps it.
  uint64_t serial;
  std::vector<D3D12ResourceBarrier> barriers;
  // True where the state was reached by promotion and may fall back to common. A copy destination
  // is promoted too but expects false, so its next barrier starts from 0x400 even at serial 5.
  bool valid_to_decay;
};

// Runs a sequence of uses through one record. Sampling at serial 2 and rendering at serial 3 gives
// a barrier from 0, since the sampled state has decayed; with both at serial 1 the barrier starts
// from kSampled.
TEST(D3D12StateTest, PromotionAndDecay) {
  constexpr uint32_t All = kD3D12AllSubresources;
  struct Case {
    const char* name;
    uint32_t resource_flags;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"two storage passes: a UAV barrier, not a transition", 0,
       {{kD3D12StateUnorderedAccess, 1, {Transition(All, 0, 8)}, false}, {kD3D12StateUnorderedAccess, 2, {Uav()}, false}}},
      {"sampled from common: promoted; after its serial, sampled again: still nothing; then a render target "
       "transitions from common",
       0,
       {{kSampled, 1, {}, true}, {kSampled, 2, {}, true}, {kD3D12StateRenderTarget, 3, {Transition(All, 0, 4)}, false}}},
      {"sampled then a render target in the same serial: from the promoted state", 0,
       {{kSampled, 1, {}, true}, {kD3D12StateRenderTarget, 1, {Transition(All, kSampled, 4)}, false}}},
      {"copy destination from common: promoted, never decays", 0,
       {{kD3D12StateCopyDest, 1, {}, false}, {kD3D12StateCopySource, 5, {Transition(All, 0x400, 0x800)}, false}}},
      {"copy source decays", 0,
       {{kD3D12StateCopySource, 1, {}, true}, {kD3D12StateCopyDest, 2, {}, false}}},
      {"a render target from common needs its barrier", 0,
       {{kD3D12StateRenderTarget, 1, {Transition(All, 0, 4)}, false}, {kD3D12StateRenderTarget, 2, {}, false}}},
      {"a simultaneous-access texture never leaves common through a barrier", kD3D12ResourceFlagSimultaneousAccess,
       {{kD3D12StateRenderTarget, 1, {}, true}, {kD3D12StateUnorderedAccess, 1, {Transition(All, 4, 8)}, false},
        {kD3D12StateCopyDest, 4, {Transition(All, 8, 0x400)}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3D12TextureStates texture(kResource, kRgba8, 1, 2, 3, c.resource_flags);
    // Shared by the steps of a case and starting in common; a fresh record per step would hide
    // promotion and decay.
    TextureStateRecord record;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      std::vector<D3D12ResourceBarrier> barriers;
      // The range is aspect mask, first layer, layer count, first level, level count. It covers
      // the 2 layers and 3 levels completely, which is why the expected transitions name All.
      TransitionTextureRange(texture, barriers, {1, 0, 2, 0, 3}, record, step.state, step.serial);
      EXPECT_EQ(barriers, step.barriers);
      // The record takes the requested state even when promotion made a barrier unnecessary.
      EXPECT_EQ(record.last_state, step.state);
      EXPECT_EQ(record.valid_to_decay, step.valid_to_decay);
    }
  }
}

// Checks when a range collapses into one barrier and how subresources are numbered: level + layer
// * levels + plane * levels * layers. With 2 levels and 2 layers, layer 1 starts at 2 and the
// stencil plane at 4, so stencil of layer 1 is 6 and 7.
TEST(D3D12StateTest, WholeTextureOrPerSubresource) {
  struct Case {
    const char* name;
    uint32_t format;
    uint8_t aspects;
    D3D12SubresourceRange range;
    std::vector<uint32_t> subresources;
  };
  const Case cases[] = {
      {"whole colour texture: one barrier", kRgba8, 1, {1, 0, 2, 0, 2}, {kD3D12AllSubresources}},
      {"one layer: per subresource", kRgba8, 1, {1, 1, 1, 0, 2}, {2, 3}},
      {"levels 1 of both layers", kRgba8, 1, {1, 0, 2, 1, 1}, {1, 3}},
      {"whole stencil8: per subresource", kStencil8Format, 4, {4, 0, 2, 0, 2}, {0, 1, 2, 3}},
      {"whole depth-stencil: one barrier", 0x28, 6, {6, 0, 2, 0, 2}, {kD3D12AllSubresources}},
      {"depth-stencil, stencil only: plane 1", 0x28, 6, {4, 0, 2, 0, 2}, {4, 5, 6, 7}},
      {"depth-stencil, both aspects of one layer: depth first", 0x28, 6, {6, 1, 1, 0, 2}, {2, 3, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3D12TextureStates texture(kResource, c.format, c.aspects, 2, 2);
    TextureStateRecord record;
    // Starts from copy destination because a copy source reached from common would be promoted and
    // give no barriers to inspect.
    record.last_state = kD3D12StateCopyDest;
    std::vector<D3D12ResourceBarrier> barriers;
    TransitionTextureRange(texture, barriers, c.range, record, kD3D12StateCopySource, 1);
    std::vector<uint32_t> subresources;
    for (const D3D12ResourceBarrier& b : barriers) {
      EXPECT_EQ(b.before, kD3D12StateCopyDest);
      EXPECT_EQ(b.after, kD3D12StateCopySource);
      subresources.push_back(b.subresource);
    }
    // Order counts as well as content: a depth-stencil layer lists its depth plane before its
    // stencil plane.
    EXPECT_EQ(subresources, c.subresources);
  }
}

TEST(D3D12StateTest, PassBarriersFollowTheUsageRegions) {
  // Two layers of three levels. The pass renders to layer 1's level 0, samples layer 0 whole and
  // leaves the rest untouched.
  D3D12TextureStates texture(kResource, kRgba8, 1, 2, 3);
  // The store's constructor takes an aspect mask, while Update, Set and Get take an aspect index,
  // so mask 1 and index 0 mean the same aspect here.
  PerSubresourceStore<uint32_t> usages(1, 2, 3, 0);
  usages.Update(0, 0, 1, 0, 3, [](uint32_t& u) { u = 0x04; });
  // Layer 1, level 0 is subresource 1 * 3 + 0 = 3, the one the expected transition names.
  usages.Set(0, 1, 0, 0x10);
  D3D12RecordingContext context;
  std::vector<D3D12ResourceBarrier> barriers;
  PrepareTexturePassBarriers(texture, context, barriers, usages, 7);
  // Sampling promotes (no barrier); the render target transitions one subresource.
  EXPECT_EQ(barriers, (std::vector<D3D12ResourceBarrier>{Transition(3, 0, 4)}));
  EXPECT_EQ(texture.states().Get(0, 0, 2).last_state, kSampled);
  EXPECT_TRUE(texture.states().Get(0, 0, 2).valid_to_decay);
  EXPECT_EQ(texture.states().Get(0, 1, 0).last_state, kD3D12StateRenderTarget);
  // A usage of 0 leaves the record alone, so levels the pass does not touch stay in common.
  EXPECT_EQ(texture.states().Get(0, 1, 1).last_state, kD3D12StateCommon);
  EXPECT_EQ(context.heaps, std::vector<uint64_t>{kResource});

  // The next pass writes the whole texture as storage: the decayed layer 0 and the untouched
  // levels go from common, the render target from its state; the heap is listed again for the
  // new serial only once.
  PerSubresourceStore<uint32_t> storage(1, 2, 3, 0x08);
  barriers.clear();
  PrepareTexturePassBarriers(texture, context, barriers, storage, 8);
  // Expected in index order. Layer 0 was promoted at serial 7 and has decayed by serial 8, hence
  // its before state of 0; subresource 3 was moved by a barrier and still counts as a render
  // target.
  std::vector<D3D12ResourceBarrier> expected;
  for (uint32_t sub : {0u, 1u, 2u}) expected.push_back(Transition(sub, 0, 8));
  expected.push_back(Transition(3, 4, 8));
  for (uint32_t sub : {4u, 5u}) expected.push_back(Transition(sub, 0, 8));
  EXPECT_EQ(barriers, expected);
  // Now uniform again: one record for the aspect, and the next storage pass is one UAV barrier.
  EXPECT_TRUE(texture.states().AspectUniform(0));
  barriers.clear();
  // Repeats serial 8 on purpose: storage after storage needs ordering, not a transition.
  PrepareTexturePassBarriers(texture, context, barriers, storage, 8);
  EXPECT_EQ(barriers, std::vector<D3D12ResourceBarrier>{Uav()});
  // Three calls, two entries: serials 7 and 8 added one each and the repeat at 8 added none.
  EXPECT_EQ(context.heaps, (std::vector<uint64_t>{kResource, kResource}));

  // A whole stencil8 texture gets one barrier per subresource.
  D3D12TextureStates stencil(kResource, kStencil8Format, 4, 2, 2);
  // Here 0x10 is the attachment usage; for a stencil format it maps to depth write, whose state
  // value is also 0x10.
  PerSubresourceStore<uint32_t> attachment(4, 2, 2, 0x10);
  barriers.clear();
  PrepareTexturePassBarriers(stencil, context, barriers, attachment, 9);
  EXPECT_EQ(barriers, (std::vector<D3D12ResourceBarrier>{Transition(0, 0, 0x10), Transition(1, 0, 0x10),
                                                          Transition(2, 0, 0x10), Transition(3, 0, 0x10)}));

  // An imported texture is listed for synchronisation; its heap is not noted.
  D3D12TextureStates external(0x99, kRgba8, 1, 1, 1, 0, true);
  // A fresh context, since the first one already lists kResource and could not show an empty heap
  // list.
  D3D12RecordingContext other;
  barriers.clear();
  PrepareTexturePassBarriers(external, other, barriers, PerSubresourceStore<uint32_t>(1, 1, 1, 0x04), 1);
  EXPECT_EQ(other.external_textures, std::vector<uint64_t>{0x99});
  EXPECT_TRUE(other.heaps.empty());

  // The last storage pass left this subresource in unordered access, so reading common proves the
  // reset.
  texture.ResetStates();
  EXPECT_EQ(texture.states().Get(0, 1, 0).last_state, kD3D12StateCommon);
}

// The bool tells whether the format is depth-stencil: it turns usage 0x10 from render target into
// depth write. Combined read usages give the union of their states, as 0x05 (0x01 | 0x04) shows.
TEST(D3D12StateTest, UsageStates) {
  const std::pair<std::pair<uint32_t, bool>, uint32_t> cases[] = {
      {{0x01, false}, kD3D12StateCopySource},        {{0x02, false}, kD3D12StateCopyDest},
      {{0x04, false}, kSampled},                     {{0x08, false}, kD3D12StateUnorderedAccess},
      {{0x10, false}, kD3D12StateRenderTarget},      {{0x10, true}, kD3D12StateDepthWrite},
      {{0x20000000, true}, kD3D12StateDepthRead},    {{0x05, false}, kSampled | kD3D12StateCopySource},
  };
  for (const auto& [in, state] : cases) EXPECT_EQ(D3D12StateOfUsage(in.first, in.second), state) << in.first;
}

}  // namespace
}  // namespace webgpu
