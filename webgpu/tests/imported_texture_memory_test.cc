/*
 * Exercises how imported texture memory opens and closes access to its textures, and how fences
 * travel from a begin-access to the end-access that follows. A counting back end takes the place
 * of a platform one and supplies one fence of its own on a successful end. The fixture's Begin
 * passes two fences in; its End copies the returned state and frees it. The memory's pending fence
 * list links these calls: a begin adds to it, even one refused because of its texture, and an end
 * empties it.
 */
#include "webgpu/core/imported_texture_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

// A back end whose end-access work hands out one fence of its own, and which records its calls.
class RecordingMemory : public ImportedTextureMemory {
 public:
  // Adopt takes over the reference that new starts with, so end_fence_ holds the sole one until an
  // end-access shares it.
  RecordingMemory(GpuDevice* device, std::string label) : ImportedTextureMemory(device, std::move(label)) {
    end_fence_ = GpuRef<ImportedFence>::Adopt(new ImportedFence(device, "end"));
  }
  int begin_calls = 0;
  int end_calls = 0;
  // Makes end-access work fail before it has filled in its fence, so the memory gets an error and
  // no back-end fence.
  bool fail_end = false;
  GpuRef<ImportedFence> end_fence_;

 protected:
  GpuErrorPtr BeginAccessWork(GpuTexture&, const WGPUImportedTextureMemoryBeginAccessDescriptor&) override {
    ++begin_calls;
    return nullptr;
  }
  GpuErrorPtr EndAccessWork(GpuTexture&, ImportedFenceValue& fence) override {
    ++end_calls;
    if (fail_end) return GPU_ERROR(GpuErrorKind::Internal, "the producer went away", 1);
    fence = {end_fence_, 99};
    return nullptr;
  }
};

class ImportedTextureMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = NewPlainDevice();
    memory_ = GpuRef<RecordingMemory>::Adopt(new RecordingMemory(device_.get(), "camera"));
    texture_ = memory_->CreateTexture(Descriptor(WGPUTextureFormat_RGBA8Unorm));
    for (uint64_t i = 0; i < 2; ++i) fences_.push_back(GpuRef<ImportedFence>::Adopt(new ImportedFence(device_.get())));
  }
  // Two layers and two mip levels give a texture four subresources, so a test can initialise some
  // and leave the others.
  static WGPUTextureDescriptor Descriptor(WGPUTextureFormat format) {
    WGPUTextureDescriptor descriptor{};
    descriptor.label = "frame";
    descriptor.usage = WGPUTextureUsage_TextureBinding;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {8, 8, 2};
    descriptor.format = format;
    descriptor.mipLevelCount = 2;
    descriptor.sampleCount = 1;
    return descriptor;
  }
  // Begin-access with both test fences at values 10 and 11.
  GpuErrorPtr Begin(GpuTexture* texture, bool initialized) {
    // The descriptor holds bare pointers into these two members, which are refilled on each call.
    // A test that swaps an entry of fences_ therefore passes the new fence in its next Begin.
    handles_ = {ToApi(fences_[0].get()), ToApi(fences_[1].get())};
    values_ = {10, 11};
    WGPUImportedTextureMemoryBeginAccessDescriptor descriptor{};
    descriptor.initialized = initialized;
    descriptor.fenceCount = 2;
    descriptor.fences = handles_.data();
    descriptor.signaledValues = values_.data();
    return memory_->BeginAccess(texture, descriptor);
  }
  // A copy of what end-access returned. The fence pointers own nothing and serve for identity
  // comparison, since the state's references are given back before this is returned.
  struct Ended {
    GpuErrorPtr error;
    std::vector<ImportedFence*> fences;
    std::vector<uint64_t> values;
    bool initialized;
  };
  // Reads the state whether or not EndAccess failed, because a failed end still returns the
  // pending fences. The arrays must be copied before the free, which releases the references and
  // nulls the array pointer.
  Ended End(GpuTexture* texture) {
    WGPUImportedTextureMemoryEndAccessState state{};
    Ended ended;
    ended.error = memory_->EndAccess(texture, state);
    for (size_t i = 0; i < state.fenceCount; ++i) {
      ended.fences.push_back(FromApi(state.fences[i]));
      ended.values.push_back(state.signaledValues[i]);
    }
    ended.initialized = state.initialized != 0;
    FreeImportedTextureMemoryEndAccessStateMembers(state);
    EXPECT_EQ(state.fences, nullptr);
    return ended;
  }

  // Members are destroyed in reverse order, so the fences, the texture and the memory drop their
  // references before the fixture drops its device.
  GpuRef<PlainDevice> device_;
  GpuRef<RecordingMemory> memory_;
  GpuRef<GpuTexture> texture_;
  std::vector<GpuRef<ImportedFence>> fences_;
  std::vector<WGPUImportedFence> handles_;
  std::vector<uint64_t> values_;
};

