/*
 * Proves that bind group validation refuses a bad descriptor at the intended check. The fixture
 * holds one layout covering the binding kinds and a list of entries that satisfies it; a case
 * copies that list, breaks it, validates it and looks at the error's backtrace. That trace runs
 * from the check that created the error at the front to the descriptor-level line at the back, and
 * the tests read different positions in it depending on how deep a check lies. The objects named
 * by the entries are owned by the fixture or the test body, because an entry holds just a handle.
 */
#include "webgpu/core/bind_group_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {


template <typename T>
GpuRef<T> Own(T* object) {
  return GpuRef<T>::Adopt(object);
}

// A layout of every binding kind and the entries that satisfy it; each case breaks one thing.
class BindGroupValidationTest : public ::testing::Test {
 public:
  void SetUp() override {
    device_ = NewPlainDevice();

    // The infos are written by hand in order of binding number, so index and number agree, and
    // entries_ follows the same order. Cases rely on this when they change an entry by its index.
    std::vector<GpuBindingInfo> infos(6);
    infos[0].binding = 0;
    infos[0].kind = GpuBindingKind::Buffer;
    infos[0].buffer.type = WGPUBufferBindingType_Uniform;
    // With 16 as the minimum, a case can fail on size alone by binding 8 bytes.
    infos[0].buffer.minBindingSize = 16;
    infos[1].binding = 1;
    infos[1].kind = GpuBindingKind::Buffer;
    infos[1].buffer.type = WGPUBufferBindingType_Storage;
    infos[2].binding = 2;
    infos[2].kind = GpuBindingKind::Sampler;
    infos[2].sampler.type = WGPUSamplerBindingType_NonFiltering;
    infos[3].binding = 3;
    infos[3].kind = GpuBindingKind::Texture;
    infos[3].texture = {nullptr, WGPUTextureSampleType_Float, WGPUTextureViewDimension_2D, 0};
    infos[4].binding = 4;
    infos[4].kind = GpuBindingKind::StorageTexture;
    infos[4].storage_texture = {nullptr, WGPUStorageTextureAccess_WriteOnly, WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureViewDimension_2D};
    infos[5].binding = 5;
    infos[5].kind = GpuBindingKind::Texture;
    infos[5].texture = infos[3].texture;
    // Binding 5 is described as a plain texture above, and this record is what makes it external:
    // plane 0 at 5, plane 1 at 1000 and the parameters at 1001. The final 6 matches the number of
    // entries a client has to supply.
    layout_ = Own(new GpuBindGroupLayout(device_.get(), infos, {{5, {5, 1000, 1001}}}, 6));

    uniform_ = Own(new GpuBuffer(device_.get(), 1024, WGPUBufferUsage_Uniform));
    storage_ = Own(new GpuBuffer(device_.get(), 1024, WGPUBufferUsage_Storage));
    sampler_ = Own(new GpuSampler(device_.get(), /*filtering=*/false, /*comparison=*/false));
    // Filtering and comparison at once, for the case where a non-filtering binding is given such a
    // sampler and the filtering check has to be the one that answers.
    filtering_comparison_ = Own(new GpuSampler(device_.get(), true, true));
    WGPUTextureDescriptor descriptor{};
    // Both usages are needed because the same view serves the sampled binding 3 and the storage
    // binding 4.
    descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {4, 4, 1};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.mipLevelCount = 2;
    descriptor.sampleCount = 1;
    texture_ = Own(new GpuTexture(device_.get(), descriptor));
    view_ = Own(new GpuTextureView(texture_.get(), kGpuAspectColor, WGPUTextureViewDimension_2D, 1));
    external_texture_ = Own(new GpuExternalTexture(device_.get()));
    // A member and not a local, because entries_[5] and its copies point at this chain long after
    // SetUp has returned.
    external_.chain = {nullptr, WGPUSType_ExternalTextureBindingEntry};
    external_.externalTexture = ToApi(external_texture_.get());

    entries_ = {
        Entry(0, [&](WGPUBindGroupEntry& e) { e.buffer = ToApi(uniform_.get()); }),
        Entry(1, [&](WGPUBindGroupEntry& e) { e.buffer = ToApi(storage_.get()); e.size = 64; }),
        Entry(2, [&](WGPUBindGroupEntry& e) { e.sampler = ToApi(sampler_.get()); }),
        Entry(3, [&](WGPUBindGroupEntry& e) { e.textureView = ToApi(view_.get()); }),
        Entry(4, [&](WGPUBindGroupEntry& e) { e.textureView = ToApi(view_.get()); }),
        Entry(5, [&](WGPUBindGroupEntry& e) { e.nextInChain = &external_.chain; }),
    };
  }