TEST_F(ImportedTextureMemoryTest, FencesFlowFromBeginToEndThenTheBackEndsFence) {
  ASSERT_EQ(Begin(texture_.get(), true), nullptr);
  EXPECT_TRUE(texture_->has_access());
  EXPECT_TRUE(texture_->IsContentInitialized(texture_->full_range()));
  EXPECT_EQ(fences_[0]->RefCountForTesting(), 2u);  // held by the pending list

  Ended ended = End(texture_.get());
  ASSERT_EQ(ended.error, nullptr);
  EXPECT_EQ(ended.fences, (std::vector<ImportedFence*>{fences_[0].get(), fences_[1].get(), memory_->end_fence_.get()}));
  // Values stay paired with fences by index: 10 and 11 from Begin, then 99 from the back end.
  EXPECT_EQ(ended.values, (std::vector<uint64_t>{10, 11, 99}));
  EXPECT_TRUE(ended.initialized);
  EXPECT_FALSE(texture_->has_access());
  EXPECT_EQ(fences_[0]->RefCountForTesting(), 1u);  // freeing the state released its reference

  // The pending list was emptied: a second end hands back only the back end's fence.
  Ended again = End(texture_.get());
  // End-access succeeds even though the texture is no longer accessed.
  ASSERT_EQ(again.error, nullptr);
  EXPECT_EQ(again.fences, (std::vector<ImportedFence*>{memory_->end_fence_.get()}));
}

TEST_F(ImportedTextureMemoryTest, ContentsLeftUninitialisedAreReported) {
  ASSERT_EQ(Begin(texture_.get(), false), nullptr);
  // The producer's contents are invalid until WebGPU writes every subresource.
  texture_->SetContentInitialized({kGpuAspectColor, 0, 2, 0, 1}, true);
  // Two of the four subresources are initialised by now; a single one left out is enough for the
  // whole texture to be reported as uninitialised.
  Ended ended = End(texture_.get());
  ASSERT_EQ(ended.error, nullptr);
  EXPECT_FALSE(ended.initialized);
}

TEST_F(ImportedTextureMemoryTest, FailedBeginKeepsItsFencesForTheNextEnd) {
  auto other = GpuRef<RecordingMemory>::Adopt(new RecordingMemory(device_.get(), "other"));
  GpuRef<GpuTexture> foreign = other->CreateTexture(Descriptor(WGPUTextureFormat_RGBA8Unorm));
  // memory_ is asked to open a texture that another memory created. The fences are already on the
  // pending list when this is refused, and the back end is not reached.
  GpuErrorPtr error = Begin(foreign.get(), true);
  ASSERT_NE(error, nullptr);
  // Entry 0 of the backtrace is where the error was raised and the last entry is the outermost
  // frame added on its way out. The line field is compared with the identifier of a check.
  EXPECT_EQ(error->backtrace[0].line, kCheckOwnTextureOtherMemory);
  EXPECT_EQ(memory_->begin_calls, 0);

  // The fences of the failed begin-access come back with the next end-access.
  Ended ended = End(texture_.get());
  EXPECT_EQ(ended.error, nullptr);
  EXPECT_EQ(ended.fences, (std::vector<ImportedFence*>{fences_[0].get(), fences_[1].get(), memory_->end_fence_.get()}));
}

TEST_F(ImportedTextureMemoryTest, MultiPlanarContentsMustBeInitialisedBeforeBackEndWork) {
  GpuRef<GpuTexture> planar = memory_->CreateTexture(Descriptor(WGPUTextureFormat_R8BG8Biplanar420Unorm));
  GpuErrorPtr error = Begin(planar.get(), false);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace[0].line, kCheckBeginAccessMultiPlanar);
  EXPECT_EQ(memory_->begin_calls, 0);
  // The refused call leaves its two fences pending but does not mark the texture as accessed, so
  // the same texture can begin again below.
  EXPECT_EQ(memory_->contents()->pending_fences().size(), 2u);
  EXPECT_EQ(Begin(planar.get(), true), nullptr);
  EXPECT_EQ(memory_->begin_calls, 1);
}

TEST_F(ImportedTextureMemoryTest, AnErrorTextureEndsInitialisedWithoutTouchingItsFlags) {
  // An error texture cannot begin access; one that became invalid while accessed still ends.
  GpuRef<GpuTexture> invalid = memory_->CreateTexture(Descriptor(WGPUTextureFormat_RGBA8Unorm));
  invalid->MarkError();
  GpuErrorPtr error = Begin(invalid.get(), true);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.back().line, kCheckBeginAccessTextureObject);

  ASSERT_EQ(Begin(texture_.get(), false), nullptr);
  texture_->MarkError();
  Ended ended = End(texture_.get());
  // An error texture's flags are left alone, so access still reads as open after an end that
  // succeeded.
  EXPECT_TRUE(texture_->has_access());
  EXPECT_EQ(ended.error, nullptr);
  EXPECT_TRUE(ended.initialized);  // though begin-access said the contents were not
  EXPECT_EQ(ended.fences.size(), 5u);  // both begin-accesses' and the back end's
}

TEST_F(ImportedTextureMemoryTest, BeginChecksTheDeviceTextureAndFences) {
  ASSERT_EQ(Begin(texture_.get(), true), nullptr);
  GpuErrorPtr twice = Begin(texture_.get(), true);
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->backtrace[0].line, kCheckOwnTextureAlreadyAccessed);

  GpuRef<PlainDevice> other = NewPlainDevice();
  // One fence of another device in the list is enough for a refusal; the first fence still belongs
  // to the right one.
  fences_[1] = GpuRef<ImportedFence>::Adopt(new ImportedFence(other.get()));
  // The end-access below closes the access opened at the top, so that the next Begin is not
  // refused for a texture already in use. Its result is dropped.
  memory_->end_fence_ = nullptr;
  (void)End(texture_.get());
  GpuErrorPtr foreign = Begin(texture_.get(), true);
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(foreign->backtrace.back().line, kCheckBeginAccessFenceObject);

  // The foreign fence is still in fences_, yet the error names the device: the device is checked
  // before the fences.
  device_->MarkLost();
  GpuErrorPtr lost = Begin(texture_.get(), true);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->backtrace.back().line, kCheckBeginAccessDeviceAlive);
}

TEST_F(ImportedTextureMemoryTest, AFailedEndStillClearsAccessAndReturnsTheFences) {
  ASSERT_EQ(Begin(texture_.get(), true), nullptr);
  memory_->fail_end = true;
  Ended ended = End(texture_.get());
  ASSERT_NE(ended.error, nullptr);
  // The back end's error keeps its kind while the memory adds its own frame at the end of the
  // backtrace.
  EXPECT_EQ(ended.error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(ended.error->backtrace.back().line, kCheckEndAccessBackEnd);
  EXPECT_FALSE(texture_->has_access());
  // These are the two from Begin; the back end failed before it handed out its own.
  EXPECT_EQ(ended.fences.size(), 2u);
}

TEST_F(ImportedTextureMemoryTest, TexturesDescribeTheirMemoryWhileItLives) {
  const auto text = [](const GpuApiObjectBase* object) { return absl::StrFormat("%s", object); };
  EXPECT_EQ(text(texture_.get()), "Texture \"frame\" of SharedTextureMemory \"camera\"");
  auto unlabelled = GpuRef<RecordingMemory>::Adopt(new RecordingMemory(device_.get(), ""));
  // An empty memory label leaves the memory out of the text altogether.
  EXPECT_EQ(text(unlabelled->CreateTexture(Descriptor(WGPUTextureFormat_RGBA8Unorm)).get()), "Texture \"frame\"");

  // The contents outlive the memory object; the texture then describes itself alone.
  ImportedTextureMemoryContents* contents = memory_->contents();
  // Our own reference keeps the contents valid for the count below, after memory_ has let go of
  // them.
  contents->AddRef();
  memory_ = nullptr;
  // The texture does not keep the memory object alive: once its last reference goes, the link
  // reads as null.
  EXPECT_FALSE(texture_->source_memory());
  EXPECT_EQ(text(texture_.get()), "Texture \"frame\"");
  EXPECT_EQ(contents->RefCountForTesting(), 2u);  // the texture's and ours
  contents->Release();
}

}  // namespace
}  // namespace webgpu