  static WGPUBindGroupEntry Entry(uint32_t binding, const std::function<void(WGPUBindGroupEntry&)>& fill) {
    WGPUBindGroupEntry entry{};
    entry.binding = binding;
    // Set before fill runs, so that a caller can replace it, as the storage entry does with 64.
    // Zeroing alone would leave a size of 0 and not "up to the end of the buffer".
    entry.size = WGPU_WHOLE_SIZE;
    fill(entry);
    return entry;
  }

  // Uses the fixture's layout unless another is given. It stops at validation and creates no bind
  // group, so broken entries never reach a constructor.
  GpuErrorPtr Validate(const std::vector<WGPUBindGroupEntry>& entries, GpuBindGroupLayout* layout = nullptr) {
    WGPUBindGroupDescriptor descriptor{};
    descriptor.layout = ToApi(layout ? layout : layout_.get());
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    return ValidateBindGroupDescriptor(*device_, descriptor, GpuUsageValidationMode::Default);
  }

  GpuRef<PlainDevice> device_;
  GpuRef<GpuBindGroupLayout> layout_;
  GpuRef<GpuBuffer> uniform_, storage_, big_;
  GpuRef<GpuSampler> sampler_, filtering_comparison_;
  GpuRef<GpuTexture> texture_;
  GpuRef<GpuTextureView> view_;
  GpuRef<GpuExternalTexture> external_texture_;
  WGPUExternalTextureBindingEntry external_{};
  std::vector<WGPUBindGroupEntry> entries_;
};

TEST_F(BindGroupValidationTest, ValidDescriptorAndEmptyLayoutPass) {
  EXPECT_EQ(Validate(entries_), nullptr);
  auto empty = Own(new GpuBindGroupLayout(device_.get(), {}, {}, 0));
  EXPECT_EQ(Validate({}, empty.get()), nullptr);
}

struct Mutation {
  const char* name;
  // Gets the fixture as well as the entries, so a case can borrow the fixture's objects or store a
  // new one there.
  std::function<void(BindGroupValidationTest&, std::vector<WGPUBindGroupEntry>&)> mutate;
  int32_t check;  // the check that creates the error
  int32_t outer;  // the descriptor-level line that passes it up (0: the check is the descriptor's own)
};

TEST_F(BindGroupValidationTest, EachMutationNamesTheCheckThatFires) {
  using T = BindGroupValidationTest;
  using Entries = std::vector<WGPUBindGroupEntry>;
  // Sizes are set against buffers of 1024 bytes. At offset 1024 the rest is 0 bytes, and 768 + 512
  // = 1280 passes the end although both numbers fit alone. The cases also fix the order of checks:
  // copying entry 1 over entry 2 keeps six entries, so the count check passes and the duplicate is
  // found, and a storage range with both a bad size and a bad offset is reported for its size.
  const Mutation cases[] = {
      {"entry missing", [](T&, Entries& e) { e.pop_back(); }, kCheckBindGroupEntryCount, 0},
      {"unknown binding", [](T&, Entries& e) { e[2].binding = 9; }, kCheckBindGroupUnknownBinding, 0},
      {"duplicate binding", [](T&, Entries& e) { e[2] = e[1]; }, kCheckBindGroupDuplicateBinding, 0},
      {"buffer missing", [](T&, Entries& e) { e[0].buffer = nullptr; },
       kCheckBufferMissing, kCheckBindGroupBufferEntry},
      {"buffer with a sampler", [](T& t, Entries& e) { e[0].sampler = ToApi(t.sampler_.get()); },
       kCheckBufferOtherResource, kCheckBindGroupBufferEntry},
      {"offset past the end", [](T&, Entries& e) { e[0].offset = 2048; }, kCheckBufferOffsetPastEnd,
       kCheckBindGroupBufferEntry},
      {"size past the end", [](T&, Entries& e) { e[0].size = 2048; }, kCheckBufferSizePastEnd,
       kCheckBindGroupBufferEntry},
      {"size to end at the end", [](T&, Entries& e) { e[0].offset = 1024; }, kCheckBufferSizeZero,
       kCheckBindGroupBufferEntry},
      {"range past the end", [](T&, Entries& e) { e[0].offset = 768; e[0].size = 512; }, kCheckBufferRangePastEnd,
       kCheckBindGroupBufferEntry},
      {"offset 4 against 256", [](T&, Entries& e) { e[0].offset = 4; }, kCheckBufferOffsetAlignment,
       kCheckBindGroupBufferEntry},
      {"storage of 6 bytes, misaligned too", [](T&, Entries& e) { e[1].offset = 4; e[1].size = 6; },
       kCheckBufferStorageSizeMultiple, kCheckBindGroupBufferEntry},
      {"uniform binding of a storage buffer", [](T& t, Entries& e) { e[0].buffer = ToApi(t.storage_.get()); },
       kCheckBufferUsage, kCheckBindGroupBufferEntry},
      {"below minBindingSize", [](T&, Entries& e) { e[0].size = 8; }, kCheckBufferMinBindingSize,
       kCheckBindGroupBufferEntry},
      {"above the uniform maximum",
       [](T& t, Entries& e) {
         // Stored in the fixture because the entry keeps just a handle; a local buffer would be
         // gone before Validate runs. The entry binds it whole, 1 << 20 = 1048576 bytes, which is
         // above the uniform maximum.
         t.big_ = Own(new GpuBuffer(t.device_.get(), 1 << 20, WGPUBufferUsage_Uniform));
         e[0].buffer = ToApi(t.big_.get());
       },
       kCheckBufferMaxBindingSize, kCheckBindGroupBufferEntry},
      {"non-filtering layout, filtering comparison sampler",
       [](T& t, Entries& e) { e[2].sampler = ToApi(t.filtering_comparison_.get()); }, kCheckSamplerFiltering,
       kCheckBindGroupSamplerEntry},
      {"texture binding given a buffer", [](T& t, Entries& e) { e[3].buffer = ToApi(t.uniform_.get()); },
       kCheckTextureOtherResource, kCheckBindGroupTextureEntry},
      {"external entry on a plain texture binding", [](T& t, Entries& e) {
         // The view is removed so that the external chain on a plain texture binding is the only
         // thing left to complain about. The next case is the reverse.
         e[3].textureView = nullptr;
         e[3].nextInChain = &t.external_.chain;
       },
       kCheckExternalNotExpected, kCheckBindGroupExternalEntry},
      {"plain entry on an external binding",
       [](T& t, Entries& e) {
         e[5].nextInChain = nullptr;
         e[5].textureView = ToApi(t.view_.get());
       },
       kCheckBindGroupExternalExpected, 0},
  };
  for (const Mutation& c : cases) {
    // A fresh copy for each case, so that one mutation doesn't carry over into the next.
    std::vector<WGPUBindGroupEntry> entries = entries_;
    c.mutate(*this, entries);
    GpuErrorPtr error = Validate(entries);
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_EQ(error->kind, GpuErrorKind::Validation) << c.name;
    EXPECT_EQ(error->backtrace.front().line, c.check) << c.name << ": " << error->message;
    // When the descriptor's own check creates the error there is nothing to pass it up, so the
    // expected line at the back is the check itself.
    EXPECT_EQ(error->backtrace.back().line, c.outer ? c.outer : c.check) << c.name;
    // Passing an error up from a buffer, sampler or texture entry adds one context. The external
    // entry path adds none, and neither do the descriptor's own checks.
    EXPECT_EQ(error->contexts.size(), c.outer && c.outer != kCheckBindGroupExternalEntry ? 1u : 0u) << c.name;
  }
}

TEST_F(BindGroupValidationTest, TextureChecks) {
  using Entries = std::vector<WGPUBindGroupEntry>;
  // Views are constructed directly, so this one can claim depth and stencil aspects on a colour
  // texture just to reach the single-aspect check.
  auto multi_aspect = Own(new GpuTextureView(texture_.get(), kGpuAspectDepth | kGpuAspectStencil,
                                             WGPUTextureViewDimension_2D, 1));
  auto array_view = Own(new GpuTextureView(texture_.get(), kGpuAspectColor, WGPUTextureViewDimension_2DArray, 1));
  auto two_mips = Own(new GpuTextureView(texture_.get(), kGpuAspectColor, WGPUTextureViewDimension_2D, 2));
  WGPUTextureDescriptor descriptor{};
  descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {4, 4, 1};
  // An integer format fails both ways: it doesn't match the Float sample type of binding 3 or the
  // RGBA8Unorm storage format of binding 4.
  descriptor.format = WGPUTextureFormat_R32Uint;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  auto uint_texture = Own(new GpuTexture(device_.get(), descriptor));
  auto uint_view = Own(new GpuTextureView(uint_texture.get(), kGpuAspectColor, WGPUTextureViewDimension_2D, 1));
  // The descriptor is reused with the format the layout expects, so the missing usage is the one
  // mismatch left.
  descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  descriptor.usage = WGPUTextureUsage_CopyDst;
  auto copy_only = Own(new GpuTexture(device_.get(), descriptor));
  auto copy_view = Own(new GpuTextureView(copy_only.get(), kGpuAspectColor, WGPUTextureViewDimension_2D, 1));

  struct Case {
    // Index into entries_: 3 is the sampled texture and 4 the storage texture. The same view can
    // appear under both with a different check expected.
    size_t entry;
    GpuTextureView* view;
    int32_t check;
  };
  const Case cases[] = {
      {3, multi_aspect.get(), kCheckTextureSingleAspect}, {3, copy_view.get(), kCheckTextureSampledUsage},
      {3, uint_view.get(), kCheckTextureSampleType},      {3, array_view.get(), kCheckTextureSampledDimension},
      {4, copy_view.get(), kCheckTextureStorageUsage},    {4, uint_view.get(), kCheckTextureStorageFormat},
      {4, array_view.get(), kCheckTextureStorageDimension}, {4, two_mips.get(), kCheckTextureStorageMipCount},
  };
  for (const Case& c : cases) {
    Entries entries = entries_;
    entries[c.entry].textureView = ToApi(c.view);
    GpuErrorPtr error = Validate(entries);
    ASSERT_NE(error, nullptr) << c.check;
    // Usage checks are passed up from the texture's own check.
    EXPECT_EQ(error->backtrace[error->backtrace.size() - 2].line, c.check) << error->message;
  }
}

TEST_F(BindGroupValidationTest, ObjectsOfAnotherDeviceOrErrorObjectsAreRefused) {
  // Declared before the buffer, so it is destroyed after it. The buffer itself has the size and
  // usage of uniform_, which leaves the owning device as the only difference.
  auto other = Own(new PlainDevice());
  auto foreign = Own(new GpuBuffer(other.get(), 1024, WGPUBufferUsage_Uniform));
  std::vector<WGPUBindGroupEntry> entries = entries_;
  entries[0].buffer = ToApi(foreign.get());
  GpuErrorPtr error = Validate(entries);
  ASSERT_NE(error, nullptr);
  // Position 0 belongs to the general object check that found the mismatch; position 1 tells which
  // kind of entry asked for it.
  EXPECT_EQ(error->backtrace[1].line, kCheckBufferObject);

  // Changes the shared sampler in place, so the fixture's own entries_ become invalid without
  // being edited. This has to come last, since nothing here clears the mark.
  sampler_->MarkError();
  error = Validate(entries_);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace[1].line, kCheckSamplerObject);
}

}  // namespace
}  // namespace webgpu
